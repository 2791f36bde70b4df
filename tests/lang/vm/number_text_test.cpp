#include <gtest/gtest.h>

#include <string>
#include <vector>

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

#include "lang/k3_fixmath.h"
#include "lang/lauxlib.h"

namespace {

// The interpreter's inline multiply and modulo must agree with the console's
// fixed-point routines (which constant folding uses) on every operand kind.
TEST(InlineArithmetic, AgreesWithTheFixedPointRoutines) {
  const int32_t samples[] = {
      0,       1,        -1,         0x10000,     -0x10000, 0x8000, 0x7fffffff, static_cast<int32_t>(0x80000000),
      0x30000, -0x70000, 0x12345678, -0x12345678, 0xffff,   0x1999};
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

namespace {

// The interpreter's own remainder of two non-negative numbers: every divisor
// kind (tiny, powers of two and their neighbours, whole numbers, the
// largest) with dividends around its multiples must give exactly the
// fixed-point routine's result.
TEST(InlineArithmetic, NonNegativeRemainderIsExact) {
  lua_State *L = lua_newstate(k3test::plain_alloc, nullptr);
  ASSERT_NE(L, nullptr);
  ASSERT_EQ(luaL_loadstring(L, "local a, b = ... return a % b"), 0);
  std::vector<uint32_t> divisors = {1,          2,          3,          5,          7,         0xffff,
                                    0x10000,    0x10001,    0x30000,    0x70000,    0x3e80000, 0x75300000,
                                    0x7fffffff, 0x7ffffffe, 0x40000000, 0x3fffffff, 0x40000001};
  uint32_t x = 12345;
  for (int i = 0; i < 300; i++) {
    x = x * 1103515245u + 12345u;
    divisors.push_back((x >> 1) >> (x % 31));           // every magnitude
    divisors.push_back(((x >> 16) % 32767 + 1) << 16);  // whole numbers
  }
  int checked = 0;
  {
    for (uint32_t d : divisors) {
      if (d == 0) continue;
      std::vector<uint32_t> dividends = {0, 1, d - 1, d, d + 1, 0x7fffffff, 0x7fffffffu - d};
      for (uint32_t k : {2u, 3u, 1000u, 65535u}) {
        uint64_t m = static_cast<uint64_t>(d) * k;
        if (m <= 0x7fffffff) {
          dividends.push_back(static_cast<uint32_t>(m));
          dividends.push_back(static_cast<uint32_t>(m - 1));
        }
      }
      for (int j = 0; j < 4; j++) {
        x = x * 1103515245u + 12345u;
        dividends.push_back(x >> 1);
      }
      for (uint32_t a : dividends) {
        if (a > 0x7fffffff) continue;
        lua_pushvalue(L, 1);
        lua_pushnumber(L, static_cast<int32_t>(a));
        lua_pushnumber(L, static_cast<int32_t>(d));
        ASSERT_EQ(lua_pcall(L, 2, 1, 0), 0);
        ASSERT_EQ(lua_tonumber(L, -1), k3_fmod(static_cast<int32_t>(a), static_cast<int32_t>(d))) << a << " % " << d;
        lua_pop(L, 1);
        checked++;
      }
    }
  }
  EXPECT_GT(checked, 5000);
  lua_close(L);
}

}  // namespace
