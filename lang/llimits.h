// Basic types and limits shared by the whole language core.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "lang/lua.h"

typedef uint32_t lu_int32;
typedef size_t lu_mem;
typedef ptrdiff_t l_mem;
typedef unsigned char lu_byte;

// The console runs on 32-bit hosts and its size limits are those of one;
// kept on 64-bit hosts too so that limits and messages match the console.
#define MAX_SIZET ((size_t)0xfffffffdu)
#define MAX_LUMEM ((lu_mem)0xfffffffdu)
#define MAX_LMEM ((l_mem)0x7ffffffc)
#define MAX_INT (INT_MAX - 2)

// What a block of the core is charged as (the console counts a cart's
// memory in these): its size in the console's 32-bit build, so that a cart
// reads the same memory use and meets the same limits on every machine. A
// pointer counts 4 bytes; each structure the core allocates names its own
// figure beside its definition, and a 32-bit ARM build checks every figure
// against the real size where it is used (luaM_units).
template <class T>
constexpr size_t lua_units_of_plain() {
  static_assert(std::is_pointer_v<T> || std::is_arithmetic_v<T>, "a structure the core allocates names its units");
  return std::is_pointer_v<T> ? 4 : sizeof(T);
}
template <class T>
inline constexpr size_t lua_units = lua_units_of_plain<T>();

#define cast(t, exp) ((t)(exp))
#define cast_byte(i) cast(lu_byte, (i))
#define cast_num(i) cast(lua_Number, (i))
#define cast_int(i) cast(int, (i))
#define cast_uchar(i) cast(unsigned char, (i))

#define lua_assert(c) ((void)0)
#define check_exp(c, e) (e)
#define lua_longassert(c) ((void)0)
#define api_check(l, e, msg) ((void)0)
#define luai_apicheck(l, e) ((void)0)
#define UNUSED(x) ((void)(x))

// One machine instruction of the register machine (format: lopcodes.h).
typedef lu_int32 Instruction;

#define MAXUPVAL 255
#define LUAI_MAXCCALLS_ERRH (LUAI_MAXCCALLS + (LUAI_MAXCCALLS >> 3))

// Minimum size of the string table and of the shared text buffer.
#define MINSTRTABSIZE 32
#define LUA_MINBUFFER 32

// Number of metamethod events (names interned at state creation).
#define KUVO3_EVENT_COUNT 28

#define lua_lock(L) ((void)0)
#define lua_unlock(L) ((void)0)
#define luai_threadyield(L) ((void)0)
#define luai_userstateopen(L) ((void)0)
#define luai_userstateclose(L) ((void)0)
#define luai_userstatethread(L, L1) ((void)0)
#define luai_userstatefree(L, L1) ((void)0)
#define luai_userstateresume(L, n) ((void)0)
#define luai_userstateyield(L, n) ((void)0)

// Stack reallocation at every check when stressing the collector keeps
// stale stack pointers from hiding.
#define condmovestack(L) ((void)0)
#if defined(KUVO3_GC_STRESS)
#define condchangemem(L) luaC_fullgc(L, 0)
#else
#define condchangemem(L) ((void)0)
#endif
