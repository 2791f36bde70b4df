#include "lang/lmem.h"

#include "lang/ldebug.h"
#include "lang/ldo.h"
#include "lang/lgc.h"
#include "lang/lstate.h"

#define MINSIZEARRAY 4

void *luaM_growaux_(lua_State *L, void *block, int *size, size_t size_elems, int limit, const char *what) {
  int newsize;
  if (*size >= limit / 2) {
    if (*size >= limit)
      luaG_runerror(L, "too many %s (limit is %d)", what, static_cast<int>(static_cast<uint32_t>(limit) << 16));
    newsize = limit;
  } else {
    newsize = (*size) * 2;
    if (newsize < MINSIZEARRAY) newsize = MINSIZEARRAY;
  }
  void *newblock = luaM_reallocv(L, block, *size, newsize, size_elems);
  *size = newsize;
  return newblock;
}

void luaM_toobig(lua_State *L) { luaG_runerror(L, "memory allocation error: block too big"); }

void *luaM_realloc_(lua_State *L, void *block, size_t osize, size_t nsize) {
  global_State *g = G(L);
  size_t realosize = block ? osize : 0;
  void *newblock = (*g->frealloc)(g->ud, block, osize, nsize);
  if (newblock == nullptr && nsize > 0) {
    if (block != nullptr && nsize <= realosize) {
      // A refused shrink keeps the old block: nothing that frees memory
      // (the collector's sweep above all) may fail.
      return block;
    }
    if (g->gcrunning) {
      luaC_fullgc(L, 1);
      newblock = (*g->frealloc)(g->ud, block, osize, nsize);
    }
    if (newblock == nullptr) luaD_throw(L, LUA_ERRMEM);
  }
  g->GCdebt = (g->GCdebt + static_cast<l_mem>(nsize)) - static_cast<l_mem>(realosize);
  return newblock;
}
