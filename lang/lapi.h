// Helpers of the embedding API shared with the auxiliary library.
#pragma once

#include "lang/lstate.h"

#define api_incr_top(L) \
  { L->top++; }

// After a call wanting all results the caller's reserved top follows them.
#define adjustresults(L, nres)                                             \
  {                                                                        \
    if ((nres) == LUA_MULTRET && L->ci->top < L->top) L->ci->top = L->top; \
  }
