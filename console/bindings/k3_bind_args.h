// Reading binding arguments and pushing results the way every binding does:
// numbers are raw 16.16 (anything that is not a number reads 0), integer
// parts keep the sign, whole results are pushed shifted left 16.
#pragma once

#include <cstdint>

#include "lang/lua.h"

inline int32_t k3_arg_raw(lua_State *L, int i) {
  int isnum = 0;
  lua_Number v = lua_tonumberx(L, i, &isnum);
  return isnum ? static_cast<int32_t>(v) : 0;
}

inline int32_t k3_arg_int(lua_State *L, int i) { return k3_arg_raw(L, i) >> 16; }

inline void k3_push_int(lua_State *L, int32_t n) {
  lua_pushinteger(L, static_cast<lua_Integer>(static_cast<int32_t>(static_cast<uint32_t>(n) << 16)));
}

inline void k3_push_raw(lua_State *L, int32_t raw) { lua_pushinteger(L, static_cast<lua_Integer>(raw)); }
