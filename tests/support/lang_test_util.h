// Pieces the language tests, fuzz targets and benchmarks share: an
// allocator without limits, a reader that hands over one text, and
// compiling a text in a state.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lang/ldo.h"
#include "lang/lstate.h"
#include "lang/lua.h"
#include "lang/lzio.h"

namespace k3test {

inline void *plain_alloc(void *, void *block, size_t, size_t nsize) {
  if (nsize == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, nsize);
}

// Hands out the whole text in one piece, then reports its end. The text
// must outlive the reader; it may hold zero bytes.
struct TextReader {
  const char *data;
  size_t size;
  bool done = false;

  TextReader(const char *bytes, size_t n) : data(bytes), size(n) {}
  explicit TextReader(const std::string &text) : TextReader(text.data(), text.size()) {}
  explicit TextReader(const char *text) : TextReader(text, std::strlen(text)) {}
};

// lua_Reader over a TextReader.
inline const char *read_text(lua_State *, void *ud, size_t *size) {
  TextReader *r = static_cast<TextReader *>(ud);
  if (r->done) {
    *size = 0;
    return nullptr;
  }
  r->done = true;
  *size = r->size;
  return r->data;
}

// Compiles text with the core's protected parser. Returns the status; the
// new closure or the error value is left on the stack top.
inline int compile_text(lua_State *L, const char *bytes, size_t n, const char *chunkname, const char *mode = nullptr) {
  TextReader reader(bytes, n);
  ZIO z;
  luaZ_init(L, &z, read_text, &reader);
  return luaD_protectedparser(L, &z, chunkname, mode);
}

inline int compile_text(lua_State *L, const std::string &text, const char *chunkname, const char *mode = nullptr) {
  return compile_text(L, text.data(), text.size(), chunkname, mode);
}

// Makes the collector finish a whole cycle at nearly every collection
// point, so that an object left unanchored is freed at once.
inline void collect_eagerly(lua_State *L) {
  global_State *g = G(L);
  g->gcpause = 0;
  g->gcstepmul = 1 << 20;
  luaE_setdebt(g, 1);
}

}  // namespace k3test
