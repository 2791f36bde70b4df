// The compiler tests never run code. Until the interpreter is part of the
// language library these weak stand-ins let the test program link; a real
// definition, once linked, takes their place.
#include <cstdlib>

#include "lang/lstate.h"

__attribute__((weak)) void luaV_execute(lua_State *) { std::abort(); }
__attribute__((weak)) void luaV_finishOp(lua_State *) { std::abort(); }
