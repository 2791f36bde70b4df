// Entry of the GoogleTest programs: the attach step, then every test.
#include <gtest/gtest.h>

#include "tests/support/test_hooks.h"

int main(int argc, char **argv) {
  k3_test_attach();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
