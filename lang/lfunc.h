// Prototypes, closures and upvalues.
#pragma once

#include "lang/lmem.h"
#include "lang/lobject.h"

// The struct already holds one slot, so n slots add n-1. For example, sizeCclosure(3) adds two
// TValues.
#define sizeCclosure(n) (cast(int, sizeof(CClosure)) + cast(int, sizeof(TValue) * ((n)-1)))
#define sizeLclosure(n) (cast(int, sizeof(LClosure)) + cast(int, sizeof(TValue *) * ((n)-1)))
// Unit counts follow the byte sizes and go to luaM_newobject alongside them.
#define unitsCclosure(n) (luaM_units<CClosure>() + lua_units<TValue> * ((n)-1))
#define unitsLclosure(n) (luaM_units<LClosure>() + lua_units<UpVal *> * ((n)-1))

LUAI_FUNC Proto *luaF_newproto(lua_State *L);
LUAI_FUNC Closure *luaF_newCclosure(lua_State *L, int nelems);
LUAI_FUNC Closure *luaF_newLclosure(lua_State *L, int nelems);
LUAI_FUNC UpVal *luaF_newupval(lua_State *L);
// Reuses the upvalue already open for this slot, creating and linking one only if none exists.
LUAI_FUNC UpVal *luaF_findupval(lua_State *L, StkId level);
// Every open upvalue at or above level takes a copy of its value.
LUAI_FUNC void luaF_close(lua_State *L, StkId level);
LUAI_FUNC void luaF_freeproto(lua_State *L, Proto *f);
LUAI_FUNC void luaF_freeupval(lua_State *L, UpVal *uv);
// Name of the n-th local variable active at pc, or null.
LUAI_FUNC const char *luaF_getlocalname(const Proto *func, int local_number, int pc);
