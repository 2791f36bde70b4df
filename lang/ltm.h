// Metamethod events and their lookup.
#pragma once

#include "lang/lobject.h"
#include "lang/lstate.h"

// Event numbers; the order is fixed (it indexes the interned names and the
// absent-event cache bits of the first six).
enum TMS {
  TM_INDEX,
  TM_NEWINDEX,
  TM_GC,
  TM_MODE,
  TM_LEN,
  TM_EQ,  // last event with an absent-event cache bit
  TM_ADD,
  TM_SUB,
  TM_MUL,
  TM_DIV,
  TM_MOD,
  TM_POW,
  TM_AND,
  TM_OR,
  TM_XOR,
  TM_SHL,
  TM_SHR,
  TM_LSHR,
  TM_NOT,
  TM_IDIV,
  TM_PEEK,
  TM_PEEK2,
  TM_PEEK4,
  TM_UNM,
  TM_LT,
  TM_LE,
  TM_CONCAT,
  TM_CALL,
  TM_N
};

static_assert(TM_N == KUVO3_EVENT_COUNT, "event count");

// Metamethod of an event 0-5 in metatable et, using the absent-event cache.
#define gfasttm(g, et, e) \
  ((et) == nullptr ? nullptr : ((et)->flags & (1u << (e))) ? nullptr : luaT_gettm(et, e, (g)->tmname[e]))

#define fasttm(l, et, e) gfasttm(G(l), et, e)

#define ttypename(x) luaT_typenames_[(x) + 1]
#define objtypename(x) ttypename(ttypenv(x))

extern const char *const luaT_typenames_[LUA_TOTALTAGS + 1];

// Null when absent (and then the cache bit of the event is set).
LUAI_FUNC const TValue *luaT_gettm(Table *events, TMS event, TString *ename);
// Nil object when absent.
LUAI_FUNC const TValue *luaT_gettmbyobj(lua_State *L, const TValue *o, TMS event);
// The names are interned with the state; nothing further to do here.
LUAI_FUNC void luaT_init(lua_State *L);
