// Compiles arbitrary bytes as script text: the compiler must end every
// input with a closure or a syntax error, never crash, leak or hang.
#include <cstdint>
#include <cstdlib>

#include "lang/ldo.h"
#include "lang/lstate.h"
#include "lang/lzio.h"

namespace {

void *plain_alloc(void *, void *block, size_t, size_t nsize) {
  if (nsize == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, nsize);
}

struct Input {
  const uint8_t *data;
  size_t size;
};

const char *read_all(lua_State *, void *ud, size_t *size) {
  Input *in = static_cast<Input *>(ud);
  *size = in->size;
  in->size = 0;
  return reinterpret_cast<const char *>(in->data);
}

// Compiles once with the normal collector pacing and once with a collector
// that finishes a cycle at nearly every collection point, so that a string
// or prototype the compiler fails to anchor is freed while still in use.
void compile_once(const uint8_t *data, size_t size, bool eager) {
  lua_State *L = lua_newstate(plain_alloc, nullptr);
  if (!L) return;
  if (eager) {
    G(L)->gcpause = 0;
    G(L)->gcstepmul = 1 << 20;
    luaE_setdebt(G(L), 1);
  }
  Input in{data, size};
  ZIO z;
  luaZ_init(L, &z, read_all, &in);
  int status = luaD_protectedparser(L, &z, "=fuzz", nullptr);
  if (status != LUA_OK && status != LUA_ERRSYNTAX && status != LUA_ERRMEM) std::abort();
  lua_close(L);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  compile_once(data, size, false);
  compile_once(data, size, true);
  return 0;
}
