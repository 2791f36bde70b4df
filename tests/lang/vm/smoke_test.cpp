/*
 * Checks that emit() joins its values with tabs and ends with a newline.
 */
#include <gtest/gtest.h>

#include "tests/lang/vm/vm_util.h"

TEST(VmSmoke, EmitsText) { EXPECT_EQ(out_of("emit(1, 'a', nil, true, 1/2)"), "1\ta\tnil\ttrue\t0.5\n"); }
