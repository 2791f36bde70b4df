// Entry of the GoogleTest programs: a HOME of the run's own, the attach step,
// then every test.
#include <gtest/gtest.h>

#include "tests/support/private_home.h"
#include "tests/support/test_hooks.h"

int main(int argc, char **argv) {
  // Static, so that it goes at exit() as well as at the return below.
  static k3test::PrivateHome home;
  k3_test_attach();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
