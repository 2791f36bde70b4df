// Public interface of the script language core: the embedding API with the
// dialect's number conventions (raw 16.16 values, see lua_pushnumber and
// lua_tointegerx) and the console's CPU-budget additions.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "lang/luaconf.h"

#define LUA_VERSION_MAJOR "5"
#define LUA_VERSION_MINOR "2"
#define LUA_VERSION_NUM 502
#define LUA_VERSION_RELEASE "3"
#define LUA_VERSION "Lua " LUA_VERSION_MAJOR "." LUA_VERSION_MINOR
#define LUA_RELEASE LUA_VERSION "." LUA_VERSION_RELEASE

// Mark of a precompiled chunk.
#define LUA_SIGNATURE "\033Lua"

// Option for multiple returns in lua_pcall and lua_call.
#define LUA_MULTRET (-1)

// Pseudo-indices.
#define LUA_REGISTRYINDEX LUAI_FIRSTPSEUDOIDX
#define lua_upvalueindex(i) (LUA_REGISTRYINDEX - (i))

// Thread status and the status of every protected operation.
#define LUA_OK 0
#define LUA_YIELD 1
#define LUA_ERRRUN 2
#define LUA_ERRSYNTAX 3
#define LUA_ERRMEM 4
#define LUA_ERRGCMM 5
#define LUA_ERRERR 6

struct lua_state;
typedef struct lua_state lua_State;

typedef int (*lua_cfunction)(lua_State *L);
typedef lua_cfunction lua_CFunction;

// Readers and writers of chunks.
typedef const char *(*lua_Reader)(lua_State *L, void *ud, size_t *sz);
typedef int (*lua_Writer)(lua_State *L, const void *p, size_t sz, void *ud);

// Allocator: (user pointer, block, old size or new object's type tag, new size).
typedef void *(*lua_alloc_func)(void *ud, void *ptr, size_t osize, size_t nsize);
typedef lua_alloc_func lua_Alloc;

// Basic types.
#define LUA_TNONE (-1)
#define LUA_TNIL 0
#define LUA_TBOOLEAN 1
#define LUA_TLIGHTUSERDATA 2
#define LUA_TNUMBER 3
#define LUA_TSTRING 4
#define LUA_TTABLE 5
#define LUA_TFUNCTION 6
#define LUA_TUSERDATA 7
#define LUA_TTHREAD 8
#define LUA_NUMTAGS 9

// Stack space guaranteed to a native function.
#define LUA_MINSTACK 20

// Registry slots.
#define LUA_RIDX_MAINTHREAD 1
#define LUA_RIDX_GLOBALS 2
#define LUA_RIDX_LAST LUA_RIDX_GLOBALS

// Raw 16.16 number, its integer view and the unsigned whole-number view.
typedef LUA_NUMBER lua_Number;
typedef LUA_INTEGER lua_Integer;
typedef LUA_UNSIGNED lua_Unsigned;

extern const char lua_ident[];

// State manipulation.
LUA_API lua_State *lua_newstate(lua_Alloc f, void *ud);
LUA_API void lua_close(lua_State *L);
LUA_API lua_State *lua_newthread(lua_State *L);
LUA_API lua_CFunction lua_atpanic(lua_State *L, lua_CFunction panicf);
LUA_API const lua_Number *lua_version(lua_State *L);

// Stack manipulation.
LUA_API int lua_absindex(lua_State *L, int idx);
LUA_API int lua_gettop(lua_State *L);
LUA_API void lua_settop(lua_State *L, int idx);
LUA_API void lua_pushvalue(lua_State *L, int idx);
LUA_API void lua_remove(lua_State *L, int idx);
LUA_API void lua_insert(lua_State *L, int idx);
LUA_API void lua_replace(lua_State *L, int idx);
LUA_API void lua_copy(lua_State *L, int fromidx, int toidx);
LUA_API int lua_checkstack(lua_State *L, int sz);
LUA_API void lua_xmove(lua_State *from, lua_State *to, int n);

// Access functions (stack -> C).
LUA_API int lua_isnumber(lua_State *L, int idx);
LUA_API int lua_isstring(lua_State *L, int idx);
LUA_API int lua_iscfunction(lua_State *L, int idx);
LUA_API int lua_isuserdata(lua_State *L, int idx);
LUA_API int lua_type(lua_State *L, int idx);
LUA_API const char *lua_typename(lua_State *L, int tp);

// Raw 16.16 value.
LUA_API lua_Number lua_tonumberx(lua_State *L, int idx, int *isnum);
// Integer part (raw >> 16 with sign).
LUA_API lua_Integer lua_tointegerx(lua_State *L, int idx, int *isnum);
LUA_API lua_Unsigned lua_tounsignedx(lua_State *L, int idx, int *isnum);
LUA_API int lua_toboolean(lua_State *L, int idx);
LUA_API const char *lua_tolstring(lua_State *L, int idx, size_t *len);
LUA_API size_t lua_rawlen(lua_State *L, int idx);
LUA_API lua_CFunction lua_tocfunction(lua_State *L, int idx);
LUA_API void *lua_touserdata(lua_State *L, int idx);
LUA_API lua_State *lua_tothread(lua_State *L, int idx);
LUA_API const void *lua_topointer(lua_State *L, int idx);

// Operation numbers of lua_arith and luaO_arith.
#define LUA_OPADD 0
#define LUA_OPSUB 1
#define LUA_OPMUL 2
#define LUA_OPDIV 3
#define LUA_OPMOD 4
#define LUA_OPPOW 5
#define LUA_OPBAND 6
#define LUA_OPBOR 7
#define LUA_OPBXOR 8
#define LUA_OPSHL 9
#define LUA_OPSHR 10
#define LUA_OPLSHR 11
#define LUA_OPBNOT 12
#define LUA_OPIDIV 13
#define LUA_OPPEEK 14
#define LUA_OPPEEK2 15
#define LUA_OPPEEK4 16
#define LUA_OPUNM 17

LUA_API void lua_arith(lua_State *L, int op);

#define LUA_OPEQ 0
#define LUA_OPLT 1
#define LUA_OPLE 2

LUA_API int lua_rawequal(lua_State *L, int idx1, int idx2);
LUA_API int lua_compare(lua_State *L, int idx1, int idx2, int op);

// Push functions (C -> stack).
LUA_API void lua_pushnil(lua_State *L);
LUA_API void lua_pushnumber(lua_State *L, lua_Number n);      // raw 16.16
LUA_API void lua_pushinteger(lua_State *L, lua_Integer n);    // raw 16.16, no shift
LUA_API void lua_pushunsigned(lua_State *L, lua_Unsigned n);  // whole number n
LUA_API const char *lua_pushlstring(lua_State *L, const char *s, size_t l);
LUA_API const char *lua_pushstring(lua_State *L, const char *s);
LUA_API const char *lua_pushvfstring(lua_State *L, const char *fmt, va_list argp);
LUA_API const char *lua_pushfstring(lua_State *L, const char *fmt, ...);
LUA_API void lua_pushcclosure(lua_State *L, lua_CFunction fn, int n);
LUA_API void lua_pushboolean(lua_State *L, int b);
LUA_API void lua_pushlightuserdata(lua_State *L, void *p);
LUA_API int lua_pushthread(lua_State *L);

// Get functions (Lua -> stack).
LUA_API void lua_getglobal(lua_State *L, const char *var);
LUA_API void lua_gettable(lua_State *L, int idx);
LUA_API void lua_getfield(lua_State *L, int idx, const char *k);
LUA_API void lua_rawget(lua_State *L, int idx);
LUA_API void lua_rawgeti(lua_State *L, int idx, int n);
LUA_API void lua_rawgetp(lua_State *L, int idx, const void *p);
LUA_API void lua_createtable(lua_State *L, int narr, int nrec);
LUA_API void *lua_newuserdata(lua_State *L, size_t sz);
LUA_API int lua_getmetatable(lua_State *L, int objindex);
LUA_API void lua_getuservalue(lua_State *L, int idx);

// Set functions (stack -> Lua).
LUA_API void lua_setglobal(lua_State *L, const char *var);
LUA_API void lua_settable(lua_State *L, int idx);
LUA_API void lua_setfield(lua_State *L, int idx, const char *k);
LUA_API void lua_rawset(lua_State *L, int idx);
LUA_API void lua_rawseti(lua_State *L, int idx, int n);
LUA_API void lua_rawsetp(lua_State *L, int idx, const void *p);
LUA_API int lua_setmetatable(lua_State *L, int objindex);
LUA_API void lua_setuservalue(lua_State *L, int idx);

// Load and call.
LUA_API void lua_callk(lua_State *L, int nargs, int nresults, int ctx, lua_CFunction k);
#define lua_call(L, n, r) lua_callk(L, (n), (r), 0, NULL)
LUA_API int lua_getctx(lua_State *L, int *ctx);
LUA_API int lua_pcallk(lua_State *L, int nargs, int nresults, int errfunc, int ctx, lua_CFunction k);
#define lua_pcall(L, n, r, f) lua_pcallk(L, (n), (r), (f), 0, NULL)
LUA_API int lua_load(lua_State *L, lua_Reader reader, void *dt, const char *chunkname, const char *mode);
LUA_API int lua_dump(lua_State *L, lua_Writer writer, void *data);

// Coroutines.
LUA_API int lua_yieldk(lua_State *L, int nresults, int ctx, lua_CFunction k);
#define lua_yield(L, n) lua_yieldk(L, (n), 0, NULL)
// lua_yield for a native function that returns its result at once
// (`return lua_yield_return_kuvo3(L, n);`): called straight from a script
// function under lua_resume it returns instead of unwinding with an
// exception, which makes a coroutine switch many times cheaper. Elsewhere it
// is lua_yield. Code that must not go on after the yield uses lua_yield.
LUA_API int lua_yield_return_kuvo3(lua_State *L, int nresults);
LUA_API int lua_resume(lua_State *L, lua_State *from, int narg);
LUA_API int lua_status(lua_State *L);

// Collector.
#define LUA_GCSTOP 0
#define LUA_GCRESTART 1
#define LUA_GCCOLLECT 2
#define LUA_GCCOUNT 3
#define LUA_GCCOUNTB 4
#define LUA_GCSTEP 5
#define LUA_GCSETPAUSE 6
#define LUA_GCSETSTEPMUL 7
#define LUA_GCSETMAJORINC 8
#define LUA_GCISRUNNING 9
#define LUA_GCGEN 10
#define LUA_GCINC 11

LUA_API int lua_gc(lua_State *L, int what, int data);

// Miscellaneous.
LUA_API int lua_error(lua_State *L);
LUA_API int lua_next(lua_State *L, int idx);
LUA_API void lua_concat(lua_State *L, int n);
LUA_API void lua_len(lua_State *L, int idx);
LUA_API lua_Alloc lua_getallocf(lua_State *L, void **ud);
LUA_API void lua_setallocf(lua_State *L, lua_Alloc f, void *ud);

#define lua_tonumber(L, i) lua_tonumberx(L, i, NULL)
#define lua_tointeger(L, i) lua_tointegerx(L, i, NULL)
#define lua_tounsigned(L, i) lua_tounsignedx(L, i, NULL)
#define lua_pop(L, n) lua_settop(L, -(n)-1)
#define lua_newtable(L) lua_createtable(L, 0, 0)
#define lua_register(L, n, f) (lua_pushcfunction(L, (f)), lua_setglobal(L, (n)))
#define lua_pushcfunction(L, f) lua_pushcclosure(L, (f), 0)
#define lua_isfunction(L, n) (lua_type(L, (n)) == LUA_TFUNCTION)
#define lua_istable(L, n) (lua_type(L, (n)) == LUA_TTABLE)
#define lua_islightuserdata(L, n) (lua_type(L, (n)) == LUA_TLIGHTUSERDATA)
#define lua_isnil(L, n) (lua_type(L, (n)) == LUA_TNIL)
#define lua_isboolean(L, n) (lua_type(L, (n)) == LUA_TBOOLEAN)
#define lua_isthread(L, n) (lua_type(L, (n)) == LUA_TTHREAD)
#define lua_isnone(L, n) (lua_type(L, (n)) == LUA_TNONE)
#define lua_isnoneornil(L, n) (lua_type(L, (n)) <= 0)
#define lua_pushliteral(L, s) lua_pushlstring(L, "" s, (sizeof(s) / sizeof(char)) - 1)
#define lua_pushglobaltable(L) lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS)
#define lua_tostring(L, i) lua_tolstring(L, (i), NULL)

// Debug interface.
#define LUA_HOOKCALL 0
#define LUA_HOOKRET 1
#define LUA_HOOKLINE 2
#define LUA_HOOKCOUNT 3
#define LUA_HOOKTAILCALL 4

#define LUA_MASKCALL (1 << LUA_HOOKCALL)
#define LUA_MASKRET (1 << LUA_HOOKRET)
#define LUA_MASKLINE (1 << LUA_HOOKLINE)
#define LUA_MASKCOUNT (1 << LUA_HOOKCOUNT)

struct lua_callinfo;
typedef struct lua_Debug lua_Debug;

typedef void (*lua_hook_func)(lua_State *L, lua_Debug *ar);
typedef lua_hook_func lua_Hook;

LUA_API int lua_getstack(lua_State *L, int level, lua_Debug *ar);
LUA_API int lua_getinfo(lua_State *L, const char *what, lua_Debug *ar);
LUA_API const char *lua_getlocal(lua_State *L, const lua_Debug *ar, int n);
LUA_API const char *lua_setlocal(lua_State *L, const lua_Debug *ar, int n);
LUA_API const char *lua_getupvalue(lua_State *L, int funcindex, int n);
LUA_API const char *lua_setupvalue(lua_State *L, int funcindex, int n);
LUA_API void *lua_upvalueid(lua_State *L, int fidx, int n);
LUA_API void lua_upvaluejoin(lua_State *L, int fidx1, int n1, int fidx2, int n2);
LUA_API int lua_sethook(lua_State *L, lua_Hook func, int mask, int count);
LUA_API lua_Hook lua_gethook(lua_State *L);
LUA_API int lua_gethookmask(lua_State *L);
LUA_API int lua_gethookcount(lua_State *L);

// Line numbers in this record are plain whole numbers.
struct lua_Debug {
  int event;
  const char *name;
  const char *namewhat;  // "global", "local", "field", "method", "upvalue", "metamethod", "for iterator" or ""
  const char *what;      // "Lua", "C", "main"
  const char *source;
  int currentline;
  int linedefined;
  int lastlinedefined;
  unsigned char nups;
  unsigned char nparams;
  char isvararg;
  char istailcall;
  char short_src[LUA_IDSIZE];
  struct lua_callinfo *i_ci;  // the active function's call record
};

// Console CPU budget: the hook counter of a thread is its instruction budget.
LUA_API void lua_spend_cpu(lua_State *L, int n);
LUA_API int lua_get_cpu(lua_State *L);
LUA_API void lua_kuvo3_soft_yield(lua_State *L);
// The thread that runs now under lua_resume (a coroutine inside the resumed
// thread included); null when no resume is under way.
LUA_API lua_State *lua_running_thread(lua_State *L);
// Abandons the call chain of an ended or failed run (status ok, base record).
LUA_API void lua_reset_call_state_kuvo3(lua_State *L);
// For the allocator: what the block it is asked for now is charged as, its
// size in a 32-bit build of the core (the same figure on every machine);
// size itself when the core did not make the call.
LUA_API size_t lua_kuvo3_block_units(size_t size);

// Process-wide records the console reads (reset by tests).
extern int32_t kuvo3_runtime_line;      // line of the last runtime error or luaL_where
extern int32_t kuvo3_soft_yield_count;  // hook counter saved by a soft yield, 0 if none
extern int32_t kuvo3_last_line_number;  // parser: line of the statement being compiled

// Line within its code tab and tab number of a program line, each << 16.
LUA_API int32_t get_kuvo3_line(int32_t line);
LUA_API int32_t get_kuvo3_tab(int32_t line);
