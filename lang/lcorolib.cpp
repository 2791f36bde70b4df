/*
 * Builds the coroutine library's create, resume and status functions on the core thread calls.
 * luaB_coresume passes its arguments to auxresume, which moves them onto the coroutine, resumes it
 * and moves back either its results or its error value, and then puts a boolean success flag below
 * them.
 */
#include "lang/lauxlib.h"
#include "lang/lualib.h"

static lua_State *getco(lua_State *L) {
  lua_State *co = lua_tothread(L, 1);
  luaL_argcheck(L, co, 1, "coroutine expected");
  return co;
}

// Number of results moved to L, or -1 with the message on L.
static int auxresume(lua_State *L, lua_State *co, int narg) {
  if (!lua_checkstack(co, narg)) {
    lua_pushliteral(L, "corolib: too many arguments to resume");
    return -1;
  }
  // Status OK with an empty stack leaves nothing to run.
  if (lua_status(co) == LUA_OK && lua_gettop(co) == 0) {
    lua_pushliteral(L, "corolib: cannot resume dead coroutine");
    return -1;
  }
  lua_xmove(L, co, narg);
  int status = lua_resume(co, L, narg);
  if (status == LUA_OK || status == LUA_YIELD) {
    int nres = lua_gettop(co);
    if (!lua_checkstack(L, nres + 1)) {
      lua_pop(co, nres);
      lua_pushliteral(L, "corolib: too many results to resume");
      return -1;
    }
    lua_xmove(co, L, nres);
    return nres;
  }
  lua_xmove(co, L, 1);  // the error value
  return -1;
}

int luaB_coresume(lua_State *L) {
  lua_State *co = getco(L);
  int r = auxresume(L, co, lua_gettop(L) - 1);
  if (r < 0) {
    lua_pushboolean(L, 0);
    lua_insert(L, -2);
    return 2;
  }
  lua_pushboolean(L, 1);
  // With r = 2 results a and b, true is inserted below them and three values, true, a, b, are
  // returned.
  lua_insert(L, -(r + 1));
  return r + 1;
}

int luaB_cocreate(lua_State *L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_State *NL = lua_newthread(L);
  lua_pushvalue(L, 1);
  lua_xmove(L, NL, 1);
  return 1;
}

int luaB_costatus(lua_State *L) {
  lua_State *co = getco(L);
  if (L == co) {
    lua_pushliteral(L, "running");
    return 1;
  }
  switch (lua_status(co)) {
    case LUA_YIELD: lua_pushliteral(L, "suspended"); break;
    case LUA_OK: {
      lua_Debug ar;
      // A frame at level 0 means it is active, having resumed another coroutine.
      if (lua_getstack(co, 0, &ar) > 0) lua_pushliteral(L, "normal");
      else if (lua_gettop(co) == 0) lua_pushliteral(L, "dead");
      else lua_pushliteral(L, "suspended");  // not started yet
      break;
    }
    default: lua_pushliteral(L, "dead"); break;
  }
  return 1;
}
