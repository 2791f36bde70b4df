/*
 * Checks that framework start and exit return zero and that its allocator returns usable memory.
 */
#include <gtest/gtest.h>
#include "framework/vusk_main.h"
#include "framework/vusk_memory.h"

TEST(Smoke, InitAndExitReturnZero) {
  EXPECT_EQ(vusk_init(), 0);
  EXPECT_EQ(vusk_exit(), 0);
}

TEST(Smoke, MallocAndFree) {
  void *p = vusk_malloc(10);
  ASSERT_NE(p, nullptr);
  vusk_free(p);
}
