#include "lang/lzio.h"

#include <cstring>

#include "lang/llimits.h"
#include "lang/lstate.h"

int luaZ_fill(ZIO *z) {
  size_t size;
  const char *buff = z->reader(z->L, z->data, &size);
  if (buff == nullptr || size == 0) {
    z->n = 0;  // stays at the end however often it is read
    return EOZ;
  }
  z->n = size - 1;  // the byte returned now is consumed
  z->p = buff;
  return cast_uchar(*(z->p++));
}

int luaZ_peek(ZIO *z) {
  if (z->n == 0) {
    if (luaZ_fill(z) == EOZ) return EOZ;
    z->n++;  // luaZ_fill consumed the first byte: put it back
    z->p--;
  }
  return cast_uchar(*z->p);
}

void luaZ_init(lua_State *L, ZIO *z, lua_Reader reader, void *data) {
  z->L = L;
  z->reader = reader;
  z->data = data;
  z->n = 0;
  z->p = nullptr;
}

size_t luaZ_read(ZIO *z, void *b, size_t n) {
  while (n) {
    if (luaZ_peek(z) == EOZ) return n;  // bytes missing
    size_t m = (n <= z->n) ? n : z->n;
    std::memcpy(b, z->p, m);
    z->n -= m;
    z->p += m;
    b = static_cast<char *>(b) + m;
    n -= m;
  }
  return 0;
}

char *luaZ_openspace(lua_State *L, Mbuffer *buff, size_t n) {
  if (n > buff->buffsize) {
    if (n < LUA_MINBUFFER) n = LUA_MINBUFFER;
    luaZ_resizebuffer(L, buff, n);
  }
  return buff->buffer;
}
