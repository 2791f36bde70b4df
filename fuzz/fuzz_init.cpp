// libFuzzer's start-up hook: the test programs' attach step before the
// first input.
#include "tests/support/test_hooks.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  k3_test_attach();
  return 0;
}
