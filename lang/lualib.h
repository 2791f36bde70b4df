// The language core's library functions that carts reach, each under its
// console name, and the openers of the libraries that are never opened.
#pragma once

#include "lang/lua.h"

// Base library.
int luaB_next(lua_State *L);
int luaB_pairs(lua_State *L);
int luaB_ipairs(lua_State *L);
int luaB_type(lua_State *L);
int luaB_setmetatable(lua_State *L);
int luaB_getmetatable(lua_State *L);
int luaB_rawequal(lua_State *L);
int luaB_rawlen(lua_State *L);
int luaB_rawget(lua_State *L);
int luaB_rawset(lua_State *L);
int luaB_assert(lua_State *L);
int luaB_tostring(lua_State *L);
// Coroutine library.
int luaB_cocreate(lua_State *L);
int luaB_coresume(lua_State *L);
int luaB_costatus(lua_State *L);
// String library.
int str_sub(lua_State *L);
// Debug library.
int db_traceback(lua_State *L);

struct kuvo3_core_function {
  const char *name;  // global name in a cart's environment
  lua_CFunction func;
};

// The eighteen globals, ending with a null name.
extern const kuvo3_core_function kuvo3_core_functions[];

// Sets every entry of kuvo3_core_functions as a global of L.
void kuvo3_register_core_functions(lua_State *L);

// Registers nothing and returns 0.
int luaopen_io(lua_State *L);
// Opens no library; only creates the registry's "_PRELOAD" table.
void luaL_openlibs(lua_State *L);
