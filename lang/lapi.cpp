/*
 * Implements the embedding API over the interpreter's value stack. index2addr maps API indexes
 * onto stack slots, the registry or the upvalues of the running C closure; most calls read through
 * it or write at L->top and then raise top with api_incr_top. Numbers are raw 16.16 values:
 * lua_tointegerx shifts right 16 and lua_pushunsigned shifts left 16. Stores into tables,
 * metatables, upvalues and user values are followed by collector barriers, and many calls that
 * allocate give the collector a step with luaC_checkGC first.
 */
#include "lang/lapi.h"

#include <cstring>

#include "lang/ldebug.h"
#include "lang/ldo.h"
#include "lang/lfunc.h"
#include "lang/lgc.h"
#include "lang/lmem.h"
#include "lang/lobject.h"
#include "lang/lstate.h"
#include "lang/lundump.h"
#include "lang/lstring.h"
#include "lang/ltable.h"
#include "lang/ltm.h"
#include "lang/lvm.h"
#include "lang/lzio.h"

const char lua_ident[] = "$LuaVersion: " LUA_RELEASE " (16.16 fixed point) $";

// Step of lua_gc(LUA_GCSTEP) below one KiB of debt.
static constexpr l_mem GC_STEP_BASE = 1600;

// An invalid index resolves to the shared nil object rather than to null, so readers see nil;
// isvalid tells it apart by its address.
#define NONVALIDVALUE const_cast<TValue *>(luaO_nilobject)
#define isvalid(o) ((o) != luaO_nilobject)
#define ispseudo(i) ((i) <= LUA_REGISTRYINDEX)

// Positive indexes count up from the running function's slot, and any past top are invalid.
// Negative indexes count down from top. Indexes below the registry index name upvalues of the
// running C closure; for example, LUA_REGISTRYINDEX - 2 is upvalue 2. A light C function has none.
static TValue *index2addr(lua_State *L, int idx) {
  CallInfo *ci = L->ci;
  if (idx > 0) {
    TValue *o = ci->func + idx;
    return o >= L->top ? NONVALIDVALUE : o;
  }
  if (!ispseudo(idx)) return L->top + idx;
  if (idx == LUA_REGISTRYINDEX) return &G(L)->l_registry;
  idx = LUA_REGISTRYINDEX - idx;  // upvalue number
  if (ttislcf(ci->func)) return NONVALIDVALUE;
  CClosure *func = clCvalue(ci->func);
  return (idx <= func->nupvalues) ? &func->upvalue[idx - 1] : NONVALIDVALUE;
}

static Table *globals_table(lua_State *L) {
  Table *reg = hvalue(&G(L)->l_registry);
  // The globals live in the registry's integer slot LUA_RIDX_GLOBALS.
  return hvalue(luaH_getint(reg, LUA_RIDX_GLOBALS));
}

// Adapter that runs luaD_growstack under luaD_rawrunprotected, so that a failed growth comes back
// as a status instead of unwinding.
static void growstack(lua_State *L, void *ud) {
  int size = *static_cast<int *>(ud);
  luaD_growstack(L, size);
}

int lua_checkstack(lua_State *L, int size) {
  int res;
  CallInfo *ci = L->ci;
  if (size < 0) return 0;
  // If there is already room, nothing grows. Otherwise the stack grows only while the slots in use
  // plus size stay within LUAI_MAXSTACK.
  if (L->stack_last - L->top > size) {
    res = 1;
  } else {
    int inuse = cast_int(L->top - L->stack) + EXTRA_STACK;
    if (inuse > LUAI_MAXSTACK - size) res = 0;
    else res = (luaD_rawrunprotected(L, &growstack, &size) == LUA_OK);
  }
  // Raising the frame's reserved top keeps the new slots counted as part of this call.
  if (res && ci->top < L->top + size) ci->top = L->top + size;
  return res;
}

// Moves the top n values of from onto to, keeping their order. The caller must ensure from holds
// at least n values.
void lua_xmove(lua_State *from, lua_State *to, int n) {
  if (from == to) return;
  from->top -= n;
  for (int i = 0; i < n; i++) {
    setobj2s(to, to->top, from->top + i);
    to->top++;
  }
}

lua_CFunction lua_atpanic(lua_State *L, lua_CFunction panicf) {
  lua_CFunction old = G(L)->panic;
  G(L)->panic = panicf;
  return old;
}

const lua_Number *lua_version(lua_State *L) {
  static const lua_Number version = LUA_VERSION_NUM;
  // A null state gets the address of this static. luaL_checkversion_ compares addresses to tell
  // two linked cores apart.
  if (L == nullptr) return &version;
  return G(L)->version;
}

// Stack manipulation.

int lua_absindex(lua_State *L, int idx) {
  // Negative indexes become positions relative to the function slot. For example, with 3 values on
  // the frame, -1 becomes 3. Positive and pseudo indexes are returned unchanged.
  return (idx > 0 || ispseudo(idx)) ? idx : cast_int(L->top - L->ci->func) + idx;
}

int lua_gettop(lua_State *L) { return cast_int(L->top - (L->ci->func + 1)); }

// A nonnegative idx fills the new slots with nil up to idx values. A negative idx moves top, so -1
// keeps it and -2 pops one value.
void lua_settop(lua_State *L, int idx) {
  StkId func = L->ci->func;
  if (idx >= 0) {
    while (L->top < (func + 1) + idx) setnilvalue(L->top++);
    L->top = (func + 1) + idx;
  } else {
    L->top += idx + 1;
  }
}

void lua_remove(lua_State *L, int idx) {
  // Shifts every value above idx down one slot, then drops the top.
  StkId p = index2addr(L, idx);
  while (++p < L->top) setobjs2s(L, p - 1, p);
  L->top--;
}

void lua_insert(lua_State *L, int idx) {
  StkId p = index2addr(L, idx);
  // Shifts the values from p up one slot; the value that was on top ends up at p, and the count
  // stays the same.
  for (StkId q = L->top; q > p; q--) setobjs2s(L, q, q - 1);
  setobjs2s(L, p, L->top);
}

static void moveto(lua_State *L, TValue *fr, int idx) {
  TValue *to = index2addr(L, idx);
  setobj(L, to, fr);
  // The barrier is needed because the C closure now holds fr and may already have been marked by
  // the collector.
  if (idx < LUA_REGISTRYINDEX) luaC_barrier(L, clCvalue(L->ci->func), fr);  // an upvalue
}

void lua_replace(lua_State *L, int idx) {
  moveto(L, L->top - 1, idx);
  L->top--;
}

void lua_copy(lua_State *L, int fromidx, int toidx) {
  TValue *fr = index2addr(L, fromidx);
  moveto(L, fr, toidx);
}

void lua_pushvalue(lua_State *L, int idx) {
  setobj2s(L, L->top, index2addr(L, idx));
  api_incr_top(L);
}

// Access functions (stack -> C).

int lua_type(lua_State *L, int idx) {
  StkId o = index2addr(L, idx);
  return isvalid(o) ? ttypenv(o) : LUA_TNONE;
}

const char *lua_typename(lua_State *L, int t) {
  UNUSED(L);
  if (t < LUA_TNONE || t >= LUA_TOTALTAGS) return "?";
  return ttypename(t);
}

int lua_iscfunction(lua_State *L, int idx) {
  StkId o = index2addr(L, idx);
  return ttislcf(o) || ttisCclosure(o);
}

int lua_isnumber(lua_State *L, int idx) {
  TValue n;
  const TValue *o = index2addr(L, idx);
  return vm_tonumber(o, &n);
}

int lua_isstring(lua_State *L, int idx) {
  int t = lua_type(L, idx);
  return t == LUA_TSTRING || t == LUA_TNUMBER;
}

int lua_isuserdata(lua_State *L, int idx) {
  const TValue *o = index2addr(L, idx);
  return ttisuserdata(o) || ttislightuserdata(o);
}

int lua_rawequal(lua_State *L, int index1, int index2) {
  StkId o1 = index2addr(L, index1);
  StkId o2 = index2addr(L, index2);
  return (isvalid(o1) && isvalid(o2)) ? luaV_rawequalobj(o1, o2) : 0;
}

void lua_arith(lua_State *L, int op) {
  // For unary minus the operand is duplicated, so both paths below see two operands.
  if (op == LUA_OPUNM) {
    setobjs2s(L, L->top, L->top - 1);
    L->top++;
  }
  StkId o1 = L->top - 2;
  StkId o2 = L->top - 1;
  // When both operands are numbers the result is computed directly into o1. Otherwise luaV_arith
  // looks up the metamethod whose event is op's offset from TM_ADD. Either way, top-- then pops
  // the second operand.
  if (ttisnumber(o1) && ttisnumber(o2)) {
    setnvalue(o1, luaO_arith(op, nvalue(o1), nvalue(o2)));
  } else if (op < LUA_OPADD || op > LUA_OPUNM) {
    setnvalue(o1, 0);  // no such operation (and no event to look up)
  } else {
    luaV_arith(L, o1, o1, o2, static_cast<TMS>(op - LUA_OPADD + TM_ADD));
  }
  L->top--;
}

int lua_compare(lua_State *L, int index1, int index2, int op) {
  StkId o1 = index2addr(L, index1);
  StkId o2 = index2addr(L, index2);
  // An invalid index compares as false for every op.
  if (!isvalid(o1) || !isvalid(o2)) return 0;
  switch (op) {
    case LUA_OPEQ: return equalobj(L, o1, o2);
    case LUA_OPLT: return luaV_lessthan(L, o1, o2);
    case LUA_OPLE: return luaV_lessequal(L, o1, o2);
    default: return 0;
  }
}

lua_Number lua_tonumberx(lua_State *L, int idx, int *isnum) {
  TValue n;
  const TValue *o = index2addr(L, idx);
  if (vm_tonumber(o, &n)) {
    if (isnum) *isnum = 1;
    return nvalue(o);
  }
  if (isnum) *isnum = 0;
  return 0;
}

lua_Integer lua_tointegerx(lua_State *L, int idx, int *isnum) {
  TValue n;
  const TValue *o = index2addr(L, idx);
  if (vm_tonumber(o, &n)) {
    if (isnum) *isnum = 1;
    // For example, -1.5 (0xfffe8000) gives -2.
    return nvalue(o) >> 16;  // integer part, toward minus infinity
  }
  if (isnum) *isnum = 0;
  return 0;
}

lua_Unsigned lua_tounsignedx(lua_State *L, int idx, int *isnum) {
  return static_cast<lua_Unsigned>(lua_tointegerx(L, idx, isnum));
}

int lua_toboolean(lua_State *L, int idx) {
  const TValue *o = index2addr(L, idx);
  return !l_isfalse(o);
}

const char *lua_tolstring(lua_State *L, int idx, size_t *len) {
  StkId o = index2addr(L, idx);
  // A number is converted in place, so the stack slot itself becomes a string.
  if (!ttisstring(o)) {
    if (!isvalid(o) || !luaV_tostring(L, o)) {
      if (len != nullptr) *len = 0;
      return nullptr;
    }
    luaC_checkGC(L);
    o = index2addr(L, idx);  // the collector step may move the stack
  }
  if (len != nullptr) *len = tsvalue(o)->len;
  return svalue(o);
}

size_t lua_rawlen(lua_State *L, int idx) {
  StkId o = index2addr(L, idx);
  switch (ttypenv(o)) {
    case LUA_TSTRING: return tsvalue(o)->len;
    case LUA_TUSERDATA: return uvalue(o)->len;
    // A table's length is the border luaH_getn finds.
    case LUA_TTABLE: return static_cast<size_t>(luaH_getn(hvalue(o)));
    default: return 0;
  }
}

lua_CFunction lua_tocfunction(lua_State *L, int idx) {
  StkId o = index2addr(L, idx);
  if (ttislcf(o)) return fvalue(o);
  if (ttisCclosure(o)) return clCvalue(o)->f;
  return nullptr;
}

void *lua_touserdata(lua_State *L, int idx) {
  StkId o = index2addr(L, idx);
  switch (ttypenv(o)) {
    case LUA_TUSERDATA: return getudatamem(rawuvalue(o));
    case LUA_TLIGHTUSERDATA: return pvalue(o);
    default: return nullptr;
  }
}

lua_State *lua_tothread(lua_State *L, int idx) {
  StkId o = index2addr(L, idx);
  return ttisthread(o) ? thvalue(o) : nullptr;
}

const void *lua_topointer(lua_State *L, int idx) {
  StkId o = index2addr(L, idx);
  switch (ttype(o)) {
    case LUA_TTABLE: return hvalue(o);
    case LUA_TLCL: return clLvalue(o);
    case LUA_TCCL: return clCvalue(o);
    // The function pointer goes through an integer, because C++ has no implicit conversion from a
    // function pointer to void*.
    case LUA_TLCF: return reinterpret_cast<const void *>(reinterpret_cast<uintptr_t>(fvalue(o)));
    case LUA_TTHREAD: return thvalue(o);
    case LUA_TUSERDATA:
    case LUA_TLIGHTUSERDATA: return lua_touserdata(L, idx);
    default: return nullptr;
  }
}

// Push functions (C -> stack).

void lua_pushnil(lua_State *L) {
  setnilvalue(L->top);
  api_incr_top(L);
}

void lua_pushnumber(lua_State *L, lua_Number n) {
  setnvalue(L->top, n);
  api_incr_top(L);
}

void lua_pushinteger(lua_State *L, lua_Integer n) {
  setnvalue(L->top, n);  // raw 16.16: no shift
  api_incr_top(L);
}

void lua_pushunsigned(lua_State *L, lua_Unsigned u) {
  // A whole unsigned value becomes 16.16. For example, 3 becomes 0x30000; bits from 16 up are
  // lost.
  setnvalue(L->top, static_cast<lua_Number>(u << 16));
  api_incr_top(L);
}

const char *lua_pushlstring(lua_State *L, const char *s, size_t len) {
  // The collector steps before the new string exists, so it cannot collect it. The returned
  // pointer is the interned copy.
  luaC_checkGC(L);
  TString *ts = luaS_newlstr(L, s, len);
  setsvalue2s(L, L->top, ts);
  api_incr_top(L);
  return getstr(ts);
}

const char *lua_pushstring(lua_State *L, const char *s) {
  // A null string pushes nil and returns null.
  if (s == nullptr) {
    lua_pushnil(L);
    return nullptr;
  }
  luaC_checkGC(L);
  TString *ts = luaS_new(L, s);
  setsvalue2s(L, L->top, ts);
  api_incr_top(L);
  return getstr(ts);
}

const char *lua_pushvfstring(lua_State *L, const char *fmt, va_list argp) {
  luaC_checkGC(L);
  return luaO_pushvfstring(L, fmt, argp);
}

const char *lua_pushfstring(lua_State *L, const char *fmt, ...) {
  luaC_checkGC(L);
  va_list argp;
  va_start(argp, fmt);
  const char *ret = luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  return ret;
}

void lua_pushcclosure(lua_State *L, lua_CFunction fn, int n) {
  // With no upvalues, a light C function value is pushed and no object is allocated.
  if (n == 0) {
    setfvalue(L->top, fn);
  } else {
    luaC_checkGC(L);
    Closure *cl = luaF_newCclosure(L, n);
    cl->c.f = fn;
    // Pops the n upvalues in order, so upvalue[0] is the deepest. The closure then takes the slot
    // the first upvalue held.
    L->top -= n;
    while (n--) setobj2n(L, &cl->c.upvalue[n], L->top + n);
    setclCvalue(L, L->top, cl);
  }
  api_incr_top(L);
}

void lua_pushboolean(lua_State *L, int b) {
  setbvalue(L->top, (b != 0));
  api_incr_top(L);
}

void lua_pushlightuserdata(lua_State *L, void *p) {
  setpvalue(L->top, p);
  api_incr_top(L);
}

int lua_pushthread(lua_State *L) {
  setthvalue(L, L->top, L);
  api_incr_top(L);
  // Returns 1 when L is the main thread.
  return G(L)->mainthread == L;
}

// Get functions (Lua -> stack).

void lua_getglobal(lua_State *L, const char *var) {
  TValue gt;
  sethvalue(L, &gt, globals_table(L));
  setsvalue2s(L, L->top, luaS_new(L, var));
  L->top++;
  // The key is pushed, and the result overwrites it, so the stack grows by one.
  luaV_gettable(L, &gt, L->top - 1, L->top - 1);
}

void lua_gettable(lua_State *L, int idx) {
  StkId t = index2addr(L, idx);
  luaV_gettable(L, t, L->top - 1, L->top - 1);
}

void lua_getfield(lua_State *L, int idx, const char *k) {
  StkId t = index2addr(L, idx);
  setsvalue2s(L, L->top, luaS_new(L, k));
  api_incr_top(L);
  luaV_gettable(L, t, L->top - 1, L->top - 1);
}

void lua_rawget(lua_State *L, int idx) {
  StkId t = index2addr(L, idx);
  // The key on top is replaced by the raw value, with no metamethods. The value at idx must be a
  // table.
  setobj2s(L, L->top - 1, luaH_get(hvalue(t), L->top - 1));
}

void lua_rawgeti(lua_State *L, int idx, int n) {
  StkId t = index2addr(L, idx);
  // n is passed to the table as the given integer key.
  setobj2s(L, L->top, luaH_getint(hvalue(t), n));
  api_incr_top(L);
}

void lua_rawgetp(lua_State *L, int idx, const void *p) {
  StkId t = index2addr(L, idx);
  TValue k;
  setpvalue(&k, const_cast<void *>(p));
  setobj2s(L, L->top, luaH_get(hvalue(t), &k));
  api_incr_top(L);
}

void lua_createtable(lua_State *L, int narray, int nrec) {
  luaC_checkGC(L);
  Table *t = luaH_new(L);
  sethvalue(L, L->top, t);
  api_incr_top(L);
  // Space is preallocated only when a size is positive; a negative size counts as 0.
  if (narray > 0 || nrec > 0) luaH_resize(L, t, narray < 0 ? 0 : narray, nrec < 0 ? 0 : nrec);
}

int lua_getmetatable(lua_State *L, int objindex) {
  const TValue *obj = index2addr(L, objindex);
  Table *mt;
  // Tables and full userdata carry their own metatable, and every other valid type shares one
  // per-type metatable in the global state. With no metatable nothing is pushed and the result is
  // 0.
  switch (ttypenv(obj)) {
    case LUA_TTABLE: mt = hvalue(obj)->metatable; break;
    case LUA_TUSERDATA: mt = uvalue(obj)->metatable; break;
    default: mt = isvalid(obj) ? G(L)->mt[ttypenv(obj)] : nullptr; break;
  }
  if (mt == nullptr) return 0;
  sethvalue(L, L->top, mt);
  api_incr_top(L);
  return 1;
}

void lua_getuservalue(lua_State *L, int idx) {
  StkId o = index2addr(L, idx);
  if (ttisuserdata(o) && uvalue(o)->env) {
    sethvalue(L, L->top, uvalue(o)->env);
  } else {
    setnilvalue(L->top);
  }
  api_incr_top(L);
}

// Set functions (stack -> Lua).

void lua_setglobal(lua_State *L, const char *var) {
  TValue gt;
  sethvalue(L, &gt, globals_table(L));
  setsvalue2s(L, L->top, luaS_new(L, var));
  L->top++;
  // The value sits below the pushed key. Both are popped after the store.
  luaV_settable(L, &gt, L->top - 1, L->top - 2);
  L->top -= 2;
}

void lua_settable(lua_State *L, int idx) {
  StkId t = index2addr(L, idx);
  luaV_settable(L, t, L->top - 2, L->top - 1);
  L->top -= 2;
}

void lua_setfield(lua_State *L, int idx, const char *k) {
  StkId t = index2addr(L, idx);
  setsvalue2s(L, L->top, luaS_new(L, k));
  L->top++;
  luaV_settable(L, t, L->top - 1, L->top - 2);
  L->top -= 2;
}

void lua_rawset(lua_State *L, int idx) {
  StkId t = index2addr(L, idx);
  Table *h = hvalue(t);
  TValue *cell = luaH_set(L, h, L->top - 2);
  setobj2t(L, cell, L->top - 1);
  // A raw store may add a metamethod key, so the table's cached metamethod flags must be cleared.
  invalidateTMcache(h);
  // The back barrier re-marks a table that the collector may already have traversed, now that it
  // holds a new value.
  luaC_barrierback(L, h, L->top - 1);
  L->top -= 2;
}

void lua_rawseti(lua_State *L, int idx, int n) {
  StkId o = index2addr(L, idx);
  Table *h = hvalue(o);
  luaH_setint(L, h, n, L->top - 1);
  luaC_barrierback(L, h, L->top - 1);
  L->top--;
}

void lua_rawsetp(lua_State *L, int idx, const void *p) {
  StkId t = index2addr(L, idx);
  Table *h = hvalue(t);
  TValue k;
  setpvalue(&k, const_cast<void *>(p));
  setobj2t(L, luaH_set(L, h, &k), L->top - 1);
  luaC_barrierback(L, h, L->top - 1);
  L->top--;
}

int lua_setmetatable(lua_State *L, int objindex) {
  TValue *obj = index2addr(L, objindex);
  // Nil on top removes the metatable.
  Table *mt = ttisnil(L->top - 1) ? nullptr : hvalue(L->top - 1);
  switch (ttypenv(obj)) {
    case LUA_TTABLE:
      hvalue(obj)->metatable = mt;
      if (mt) {
        luaC_objbarrierback(L, gcvalue(obj), mt);
        luaC_checkfinalizer(L, gcvalue(obj), mt);
      }
      break;
    case LUA_TUSERDATA:
      uvalue(obj)->metatable = mt;
      if (mt) {
        luaC_objbarrier(L, rawuvalue(obj), mt);
        luaC_checkfinalizer(L, gcvalue(obj), mt);
      }
      break;
    default:
      // Other types set the metatable shared by all values of that type.
      if (isvalid(obj)) G(L)->mt[ttypenv(obj)] = mt;
      break;
  }
  L->top--;
  return 1;
}

void lua_setuservalue(lua_State *L, int idx) {
  StkId o = index2addr(L, idx);
  if (ttisnil(L->top - 1)) {
    // The value at idx must be full userdata; nil clears its environment table.
    uvalue(o)->env = nullptr;
  } else {
    uvalue(o)->env = hvalue(L->top - 1);
    luaC_objbarrier(L, gcvalue(o), hvalue(L->top - 1));
  }
  L->top--;
}

// Calls.

void lua_callk(lua_State *L, int nargs, int nresults, int ctx, lua_CFunction k) {
  StkId func = L->top - (nargs + 1);
  if (k != nullptr && L->nny == 0) {  // a continuation makes the call yieldable
    L->ci->u.c.k = k;
    L->ci->u.c.ctx = ctx;
    luaD_call(L, func, nresults, 1);
  } else {
    luaD_call(L, func, nresults, 0);
  }
  adjustresults(L, nresults);
}

int lua_getctx(lua_State *L, int *ctx) {
  // Inside a continuation after a yield, this returns the saved status and hands back ctx.
  // Elsewhere it returns LUA_OK.
  if (L->ci->callstatus & CIST_YIELDED) {
    if (ctx) *ctx = L->ci->u.c.ctx;
    return L->ci->u.c.status;
  }
  return LUA_OK;
}

namespace {
struct CallS {
  StkId func;
  int nresults;
};
}  // namespace

static void f_call(lua_State *L, void *ud) {
  CallS *c = static_cast<CallS *>(ud);
  luaD_call(L, c->func, c->nresults, 0);
}

int lua_pcallk(lua_State *L, int nargs, int nresults, int errfunc, int ctx, lua_CFunction k) {
  CallS c;
  int status;
  ptrdiff_t func = 0;
  // The error handler is kept as a stack offset, because the stack may be reallocated during the
  // call.
  if (errfunc != 0) func = savestack(L, index2addr(L, errfunc));
  c.func = L->top - (nargs + 1);
  if (k == nullptr || L->nny > 0) {
    c.nresults = nresults;
    status = luaD_pcall(L, f_call, &c, savestack(L, c.func), func);
  } else {
    // Yieldable: errors are caught by lua_resume, which runs k.
    CallInfo *ci = L->ci;
    ci->u.c.k = k;
    ci->u.c.ctx = ctx;
    ci->extra = savestack(L, c.func);
    ci->u.c.old_allowhook = L->allowhook;
    ci->u.c.old_errfunc = L->errfunc;
    L->errfunc = func;
    ci->callstatus |= CIST_YPCALL;
    luaD_call(L, c.func, nresults, 1);
    ci->callstatus &= cast_byte(~CIST_YPCALL);
    L->errfunc = ci->u.c.old_errfunc;
    status = LUA_OK;
  }
  adjustresults(L, nresults);
  return status;
}

int lua_load(lua_State *L, lua_Reader reader, void *data, const char *chunkname, const char *mode) {
  ZIO z;
  if (!chunkname) chunkname = "?";
  luaZ_init(L, &z, reader, data);
  int status = luaD_protectedparser(L, &z, chunkname, mode);
  if (status == LUA_OK) {
    LClosure *f = clLvalue(L->top - 1);
    if (f->nupvalues >= 1) {  // the first upvalue is _ENV: the globals
      TValue gt;
      sethvalue(L, &gt, globals_table(L));
      setobj(L, f->upvals[0]->v, &gt);
      luaC_barrier(L, f->upvals[0], &gt);
    }
  }
  return status;
}

// Writes the script function on the stack top as a precompiled chunk;
// 1 when it is no script function, else the writer's status.
int lua_dump(lua_State *L, lua_Writer writer, void *data) {
  const TValue *o = L->top - 1;
  if (!isLfunction(o)) return 1;
  return luaU_dump(L, getproto(o), writer, data, 0);
}

int lua_status(lua_State *L) { return L->status; }

// Collector control.

int lua_gc(lua_State *L, int what, int data) {
  int res = 0;
  global_State *g = G(L);
  switch (what) {
    case LUA_GCSTOP: g->gcrunning = 0; break;
    case LUA_GCRESTART:
      luaE_setdebt(g, 0);
      g->gcrunning = 1;
      break;
    case LUA_GCCOLLECT: luaC_fullgc(L, 0); break;
    // Used memory is split into KiB and leftover bytes. For example, 5000 bytes gives 4 for COUNT
    // and 904 for COUNTB.
    case LUA_GCCOUNT: res = cast_int(gettotalbytes(g) >> 10); break;
    case LUA_GCCOUNTB: res = cast_int(gettotalbytes(g) & 0x3ff); break;
    case LUA_GCSTEP:
      if (g->gckind == KGC_GEN) {
        res = (g->GCestimate == 0);  // a major collection comes next
        luaC_forcestep(L);
      } else {
        // The step makes data KiB of debt, less GC_STEP_BASE, and adds the current debt while the
        // collector runs. For example, data = 2 gives a debt of 448 bytes plus the current debt.
        // The result is 1 only if the step ended in the pause state.
        l_mem debt = static_cast<l_mem>(data) * 1024 - GC_STEP_BASE;
        if (g->gcrunning) debt += g->GCdebt;
        luaE_setdebt(g, debt);
        luaC_forcestep(L);
        if (g->gcstate == GCSpause) res = 1;  // the step ended a cycle
      }
      break;
    case LUA_GCSETPAUSE:
      // Each setter returns the previous value.
      res = g->gcpause;
      g->gcpause = data;
      break;
    case LUA_GCSETMAJORINC:
      res = g->gcmajorinc;
      g->gcmajorinc = data;
      break;
    case LUA_GCSETSTEPMUL:
      res = g->gcstepmul;
      g->gcstepmul = data;
      break;
    case LUA_GCISRUNNING: res = g->gcrunning; break;
    case LUA_GCGEN: luaC_changemode(L, KGC_GEN); break;
    case LUA_GCINC: luaC_changemode(L, KGC_NORMAL); break;
    // An unknown option returns -1.
    default: res = -1;
  }
  return res;
}

// Miscellaneous.

int lua_error(lua_State *L) { luaG_errormsg(L); }

int lua_next(lua_State *L, int idx) {
  StkId t = index2addr(L, idx);
  // The key on top is replaced by the next key, and its value is pushed. At the end, the key is
  // popped and 0 is returned.
  int more = luaH_next(L, hvalue(t), L->top - 1);
  if (more) {
    api_incr_top(L);
  } else {
    L->top -= 1;
  }
  return more;
}

void lua_concat(lua_State *L, int n) {
  // With n == 1 the single value is left unchanged; n == 0 pushes an empty string.
  if (n >= 2) {
    luaC_checkGC(L);
    luaV_concat(L, n);
  } else if (n == 0) {
    setsvalue2s(L, L->top, luaS_newlstr(L, "", 0));
    api_incr_top(L);
  }
}

void lua_len(lua_State *L, int idx) {
  StkId t = index2addr(L, idx);
  luaV_objlen(L, L->top, t);
  api_incr_top(L);
}

lua_Alloc lua_getallocf(lua_State *L, void **ud) {
  if (ud) *ud = G(L)->ud;
  return G(L)->frealloc;
}

void lua_setallocf(lua_State *L, lua_Alloc f, void *ud) {
  G(L)->ud = ud;
  G(L)->frealloc = f;
}

void *lua_newuserdata(lua_State *L, size_t size) {
  luaC_checkGC(L);
  Udata *u = luaS_newudata(L, size, nullptr);
  setuvalue(L, L->top, u);
  api_incr_top(L);
  return getudatamem(u);
}

// Returns the upvalue's name, and null when n is out of range or fi is not a closure. C closures
// give an empty name. Lua closures take the name from their prototype, and an empty one when it is
// missing. owner is the object the barrier must cover; for a Lua closure that is the UpVal object.
static const char *aux_upvalue(StkId fi, int n, TValue **val, GCObject **owner) {
  switch (ttype(fi)) {
    case LUA_TCCL: {
      CClosure *f = clCvalue(fi);
      if (!(1 <= n && n <= f->nupvalues)) return nullptr;
      *val = &f->upvalue[n - 1];
      if (owner) *owner = obj2gco(f);
      return "";
    }
    case LUA_TLCL: {
      LClosure *f = clLvalue(fi);
      Proto *p = f->p;
      if (!(1 <= n && n <= p->sizeupvalues)) return nullptr;
      *val = f->upvals[n - 1]->v;
      if (owner) *owner = obj2gco(f->upvals[n - 1]);
      TString *name = p->upvalues[n - 1].name;
      return (name == nullptr) ? "" : getstr(name);
    }
    default: return nullptr;
  }
}

const char *lua_getupvalue(lua_State *L, int funcindex, int n) {
  TValue *val = nullptr;
  const char *name = aux_upvalue(index2addr(L, funcindex), n, &val, nullptr);
  if (name) {
    setobj2s(L, L->top, val);
    api_incr_top(L);
  }
  return name;
}

const char *lua_setupvalue(lua_State *L, int funcindex, int n) {
  TValue *val = nullptr;
  GCObject *owner = nullptr;
  StkId fi = index2addr(L, funcindex);
  const char *name = aux_upvalue(fi, n, &val, &owner);
  if (name) {
    L->top--;
    setobj(L, val, L->top);
    luaC_barrier(L, owner, L->top);
  }
  return name;
}

// Requires a Lua closure at fidx and n between 1 and its upvalue count.
static UpVal **getupvalref(lua_State *L, int fidx, int n, LClosure **pf) {
  StkId fi = index2addr(L, fidx);
  LClosure *f = clLvalue(fi);
  if (pf) *pf = f;
  return &f->upvals[n - 1];
}

void *lua_upvalueid(lua_State *L, int fidx, int n) {
  StkId fi = index2addr(L, fidx);
  switch (ttype(fi)) {
    case LUA_TLCL: return *getupvalref(L, fidx, n, nullptr);
    // The address identifies the upvalue, so closures that share an upvalue give the same id.
    case LUA_TCCL: return &clCvalue(fi)->upvalue[n - 1];
    default: return nullptr;
  }
}

void lua_upvaluejoin(lua_State *L, int fidx1, int n1, int fidx2, int n2) {
  LClosure *f1;
  UpVal **up1 = getupvalref(L, fidx1, n1, &f1);
  UpVal **up2 = getupvalref(L, fidx2, n2, nullptr);
  *up1 = *up2;
  luaC_objbarrier(L, f1, *up2);
}
