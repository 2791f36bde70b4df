// Calls, returns, protected calls, errors and the value stack.
// Non-local exits are C++ exceptions of one private type, thrown by
// luaD_throw and caught only by luaD_rawrunprotected: native functions must
// hold no raw resource across a call that can raise.
#pragma once

#include "lang/lconsole.h"
#include "lang/lgc.h"
#include "lang/lobject.h"
#include "lang/lstate.h"
#include "lang/lzio.h"

#define luaD_checkstack(L, n)                                  \
  if ((L)->stack_last - (L)->top <= (n)) luaD_growstack(L, n); \
  else condmovestack(L);

#define incr_top(L)        \
  {                        \
    L->top++;              \
    luaD_checkstack(L, 0); \
  }

#define savestack(L, p) ((char *)(p) - (char *)L->stack)
#define restorestack(L, n) ((TValue *)((char *)L->stack + (n)))

// Function run in protected mode.
typedef void (*Pfunc)(lua_State *L, void *ud);

// Compiles (or loads a precompiled chunk) from z; status 0 leaves the
// closure on the stack, else the message.
LUAI_FUNC int luaD_protectedparser(lua_State *L, ZIO *z, const char *name, const char *mode);
LUAI_FUNC void luaD_hook(lua_State *L, int event, int line);
// 1 for a native function (already run), 2 for one that yielded by
// returning (lua_yield_return_kuvo3), 0 for a script function.
LUAI_FUNC int luaD_precall(lua_State *L, StkId func, int nresults);
LUAI_FUNC void luaD_call(lua_State *L, StkId func, int nResults, int allowyield);
LUAI_FUNC int luaD_pcall(lua_State *L, Pfunc func, void *u, ptrdiff_t oldtop, ptrdiff_t ef);
LUAI_FUNC int luaD_poscall(lua_State *L, StkId firstResult);
LUAI_FUNC void luaD_reallocstack(lua_State *L, int newsize);
LUAI_FUNC void luaD_growstack(lua_State *L, int n);
LUAI_FUNC void luaD_shrinkstack(lua_State *L);

[[noreturn]] LUAI_FUNC void luaD_throw(lua_State *L, int errcode);
LUAI_FUNC int luaD_rawrunprotected(lua_State *L, Pfunc f, void *ud);

// The call hook of a script function's new call record (the tail-call hook
// after a TAILCALL).
LUAI_FUNC void luaD_callhook(lua_State *L, CallInfo *ci);
// Moves the fixed parameters of a vararg call above the extra arguments;
// returns the new base.
LUAI_FUNC StkId luaD_adjustvarargs(lua_State *L, Proto *p, int actual);
// The return hook and the caller's last traced instruction, for a return
// while return or line hooks are set.
LUAI_FUNC void luaD_rethook(lua_State *L, StkId *firstResult);

// The call of a script function at func: its call record pushed, the
// interpreter runs it next. Inline, since every script-to-script call of the
// interpreter loop takes this path.
inline void luaD_precallscript(lua_State *L, StkId func, int nresults) {
  Proto *p = clLvalue(func)->p;
  ptrdiff_t funcr = savestack(L, func);
  luaD_checkstack(L, p->maxstacksize);
  func = restorestack(L, funcr);
  int n = cast_int(L->top - func) - 1;
  for (; n < p->numparams; n++) setnilvalue(L->top++);
  StkId base = (!p->is_vararg) ? func + 1 : luaD_adjustvarargs(L, p, n);
  CallInfo *ci = L->ci->next ? L->ci->next : luaE_extendCI(L);
  L->ci = ci;
  ci->nresults = static_cast<short>(nresults);
  ci->func = func;
  ci->u.l.base = base;
  ci->top = base + p->maxstacksize;
  ci->u.l.savedpc = p->code;
  ci->callstatus = CIST_LUA;
  L->top = ci->top;
  luaC_checkGC(L);
  if (L->hookmask & LUA_MASKCALL) luaD_callhook(L, ci);
}

// Finishes the current call: the results from firstResult up to the top
// move to the function's slot, padded with nil to the wanted count; returns
// the wanted count + 1 (0 for all of them).
inline int luaD_poscallinline(lua_State *L, StkId firstResult) {
  CallInfo *ci = L->ci;
  if (L->hookmask & (LUA_MASKRET | LUA_MASKLINE)) luaD_rethook(L, &firstResult);
  StkId res = ci->func;
  int wanted = ci->nresults;
  L->ci = ci->previous;
  StkId top = L->top;  // read once: the stores below may not touch it
  if (wanted == 1) {   // the common case
    if (firstResult < top) {
      setobjs2s(L, res, firstResult);
    } else {
      setnilvalue(res);
    }
    L->top = res + 1;
    return 2;
  }
  // All of the results (a call's results passed on as arguments, say) are
  // charged by the values copied.
  if (wanted == LUA_MULTRET && firstResult < top) kuvo3_core_charge_values(static_cast<size_t>(top - firstResult));
  int i;
  for (i = wanted; i != 0 && firstResult < top; i--) setobjs2s(L, res++, firstResult++);
  while (i-- > 0) setnilvalue(res++);
  L->top = res;
  return wanted - LUA_MULTRET;
}

// Sets the error value for status errcode at oldtop ("not enough memory",
// "error in error handling" or the value on top).
LUAI_FUNC void luaD_seterrorobj(lua_State *L, int errcode, StkId oldtop);
