#include <gtest/gtest.h>

#include <string>

#include "lang/lobject.h"
#include "lang/lua.h"
#include "tests/support/lang_test_util.h"

namespace {

// The interpreter writes whole numbers itself; every one of them must read
// exactly as the core's number text.
TEST(NumberText, WholeNumbersMatchTheCoreText) {
  lua_State *L = lua_newstate(k3test::plain_alloc, nullptr);
  ASSERT_NE(L, nullptr);
  for (int32_t k = -32768; k <= 32767; k++) {
    int32_t raw = static_cast<int32_t>(static_cast<uint32_t>(k) << 16);
    char want[LUA_NUMBER_TEXT_SIZE];
    int wl = kuvo3_fixed_to_string(want, raw);
    lua_pushnumber(L, raw);
    size_t len;
    const char *got = lua_tolstring(L, -1, &len);
    ASSERT_EQ(std::string(got, len), std::string(want, static_cast<size_t>(wl))) << k;
    lua_pop(L, 1);
  }
  lua_close(L);
}

}  // namespace

#include "console/k3_fixmath.h"
#include "lang/lauxlib.h"

namespace {

// The interpreter's inline multiply and modulo must agree with the console's
// fixed-point routines (which constant folding uses) on every operand kind.
TEST(InlineArithmetic, AgreesWithTheFixedPointRoutines) {
  const int32_t samples[] = {0, 1, -1, 0x10000, -0x10000, 0x8000, 0x7fffffff, static_cast<int32_t>(0x80000000),
                             0x30000, -0x70000, 0x12345678, -0x12345678, 0xffff, 0x1999};
  for (int32_t a : samples) {
    for (int32_t b : samples) {
      lua_State *L = lua_newstate(k3test::plain_alloc, nullptr);
      ASSERT_EQ(luaL_loadstring(L, "local a, b = ... return a * b, a % b"), 0);
      lua_pushnumber(L, a);
      lua_pushnumber(L, b);
      ASSERT_EQ(lua_pcall(L, 2, 2, 0), 0);
      EXPECT_EQ(lua_tonumber(L, -2), k3_fmul(a, b)) << a << " * " << b;
      EXPECT_EQ(lua_tonumber(L, -1), k3_fmod(a, b)) << a << " % " << b;
      lua_close(L);
    }
  }
}

}  // namespace
