// Memory interface of the language core. Every block goes through the
// state's allocator; new objects pass their basic type tag as old size.
#pragma once

#include <cstddef>

#include "lang/llimits.h"
#include "lang/lua.h"

// The units a block of T is charged as (lua_units), checked against its
// real size in a 32-bit ARM build.
template <class T>
constexpr size_t luaM_units() {
#if defined(__arm__)
  static_assert(lua_units<T> == sizeof(T), "the units of a type are its size in a 32-bit build");
#endif
  return lua_units<T>;
}

// Element count checks use the 32-bit figures of the console. e is the size
// of an element, u its units.
#define luaM_reallocv(L, b, on, n, e, u)                                 \
  (((size_t)(n) + 1 > MAX_SIZET / (e)) ? (luaM_toobig(L), (void *)0) \
                                       : luaM_realloc_(L, (b), (on) * (e), (n) * (e), (n) * (u)))

#define luaM_reallocvchar(L, b, on, n) cast(char *, luaM_realloc_(L, (b), (on), (n), (n)))

#define luaM_freemem(L, b, s) luaM_realloc_(L, (b), (s), 0, 0)
#define luaM_free(L, b) luaM_realloc_(L, (b), sizeof(*(b)), 0, 0)
#define luaM_freearray(L, b, n) luaM_reallocv(L, (b), n, 0, sizeof((b)[0]), 0)

// Raw bytes, charged as they are.
#define luaM_malloc(L, s) luaM_realloc_(L, NULL, 0, (s), (s))
#define luaM_new(L, t) cast(t *, luaM_realloc_(L, NULL, 0, sizeof(t), luaM_units<t>()))
#define luaM_newvector(L, n, t) cast(t *, luaM_reallocv(L, NULL, 0, n, sizeof(t), luaM_units<t>()))

// A new collectable object: the old-size argument carries its basic type.
#define luaM_newobject(L, tag, s, u) luaM_realloc_(L, NULL, tag, (s), (u))

#define luaM_growvector(L, v, nelems, size, t, limit, e) \
  if ((nelems) + 1 > (size)) ((v) = cast(t *, luaM_growaux_(L, v, &(size), sizeof(t), luaM_units<t>(), limit, e)))

#define luaM_reallocvector(L, v, oldn, n, t) \
  ((v) = cast(t *, luaM_reallocv(L, v, oldn, n, sizeof(t), luaM_units<t>())))

// Raises "memory allocation error: block too big".
[[noreturn]] LUAI_FUNC void luaM_toobig(lua_State *L);

// size bytes, charged as units (see lua_kuvo3_block_units).
LUAI_FUNC void *luaM_realloc_(lua_State *L, void *block, size_t oldsize, size_t size, size_t units);
LUAI_FUNC void *luaM_growaux_(lua_State *L, void *block, int *size, size_t size_elem, size_t units_elem, int limit,
                              const char *what);
