/*
 * Builds a traceback of an optional leading thread; a message that is not a string, number or nil
 * comes back unchanged, and the level defaults to 1 for the caller's own thread, else 0.
 */
#include "lang/lauxlib.h"
#include "lang/lualib.h"

int db_traceback(lua_State *L) {
  int arg = 0;
  lua_State *L1 = L;
  if (lua_isthread(L, 1)) {
    arg = 1;
    L1 = lua_tothread(L, 1);
  }
  const char *msg = lua_tostring(L, arg + 1);
  if (msg == nullptr && !lua_isnoneornil(L, arg + 1)) {
    lua_pushvalue(L, arg + 1);  // a message of another type comes back untouched
  } else {
    int level = static_cast<int>(luaL_optinteger(L, arg + 2, (L == L1) ? 1 : 0));
    luaL_traceback(L, L1, msg, level);
  }
  return 1;
}
