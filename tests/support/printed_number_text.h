// The number text as the C library prints it: raw / 65536 with "%0.5f", then
// "%0.3f" when that holds ".9999" or ".0000", else "%0.4f", without trailing
// zeros and point. The interpreter writes the same text without the library;
// the tests hold it to this, and the benchmarks time the two side by side.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "lang/lobject.h"

namespace k3test {

inline int printed_number_text(char *buff, lua_Number n) {
  char text[64];
  double x = n / 65536.0;
  std::snprintf(text, sizeof(text), "%0.5f", x);
  if (std::strstr(text, ".9999") || std::strstr(text, ".0000")) std::snprintf(text, sizeof(text), "%0.3f", x);
  else std::snprintf(text, sizeof(text), "%0.4f", x);
  size_t l = std::strlen(text);
  while (l > 0 && text[l - 1] == '0') l--;
  if (l > 1 && text[l - 1] == '.') l--;
  if (l > LUA_NUMBER_TEXT_SIZE - 1) l = LUA_NUMBER_TEXT_SIZE - 1;
  std::memcpy(buff, text, l);
  buff[l] = '\0';
  return static_cast<int>(l);
}

}  // namespace k3test
