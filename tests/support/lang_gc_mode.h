// K3_GC_MODE=generational in the environment starts every script state of
// a test run in the generational collector mode; ctest runs the language
// suites once more that way.
#pragma once

#include <cstdlib>
#include <cstring>

#include "lang/lstate.h"

inline bool k3_test_select_gc_mode() {
  const char *mode = std::getenv("K3_GC_MODE");
  bool gen = mode != nullptr && std::strcmp(mode, "generational") == 0;
  luaE_set_default_gc_mode(gen ? KGC_GEN : KGC_NORMAL);
  return gen;
}
