// Number reading, number text and chunk names on arbitrary bytes: no
// overrun, and every number's text reads back to (nearly) the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lang/lobject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  lua_Number n = 0;
  if (luaO_str2d(text, size, &n)) {
    char buff[LUA_NUMBER_TEXT_SIZE];
    int len = kuvo3_fixed_to_string(buff, n);
    lua_Number back = 0;
    if (len <= 0 || len >= LUA_NUMBER_TEXT_SIZE || !luaO_str2d(buff, static_cast<size_t>(len), &back)) std::abort();
    if (std::llabs(static_cast<long long>(back) - n) > 40) std::abort();
  }
  if (size >= 4) {
    lua_Number raw;
    std::memcpy(&raw, data, 4);
    char buff[LUA_NUMBER_TEXT_SIZE];
    int len = kuvo3_fixed_to_string(buff, raw);
    lua_Number back = 0;
    if (!luaO_str2d(buff, static_cast<size_t>(len), &back)) std::abort();
    if (std::llabs(static_cast<long long>(back) - raw) > 40) std::abort();
  }
  std::string source(text, size);  // stops at the first zero byte for chunkid
  char out[LUA_IDSIZE];
  luaO_chunkid(out, source.c_str(), LUA_IDSIZE);
  if (std::strlen(out) >= LUA_IDSIZE) std::abort();
  return 0;
}
