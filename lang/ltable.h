// Tables: an array part for the whole-number keys 1 to 32767 and a hash
// part with chained scatter for every other key.
#pragma once

#include "lang/lconsole.h"
#include "lang/lobject.h"
#include "lang/lstate.h"

#define gnode(t, i) (&(t)->node[i])
#define gkey(n) (&(n)->i_key.tvk)
#define gval(n) (&(n)->i_val)
#define gnext(n) ((n)->i_key.next)

#define invalidateTMcache(t) ((t)->flags = 0)

// Is the raw 16.16 key a whole number 1-32767 (an array index)?
inline bool luaH_isarrayindex(lua_Number k) { return (k & 0xffff) == 0 && k >= 0x10000; }

// Keys the hash cannot tell apart share one chain, which every lookup of
// them walks: the steps past a few are charged (the hash itself, which
// decides the order of a traversal, is left as it is).
inline const TValue *luaH_chainwalked(long steps, const TValue *v) {
  kuvo3_core_charge_steps(steps);
  return v;
}

// Short-string lookup, inline for the interpreter's field and global reads:
// the key's main position, then its chain, by identity (strings are interned).
inline const TValue *luaH_getshortstr(Table *t, TString *key) {
  Node *n = gnode(t, lmod(key->hash, sizenode(t)));
  if (ttisshrstring(gkey(n)) && rawtsvalue(gkey(n)) == key) return gval(n);  // the common case, uncounted
  long steps = 1;
  while ((n = gnext(n)) != nullptr) {
    steps++;
    if (ttisshrstring(gkey(n)) && rawtsvalue(gkey(n)) == key) return luaH_chainwalked(steps, gval(n));
  }
  return luaH_chainwalked(steps, luaO_nilobject);
}

LUAI_FUNC const TValue *luaH_get(Table *t, const TValue *key);
LUAI_FUNC const TValue *luaH_getquick_other(Table *t, const TValue *key);

// The lookup of the interpreter's fast paths, which hold the hook counter
// in a local and so must charge nothing: past the free steps of a chain, or
// for a long-string key (whose compare is charged), it gives nil, and the
// interpreter takes its general path, which looks the key up in full.
inline const TValue *luaH_getquickshortstr(Table *t, TString *key) {
  Node *n = gnode(t, lmod(key->hash, sizenode(t)));
  if (ttisshrstring(gkey(n)) && rawtsvalue(gkey(n)) == key) return gval(n);
  for (int left = KUVO3_FREE_CHAIN_STEPS - 1; left > 0 && (n = gnext(n)) != nullptr; left--) {
    if (ttisshrstring(gkey(n)) && rawtsvalue(gkey(n)) == key) return gval(n);
  }
  return luaO_nilobject;
}

inline const TValue *luaH_getquick(Table *t, const TValue *key) {
  if (ttisshrstring(key)) return luaH_getquickshortstr(t, rawtsvalue(key));
  if (ttisnumber(key)) {
    lua_Number k = nvalue(key);
    unsigned int slot = static_cast<unsigned int>((k >> 16) - 1);
    if ((k & 0xffff) == 0 && slot < static_cast<unsigned int>(t->sizearray)) return &t->array[slot];
  }
  return luaH_getquick_other(t, key);
}

// luaH_get with its two common cases inline: a short-string key and a
// whole-number key that falls in the array part.
inline const TValue *luaH_getfast(Table *t, const TValue *key) {
  if (ttisshrstring(key)) return luaH_getshortstr(t, rawtsvalue(key));
  if (ttisnumber(key)) {
    lua_Number k = nvalue(key);
    unsigned int slot = static_cast<unsigned int>((k >> 16) - 1);
    if ((k & 0xffff) == 0 && slot < static_cast<unsigned int>(t->sizearray)) return &t->array[slot];
  }
  return luaH_get(t, key);
}

// k is a plain whole number; the hash part is searched with raw k << 16.
LUAI_FUNC const TValue *luaH_getint(Table *t, int key);
// k is a plain whole number; a new hash entry gets the raw key k itself.
LUAI_FUNC void luaH_setint(lua_State *L, Table *t, int key, TValue *value);
LUAI_FUNC const TValue *luaH_getstr(Table *t, TString *key);
LUAI_FUNC TValue *luaH_newkey(lua_State *L, Table *t, const TValue *key);
LUAI_FUNC TValue *luaH_set(lua_State *L, Table *t, const TValue *key);
LUAI_FUNC Table *luaH_new(lua_State *L);
LUAI_FUNC void luaH_resize(lua_State *L, Table *t, int nasize, int nhsize);
LUAI_FUNC void luaH_resizearray(lua_State *L, Table *t, int nasize);
LUAI_FUNC void luaH_free(lua_State *L, Table *t);
// Traversal step: 1 with key and value in key[0], key[1]; 0 at the end.
LUAI_FUNC int luaH_next(lua_State *L, Table *t, StkId key);
LUAI_FUNC int luaH_next_kuvo3_all(lua_State *L, Table *t, StkId key);
// Border, as a plain whole number.
LUAI_FUNC int luaH_getn(Table *t);

// For tests: the main position of a key and the shared empty hash part.
LUAI_FUNC Node *luaH_mainposition(const Table *t, const TValue *key);
LUAI_FUNC int luaH_isdummy(const Node *n);
