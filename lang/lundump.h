// Precompiled chunks: a 4-byte-number variant of the 5.2 binary format.
#pragma once

#include "lang/lobject.h"
#include "lang/lzio.h"

#define LUAC_VERSION 0x52
#define LUAC_FORMAT 0
#define LUAC_HEADERSIZE 18

// Loads a precompiled chunk whose escape byte has been read; pushes the
// closure and returns it, or raises a syntax error naming the chunk.
LUAI_FUNC Closure *luaU_undump(lua_State *L, ZIO *Z, Mbuffer *buff, const char *name);
// Writes the header that luaU_undump expects (LUAC_HEADERSIZE bytes).
LUAI_FUNC void luaU_header(lu_byte *h);
// Writes the prototype through w; returns the writer's first non-zero status.
LUAI_FUNC int luaU_dump(lua_State *L, const Proto *f, lua_Writer w, void *data, int strip);
