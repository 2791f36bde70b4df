/*
 * Sends every core allocation through the state's allocator, charging each block in units and
 * keeping GCdebt in step. When a grow fails, a running collector makes one full emergency
 * collection before a retry, and a second failure throws LUA_ERRMEM. The units reach the allocator
 * through a thread-local that holds them only during the call.
 */
#include "lang/lmem.h"

#include <cstdint>

#include "lang/ldebug.h"
#include "lang/ldo.h"
#include "lang/lgc.h"
#include "lang/lstate.h"

#define MINSIZEARRAY 4

void *luaM_growaux_(lua_State *L, void *block, int *size, size_t size_elems, size_t units_elem, int limit,
                    const char *what) {
  int newsize;
  // Doubles the size with at least 4 entries, and from half the limit on jumps straight to it:
  // size 3 gives 6, and size 60 with limit 100 gives 100.
  if (*size >= limit / 2) {
    if (*size >= limit)
      luaG_runerror(L, "too many %s (limit is %d)", what, static_cast<int>(static_cast<uint32_t>(limit) << 16));
    newsize = limit;
  } else {
    newsize = (*size) * 2;
    if (newsize < MINSIZEARRAY) newsize = MINSIZEARRAY;
  }
  void *newblock = luaM_reallocv(L, block, *size, newsize, size_elems, units_elem);
  *size = newsize;
  return newblock;
}

void luaM_toobig(lua_State *L) { luaG_runerror(L, "memory allocation error: block too big"); }

namespace {
// The units of the block being asked for, between luaM_realloc_ and its
// allocator; NO_UNITS outside that call.
constexpr size_t NO_UNITS = SIZE_MAX;
thread_local size_t block_units = NO_UNITS;

void *call_allocator(global_State *g, void *block, size_t osize, size_t nsize, size_t units) {
  block_units = units;
  void *newblock = (*g->frealloc)(g->ud, block, osize, nsize);
  block_units = NO_UNITS;
  return newblock;
}
}  // namespace

// For the allocator: the units of the block in hand, or the byte size outside luaM_realloc_.
size_t lua_kuvo3_block_units(size_t size) { return block_units == NO_UNITS ? size : block_units; }

void *luaM_realloc_(lua_State *L, void *block, size_t osize, size_t nsize, size_t units) {
  global_State *g = G(L);
  size_t realosize = block ? osize : 0;
  void *newblock = call_allocator(g, block, osize, nsize, units);
  if (newblock == nullptr && nsize > 0) {
    if (block != nullptr && nsize <= realosize) {
      // A refused shrink keeps the old block: nothing that frees memory
      // (the collector's sweep above all) may fail.
      return block;
    }
    if (g->gcrunning) {
      luaC_fullgc(L, 1);
      newblock = call_allocator(g, block, osize, nsize, units);
    }
    if (newblock == nullptr) luaD_throw(L, LUA_ERRMEM);
  }
  // Debt rises by the new size less the old; a null block counts no old size, since osize then
  // holds its type.
  g->GCdebt = (g->GCdebt + static_cast<l_mem>(nsize)) - static_cast<l_mem>(realosize);
  return newblock;
}
