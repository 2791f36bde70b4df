/*
 * Binds a fixed list of core C functions as globals, some under two names (luaB_tostring is both
 * "tostring" and "__tostring__"), and gives library openers that open nothing.
 */
#include "lang/lauxlib.h"
#include "lang/lualib.h"

const kuvo3_core_function kuvo3_core_functions[] = {
    {"next", luaB_next},
    {"__pairs__", luaB_pairs},
    {"__ipairs__", luaB_ipairs},
    {"type", luaB_type},
    {"setmetatable", luaB_setmetatable},
    {"getmetatable", luaB_getmetatable},
    {"rawequal", luaB_rawequal},
    {"rawlen", luaB_rawlen},
    {"rawget", luaB_rawget},
    {"rawset", luaB_rawset},
    {"assert", luaB_assert},
    {"tostring", luaB_tostring},
    {"__tostring__", luaB_tostring},
    {"cocreate", luaB_cocreate},
    {"coresume", luaB_coresume},
    {"costatus", luaB_costatus},
    {"sub", str_sub},
    {"__trace", db_traceback},
    {nullptr, nullptr},
};

// Walks the table up to the null-name entry, setting each function as a global.
void kuvo3_register_core_functions(lua_State *L) {
  for (const kuvo3_core_function *f = kuvo3_core_functions; f->name != nullptr; f++) {
    lua_pushcfunction(L, f->func);
    lua_setglobal(L, f->name);
  }
}

int luaopen_io(lua_State *L) {
  (void)L;
  return 0;
}

// Only makes sure the registry holds a "_PRELOAD" table, then drops it from the stack.
void luaL_openlibs(lua_State *L) {
  luaL_getsubtable(L, LUA_REGISTRYINDEX, "_PRELOAD");
  lua_pop(L, 1);
}
