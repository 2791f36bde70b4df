#include "lang/lauxlib.h"
#include "lang/lconsole.h"
#include "lang/lualib.h"

// Example: 3 shifted left by 16 is pushed as 196608.
static void push_whole(lua_State *L, uint32_t n) { lua_pushnumber(L, static_cast<lua_Number>(n << 16)); }

int luaB_next(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_settop(L, 2);  // a missing key is nil
  if (lua_next(L, 1)) return 2;
  lua_pushnil(L);
  return 1;
}

static int pairsmeta(lua_State *L, const char *method, bool iszero, lua_CFunction iter) {
  // Without the metafield, iter walks the table from nil for pairs or 0 for ipairs; with it, the
  // metamethod gets the object and its three results are returned.
  if (!luaL_getmetafield(L, 1, method)) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_pushcfunction(L, iter);
    lua_pushvalue(L, 1);
    if (iszero) lua_pushnumber(L, 0);
    else lua_pushnil(L);
  } else {
    lua_pushvalue(L, 1);
    lua_call(L, 1, 3);
  }
  return 3;
}

int luaB_pairs(lua_State *L) { return pairsmeta(L, "__pairs", false, luaB_next); }

static int ipairsaux(lua_State *L) {
  int i = static_cast<int>(luaL_checkinteger(L, 2));
  luaL_checktype(L, 1, LUA_TTABLE);
  // The control value is the last index, so 0 asks for element 1; a nil element returns just that
  // nil, which ends the loop.
  i++;
  push_whole(L, static_cast<uint32_t>(i));
  lua_rawgeti(L, 1, i);
  return lua_isnil(L, -1) ? 1 : 2;
}

int luaB_ipairs(lua_State *L) { return pairsmeta(L, "__ipairs", true, ipairsaux); }

int luaB_type(lua_State *L) {
  luaL_checkany(L, 1);
  lua_pushstring(L, luaL_typename(L, 1));
  return 1;
}

int luaB_setmetatable(lua_State *L) {
  int t = lua_type(L, 2);
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_argcheck(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table expected");
  if (luaL_getmetafield(L, 1, "__metatable")) luaL_error(L, "cannot change a protected metatable");
  lua_settop(L, 2);
  lua_setmetatable(L, 1);
  return 1;
}

int luaB_getmetatable(lua_State *L) {
  luaL_checkany(L, 1);
  if (!lua_getmetatable(L, 1)) {
    lua_pushnil(L);
    return 1;
  }
  luaL_getmetafield(L, 1, "__metatable");
  return 1;  // the protection field, or the metatable itself
}

int luaB_rawequal(lua_State *L) {
  luaL_checkany(L, 1);
  luaL_checkany(L, 2);
  lua_pushboolean(L, lua_rawequal(L, 1, 2));
  return 1;
}

int luaB_rawlen(lua_State *L) {
  int t = lua_type(L, 1);
  luaL_argcheck(L, t == LUA_TTABLE || t == LUA_TSTRING, 1, "table or string expected");
  push_whole(L, static_cast<uint32_t>(lua_rawlen(L, 1)));
  return 1;
}

int luaB_rawget(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checkany(L, 2);
  lua_settop(L, 2);
  lua_rawget(L, 1);
  return 1;
}

int luaB_rawset(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checkany(L, 2);
  luaL_checkany(L, 3);
  // lua_rawset pops the key and value, leaving the table in slot 1 as the single result.
  lua_settop(L, 3);
  lua_rawset(L, 1);
  return 1;
}

int luaB_assert(lua_State *L) {
  if (lua_toboolean(L, 1)) return lua_gettop(L);
  // The console keeps the message text for its error report.
  const char *text = "";
  if (lua_gettop(L) >= 2) {
    int t = lua_type(L, 2);
    if (t == LUA_TSTRING || t == LUA_TNUMBER) text = lua_tostring(L, 2);
  }
  kuvo3_core_assert_message(text);
  // luaL_error never returns, so the function has no result count of its own.
  luaL_error(L, "%s", luaL_optstring(L, 2, "assertion failed!"));
}

int luaB_tostring(lua_State *L) {
  luaL_checkany(L, 1);
  luaL_tolstring(L, 1, nullptr);
  return 1;
}
