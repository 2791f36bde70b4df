// Allocation-heavy scripts under the incremental and the generational
// collector modes: time per run, and the peak of the bytes the state held
// (counter "peak_kib").
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "lang/lauxlib.h"
#include "lang/lgc.h"
#include "lang/lstate.h"
#include "lang/lua.h"
#include "lang/lualib.h"

namespace {

struct Script {
  const char *name;
  const char *src;
};

const Script kScripts[] = {
    // Nearly everything dies young: the generational mode's best case.
    {"short_lived",
     "local s = 0\n"
     "for r = 1, 60 do for i = 1, 1000 do\n"
     "  local t = {i, i + 1, {x = i}}\n"
     "  local f = function() return t[1] end\n"
     "  s = (s + f() + #t) % 30000\n"
     "end end\n"
     "emit(s)"},
    // A live set of 2000 entries, each replaced now and then: objects die
    // after they grew old, which only major collections free.
    {"replaced_live_set",
     "local ring = {}\n"
     "for i = 1, 2000 do ring[i] = {i} end\n"
     "for r = 1, 30 do for i = 1, 2000 do\n"
     "  local t = {i, r}\n"
     "  if i % 4 == 0 then ring[i] = {t, {}} end\n"
     "end end\n"
     "emit(#ring)"},
    // The live data only grows: every survivor is traversed once in the
    // generational mode, again by every cycle in the incremental one.
    {"growing_live_set",
     "local keep = {}\n"
     "for i = 1, 20000 do keep[i] = {i, {}} local g = {i} end\n"
     "emit(#keep)"},
    // Text building: short strings, interned, and longer ones.
    {"strings",
     "local n = 0\n"
     "for r = 1, 200 do\n"
     "  local s = ''\n"
     "  for i = 1, 100 do s = s .. (i % 10) end\n"
     "  for i = 1, 100 do local k = 'key' .. i .. ':' .. r n = (n + #k) % 30000 end\n"
     "  n = (n + #s) % 30000\n"
     "end\n"
     "emit(n)"},
    // Coroutines that keep young objects on their stacks between resumes.
    {"coroutines",
     "local cos = {}\n"
     "for c = 1, 20 do cos[c] = cocreate(function()\n"
     "  while true do local t = {c, {}} yield(t) end end) end\n"
     "local s = 0\n"
     "for r = 1, 1000 do for c = 1, 20 do local ok, t = coresume(cos[c]) s = (s + t[1]) % 30000 end end\n"
     "emit(s)"},
};

struct Heap {
  size_t used = 0;
  size_t peak = 0;
};

void *heap_alloc(void *ud, void *ptr, size_t osize, size_t nsize) {
  Heap *h = static_cast<Heap *>(ud);
  size_t old = ptr ? osize : 0;
  if (nsize == 0) {
    std::free(ptr);
    h->used -= old;
    return nullptr;
  }
  void *p = std::realloc(ptr, nsize);
  if (p != nullptr) {
    h->used = h->used - old + nsize;
    if (h->used > h->peak) h->peak = h->used;
  }
  return p;
}

int l_emit(lua_State *) { return 0; }
int l_yield(lua_State *L) { return lua_yield(L, lua_gettop(L)); }

void BM_Script(benchmark::State &state, const Script &script, bool generational) {
  size_t peak = 0;
  for (auto _ : state) {
    Heap heap;
    lua_State *L = lua_newstate(heap_alloc, &heap);
    if (L == nullptr) {
      state.SkipWithError("no state");
      return;
    }
    if (generational) lua_gc(L, LUA_GCGEN, 0);
    kuvo3_register_core_functions(L);
    lua_register(L, "emit", l_emit);
    lua_register(L, "yield", l_yield);
    int status = luaL_loadstring(L, script.src);
    if (status == LUA_OK) status = lua_pcall(L, 0, 0, 0);
    if (status != LUA_OK) {
      state.SkipWithError(lua_tolstring(L, -1, nullptr));
      lua_close(L);
      return;
    }
    lua_close(L);
    peak = heap.peak;
  }
  state.counters["peak_kib"] = static_cast<double>(peak) / 1024.0;
}

[[maybe_unused]] const bool registered = [] {
  for (const Script &s : kScripts) {
    benchmark::RegisterBenchmark((std::string(s.name) + "/incremental").c_str(), [&s](benchmark::State &st) {
      BM_Script(st, s, false);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string(s.name) + "/generational").c_str(), [&s](benchmark::State &st) {
      BM_Script(st, s, true);
    })->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
