#include <gtest/gtest.h>
#include "framework/vusk_main.h"

TEST(Smoke, InitAndExitReturnZero) {
  EXPECT_EQ(vusk_init(), 0);
  EXPECT_EQ(vusk_exit(), 0);
}
