// Strings (short ones interned) and full userdata.
#pragma once

#include "lang/lgc.h"
#include "lang/lobject.h"
#include "lang/lstate.h"

#define sizestring(l) (sizeof(TString) + ((l) + 1) * sizeof(char))
#define sizeudata(u) (sizeof(Udata) + (u)->len)

#define luaS_newliteral(L, s) (luaS_newlstr(L, "" s, (sizeof(s) / sizeof(char)) - 1))

// Never collected.
#define luaS_fix(s) l_setbit((s)->marked, FIXEDBIT)

// A reserved word of the lexer (extra holds its index 1-22).
#define isreserved(s) ((s)->tt == LUA_TSHRSTR && (s)->extra > 0)

#define eqshrstr(a, b) ((a) == (b))

LUAI_FUNC unsigned int luaS_hash(const char *str, size_t l, unsigned int seed);
LUAI_FUNC int luaS_eqlngstr(TString *a, TString *b);
LUAI_FUNC int luaS_eqstr(TString *a, TString *b);
LUAI_FUNC void luaS_resize(lua_State *L, int newsize);
LUAI_FUNC Udata *luaS_newudata(lua_State *L, size_t s, Table *e);
LUAI_FUNC TString *luaS_newlstr(lua_State *L, const char *str, size_t l);
LUAI_FUNC TString *luaS_new(lua_State *L, const char *str);
