// Argument reading shared by the bindings. Numbers are raw 16.16 values;
// a missing argument, nil, a boolean, a table or a function reads as 0.
#pragma once

#include <cstdint>

#include "lang/lua.h"

// The raw 16.16 value of argument i.
inline int32_t k3_arg_raw(lua_State *L, int i) { return lua_tonumberx(L, i, nullptr); }
// The integer part of argument i, rounded toward minus infinity.
inline int32_t k3_arg_int(lua_State *L, int i) { return k3_arg_raw(L, i) >> 16; }
// Whole number n as a 16.16 result (wrapping like the console's numbers).
inline void k3_push_int(lua_State *L, int32_t n) {
  lua_pushnumber(L, static_cast<int32_t>(static_cast<uint32_t>(n) << 16));
}
// A raw 16.16 result.
inline void k3_push_raw(lua_State *L, int32_t raw) { lua_pushnumber(L, raw); }

// The colour argument at position i when given (its low 8 bits become the
// pen, and with byte 0x5f34 = 1 it may carry a fill pattern), then the pen
// mapped through the draw palette nibble by nibble.
int getp_col(lua_State *L, int i);
