/*
 * Gives the string library's sub, charging the console core by the bytes copied.
 */
#include "lang/lauxlib.h"
#include "lang/lconsole.h"
#include "lang/lualib.h"

// A negative position counts from the end; too far back gives 0.
static size_t posrelat(lua_Integer pos, size_t len) {
  if (pos >= 0) return static_cast<size_t>(pos);
  size_t back = static_cast<size_t>(-static_cast<int64_t>(pos));
  if (back > len) return 0;
  return len - back + 1;
}

int str_sub(lua_State *L) {
  size_t l;
  const char *s = luaL_checklstring(L, 1, &l);
  size_t start = posrelat(luaL_checkinteger(L, 2), l);
  size_t end = posrelat(luaL_optinteger(L, 3, -1), l);
  // Clamped to the string: for "hello", sub(2, -2) gives start 2 and end 4, pushing "ell" and
  // charging 3 bytes; sub(-9) starts at 1.
  if (start < 1) start = 1;
  if (end > l) end = l;
  if (start <= end) {
    kuvo3_core_charge_bytes(end - start + 1);
    lua_pushlstring(L, s + start - 1, end - start + 1);
  } else {
    lua_pushliteral(L, "");
  }
  return 1;
}
