// Precompiled chunks from arbitrary bytes: loading must end in a closure or
// a syntax error, never crash, and never allocate far beyond what the input
// holds. Inputs that compile as text are also dumped, loaded back and
// dumped again: both dumps must be identical.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lang/lauxlib.h"
#include "lang/lstate.h"
#include "lang/lundump.h"
#include "tests/support/lang_test_util.h"

namespace {

struct Budget {
  size_t live = 0;
  size_t limit = 0;
};

// Counts live bytes and stops the run when they pass the limit.
void *budget_alloc(void *ud, void *block, size_t osize, size_t nsize) {
  Budget *b = static_cast<Budget *>(ud);
  size_t old = block ? osize : 0;
  if (nsize == 0) {
    std::free(block);
    b->live -= old;
    return nullptr;
  }
  void *p = std::realloc(block, nsize);
  if (p) {
    b->live += nsize - old;
    if (b->live > b->limit) std::abort();
  }
  return p;
}

int to_string(lua_State *, const void *p, size_t sz, void *ud) {
  static_cast<std::string *>(ud)->append(static_cast<const char *>(p), sz);
  return 0;
}

int load_binary(lua_State *L, const std::string &bytes) {
  int status = k3test::compile_text(L, bytes.data(), bytes.size(), "=fuzz", "b");
  if (status != LUA_OK && status != LUA_ERRSYNTAX && status != LUA_ERRMEM) std::abort();
  return status;
}

void load_arbitrary(const std::string &bytes) {
  Budget b;
  b.limit = 64 * bytes.size() + (1u << 20);  // the state itself and a margin
  lua_State *L = lua_newstate(budget_alloc, &b);
  if (!L) return;
  load_binary(L, bytes);
  lua_settop(L, 0);
  // The same bytes behind a valid header reach the function reader.
  lu_byte h[LUAC_HEADERSIZE];
  luaU_header(h);
  load_binary(L, std::string(reinterpret_cast<char *>(h), LUAC_HEADERSIZE) + bytes);
  lua_close(L);
}

void round_trip(const std::string &text) {
  lua_State *L = lua_newstate(k3test::plain_alloc, nullptr);
  if (!L) return;
  if (k3test::compile_text(L, text.data(), text.size(), "=fuzz") == LUA_OK) {
    std::string first, second;
    if (lua_dump(L, to_string, &first) != 0) std::abort();
    if (load_binary(L, first) != LUA_OK) std::abort();
    if (lua_dump(L, to_string, &second) != 0) std::abort();
    if (first != second) std::abort();
  }
  lua_close(L);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string bytes(reinterpret_cast<const char *>(data), size);
  load_arbitrary(bytes);
  round_trip(bytes);
  return 0;
}
