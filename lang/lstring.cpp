/*
 * Builds and compares strings and full userdata. Short strings are interned in the global hash
 * table: internshrstr walks one chain and returns a match, or asks newshrstr to add one, which
 * doubles the table through luaS_resize when it is full. Long strings are made anew on each call
 * and kept off the table, with their hash left for later. Chain steps and long compares are
 * charged to the console core.
 */
#include "lang/lstring.h"

#include <cstring>

#include "lang/lconsole.h"
#include "lang/lmem.h"
#include "lang/lstate.h"

// Mixes the length into the seed and hashes from the last byte back, one byte in every step: under
// 32 bytes every byte counts, while 64 bytes step by 3 and hash 21 of them.
unsigned int luaS_hash(const char *str, size_t l, unsigned int seed) {
  unsigned int h = seed ^ static_cast<unsigned int>(l);
  size_t step = (l >> 5) + 1;
  for (size_t l1 = l; l1 >= step; l1 -= step) h = h ^ ((h << 5) + (h >> 2) + cast_uchar(str[l1 - 1]));
  return h;
}

// Charged by the length compared (two distinct long strings of one length).
int luaS_eqlngstr(TString *a, TString *b) {
  size_t len = a->len;
  // Identity is tested before any charge, so comparing a string with itself costs nothing.
  if (a == b) return 1;
  if (len != b->len) return 0;
  kuvo3_core_charge_bytes(len);
  return std::memcmp(getstr(a), getstr(b), len) == 0;
}

int luaS_eqstr(TString *a, TString *b) {
  // Short strings are interned, so pointer identity decides for them; strings of different tags
  // are never equal.
  return (a->tt == b->tt) && (a->tt == LUA_TSHRSTR ? eqshrstr(a, b) : luaS_eqlngstr(a, b));
}

void luaS_resize(lua_State *L, int newsize) {
  stringtable *tb = &G(L)->strt;
  // A sweep of the string table in progress must not see the buckets move.
  luaC_runtilstate(L, ~bitmask(GCSsweepstring));
  // Grows before moving entries and shrinks only after, so every bucket index is in range while
  // chains are rebuilt; going from 4 to 8 buckets moves a string hashed 13 from bucket 1 to 5.
  if (newsize > tb->size) {
    luaM_reallocvector(L, tb->hash, tb->size, newsize, GCObject *);
    for (int i = tb->size; i < newsize; i++) tb->hash[i] = nullptr;
  }
  for (int i = 0; i < tb->size; i++) {
    GCObject *p = tb->hash[i];
    tb->hash[i] = nullptr;
    while (p) {
      GCObject *next = gch(p)->next;
      unsigned int h = lmod(gco2ts(p)->hash, newsize);
      gch(p)->next = tb->hash[h];
      tb->hash[h] = p;
      resetoldbit(p);
      p = next;
    }
  }
  if (newsize < tb->size) luaM_reallocvector(L, tb->hash, tb->size, newsize, GCObject *);
  tb->size = newsize;
}

static TString *createstrobj(lua_State *L, const char *str, size_t l, int tag, unsigned int h, GCObject **list) {
  size_t totalsize = sizestring(l);
  TString *ts = &luaC_newobj(L, tag, totalsize, luaM_units<TString>() + l + 1, list, 0)->ts;
  ts->len = l;
  ts->hash = h;
  // For a long string, 0 in extra means the hash field still holds the seed and the real hash is
  // computed on its first use as a key.
  ts->extra = 0;
  std::memcpy(getstr(ts), str, l);
  getstr(ts)[l] = '\0';
  return ts;
}

static TString *newshrstr(lua_State *L, const char *str, size_t l, unsigned int h) {
  stringtable *tb = &G(L)->strt;
  // Doubles once the strings match the buckets in number, e.g. at the 33rd string in a 32-bucket
  // table, until the size cap.
  if (tb->nuse >= static_cast<lu_int32>(tb->size) && tb->size < 0x3fffffff) luaS_resize(L, tb->size * 2);
  GCObject **list = &tb->hash[lmod(h, tb->size)];
  TString *s = createstrobj(L, str, l, LUA_TSHRSTR, h, list);
  tb->nuse++;
  return s;
}

static TString *internshrstr(lua_State *L, const char *str, size_t l) {
  global_State *g = G(L);
  unsigned int h = luaS_hash(str, l, g->seed);
  // Strings the hash cannot tell apart share a chain: its steps are charged.
  long steps = 0;
  // A match on the third node charges 3 steps; a miss charges the whole chain's length.
  for (GCObject *o = g->strt.hash[lmod(h, g->strt.size)]; o != nullptr; o = gch(o)->next) {
    TString *ts = rawgco2ts(o);
    steps++;
    if (h == ts->hash && l == ts->len && std::memcmp(str, getstr(ts), l) == 0) {
      kuvo3_core_charge_steps(steps);
      if (isdead(g, o)) changewhite(o);  // dead but not yet swept: revive it
      return ts;
    }
  }
  kuvo3_core_charge_steps(steps);
  return newshrstr(L, str, l, h);
}

TString *luaS_newlstr(lua_State *L, const char *str, size_t l) {
  if (l <= LUAI_MAXSHORTLEN) return internshrstr(L, str, l);
  // Long strings are never interned: each call makes a new object carrying the state's seed in
  // place of a hash, and the size check keeps sizestring from overflowing.
  if (l + 1 > (MAX_SIZET - sizeof(TString)) / sizeof(char)) luaM_toobig(L);
  return createstrobj(L, str, l, LUA_TLNGSTR, G(L)->seed, nullptr);
}

TString *luaS_new(lua_State *L, const char *str) { return luaS_newlstr(L, str, std::strlen(str)); }

Udata *luaS_newudata(lua_State *L, size_t s, Table *e) {
  // Guards sizeof(Udata) + s against wrapping; the new userdata has no metatable and e as its
  // environment.
  if (s > MAX_SIZET - sizeof(Udata)) luaM_toobig(L);
  Udata *u = &luaC_newobj(L, LUA_TUSERDATA, sizeof(Udata) + s, luaM_units<Udata>() + s, nullptr, 0)->u;
  u->len = s;
  u->metatable = nullptr;
  u->env = e;
  return u;
}
