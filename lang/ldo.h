// Calls, returns, protected calls, errors and the value stack.
// Non-local exits are C++ exceptions of one private type, thrown by
// luaD_throw and caught only by luaD_rawrunprotected: native functions must
// hold no raw resource across a call that can raise.
#pragma once

#include "lang/lobject.h"
#include "lang/lstate.h"
#include "lang/lzio.h"

#define luaD_checkstack(L, n)                                   \
  if ((L)->stack_last - (L)->top <= (n)) luaD_growstack(L, n);  \
  else condmovestack(L);

#define incr_top(L) \
  {                 \
    L->top++;       \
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

// Sets the error value for status errcode at oldtop ("not enough memory",
// "error in error handling" or the value on top).
LUAI_FUNC void luaD_seterrorobj(lua_State *L, int errcode, StkId oldtop);
