#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lang/lobject.h"
#include "lang/lua.h"

namespace {

void *plain_alloc(void *, void *ptr, size_t, size_t nsize) {
  if (nsize == 0) {
    std::free(ptr);
    return nullptr;
  }
  return std::realloc(ptr, nsize);
}

// The interpreter writes whole numbers itself; every one of them must read
// exactly as the core's number text.
TEST(NumberText, WholeNumbersMatchTheCoreText) {
  lua_State *L = lua_newstate(plain_alloc, nullptr);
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
