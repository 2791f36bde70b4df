#include "lang/lvm.h"

#include <cstring>

#include "lang/k3_fixmath.h"
#include "lang/lconsole.h"
#include "lang/ldebug.h"
#include "lang/ldo.h"
#include "lang/lfunc.h"
#include "lang/lgc.h"
#include "lang/lopcodes.h"
#include "lang/lstate.h"
#include "lang/lstring.h"
#include "lang/ltable.h"
#include "lang/lzio.h"

static inline lua_Number wrap_add(lua_Number a, lua_Number b) {
  return static_cast<lua_Number>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

static inline lua_Number wrap_sub(lua_Number a, lua_Number b) {
  return static_cast<lua_Number>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Same results as k3_fmul and k3_fmod, inline for the common cases.
static inline lua_Number fast_mul(lua_Number a, lua_Number b) {
  int64_t p = static_cast<int64_t>(a) * b;
  return static_cast<lua_Number>(static_cast<uint32_t>(static_cast<uint64_t>(p >> 16)));
}

static inline lua_Number fast_mod(lua_Number a, lua_Number b) {
  if (a >= 0 && b > 0) return static_cast<lua_Number>(static_cast<uint32_t>(a) % static_cast<uint32_t>(b));
  return k3_fmod(a, b);
}

static inline lua_Number whole(uint32_t n) { return static_cast<lua_Number>(n << 16); }

const TValue *luaV_tonumber(const TValue *obj, TValue *n) {
  if (ttisnumber(obj)) return obj;
  lua_Number num;
  if (!ttisstring(obj)) return nullptr;
  kuvo3_core_charge_bytes(tsvalue(obj)->len, KUVO3_NUMBER_TEXT_SHIFT);  // read whole, however long
  if (luaO_str2d(svalue(obj), tsvalue(obj)->len, &num)) {
    setnvalue(n, num);
    return n;
  }
  return nullptr;
}

// Text of a whole number; the same text kuvo3_fixed_to_string gives, written
// here without a call (this is the common case).
static int whole_to_text(char *out, lua_Number n) {
  int32_t k = n >> 16;
  uint32_t u = k < 0 ? 0u - static_cast<uint32_t>(k) : static_cast<uint32_t>(k);
  char digits[8];
  int nd = 0;
  do {
    digits[nd++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  int l = 0;
  if (k < 0) out[l++] = '-';
  while (nd > 0) out[l++] = digits[--nd];
  out[l] = '\0';
  return l;
}

int luaV_tostring(lua_State *L, StkId obj) {
  if (!ttisnumber(obj)) return 0;
  char s[LUA_NUMBER_TEXT_SIZE];
  lua_Number n = nvalue(obj);
  int l = (n & 0xffff) == 0 ? whole_to_text(s, n) : kuvo3_fixed_to_string(s, n);
  setsvalue2s(L, obj, luaS_newlstr(L, s, static_cast<size_t>(l)));
  return 1;
}

// Calls metamethod f with (p1, p2) and one result into the slot p3, or with
// (p1, p2, p3) and no result.
static void callTM(lua_State *L, const TValue *f, const TValue *p1, const TValue *p2, TValue *p3, int hasres) {
  ptrdiff_t result = savestack(L, p3);
  setobj2s(L, L->top++, f);
  setobj2s(L, L->top++, p1);
  setobj2s(L, L->top++, p2);
  if (!hasres) setobj2s(L, L->top++, p3);
  luaD_checkstack(L, 0);
  // Metamethods may yield only when called from a script function.
  luaD_call(L, L->top - (4 - hasres), hasres, isLua(L->ci));
  if (hasres) {
    p3 = restorestack(L, result);
    setobjs2s(L, p3, --L->top);
  }
}

// A chain of tables linked by __index or __newindex is followed up to
// MAXTAGLOOP links in one instruction: the links past a few are charged
// like the steps of a hash chain (an access through 99 links once cost a
// hundred lookups for one instruction).
void luaV_gettable(lua_State *L, const TValue *t, TValue *key, StkId val) {
  for (int loop = 0; loop < MAXTAGLOOP; loop++) {
    const TValue *tm;
    if (ttistable(t)) {
      Table *h = hvalue(t);
      const TValue *res = luaH_getfast(h, key);
      if (!ttisnil(res) || (tm = fasttm(L, h->metatable, TM_INDEX)) == nullptr) {
        setobj2s(L, val, res);
        kuvo3_core_charge_steps(loop + 1);
        return;
      }
    } else if (ttisnil(tm = luaT_gettmbyobj(L, t, TM_INDEX))) {
      luaG_typeerror(L, t, "index");
    }
    if (ttisfunction(tm)) {
      kuvo3_core_charge_steps(loop + 1);
      callTM(L, tm, t, key, val, 1);
      return;
    }
    t = tm;
  }
  kuvo3_core_charge_steps(MAXTAGLOOP);
  luaG_runerror(L, "loop in gettable");
}

void luaV_settable(lua_State *L, const TValue *t, TValue *key, StkId val) {
  for (int loop = 0; loop < MAXTAGLOOP; loop++) {
    const TValue *tm;
    if (ttistable(t)) {
      Table *h = hvalue(t);
      TValue *oldval = const_cast<TValue *>(luaH_getfast(h, key));
      if (!ttisnil(oldval) || ((tm = fasttm(L, h->metatable, TM_NEWINDEX)) == nullptr &&
                               (oldval != luaO_nilobject || (oldval = luaH_newkey(L, h, key), true)))) {
        setobj2t(L, oldval, val);
        invalidateTMcache(h);
        luaC_barrierback(L, h, val);
        kuvo3_core_charge_steps(loop + 1);
        return;
      }
    } else if (ttisnil(tm = luaT_gettmbyobj(L, t, TM_NEWINDEX))) {
      luaG_typeerror(L, t, "index");
    }
    if (ttisfunction(tm)) {
      kuvo3_core_charge_steps(loop + 1);
      callTM(L, tm, t, key, val, 0);
      return;
    }
    t = tm;
  }
  kuvo3_core_charge_steps(MAXTAGLOOP);
  luaG_runerror(L, "loop in settable");
}

static int call_binTM(lua_State *L, const TValue *p1, const TValue *p2, StkId res, TMS event) {
  const TValue *tm = luaT_gettmbyobj(L, p1, event);
  if (ttisnil(tm)) tm = luaT_gettmbyobj(L, p2, event);
  if (ttisnil(tm)) return 0;
  callTM(L, tm, p1, p2, res, 1);
  return 1;
}

static const TValue *get_equalTM(lua_State *L, Table *mt1, Table *mt2, TMS event) {
  const TValue *tm1 = fasttm(L, mt1, event);
  if (tm1 == nullptr) return nullptr;
  if (mt1 == mt2) return tm1;
  const TValue *tm2 = fasttm(L, mt2, event);
  if (tm2 == nullptr) return nullptr;
  if (luaV_rawequalobj(tm1, tm2)) return tm1;
  return nullptr;
}

static int call_orderTM(lua_State *L, const TValue *p1, const TValue *p2, TMS event) {
  if (!call_binTM(L, p1, p2, L->top, event)) return -1;
  return !l_isfalse(L->top);
}

// Collation order, piece by piece across embedded zero bytes. Charged by
// the bytes it may read: the shorter string's length.
static int l_strcmp(const TString *ls, const TString *rs) {
  if (ls == rs) return 0;
  const char *l = getstr_c(ls);
  size_t ll = ls->len;
  const char *r = getstr_c(rs);
  size_t lr = rs->len;
  kuvo3_core_charge_bytes(ll < lr ? ll : lr);
  // Strings holding zero bytes are compared a zero-ended piece at a time,
  // each piece a collation call of its own: the pieces are charged like
  // steps along a chain, so that a string of zeros pays for every one.
  long pieces = 1;
  int result;
  for (;; pieces++) {
    int temp = strcoll(l, r);
    if (temp != 0) {
      result = temp;
      break;
    }
    size_t len = std::strlen(l);
    if (len == lr) {
      result = (len == ll) ? 0 : 1;
      break;
    }
    if (len == ll) {
      result = -1;
      break;
    }
    len++;
    l += len;
    ll -= len;
    r += len;
    lr -= len;
  }
  kuvo3_core_charge_steps(pieces);
  return result;
}

int luaV_lessthan(lua_State *L, const TValue *l, const TValue *r) {
  if (ttisnumber(l) && ttisnumber(r)) return nvalue(l) < nvalue(r);
  if (ttisstring(l) && ttisstring(r)) return l_strcmp(rawtsvalue(l), rawtsvalue(r)) < 0;
  int res = call_orderTM(L, l, r, TM_LT);
  if (res < 0) luaG_ordererror(L, l, r);
  return res;
}

int luaV_lessequal(lua_State *L, const TValue *l, const TValue *r) {
  if (ttisnumber(l) && ttisnumber(r)) return nvalue(l) <= nvalue(r);
  if (ttisstring(l) && ttisstring(r)) return l_strcmp(rawtsvalue(l), rawtsvalue(r)) <= 0;
  int res = call_orderTM(L, l, r, TM_LE);
  if (res >= 0) return res;
  res = call_orderTM(L, r, l, TM_LT);
  if (res < 0) luaG_ordererror(L, l, r);
  return !res;
}

int luaV_equalobj_(lua_State *L, const TValue *t1, const TValue *t2) {
  const TValue *tm;
  switch (ttype(t1)) {
    case LUA_TNIL: return 1;
    case LUA_TNUMBER: return nvalue(t1) == nvalue(t2);
    case LUA_TBOOLEAN: return bvalue(t1) == bvalue(t2);
    case LUA_TLIGHTUSERDATA: return pvalue(t1) == pvalue(t2);
    case LUA_TLCF: return fvalue(t1) == fvalue(t2);
    case LUA_TSHRSTR: return eqshrstr(rawtsvalue(t1), rawtsvalue(t2));
    case LUA_TLNGSTR: return luaS_eqlngstr(rawtsvalue(t1), rawtsvalue(t2));
    case LUA_TUSERDATA:
      if (uvalue(t1) == uvalue(t2)) return 1;
      if (L == nullptr) return 0;
      tm = get_equalTM(L, uvalue(t1)->metatable, uvalue(t2)->metatable, TM_EQ);
      break;
    case LUA_TTABLE:
      if (hvalue(t1) == hvalue(t2)) return 1;
      if (L == nullptr) return 0;
      tm = get_equalTM(L, hvalue(t1)->metatable, hvalue(t2)->metatable, TM_EQ);
      break;
    default: return gcvalue(t1) == gcvalue(t2);
  }
  if (tm == nullptr) return 0;
  callTM(L, tm, t1, t2, L->top, 1);
  return !l_isfalse(L->top);
}

void luaV_concat(lua_State *L, int total) {
  do {
    StkId top = L->top;
    int n = 2;  // values handled in this pass (at least two)
    if (!(ttisstring(top - 2) || ttisnumber(top - 2)) || !vm_tostring(L, top - 1)) {
      if (!call_binTM(L, top - 2, top - 1, top - 2, TM_CONCAT)) luaG_concaterror(L, top - 2, top - 1);
    } else if (tsvalue(top - 1)->len == 0) {
      (void)vm_tostring(L, top - 2);
    } else if (ttisstring(top - 2) && tsvalue(top - 2)->len == 0) {
      setobjs2s(L, top - 2, top - 1);
    } else {
      // As many string-convertible values as there are, joined in one pass.
      size_t tl = tsvalue(top - 1)->len;
      int i;
      for (i = 1; i < total && vm_tostring(L, top - i - 1); i++) {
        size_t l = tsvalue(top - i - 1)->len;
        if (l >= MAX_SIZET - tl) luaG_runerror(L, "string length overflow");
        tl += l;
      }
      kuvo3_core_charge_bytes(tl);  // by the bytes copied
      char *buffer = luaZ_openspace(L, &G(L)->buff, tl);
      tl = 0;
      n = i;
      do {
        size_t l = tsvalue(top - i)->len;
        std::memcpy(buffer + tl, svalue(top - i), l);
        tl += l;
      } while (--i > 0);
      setsvalue2s(L, top - n, luaS_newlstr(L, buffer, tl));
    }
    total -= n - 1;
    L->top -= n - 1;
  } while (total > 1);
}

void luaV_objlen(lua_State *L, StkId ra, const TValue *rb) {
  const TValue *tm;
  switch (ttypenv(rb)) {
    case LUA_TTABLE: {
      Table *h = hvalue(rb);
      tm = fasttm(L, h->metatable, TM_LEN);
      if (tm) break;
      setnvalue(ra, whole(static_cast<uint32_t>(luaH_getn(h))));
      return;
    }
    case LUA_TSTRING: setnvalue(ra, whole(static_cast<uint32_t>(tsvalue(rb)->len))); return;
    default:
      tm = luaT_gettmbyobj(L, rb, TM_LEN);
      if (ttisnil(tm)) luaG_typeerror(L, rb, "get length of");
      break;
  }
  callTM(L, tm, rb, rb, ra, 1);
}

void luaV_arith(lua_State *L, StkId ra, const TValue *rb, const TValue *rc, TMS event) {
  TValue tempb, tempc;
  const TValue *b, *c;
  if ((b = luaV_tonumber(rb, &tempb)) != nullptr && (c = luaV_tonumber(rc, &tempc)) != nullptr) {
    setnvalue(ra, luaO_arith(static_cast<int>(event) - TM_ADD, nvalue(b), nvalue(c)));
  } else if (!call_binTM(L, rb, rc, ra, event)) {
    luaG_aritherror(L, rb, rc);
  }
}

// The closure of the last CLOSURE of this prototype, when it captures the
// same upvalues as a new one would.
static Closure *getcached(Proto *p, UpVal **encup, StkId base) {
  Closure *c = p->cache;
  if (c != nullptr) {
    Upvaldesc *uv = p->upvalues;
    for (int i = 0; i < p->sizeupvalues; i++) {
      TValue *v = uv[i].instack ? base + uv[i].idx : encup[uv[i].idx]->v;
      if (c->l.upvals[i]->v != v) return nullptr;
    }
  }
  return c;
}

static void pushclosure(lua_State *L, Proto *p, UpVal **encup, StkId base, StkId ra) {
  int nup = p->sizeupvalues;
  Upvaldesc *uv = p->upvalues;
  Closure *ncl = luaF_newLclosure(L, nup);
  ncl->l.p = p;
  setclLvalue(L, ra, ncl);  // anchored before any upvalue is made
  for (int i = 0; i < nup; i++) {
    if (uv[i].instack) ncl->l.upvals[i] = luaF_findupval(L, base + uv[i].idx);
    else ncl->l.upvals[i] = encup[uv[i].idx];
  }
  luaC_barrierproto(L, p, ncl);
  p->cache = ncl;
}

// Is the value's "__le" present (on either operand)?
static bool has_le(lua_State *L, const TValue *a, const TValue *b) {
  return !ttisnil(luaT_gettmbyobj(L, a, TM_LE)) || !ttisnil(luaT_gettmbyobj(L, b, TM_LE));
}

void luaV_finishOp(lua_State *L) {
  CallInfo *ci = L->ci;
  StkId base = ci->u.l.base;
  const TValue *k = ci_func(ci)->p->k;
  Instruction inst = *(ci->u.l.savedpc - 1);
  OpCode op = GET_OPCODE(inst);
  switch (op) {
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
    case OP_MOD:
    case OP_POW:
    case OP_K3BAND:
    case OP_K3BOR:
    case OP_K3BXOR:
    case OP_K3SHL:
    case OP_K3SHR:
    case OP_K3LSHR:
    case OP_K3BNOT:
    case OP_K3IDIV:
    case OP_K3PEEK:
    case OP_K3PEEK2:
    case OP_K3PEEK4:
    case OP_UNM:
    case OP_LEN:
    case OP_GETTABUP:
    case OP_GETTABLE:
    case OP_SELF: setobjs2s(L, base + GETARG_A(inst), --L->top); break;
    case OP_LE:
    case OP_LT:
    case OP_EQ: {
      int res = !l_isfalse(L->top - 1);
      L->top--;
      if (op == OP_LE) {
        int b = GETARG_B(inst), c = GETARG_C(inst);
        const TValue *rb = ISK(b) ? k + INDEXK(b) : base + b;
        const TValue *rc = ISK(c) ? k + INDEXK(c) : base + c;
        if (!has_le(L, rb, rc)) res = !res;  // the result came from "__lt"
      }
      if (res != GETARG_A(inst)) ci->u.l.savedpc++;  // skip the jump
      break;
    }
    case OP_CONCAT: {
      StkId top = L->top - 1;  // the metamethod's result
      int b = GETARG_B(inst);
      int total = cast_int(top - 1 - (base + b));  // values still to join
      setobjs2s(L, top - 2, top);
      if (total > 1) {
        L->top = top - 1;
        luaV_concat(L, total);
      }
      setobjs2s(L, ci->u.l.base + GETARG_A(inst), L->top - 1);
      L->top = ci->top;
      break;
    }
    case OP_TFORCALL: L->top = ci->top; break;
    case OP_CALL:
      if (GETARG_C(inst) - 1 >= 0) L->top = ci->top;
      break;
    default: break;
  }
}

// Count and line hooks, and the hook-yield that repeats the instruction.
static void traceexec(lua_State *L) {
  CallInfo *ci = L->ci;
  lu_byte mask = L->hookmask;
  int counthook = ((mask & LUA_MASKCOUNT) && L->hookcount == 0);
  if (counthook) resethookcount(L);
  if (ci->callstatus & CIST_HOOKYIELD) {
    ci->callstatus &= cast_byte(~CIST_HOOKYIELD);
    return;
  }
  if (counthook) luaD_hook(L, LUA_HOOKCOUNT, -1);
  if (mask & LUA_MASKLINE) {
    Proto *p = ci_func(ci)->p;
    int npc = pcRel(ci->u.l.savedpc, p);
    int newline = getfuncline(p, npc);
    const Instruction *old = L->oldpc;
    bool old_here = old != nullptr && old > p->code && old <= p->code + p->sizecode;
    if (npc == 0 || !old_here || ci->u.l.savedpc <= old || newline != getfuncline(p, pcRel(old, p)))
      luaD_hook(L, LUA_HOOKLINE, newline);
  }
  L->oldpc = ci->u.l.savedpc;
  if (L->status == LUA_YIELD) {
    if (counthook) L->hookcount = 1;  // the hook fires again right after the resume
    ci->u.l.savedpc--;
    ci->callstatus |= CIST_HOOKYIELD;
    ci->func = L->top - 1;
    // The loop lua_resume runs directly returns (see vmfetch); a nested one
    // must unwind through the native calls below it.
    if (L->nCcalls != L->resumeCcalls) luaD_throw(L, LUA_YIELD);
  }
}

#define RA(i) (base + GETARG_A(i))
#define RB(i) (base + GETARG_B(i))
#define RC(i) (base + GETARG_C(i))
#define RKB(i) (ISK(GETARG_B(i)) ? k + INDEXK(GETARG_B(i)) : base + GETARG_B(i))
#define RKC(i) (ISK(GETARG_C(i)) ? k + INDEXK(GETARG_C(i)) : base + GETARG_C(i))
#define KBx(i) (k + GETARG_Bx(i))

// The loop keeps the running function's instruction pointer (pc), the
// thread's hook counter (hc) and the line and count bits of its hook mask
// (hm) in locals. Their homes, the call record's saved instruction pointer,
// L->hookcount and L->hookmask, are brought up to date (savestate) before
// anything that may read or change them runs: a call, a metamethod, a hook,
// the host's callbacks, an error, an allocation (the console's allocator
// asks for an early yield through the counter) or a collector step; the
// counter and the mask are read back (loadcount) right after it, before
// the next savestate could write a stale counter back.
#define savestate()       \
  {                       \
    ci->u.l.savedpc = pc; \
    L->hookcount = hc;    \
  }
#define loadcount() (hc = L->hookcount, hm = L->hookmask & (LUA_MASKLINE | LUA_MASKCOUNT))

#define dojump(ci, i, e)                              \
  {                                                   \
    int a_ = GETARG_A(i);                             \
    if (a_ > 0) luaF_close(L, ci->u.l.base + a_ - 1); \
    pc += GETARG_sBx(i) + (e);                        \
  }

// The jump after a test runs as part of the test: no hook step, no charge.
#define donextjump(ci)     \
  {                        \
    Instruction ni_ = *pc; \
    dojump(ci, ni_, 1);    \
  }

#define Protect(x)       \
  {                      \
    savestate();         \
    { x; }               \
    base = ci->u.l.base; \
    loadcount();         \
  }

#define checkGC(L, c)    \
  {                      \
    L->top = (c);        \
    savestate();         \
    luaC_checkGC(L);     \
    loadcount();         \
    L->top = ci->top;    \
    base = ci->u.l.base; \
  }

// The ten console instructions give back the unit the hook step took.
#define refund_free_op(L) \
  if (hm) hc++

#define arith_op(expr, tm)                         \
  {                                                \
    TValue *rb = RKB(i);                           \
    TValue *rc = RKC(i);                           \
    if (ttisnumber(rb) && ttisnumber(rc)) {        \
      lua_Number nb = nvalue(rb), nc = nvalue(rc); \
      setnvalue(ra, (expr));                       \
    } else {                                       \
      Protect(luaV_arith(L, ra, rb, rc, tm));      \
    }                                              \
  }

// The same for the operations that call the host (the power charges CPU
// time, the peeks read console memory).
#define arith_op_host(expr, tm)                    \
  {                                                \
    TValue *rb = RKB(i);                           \
    TValue *rc = RKC(i);                           \
    if (ttisnumber(rb) && ttisnumber(rc)) {        \
      lua_Number nb = nvalue(rb), nc = nvalue(rc); \
      savestate();                                 \
      lua_Number r_ = (expr);                      \
      loadcount();                                 \
      setnvalue(ra, r_);                           \
    } else {                                       \
      Protect(luaV_arith(L, ra, rb, rc, tm));      \
    }                                              \
  }

// Fetch with the hook step; the ten free console instructions undo its
// charge themselves.
#define vmfetch()                                   \
  {                                                 \
    i = *(pc++);                                    \
    if (hm && (--hc == 0 || (hm & LUA_MASKLINE))) { \
      Protect(traceexec(L));                        \
      if (L->status == LUA_YIELD) return;           \
    }                                               \
    ra = RA(i);                                     \
  }

// Threaded dispatch where the compiler supports label addresses: each
// handler fetches and jumps to the next one itself.
#if defined(__GNUC__)
#define K3_THREADED_DISPATCH 1
#define vmdispatch(o) goto *disptab[(o)];
#define vmcase(l) L_##l:
#define vmdefault \
  L_default:
#define vmbreak                   \
  {                               \
    vmfetch();                    \
    goto *disptab[GET_OPCODE(i)]; \
  }
#else
#define K3_THREADED_DISPATCH 0
#define vmdispatch(o) switch (o)
#define vmcase(l) case l:
#define vmdefault default:
#define vmbreak break
#endif

static inline uint32_t u32(lua_Number n) { return static_cast<uint32_t>(n); }

static inline lua_Number shl_raw(lua_Number a, lua_Number b) {
  int n = (b >> 16) & 255;
  return n < 32 ? static_cast<lua_Number>(u32(a) << n) : 0;
}

void luaV_execute(lua_State *L) {
  CallInfo *ci = L->ci;
  LClosure *cl;
  TValue *k;
  StkId base;
  const Instruction *pc;
  int hc;
  int hm;  // the hook mask's line and count bits
newframe:
  cl = clLvalue(ci->func);
  k = cl->p->k;
  base = ci->u.l.base;
  pc = ci->u.l.savedpc;
  loadcount();
  Instruction i;
  StkId ra;
#if K3_THREADED_DISPATCH
  static const void *const disptab[64] = {
      &&L_OP_MOVE,     &&L_OP_LOADK,    &&L_OP_LOADKX,   &&L_OP_LOADBOOL, &&L_OP_LOADNIL,  &&L_OP_GETUPVAL,
      &&L_OP_GETTABUP, &&L_OP_GETTABLE, &&L_OP_SETTABUP, &&L_OP_SETUPVAL, &&L_OP_SETTABLE, &&L_OP_NEWTABLE,
      &&L_OP_SELF,     &&L_OP_ADD,      &&L_OP_SUB,      &&L_OP_MUL,      &&L_OP_DIV,      &&L_OP_MOD,
      &&L_OP_POW,      &&L_OP_K3BAND,   &&L_OP_K3BOR,    &&L_OP_K3BXOR,   &&L_OP_K3SHL,    &&L_OP_K3SHR,
      &&L_OP_K3LSHR,   &&L_OP_K3BNOT,   &&L_OP_K3IDIV,   &&L_OP_K3PEEK,   &&L_OP_K3PEEK2,  &&L_OP_K3PEEK4,
      &&L_OP_UNM,      &&L_OP_NOT,      &&L_OP_LEN,      &&L_OP_CONCAT,   &&L_OP_JMP,      &&L_OP_EQ,
      &&L_OP_LT,       &&L_OP_LE,       &&L_OP_TEST,     &&L_OP_TESTSET,  &&L_OP_CALL,     &&L_OP_TAILCALL,
      &&L_OP_RETURN,   &&L_OP_FORLOOP,  &&L_OP_FORPREP,  &&L_OP_TFORCALL, &&L_OP_TFORLOOP, &&L_OP_SETLIST,
      &&L_OP_CLOSURE,  &&L_OP_VARARG,   &&L_default,     &&L_default,     &&L_default,     &&L_default,
      &&L_default,     &&L_default,     &&L_default,     &&L_default,     &&L_default,     &&L_default,
      &&L_default,     &&L_default,     &&L_default,     &&L_default};
  static_assert(NUM_OPCODES == 51, "dispatch table follows the opcode set");
#endif
  for (;;) {
    vmfetch();
    vmdispatch(GET_OPCODE(i)) {
      vmcase(OP_MOVE) setobjs2s(L, ra, RB(i));
      vmbreak;
      vmcase(OP_LOADK) setobj2s(L, ra, KBx(i));
      vmbreak;
      vmcase(OP_LOADKX) {
        int idx = GETARG_Ax(*pc++);
        setobj2s(L, ra, k + idx);
        vmbreak;
      }
      vmcase(OP_LOADBOOL) setbvalue(ra, GETARG_B(i) != 0);
      if (GETARG_C(i)) pc++;
      vmbreak;
      vmcase(OP_LOADNIL) {
        int b = GETARG_B(i);
        do {
          setnilvalue(ra++);
        } while (b--);
        vmbreak;
      }
      vmcase(OP_GETUPVAL) setobj2s(L, ra, cl->upvals[GETARG_B(i)]->v);
      vmbreak;
      vmcase(OP_GETTABUP) {
        const TValue *t = cl->upvals[GETARG_B(i)]->v;
        TValue *key = RKC(i);
        const TValue *slot;
        if (ttistable(t) && !ttisnil(slot = luaH_getquick(hvalue(t), key))) {
          setobj2s(L, ra, slot);
        } else {
          Protect(luaV_gettable(L, t, key, ra));
        }
        vmbreak;
      }
      vmcase(OP_GETTABLE) {
        StkId t = RB(i);
        TValue *key = RKC(i);
        const TValue *slot;
        if (ttistable(t) && !ttisnil(slot = luaH_getquick(hvalue(t), key))) {
          setobj2s(L, ra, slot);
        } else {
          Protect(luaV_gettable(L, t, key, ra));
        }
        vmbreak;
      }
      vmcase(OP_SETTABUP) {
        TValue *t = cl->upvals[GETARG_A(i)]->v;
        TValue *key = RKB(i);
        TValue *val = RKC(i);
        if (ttistable(t)) {  // an existing key of a table: a plain store
          Table *h = hvalue(t);
          TValue *slot = const_cast<TValue *>(luaH_getquick(h, key));
          if (!ttisnil(slot)) {
            setobj2t(L, slot, val);
            invalidateTMcache(h);
            luaC_barrierback(L, h, val);
            vmbreak;
          }
        }
        Protect(luaV_settable(L, t, key, val));
        vmbreak;
      }
      vmcase(OP_SETUPVAL) {
        UpVal *uv = cl->upvals[GETARG_B(i)];
        setobj(L, uv->v, ra);
        luaC_barrier(L, uv, ra);
        vmbreak;
      }
      vmcase(OP_SETTABLE) {
        TValue *key = RKB(i);
        TValue *val = RKC(i);
        if (ttistable(ra)) {
          Table *h = hvalue(ra);
          TValue *slot = const_cast<TValue *>(luaH_getquick(h, key));
          if (!ttisnil(slot)) {
            setobj2t(L, slot, val);
            invalidateTMcache(h);
            luaC_barrierback(L, h, val);
            vmbreak;
          }
        }
        Protect(luaV_settable(L, ra, key, val));
        vmbreak;
      }
      vmcase(OP_NEWTABLE) {
        int b = GETARG_B(i);
        int c = GETARG_C(i);
        savestate();
        Table *t = luaH_new(L);
        sethvalue(L, ra, t);
        if (b != 0 || c != 0) luaH_resize(L, t, luaO_fb2int(b), luaO_fb2int(c));
        loadcount();
        checkGC(L, ra + 1);
        vmbreak;
      }
      vmcase(OP_SELF) {
        StkId rb = RB(i);
        TValue *key = RKC(i);
        setobjs2s(L, ra + 1, rb);
        // The method found in the object itself or, the common case, in the
        // table its metatable's "__index" names; anything else takes the
        // general path, which finds the same. "__index" is looked up quick
        // too (fasttm walks a whole chain and charges it, which the counter
        // held here would lose); the general path caches its absence.
        if (ttistable(rb)) {
          Table *h = hvalue(rb);
          const TValue *slot = luaH_getquick(h, key);
          if (!ttisnil(slot)) {
            setobj2s(L, ra, slot);
            vmbreak;
          }
          Table *mt = h->metatable;
          const TValue *tm;
          if (mt != nullptr && !(mt->flags & (1u << TM_INDEX)) &&
              ttistable(tm = luaH_getquickshortstr(mt, G(L)->tmname[TM_INDEX])) &&
              !ttisnil(slot = luaH_getquick(hvalue(tm), key))) {
            setobj2s(L, ra, slot);
            vmbreak;
          }
        }
        Protect(luaV_gettable(L, rb, key, ra));
        vmbreak;
      }
      vmcase(OP_ADD) arith_op(wrap_add(nb, nc), TM_ADD);
      vmbreak;
      vmcase(OP_SUB) arith_op(wrap_sub(nb, nc), TM_SUB);
      vmbreak;
      vmcase(OP_MUL) arith_op(fast_mul(nb, nc), TM_MUL);
      vmbreak;
      vmcase(OP_DIV) arith_op(k3_fdiv(nb, nc), TM_DIV);
      vmbreak;
      vmcase(OP_MOD) arith_op(fast_mod(nb, nc), TM_MOD);
      vmbreak;
      vmcase(OP_POW) arith_op_host(k3_fpow(nb, nc), TM_POW);
      vmbreak;
      vmcase(OP_K3BAND) refund_free_op(L);
      arith_op(static_cast<lua_Number>(u32(nb) & u32(nc)), TM_AND);
      vmbreak;
      vmcase(OP_K3BOR) refund_free_op(L);
      arith_op(static_cast<lua_Number>(u32(nb) | u32(nc)), TM_OR);
      vmbreak;
      vmcase(OP_K3BXOR) refund_free_op(L);
      arith_op(static_cast<lua_Number>(u32(nb) ^ u32(nc)), TM_XOR);
      vmbreak;
      vmcase(OP_K3SHL) refund_free_op(L);
      arith_op(shl_raw(nb, nc), TM_SHL);
      vmbreak;
      vmcase(OP_K3SHR) refund_free_op(L);
      arith_op(kuvo3_ashr(nb, nc), TM_SHR);
      vmbreak;
      vmcase(OP_K3LSHR) refund_free_op(L);
      arith_op(kuvo3_lshr(nb, nc), TM_LSHR);
      vmbreak;
      vmcase(OP_K3BNOT) refund_free_op(L);
      arith_op(((void)nc, static_cast<lua_Number>(~u32(nb))), TM_NOT);
      vmbreak;
      vmcase(OP_K3IDIV) arith_op(static_cast<lua_Number>(u32(k3_fdiv(nb, nc)) & 0xffff0000u), TM_IDIV);
      vmbreak;
      vmcase(OP_K3PEEK) refund_free_op(L);
      arith_op_host(((void)nc, kuvo3_core_peek_1(nb)), TM_PEEK);
      vmbreak;
      vmcase(OP_K3PEEK2) refund_free_op(L);
      arith_op_host(((void)nc, kuvo3_core_peek_2(nb)), TM_PEEK2);
      vmbreak;
      vmcase(OP_K3PEEK4) refund_free_op(L);
      arith_op_host(((void)nc, kuvo3_core_peek_4(nb)), TM_PEEK4);
      vmbreak;
      vmcase(OP_UNM) {
        TValue *rb = RB(i);
        if (ttisnumber(rb)) {
          setnvalue(ra, wrap_sub(0, nvalue(rb)));
        } else {
          Protect(luaV_arith(L, ra, rb, rb, TM_UNM));
        }
        vmbreak;
      }
      vmcase(OP_NOT) {
        int res = l_isfalse(RB(i));
        setbvalue(ra, res);
        vmbreak;
      }
      vmcase(OP_LEN) {
        TValue *rb = RB(i);
        if (ttisstring(rb)) {  // what luaV_objlen gives a string, without the call
          setnvalue(ra, whole(static_cast<uint32_t>(tsvalue(rb)->len)));
        } else {
          Protect(luaV_objlen(L, ra, rb));
        }
        vmbreak;
      }
      vmcase(OP_CONCAT) {
        int b = GETARG_B(i);
        int c = GETARG_C(i);
        L->top = base + c + 1;  // the values to join end here
        Protect(luaV_concat(L, c - b + 1));
        ra = RA(i);
        StkId rb = b + base;
        setobjs2s(L, ra, rb);
        checkGC(L, (ra >= rb ? ra + 1 : rb));
        L->top = ci->top;
        vmbreak;
      }
      vmcase(OP_JMP) dojump(ci, i, 0);
      vmbreak;
      vmcase(OP_EQ) {
        TValue *rb = RKB(i);
        TValue *rc = RKC(i);
        int res;
        if (ttisnumber(rb) && ttisnumber(rc)) {
          res = nvalue(rb) == nvalue(rc);
        } else if (!ttisequal(rb, rc)) {
          res = 0;  // values of different types (or string kinds) are never equal
        } else {
          Protect(res = luaV_equalobj_(L, rb, rc));
        }
        if (res != GETARG_A(i)) pc++;
        else donextjump(ci);
        vmbreak;
      }
      vmcase(OP_LT) {
        TValue *rb = RKB(i);
        TValue *rc = RKC(i);
        int res;
        if (ttisnumber(rb) && ttisnumber(rc)) {
          res = nvalue(rb) < nvalue(rc);
        } else {
          Protect(res = luaV_lessthan(L, rb, rc));
        }
        if (res != GETARG_A(i)) pc++;
        else donextjump(ci);
        vmbreak;
      }
      vmcase(OP_LE) {
        TValue *rb = RKB(i);
        TValue *rc = RKC(i);
        int res;
        if (ttisnumber(rb) && ttisnumber(rc)) {
          res = nvalue(rb) <= nvalue(rc);
        } else {
          Protect(res = luaV_lessequal(L, rb, rc));
        }
        if (res != GETARG_A(i)) pc++;
        else donextjump(ci);
        vmbreak;
      }
      vmcase(OP_TEST) if (GETARG_C(i) ? l_isfalse(ra) : !l_isfalse(ra)) pc++;
      else donextjump(ci); vmbreak;
      vmcase(OP_TESTSET) {
        TValue *rb = RB(i);
        if (GETARG_C(i) ? l_isfalse(rb) : !l_isfalse(rb)) {
          pc++;
        } else {
          setobjs2s(L, ra, rb);
          donextjump(ci);
        }
        vmbreak;
      }
      vmcase(OP_CALL) {
        int b = GETARG_B(i);
        int nresults = GETARG_C(i) - 1;
        if (b != 0) L->top = ra + b;  // else the previous instruction set the top
        savestate();
        if (ttisLclosure(ra)) {  // the common case, without the general dispatch
          luaD_precallscript(L, ra, nresults);
          ci = L->ci;
          ci->callstatus |= CIST_REENTRY;
          goto newframe;
        }
        if (int r = luaD_precall(L, ra, nresults)) {  // a native function, already run
          if (r > 1) return;                          // it yielded; lua_resume sees the status
          if (nresults >= 0) L->top = ci->top;
          base = ci->u.l.base;
          loadcount();
        } else {
          ci = L->ci;
          ci->callstatus |= CIST_REENTRY;
          goto newframe;
        }
        vmbreak;
      }
      vmcase(OP_TAILCALL) {
        int b = GETARG_B(i);
        if (b != 0) L->top = ra + b;
        savestate();
        int r = 0;
        if (ttisLclosure(ra)) luaD_precallscript(L, ra, LUA_MULTRET);
        else r = luaD_precall(L, ra, LUA_MULTRET);
        if (r) {
          if (r > 1) return;  // it yielded
          base = ci->u.l.base;
          loadcount();
        } else {
          // The callee's frame moves down over the caller's.
          CallInfo *nci = L->ci;
          CallInfo *oci = nci->previous;
          StkId nfunc = nci->func;
          StkId ofunc = oci->func;
          StkId lim = nci->u.l.base + getproto(nfunc)->numparams;
          if (cl->p->sizep > 0) luaF_close(L, oci->u.l.base);
          for (int aux = 0; nfunc + aux < lim; aux++) setobjs2s(L, ofunc + aux, nfunc + aux);
          oci->u.l.base = ofunc + (nci->u.l.base - nfunc);
          oci->top = L->top = ofunc + (L->top - nfunc);
          oci->u.l.savedpc = nci->u.l.savedpc;
          oci->callstatus |= CIST_TAIL;
          ci = L->ci = oci;
          goto newframe;
        }
        vmbreak;
      }
      vmcase(OP_RETURN) {
        int b = GETARG_B(i);
        if (b != 0) L->top = ra + b - 1;
        if (cl->p->sizep > 0) luaF_close(L, base);
        savestate();
        b = luaD_poscallinline(L, ra);
        if (!(ci->callstatus & CIST_REENTRY)) return;  // started from outside the loop
        ci = L->ci;
        if (b) L->top = ci->top;
        goto newframe;
      }
      vmcase(OP_FORLOOP) {
        lua_Number step = nvalue(ra + 2);
        lua_Number old = nvalue(ra);
        lua_Number idx = wrap_add(old, step);
        lua_Number limit = nvalue(ra + 1);
        // The second test ends a loop whose index wrapped past the top, the
        // third one whose index wrapped past the bottom.
        if ((step > 0 ? idx <= limit : limit <= idx) && (old < 0 || step < 0 || idx > 0) &&
            (old >= 0 || step >= 0 || idx < 0)) {
          pc += GETARG_sBx(i);
          setnvalue(ra, idx);
          setnvalue(ra + 3, idx);
        }
        vmbreak;
      }
      vmcase(OP_FORPREP) {
        savestate();  // for the errors
        const TValue *init = ra;
        const TValue *plimit = ra + 1;
        const TValue *pstep = ra + 2;
        if (!vm_tonumber(init, ra)) luaG_runerror(L, "'for' initial value must be a number");
        else if (!vm_tonumber(plimit, ra + 1)) luaG_runerror(L, "'for' limit must be a number");
        else if (!vm_tonumber(pstep, ra + 2)) luaG_runerror(L, "'for' step must be a number");
        loadcount();  // reading a number from text is charged
        lua_Number first = nvalue(ra);
        lua_Number step = nvalue(ra + 2);
        lua_Number prep = wrap_sub(first, step);
        // An index starting at either end of the range wraps when stepped
        // back, and the loop's wrap guards would end it at once: the first
        // test is made here and the body entered directly instead.
        if (step > 0 ? prep < first : step == 0 || prep > first) {
          setnvalue(ra, prep);
          pc += GETARG_sBx(i);
        } else if (step > 0 ? first <= nvalue(ra + 1) : nvalue(ra + 1) <= first) {
          setnvalue(ra + 3, first);
        } else {
          pc += GETARG_sBx(i) + 1;  // past the loop
        }
        vmbreak;
      }
      vmcase(OP_TFORCALL) {
        StkId cb = ra + 3;  // the call base
        setobjs2s(L, cb + 2, ra + 2);
        setobjs2s(L, cb + 1, ra + 1);
        setobjs2s(L, cb, ra);
        L->top = cb + 3;
        Protect(luaD_call(L, cb, GETARG_C(i), 1));
        L->top = ci->top;
        i = *(pc++);  // the TFORLOOP runs at once
        ra = RA(i);
        goto l_tforloop;
      }
      vmcase(OP_TFORLOOP) l_tforloop : if (!ttisnil(ra + 1)) {
        setobjs2s(L, ra, ra + 1);
        pc += GETARG_sBx(i);
      }
      vmbreak;
      vmcase(OP_SETLIST) {
        int n = GETARG_B(i);
        int c = GETARG_C(i);
        if (n == 0) n = cast_int(L->top - ra) - 1;
        if (c == 0) c = GETARG_Ax(*pc++);
        savestate();  // the array may grow
        Table *h = hvalue(ra);
        int last = ((c - 1) * LFIELDS_PER_FLUSH) + n;
        // Items past 32767 get the wrapped whole-number key that traversal
        // reports for them, in the hash part, so that it reads back.
        const int kMaxIndex = 32767;
        int inarray = last < kMaxIndex ? last : kMaxIndex;
        if (inarray > h->sizearray) luaH_resizearray(L, h, inarray);
        for (; n > 0; n--) {
          TValue *val = ra + n;
          if (last > kMaxIndex) {
            TValue key;
            setnvalue(&key, static_cast<lua_Number>(static_cast<uint32_t>(last) << 16));
            setobj2t(L, luaH_set(L, h, &key), val);
          } else {
            luaH_setint(L, h, last, val);
          }
          last--;
          luaC_barrierback(L, h, val);
        }
        loadcount();
        L->top = ci->top;
        vmbreak;
      }
      vmcase(OP_CLOSURE) {
        Proto *p = cl->p->p[GETARG_Bx(i)];
        Closure *ncl = getcached(p, cl->upvals, base);
        savestate();
        if (ncl == nullptr) pushclosure(L, p, cl->upvals, base, ra);
        else setclLvalue(L, ra, ncl);
        loadcount();
        checkGC(L, ra + 1);
        vmbreak;
      }
      vmcase(OP_VARARG) {
        int b = GETARG_B(i) - 1;
        int n = cast_int(base - ci->func) - cl->p->numparams - 1;
        if (b < 0) {  // all of them, charged by the values copied
          b = n;
          Protect(kuvo3_core_charge_values(static_cast<size_t>(n)); luaD_checkstack(L, n));
          ra = RA(i);
          L->top = ra + n;
        }
        for (int j = 0; j < b; j++) {
          if (j < n) {
            setobjs2s(L, ra + j, base - n + j);
          } else {
            setnilvalue(ra + j);
          }
        }
        vmbreak;
      }
      vmdefault  // EXTRAARG and codes past the set do nothing
          vmbreak;
    }
  }
}
