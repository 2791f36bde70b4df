// Tables: an array part for the whole-number keys 1 to 32767 and a hash
// part with chained scatter for every other key.
#pragma once

#include "lang/lobject.h"
#include "lang/lstate.h"

#define gnode(t, i) (&(t)->node[i])
#define gkey(n) (&(n)->i_key.tvk)
#define gval(n) (&(n)->i_val)
#define gnext(n) ((n)->i_key.next)

#define invalidateTMcache(t) ((t)->flags = 0)

// Is the raw 16.16 key a whole number 1-32767 (an array index)?
inline bool luaH_isarrayindex(lua_Number k) { return (k & 0xffff) == 0 && k >= 0x10000; }

// Short-string lookup, inline for the interpreter's field and global reads:
// the key's main position, then its chain, by identity (strings are interned).
inline const TValue *luaH_getshortstr(Table *t, TString *key) {
  Node *n = gnode(t, lmod(key->hash, sizenode(t)));
  do {
    if (ttisshrstring(gkey(n)) && rawtsvalue(gkey(n)) == key) return gval(n);
    n = gnext(n);
  } while (n);
  return luaO_nilobject;
}

LUAI_FUNC const TValue *luaH_get(Table *t, const TValue *key);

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
