// The shared helper that reruns window tests under Xvfb: an inner run that
// selects no test, or skips every one it selects, is a failure, not a pass.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/xvfb_rerun.h"

namespace {

// Only testcase elements whose result is "completed" are counted, even when one holds a failure.
// Skipped cases and an empty suite add nothing, so the last row gives 2 from B and D.
TEST(XvfbRerun, CountsOnlyTestsThatRanToTheEnd) {
  const struct {
    const char *xml;
    int completed;
  } cases[] = {
      {R"(<testsuites tests="0" failures="0"></testsuites>)", 0},
      {R"(<testsuite name="A" tests="1"><testcase name="B" status="run" result="skipped" time="0"/></testsuite>)", 0},
      {R"(<testcase name="B" status="run" result="completed" time="0"/>)", 1},
      {R"(<testcase name="B" status="run" result="completed"><failure message="x"/></testcase>
          <testcase name="C" status="run" result="skipped"/><testcase name="D" status="run" result="completed"/>)",
       2},
  };
  for (const auto &c : cases) EXPECT_EQ(k3test::tests_completed(c.xml), c.completed) << c.xml;
}

// Checks for xvfb-run by the shell exit status of `command -v`.
bool have_xvfb() { return system("command -v xvfb-run >/dev/null 2>&1") == 0; }

TEST(XvfbRerun, AnInnerRunThatSelectsNoTestFails) {
  if (!have_xvfb()) GTEST_SKIP() << "xvfb-run is not installed";
  // The filter matches no test, so the helper must add a nonfatal failure whose message contains
  // "ran no test".
  EXPECT_NONFATAL_FAILURE(k3test::rerun_under_xvfb("K3_RERUN_NONE_INNER", "-screen 0 64x64x24", "NoSuchSuite.*", {}),
                          "ran no test");
}

TEST(XvfbRerun, AnInnerRunThatSkipsEveryTestFails) {
  // The test reruns itself. The inner copy sees K3_RERUN_SKIP_INNER and skips, so the inner run
  // skips the only test it selected. Without this check the inner run would start yet another
  // rerun.
  if (getenv("K3_RERUN_SKIP_INNER")) GTEST_SKIP() << "inner run: skipped on purpose";
  if (!have_xvfb()) GTEST_SKIP() << "xvfb-run is not installed";
  EXPECT_NONFATAL_FAILURE(k3test::rerun_under_xvfb("K3_RERUN_SKIP_INNER", "-screen 0 64x64x24",
                                                   "XvfbRerun.AnInnerRunThatSkipsEveryTestFails", {}),
                          "ran no test");
}

}  // namespace
