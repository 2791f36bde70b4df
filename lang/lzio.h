// Buffered input stream for the compiler and the growable text buffer.
#pragma once

#include "lang/lua.h"
#include "lang/lmem.h"

#define EOZ (-1)  // end of stream

struct Zio;
typedef struct Zio ZIO;

#define zgetc(z) (((z)->n--) > 0 ? cast_uchar(*(z)->p++) : luaZ_fill(z))

struct Mbuffer {
  char *buffer;
  size_t n;
  size_t buffsize;
};

#define luaZ_initbuffer(L, buff) ((buff)->buffer = NULL, (buff)->n = 0, (buff)->buffsize = 0)
#define luaZ_buffer(buff) ((buff)->buffer)
#define luaZ_sizebuffer(buff) ((buff)->buffsize)
#define luaZ_bufflen(buff) ((buff)->n)
#define luaZ_resetbuffer(buff) ((buff)->n = 0)

#define luaZ_resizebuffer(L, buff, size) \
  ((buff)->buffer = luaM_reallocvchar(L, (buff)->buffer, (buff)->buffsize, size), (buff)->buffsize = size)

#define luaZ_freebuffer(L, buff) luaZ_resizebuffer(L, buff, 0)

// Grows the buffer to at least n bytes (never below LUA_MINBUFFER).
LUAI_FUNC char *luaZ_openspace(lua_State *L, Mbuffer *buff, size_t n);
LUAI_FUNC void luaZ_init(lua_State *L, ZIO *z, lua_Reader reader, void *data);
// Reads n bytes; returns the number of bytes that could not be read.
LUAI_FUNC size_t luaZ_read(ZIO *z, void *b, size_t n);
LUAI_FUNC int luaZ_peek(ZIO *z);

struct Zio {
  size_t n;       // bytes still unread
  const char *p;  // current position
  lua_Reader reader;
  void *data;
  lua_State *L;
};

// Refills the stream; returns the next byte or EOZ.
LUAI_FUNC int luaZ_fill(ZIO *z);
