/*
 * Serves the debug interface and runtime error reporting: hooks, stack levels, locals, function
 * information and the messages for type, arithmetic and comparison errors. Values named in errors
 * are traced back through bytecode: findsetreg finds the instruction that last set a register, and
 * getobjname reads a local, global, field, upvalue, constant or method name from it. Runtime
 * errors format their message, record the Lua frame's line for the console, then run the error
 * handler before throwing. Lines handed to scripts are 16.16 fixed point, the whole line shifted
 * left 16.
 */
#include "lang/ldebug.h"

#include <cstdarg>
#include <cstring>

#include "lang/lconsole.h"
#include "lang/ldo.h"
#include "lang/lfunc.h"
#include "lang/lgc.h"
#include "lang/lobject.h"
#include "lang/lopcodes.h"
#include "lang/lstate.h"
#include "lang/lstring.h"
#include "lang/ltable.h"

// Line of the running Lua frame at the last runtime error; luaG_runerror leaves it unchanged when
// the error comes from a C frame.
int32_t kuvo3_runtime_line = 0;

// Event numbers named by the debug interface.
enum { EV_INDEX = 0, EV_NEWINDEX = 1, EV_LEN = 4, EV_EQ = 5, EV_ADD = 6, EV_LT = 24, EV_LE = 25, EV_CONCAT = 26 };

// luaG_typename reads entry t + 1 for type tag t.
static const char *const type_names[] = {"no value", "nil",      "boolean",  "userdata", "number", "string",
                                         "table",    "function", "userdata", "thread",   "proto",  "upval"};

const char *luaG_typename(const TValue *o) {
  int t = ttypenv(o);
  if (t < 0 || t > LUA_TUPVAL) return "?";
  return type_names[t + 1];
}

#define noLuaClosure(f) ((f) == nullptr || (f)->c.tt == LUA_TCCL)

static int currentpc(CallInfo *ci) { return pcRel(ci->u.l.savedpc, ci_func(ci)->p); }

static int currentline(CallInfo *ci) { return getfuncline(ci_func(ci)->p, currentpc(ci)); }

int32_t get_kuvo3_line(int32_t line) {
  int tab = 0;
  int l = kuvo3_core_find_tab_line(line, &tab);
  return static_cast<int32_t>(static_cast<uint32_t>(l) << 16);
}

int32_t get_kuvo3_tab(int32_t line) {
  int tab = 0;
  kuvo3_core_find_tab_line(line, &tab);
  return static_cast<int32_t>(static_cast<uint32_t>(tab) << 16);
}

// Hooks.

int lua_sethook(lua_State *L, lua_Hook func, int mask, int count) {
  if (func == nullptr || mask == 0) {
    mask = 0;
    func = nullptr;
  }
  if (isLua(L->ci)) L->oldpc = L->ci->u.l.savedpc;
  L->hook = func;
  L->basehookcount = count;
  resethookcount(L);
  L->hookmask = cast_byte(mask);
  return 1;
}

lua_Hook lua_gethook(lua_State *L) { return L->hook; }

int lua_gethookmask(lua_State *L) { return L->hookmask; }

int lua_gethookcount(lua_State *L) { return L->basehookcount; }

int lua_getstack(lua_State *L, int level, lua_Debug *ar) {
  if (level < 0) return 0;
  CallInfo *ci;
  // Steps back level frames from the running one, level 0 being the running function; running out
  // at the base frame, which is never reported, fails.
  for (ci = L->ci; level > 0 && ci != &L->base_ci; ci = ci->previous) level--;
  if (level == 0 && ci != &L->base_ci) {
    ar->i_ci = ci;
    return 1;
  }
  return 0;
}

// Local variables.

static const char *upvalname(const Proto *p, int uv) {
  TString *s = p->upvalues[uv].name;
  return s == nullptr ? "?" : getstr(s);
}

static const char *findvararg(CallInfo *ci, int n, StkId *pos) {
  int nparams = clLvalue(ci->func)->p->numparams;
  // Extra arguments lie between the original parameters and base: with 2 parameters and 3 extras,
  // base - func is 6, so n of 1 to 3 passes and n = 1 gives func + 3.
  if (n >= cast_int(ci->u.l.base - ci->func) - nparams) return nullptr;
  *pos = ci->func + nparams + n;
  return "(*vararg)";
}

static const char *findlocal(lua_State *L, CallInfo *ci, int n, StkId *pos) {
  const char *name = nullptr;
  StkId base;
  if (isLua(ci)) {
    if (n < 0) return findvararg(ci, -n, pos);
    base = ci->u.l.base;
    name = luaF_getlocalname(ci_func(ci)->p, n, currentpc(ci));
  } else {
    base = ci->func + 1;
  }
  if (name == nullptr) {
    // The frame's slots end at the stack top for the running frame, else at the next frame's
    // function; a positive n within that range without a local name is reported as a temporary.
    StkId limit = (ci == L->ci) ? L->top : ci->next->func;
    if (limit - base >= n && n > 0) name = "(*temporary)";
    else return nullptr;
  }
  *pos = base + (n - 1);
  return name;
}

const char *lua_getlocal(lua_State *L, const lua_Debug *ar, int n) {
  if (ar == nullptr) {
    // Parameter names of the function on the stack top.
    if (!isLfunction(L->top - 1)) return nullptr;
    return luaF_getlocalname(clLvalue(L->top - 1)->p, n, 0);
  }
  StkId pos = nullptr;
  const char *name = findlocal(L, ar->i_ci, n, &pos);
  if (name) {
    setobj2s(L, L->top, pos);
    L->top++;
  }
  return name;
}

const char *lua_setlocal(lua_State *L, const lua_Debug *ar, int n) {
  StkId pos = nullptr;
  const char *name = findlocal(L, ar->i_ci, n, &pos);
  if (name) setobjs2s(L, pos, L->top - 1);
  L->top--;
  return name;
}

// Naming of values from the code that produced them.

static const char *getobjname(const Proto *p, int lastpc, int reg, const char **name);

// A constant key gives its text only if it is a string; a register key gives a name only when
// getobjname traces it to a string constant; otherwise the name is "?".
static void kname(const Proto *p, int pc, int c, const char **name) {
  if (ISK(c)) {
    const TValue *kvalue = &p->k[INDEXK(c)];
    if (ttisstring(kvalue)) {
      *name = svalue(kvalue);
      return;
    }
  } else {
    const char *what = getobjname(p, pc, c, name);
    if (what && *what == 'c') return;  // a constant string
  }
  *name = "?";
}

// A set before the farthest forward jump target seen may be skipped at run time, so it becomes -1.
static int filterpc(int pc, int jmptarget) { return pc < jmptarget ? -1 : pc; }

// The last instruction before lastpc that set register reg (-1 when it
// lies in code a jump may skip).
static int findsetreg(const Proto *p, int lastpc, int reg) {
  int setreg = -1;
  int jmptarget = 0;
  for (int pc = 0; pc < lastpc; pc++) {
    Instruction i = p->code[pc];
    OpCode op = GET_OPCODE(i);
    int a = GETARG_A(i);
    switch (op) {
      case OP_LOADNIL: {
        int b = GETARG_B(i);
        if (a <= reg && reg <= a + b) setreg = filterpc(pc, jmptarget);
        break;
      }
      case OP_TFORCALL:
        if (reg >= a + 2) setreg = filterpc(pc, jmptarget);
        break;
      case OP_CALL:
      case OP_TAILCALL:
        if (reg >= a) setreg = filterpc(pc, jmptarget);
        break;
      case OP_JMP: {
        int dest = pc + 1 + GETARG_sBx(i);
        // Only forward jumps landing at or before lastpc move the target, and the farthest one is
        // kept.
        if (pc < dest && dest <= lastpc && dest > jmptarget) jmptarget = dest;
        break;
      }
      default:
        // Other opcodes set register a only when their mode flags say A is written.
        if (static_cast<int>(op) < NUM_OPCODES && testAMode(op) && reg == a) setreg = filterpc(pc, jmptarget);
        break;
    }
  }
  return setreg;
}

static const char *getobjname(const Proto *p, int lastpc, int reg, const char **name) {
  *name = luaF_getlocalname(p, reg + 1, lastpc);
  if (*name) return "local";
  int pc = findsetreg(p, lastpc, reg);
  if (pc != -1) {
    Instruction i = p->code[pc];
    OpCode op = GET_OPCODE(i);
    switch (op) {
      case OP_MOVE: {
        int b = GETARG_B(i);
        // Follows a move only from a lower register, looking for that register's name as of the
        // move.
        if (b < GETARG_A(i)) return getobjname(p, pc, b, name);
        break;
      }
      case OP_GETTABUP:
      case OP_GETTABLE: {
        int k = GETARG_C(i);
        int t = GETARG_B(i);
        const char *vn = (op == OP_GETTABLE) ? luaF_getlocalname(p, t + 1, pc) : upvalname(p, t);
        kname(p, pc, k, name);
        // A read through a local or upvalue named _ENV is reported as a global, any other table
        // read as a field.
        return (vn && std::strcmp(vn, "_ENV") == 0) ? "global" : "field";
      }
      case OP_GETUPVAL: *name = upvalname(p, GETARG_B(i)); return "upvalue";
      case OP_LOADK:
      case OP_LOADKX: {
        int b = (op == OP_LOADK) ? GETARG_Bx(i) : GETARG_Ax(p->code[pc + 1]);
        if (ttisstring(&p->k[b])) {
          *name = svalue(&p->k[b]);
          return "constant";
        }
        break;
      }
      case OP_SELF: kname(p, pc, GETARG_C(i), name); return "method";
      default: break;
    }
  }
  return nullptr;
}

// Names a running function from its caller's current instruction: a call names it like the called
// register, and table, comparison, length, concatenation and arithmetic opcodes mean it runs as
// that operation's metamethod.
static const char *getfuncname(lua_State *L, CallInfo *ci, const char **name) {
  const Proto *p = ci_func(ci)->p;
  int pc = currentpc(ci);
  Instruction i = p->code[pc];
  int ev;
  OpCode op = GET_OPCODE(i);
  switch (op) {
    case OP_CALL:
    case OP_TAILCALL: return getobjname(p, pc, GETARG_A(i), name);
    case OP_TFORCALL: *name = "for iterator"; return "for iterator";
    case OP_SELF:
    case OP_GETTABUP:
    case OP_GETTABLE: ev = EV_INDEX; break;
    case OP_SETTABUP:
    case OP_SETTABLE: ev = EV_NEWINDEX; break;
    case OP_EQ: ev = EV_EQ; break;
    case OP_LT: ev = EV_LT; break;
    case OP_LE: ev = EV_LE; break;
    case OP_LEN: ev = EV_LEN; break;
    case OP_CONCAT: ev = EV_CONCAT; break;
    default:
      if (op >= OP_ADD && op <= OP_UNM) {
        ev = (static_cast<int>(op) - OP_ADD) + EV_ADD;  // "__add" ... "__unm"
        break;
      }
      return nullptr;
  }
  *name = getstr(G(L)->tmname[ev]);
  return "metamethod";
}

// Function information.

static void funcinfo(lua_Debug *ar, Closure *cl) {
  if (noLuaClosure(cl)) {
    ar->source = "=[C]";
    ar->linedefined = -1;
    ar->lastlinedefined = -1;
    ar->what = "C";
  } else {
    Proto *p = cl->l.p;
    ar->source = p->source ? getstr(p->source) : "=?";
    ar->linedefined = p->linedefined;
    ar->lastlinedefined = p->lastlinedefined;
    ar->what = (ar->linedefined == 0) ? "main" : "Lua";
  }
  luaO_chunkid(ar->short_src, ar->source, LUA_IDSIZE);
}

static void collectvalidlines(lua_State *L, Closure *f) {
  if (noLuaClosure(f)) {
    setnilvalue(L->top);
    incr_top(L);
    return;
  }
  Table *t = luaH_new(L);
  sethvalue(L, L->top, t);
  incr_top(L);
  const int *lineinfo = f->l.p->lineinfo;
  TValue v;
  setbvalue(&v, 1);
  for (int i = 0; i < f->l.p->sizelineinfo; i++) {
    TValue k;  // the line as a whole 16.16 number
    setnvalue(&k, static_cast<lua_Number>(static_cast<uint32_t>(lineinfo[i]) << 16));
    TValue *cell = luaH_set(L, t, &k);
    setobj2t(L, cell, &v);
  }
}

static int auxgetinfo(lua_State *L, const char *what, lua_Debug *ar, Closure *f, CallInfo *ci) {
  int status = 1;
  // An unknown letter makes the result 0, but the letters after it are still handled.
  for (; *what; what++) {
    switch (*what) {
      case 'S': funcinfo(ar, f); break;
      case 'l': ar->currentline = (ci && isLua(ci)) ? currentline(ci) : -1; break;
      case 'u':
        ar->nups = (f == nullptr) ? 0 : f->c.nupvalues;
        if (noLuaClosure(f)) {
          ar->isvararg = 1;
          ar->nparams = 0;
        } else {
          ar->isvararg = static_cast<char>(f->l.p->is_vararg);
          ar->nparams = f->l.p->numparams;
        }
        break;
      case 't': ar->istailcall = (ci) ? static_cast<char>((ci->callstatus & CIST_TAIL) != 0) : 0; break;
      case 'n':
        // The name comes from the caller's instruction, so tail calls, frames with no caller and
        // callers that are not Lua go unnamed.
        if (ci != nullptr && !(ci->callstatus & CIST_TAIL) && ci->previous != nullptr && isLua(ci->previous))
          ar->namewhat = getfuncname(L, ci->previous, &ar->name);
        else ar->namewhat = nullptr;
        if (ar->namewhat == nullptr) {
          ar->namewhat = "";
          ar->name = nullptr;
        }
        break;
      case 'L':
      case 'f': break;
      default: status = 0;
    }
  }
  return status;
}

int lua_getinfo(lua_State *L, const char *what, lua_Debug *ar) {
  CallInfo *ci;
  StkId func;
  // A leading '>' takes and pops the function on the stack top with no frame, so 'l' gives -1 and
  // 't' gives 0.
  if (*what == '>') {
    ci = nullptr;
    func = L->top - 1;
    what++;
    L->top--;
  } else {
    ci = ar->i_ci;
    func = ci->func;
  }
  // A value that is not a closure leaves cl null, which is reported like a C function.
  Closure *cl = ttisclosure(func) ? clvalue(func) : nullptr;
  int status = auxgetinfo(L, what, ar, cl, ci);
  if (std::strchr(what, 'f')) {
    setobjs2s(L, L->top, func);
    incr_top(L);
  }
  if (std::strchr(what, 'L')) collectvalidlines(L, cl);
  return status;
}

// Errors.

static int isinstack(CallInfo *ci, const TValue *o) {
  for (StkId p = ci->u.l.base; p < ci->top; p++) {
    if (o == p) return 1;
  }
  return 0;
}

static const char *getupvalname(CallInfo *ci, const TValue *o, const char **name) {
  LClosure *c = ci_func(ci);
  for (int i = 0; i < c->nupvalues; i++) {
    if (c->upvals[i]->v == o) {
      *name = upvalname(c->p, i);
      return "upvalue";
    }
  }
  return nullptr;
}

void luaG_typeerror(lua_State *L, const TValue *o, const char *op) {
  CallInfo *ci = L->ci;
  const char *name = nullptr;
  const char *t = luaG_typename(o);
  const char *kind = nullptr;
  if (isLua(ci)) {
    // Tries upvalues first, then, for a value in this frame's slots, the register's name, giving
    // messages such as attempt to index local 't' (a nil value).
    kind = getupvalname(ci, o, &name);
    if (!kind && isinstack(ci, o)) kind = getobjname(ci_func(ci)->p, currentpc(ci), cast_int(o - ci->u.l.base), &name);
  }
  if (kind) luaG_runerror(L, "attempt to %s %s '%s' (a %s value)", op, kind, name, t);
  luaG_runerror(L, "attempt to %s a %s value", op, t);
}

void luaG_concaterror(lua_State *L, StkId p1, StkId p2) {
  // The first operand is blamed unless it is a string or number.
  if (ttisstring(p1) || ttisnumber(p1)) p1 = p2;
  luaG_typeerror(L, p1, "concatenate");
}

static bool converts_to_number(const TValue *o) {
  if (ttisnumber(o)) return true;
  lua_Number n;
  // A string counts only when luaO_str2d parses it, so "10" + {} blames the table.
  return ttisstring(o) && luaO_str2d(svalue(o), tsvalue(o)->len, &n);
}

void luaG_aritherror(lua_State *L, const TValue *p1, const TValue *p2) {
  if (!converts_to_number(p1)) p2 = p1;  // the first operand is the wrong one
  luaG_typeerror(L, p2, "perform arithmetic on");
}

void luaG_ordererror(lua_State *L, const TValue *p1, const TValue *p2) {
  const char *t1 = luaG_typename(p1);
  const char *t2 = luaG_typename(p2);
  if (std::strcmp(t1, t2) == 0) luaG_runerror(L, "attempt to compare two %s values", t1);
  luaG_runerror(L, "attempt to compare %s with %s", t1, t2);
}

void luaG_errormsg(lua_State *L) {
  // With a handler set, it is called with the message and its one result replaces it; a handler
  // that is not a function throws LUA_ERRERR instead.
  if (L->errfunc != 0) {
    StkId errfunc = restorestack(L, L->errfunc);
    if (!ttisfunction(errfunc)) luaD_throw(L, LUA_ERRERR);
    setobjs2s(L, L->top, L->top - 1);  // the message becomes the argument
    setobjs2s(L, L->top - 1, errfunc);
    incr_top(L);
    luaD_call(L, L->top - 2, 1, 0);
  }
  luaD_throw(L, LUA_ERRRUN);
}

void luaG_runerror(lua_State *L, const char *fmt, ...) {
  CallInfo *ci = L->ci;
  va_list argp;
  va_start(argp, fmt);
  luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  // The message carries no position; the console reads the line here.
  if (isLua(ci)) kuvo3_runtime_line = currentline(ci);
  luaG_errormsg(L);
}
