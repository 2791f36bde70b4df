// Conversions between numbers and text, and single characters.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "console/bindings/k3_binding_args.h"
#include "console/bindings/k3_bindings.h"
#include "console/exec/k3_exec.h"
#include "lang/lconsole.h"

int k3_tonum(lua_State *L) {
  int type = lua_type(L, 1);
  if (type == LUA_TNUMBER) {
    lua_pushvalue(L, 1);
    return 1;
  }
  if (type != LUA_TSTRING) return 0;
  // Reading the text is work that grows with it, a cycle per 16 bytes, so
  // short numbers stay free. The language core's reader charges the bytes
  // past its free length at that rate; this pays for the ones it reads free,
  // so that each byte is paid for once.
  size_t len = 0;
  lua_tolstring(L, 1, &len);
  const size_t read_free = std::min(len, KUVO3_FREE_BYTES) >> KUVO3_NUMBER_TEXT_SHIFT;
  if (read_free > 0) spend_cpu_size(static_cast<int64_t>(read_free));
  int isnum = 0;
  lua_Number v = lua_tonumberx(L, 1, &isnum);
  if (!isnum) return 0;
  // "-0x10" reads as a positive hex number after a sign the reader skips.
  const char *text = lua_tostring(L, 1);
  if (text[0] == '-' && v >= 0) v = static_cast<lua_Number>(0u - static_cast<uint32_t>(v));
  k3_push_raw(L, v);
  return 1;
}

int k3_tostr(lua_State *L) {
  switch (lua_type(L, 1)) {
    case LUA_TSTRING: lua_pushvalue(L, 1); return 1;
    case LUA_TNUMBER:
      if (lua_toboolean(L, 2)) {
        uint32_t v = static_cast<uint32_t>(k3_arg_raw(L, 1));
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%04x.%04x", v >> 16, v & 0xffff);
        lua_pushstring(L, buf);
      } else {
        lua_pushvalue(L, 1);
        lua_tolstring(L, -1, nullptr);
      }
      return 1;
    case LUA_TBOOLEAN: lua_pushstring(L, lua_toboolean(L, 1) ? "true" : "false"); return 1;
    default: lua_pushfstring(L, "[%s]", lua_typename(L, lua_type(L, 1))); return 1;
  }
}

int k3_chr(lua_State *L) {
  spend_cpu(2);
  char c = static_cast<char>(k3_arg_int(L, 1) & 255);
  lua_pushlstring(L, &c, 1);
  return 1;
}

int k3_ord(lua_State *L) {
  int type = lua_type(L, 1);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return 0;
  size_t len = 0;
  const char *s = lua_tolstring(L, 1, &len);
  spend_cpu(static_cast<int>(len / 256 + 1));
  int32_t i = lua_isnoneornil(L, 2) ? 1 : k3_arg_int(L, 2);
  if (i < 1 || static_cast<size_t>(i) > len) return 0;
  k3_push_int(L, static_cast<unsigned char>(s[i - 1]));
  return 1;
}
