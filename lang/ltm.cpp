/*
 * Finds metamethods: luaT_gettm looks up an event name in a metatable and records absences in the
 * table's flags, which gfasttm checks first; luaT_gettmbyobj picks an object's metatable and looks
 * the event up.
 */
#include "lang/ltm.h"

#include "lang/lstring.h"
#include "lang/ltable.h"

// Indexed by tag plus one (see ttypename), so LUA_TNONE (-1) maps to "no value".
const char *const luaT_typenames_[LUA_TOTALTAGS + 1] = {"no value", "nil",   "boolean",  "userdata", "number",
                                                        "string",   "table", "function", "userdata", "thread",
                                                        "proto",    "upval", "upval"};

void luaT_init(lua_State *L) { UNUSED(L); }

const TValue *luaT_gettm(Table *events, TMS event, TString *ename) {
  const TValue *tm = luaH_getstr(events, ename);
  if (ttisnil(tm)) {
    // Caches the absence: gfasttm skips this lookup until invalidateTMcache clears the flags.
    events->flags |= cast_byte(1u << event);
    return nullptr;
  }
  return tm;
}

const TValue *luaT_gettmbyobj(lua_State *L, const TValue *o, TMS event) {
  Table *mt;
  switch (ttypenv(o)) {
    case LUA_TTABLE: mt = hvalue(o)->metatable; break;
    case LUA_TUSERDATA: mt = uvalue(o)->metatable; break;
    // Types other than tables and full userdata share one metatable per type tag.
    default: mt = G(L)->mt[ttypenv(o)];
  }
  return mt ? luaH_getstr(mt, G(L)->tmname[event]) : luaO_nilobject;
}
