// Build-time configuration of the script language core: number type, limits
// and the few platform choices the core makes.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#define LUA_API extern
#define LUALIB_API extern
#define LUAMOD_API extern
#define LUAI_FUNC extern
#define LUAI_DDEC extern
#define LUAI_DDEF

// The one number type: signed 16.16 fixed point held as its raw 32 bits.
#define LUA_NUMBER int32_t
#define LUA_INTEGER int32_t
#define LUA_UNSIGNED uint32_t

#define LUAI_BITSINT 32
#define LUAI_MAXSTACK 1000000
#define LUAI_FIRSTPSEUDOIDX (-LUAI_MAXSTACK - 1000)

// Size of the printable chunk identifier (luaO_chunkid).
#define LUA_IDSIZE 60

#define LUAL_BUFFERSIZE 1024

// Nested native-level calls (metamethods, API calls, resumes).
#define LUAI_MAXCCALLS 200

// Strings up to this length are interned.
#define LUAI_MAXSHORTLEN 40

#define LUA_NUMBER_TEXT_SIZE 32
