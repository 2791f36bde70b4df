// Compiles arbitrary bytes as script text: the compiler must end every
// input with a closure or a syntax error, never crash, leak or hang.
#include <cstdint>
#include <cstdlib>

#include "lang/lstate.h"
#include "tests/support/lang_test_util.h"

namespace {

// Compiles once with the normal collector pacing and once with a collector
// that finishes a cycle at nearly every collection point, so that a string
// or prototype the compiler fails to anchor is freed while still in use.
void compile_once(const uint8_t *data, size_t size, bool eager) {
  lua_State *L = lua_newstate(k3test::plain_alloc, nullptr);
  if (!L) return;
  if (eager) k3test::collect_eagerly(L);
  int status = k3test::compile_text(L, reinterpret_cast<const char *>(data), size, "=fuzz");
  if (status != LUA_OK && status != LUA_ERRSYNTAX && status != LUA_ERRMEM) std::abort();
  lua_close(L);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  compile_once(data, size, false);
  compile_once(data, size, true);
  return 0;
}
