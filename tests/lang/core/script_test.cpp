// The core under running scripts: stack limits, garbage from loops,
// closures across collections.
#include "core_util.h"
#include "tests/support/lang_test_util.h"

namespace {

using Scripts = CoreState;

int run(lua_State *L, const char *code, int nresults) {
  k3test::TextReader t(code);
  int status = lua_load(L, k3test::read_text, &t, "=script", nullptr);
  if (status != LUA_OK) return status;
  return lua_pcall(L, 0, nresults, 0);
}

TEST_F(Scripts, DeepRecursionIsAStackOverflow) {
#if defined(KUVO3_GC_STRESS)
  // Every new call record is an allocation, so each level would collect
  // over a stack of up to a million slots.
  GTEST_SKIP() << "too slow with a collection at every allocation";
#endif
  ASSERT_EQ(run(L, "local function f(n) return 1 + f(n + 1) end return f(1)", 1), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(L, -1), "stack overflow");
  lua_pop(L, 1);
  EXPECT_LT(L->stacksize, 10000);  // given back after the error
  ASSERT_EQ(run(L, "return 7", 1), LUA_OK);
  EXPECT_EQ(lua_tonumberx(L, -1, nullptr), 7 << 16);
  lua_pop(L, 1);
}

TEST_F(Scripts, GarbageFromLoopsLeavesLiveDataIntact) {
  const char *code =
      "local t = {}\n"
      "for i = 1, 3000 do\n"
      "  t[i] = {i, 'v' .. i}\n"
      "  local junk = {i, i, i}\n"
      "  local s = 'junk' .. i .. 'more text to make it long enough to be a long string'\n"
      "end\n"
      "for i = 1, 3000 do\n"
      "  if t[i][1] ~= i or t[i][2] ~= 'v' .. i then return -i end\n"
      "end\n"
      "return #t";
  ASSERT_EQ(run(L, code, 1), LUA_OK) << lua_tostring(L, -1);
  EXPECT_EQ(lua_tonumberx(L, -1, nullptr), 3000 << 16);
  lua_pop(L, 1);
}

TEST_F(Scripts, ClosuresKeepTheirUpvaluesAcrossCollections) {
  ASSERT_EQ(run(L,
                "local function counter() local c = 0 return function() c = c + 1 return c end end\n"
                "return counter()",
                1),
            LUA_OK);
  for (int i = 1; i <= 5; i++) {
    luaC_fullgc(L, 0);
    lua_pushvalue(L, -1);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
    EXPECT_EQ(lua_tonumberx(L, -1, nullptr), i << 16);
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

}  // namespace
