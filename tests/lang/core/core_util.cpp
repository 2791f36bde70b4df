/*
 * Support for the language-core tests. test_alloc is the allocator handed to each state; it counts
 * live bytes, frees and new blocks per tag, and refuses requests as the TestAlloc flags and
 * counters say. CoreState::SetUp fixes the seed and creates the state on that allocator, and
 * TearDown closes it before checking that every counted byte was freed. run_protected runs test
 * code under a protected call.
 */
#include "core_util.h"

#include <cstdlib>
#include <cstring>

#include "lang/lconsole.h"

void *test_alloc(void *ud, void *ptr, size_t osize, size_t nsize) {
  TestAlloc *a = static_cast<TestAlloc *>(ud);
  if (nsize == 0) {
    if (ptr != nullptr) {
      a->live_bytes -= static_cast<long long>(osize);
      a->frees++;
    }
    std::free(ptr);
    return nullptr;
  }
  size_t old = ptr ? osize : 0;
  // For a new block osize carries a tag rather than a size, so it is counted in new_by_tag.
  if (ptr == nullptr && osize < 16) a->new_by_tag[osize]++;
  bool shrink = ptr != nullptr && nsize <= osize;
  bool refuse_once = !shrink && a->refuse_count > 0;
  if (refuse_once) a->refuse_count--;
  // Only growth uses the counters: with allow_count 2 two growing requests pass and the third is
  // refused, along with every later one.
  if (!shrink && a->allow_count >= 0) {
    if (a->allow_count == 0) refuse_once = true;
    else a->allow_count--;
  }
  if ((a->refuse_growth && !shrink) || (a->refuse_shrink && shrink) || refuse_once) {
    a->refusals++;
    return nullptr;
  }
  void *p = std::realloc(ptr, nsize);
  // live_bytes changes only when realloc succeeds, so refused or failed requests leave the count
  // as it was.
  if (p != nullptr) a->live_bytes += static_cast<long long>(nsize) - static_cast<long long>(old);
  return p;
}

namespace {
struct Thunk {
  const std::function<void(lua_State *)> *fn;
};
void thunk(lua_State *L, void *ud) { (*static_cast<Thunk *>(ud)->fn)(L); }
}  // namespace

int run_protected(lua_State *L, const std::function<void(lua_State *)> &fn) {
  Thunk t{&fn};
  // The std::function travels through a pointer in Thunk; the current top is saved as the place to
  // leave the error value.
  return luaD_pcall(L, thunk, &t, savestack(L, L->top), 0);
}

std::string top_text(lua_State *L) {
  const TValue *o = L->top - 1;
  if (!ttisstring(o)) return "<not a string>";
  return std::string(svalue(o), tsvalue(o)->len);
}

TString *mkstr(lua_State *L, const std::string &s) { return luaS_newlstr(L, s.data(), s.size()); }

void CoreState::SetUp() {
  kuvo3_runtime_line = 0;
  kuvo3_soft_yield_count = 0;
  // A fixed seed keeps the state's hashing reproducible between runs; TearDown sets it back to 0.
  luaE_set_fixed_seed(0x1234567u);
  L = lua_newstate(test_alloc, &alloc_);
  ASSERT_NE(L, nullptr);
}

void CoreState::TearDown() {
  if (L) lua_close(L);
  if (check_leaks_) {
    EXPECT_EQ(alloc_.live_bytes, 0) << "blocks leaked by the state";
  }
  luaE_set_fixed_seed(0);
}
