// Runtime errors and debug information.
#pragma once

#include "lang/lstate.h"

#define pcRel(pc, p) (cast(int, (pc) - (p)->code) - 1)

#define getfuncline(f, pc) (((f)->lineinfo) ? (f)->lineinfo[pc] : 0)

#define resethookcount(L) (L->hookcount = L->basehookcount)

// Closure of a call record.
#define ci_func(ci) (clLvalue((ci)->func))

// Type errors: "attempt to %s %s '%s' (a %s value)" when the value can be
// named, else "attempt to %s a %s value". No chunk or line prefix; the line
// goes to kuvo3_runtime_line.
[[noreturn]] LUAI_FUNC void luaG_typeerror(lua_State *L, const TValue *o, const char *opname);
[[noreturn]] LUAI_FUNC void luaG_concaterror(lua_State *L, StkId p1, StkId p2);
[[noreturn]] LUAI_FUNC void luaG_aritherror(lua_State *L, const TValue *p1, const TValue *p2);
[[noreturn]] LUAI_FUNC void luaG_ordererror(lua_State *L, const TValue *p1, const TValue *p2);
[[noreturn]] LUAI_FUNC void luaG_runerror(lua_State *L, const char *fmt, ...);
[[noreturn]] LUAI_FUNC void luaG_errormsg(lua_State *L);

// Type name of a value for messages: "nil", "number", ..., "proto", "upval".
LUAI_FUNC const char *luaG_typename(const TValue *o);
