// The interpreter: instruction loop, coercions, comparisons, concatenation,
// length, indexing with metamethods and completion after a yield.
#pragma once

#include "lang/ldo.h"
#include "lang/lobject.h"
#include "lang/ltm.h"

#define vm_tostring(L, o) (ttisstring(o) || (luaV_tostring(L, o)))
#define vm_tonumber(o, n) (ttisnumber(o) || (((o) = luaV_tonumber(o, n)) != nullptr))

#define equalobj(L, o1, o2) (ttisequal(o1, o2) && luaV_equalobj_(L, o1, o2))
#define luaV_rawequalobj(o1, o2) equalobj(nullptr, o1, o2)

// Hops through "__index" / "__newindex" values before "loop in gettable".
#define MAXTAGLOOP 100

// Values of the same tag; L null compares without "__eq".
LUAI_FUNC int luaV_equalobj_(lua_State *L, const TValue *t1, const TValue *t2);
LUAI_FUNC int luaV_lessthan(lua_State *L, const TValue *l, const TValue *r);
LUAI_FUNC int luaV_lessequal(lua_State *L, const TValue *l, const TValue *r);
// The number itself, or the string's number stored in n; null otherwise.
LUAI_FUNC const TValue *luaV_tonumber(const TValue *obj, TValue *n);
// Replaces a number in the slot by its interned text; 0 for other values.
LUAI_FUNC int luaV_tostring(lua_State *L, StkId obj);
LUAI_FUNC void luaV_gettable(lua_State *L, const TValue *t, TValue *key, StkId val);
LUAI_FUNC void luaV_settable(lua_State *L, const TValue *t, TValue *key, StkId val);
LUAI_FUNC void luaV_finishOp(lua_State *L);
LUAI_FUNC void luaV_execute(lua_State *L);
LUAI_FUNC void luaV_concat(lua_State *L, int total);
// event is the metamethod event (TM_ADD ... TM_UNM); operation event - TM_ADD.
LUAI_FUNC void luaV_arith(lua_State *L, StkId ra, const TValue *rb, const TValue *rc, TMS event);
LUAI_FUNC void luaV_objlen(lua_State *L, StkId ra, const TValue *rb);
