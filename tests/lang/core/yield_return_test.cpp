// lua_yield_return_kuvo3: straight from a script function under lua_resume
// the native function returns and the interpreter unwinds; anywhere else it
// is lua_yield. Both ways must leave the same suspended thread.
#include "core_util.h"
#include "lang/lauxlib.h"
#include "lang/lualib.h"
#include "tests/support/lang_test_util.h"

namespace {

using YieldReturn = CoreState;

int g_after_yield = 0;  // native code that ran after the yield call

int yield_return(lua_State *L) {
  int r = lua_yield_return_kuvo3(L, lua_gettop(L));
  g_after_yield++;
  return r;
}

// Calls its first argument with the rest through lua_callk: a yield inside
// is not straight from the resume loop.
int call_through(lua_State *L) {
  lua_callk(L, lua_gettop(L) - 1, LUA_MULTRET, 0, [](lua_State *L) { return lua_gettop(L); });
  return lua_gettop(L);
}

void load(lua_State *L, const char *code) {
  k3test::TextReader t(code);
  ASSERT_EQ(lua_load(L, k3test::read_text, &t, "=test", nullptr), LUA_OK) << lua_tostring(L, -1);
}

std::string results(lua_State *L) {
  std::string s;
  for (int i = 1; i <= lua_gettop(L); i++) {
    size_t n;
    const char *t = luaL_tolstring(L, i, &n);
    s += (i > 1 ? "," : "") + std::string(t, n);
    lua_pop(L, 1);
  }
  return s;
}

TEST_F(YieldReturn, StraightFromAScriptFunctionTheNativeFunctionReturns) {
  struct Case {
    const char *name;
    const char *src;
    int after;           // native code that runs after the yield call, per yield
    const char *result;  // after resuming with 5
  } cases[] = {
      {"call", "local a = y(1, 2) return a + 10", 1, "15"},
      {"tail_call", "return y(1, 2)", 1, "5"},
      {"under_script_frames",
       "local function f(n) if n == 0 then return y(1, 2) end return f(n - 1) + 1 end return f(5) + 10", 1, "20"},
      {"through_lua_callk", "local a = c(y, 1, 2) return a + 10", 0, "15"},
      {"in_a_metamethod", "local t = setmetatable({}, {__index = function(t, k) return y(1, 2) end}) return t.x + 10",
       0, "15"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    kuvo3_register_core_functions(L);
    lua_State *co = lua_newthread(L);
    lua_register(L, "y", yield_return);
    lua_register(L, "c", call_through);
    load(co, c.src);
    g_after_yield = 0;
    ASSERT_EQ(lua_resume(co, L, 0), LUA_YIELD) << lua_tostring(co, -1);
    EXPECT_EQ(results(co), "1,2");
    EXPECT_EQ(g_after_yield, c.after);
    lua_settop(co, 0);
    lua_pushinteger(co, 5 << 16);
    ASSERT_EQ(lua_resume(co, L, 1), LUA_OK) << lua_tostring(co, -1);
    EXPECT_EQ(g_after_yield, c.after);
    EXPECT_EQ(results(co), c.result);
    lua_pop(L, 1);
  }
}

TEST_F(YieldReturn, OutsideResumeItFailsAsLuaYield) {
  lua_register(L, "y", yield_return);
  load(L, "return y(1)");
  g_after_yield = 0;
  EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(L, -1), "attempt to yield from outside a coroutine");
  EXPECT_EQ(g_after_yield, 0);
  lua_pop(L, 1);
}

TEST_F(YieldReturn, ACountHookYieldRightAfterAReturnedYieldResumesInPlace) {
  lua_register(L, "y", yield_return);
  load(L, "local s = 0 for i = 1, 20 do s = s + y(i) end return s");
  lua_sethook(
      L, [](lua_State *L, lua_Debug *) { lua_yield(L, 0); }, LUA_MASKCOUNT, 3);
  int yields = 0, hook_yields = 0, nargs = 0;
  int status;
  while ((status = lua_resume(L, nullptr, nargs)) == LUA_YIELD) {
    nargs = lua_gettop(L);
    if (nargs == 0) {
      hook_yields++;
    } else {
      yields++;
      lua_Number v = lua_tonumberx(L, -1, nullptr);
      lua_settop(L, 0);
      lua_pushnumber(L, v);  // y(i) gives back i
    }
  }
  lua_sethook(L, nullptr, 0, 0);
  ASSERT_EQ(status, LUA_OK) << lua_tostring(L, -1);
  EXPECT_EQ(yields, 20);
  EXPECT_GT(hook_yields, 10);
  EXPECT_EQ(lua_tonumberx(L, -1, nullptr), 210 << 16);
  lua_settop(L, 0);
}

}  // namespace
