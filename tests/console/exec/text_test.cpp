// Console text on the draw target: line placement, long lines, scrolling
// and its charge, and standard output in headless exec mode.
#include "exec_fixture.h"
#include "framework/raster/vusk_draw.h"

namespace exec_test {
namespace {

class ConsoleText : public ExecTest {
protected:
  void SetUp() override {
    ExecTest::SetUp();
    pstate.resources.exec_mode = 0;
  }
  // Rows of the target holding any pixel of colour c.
  std::vector<int> rows_with(int c) {
    std::vector<int> rows;
    for (int y = 0; y < 128; y++) {
      for (int x = 0; x < 128; x++) {
        if (static_cast<int>(vusk_getpixel(target, x, y)) == c) {
          rows.push_back(y);
          break;
        }
      }
    }
    return rows;
  }
};

TEST_F(ConsoleText, LinesGoDownSixPixels) {
  kuvo_print_col("HELLO", 7);
  EXPECT_EQ(pstate.draw.ds.cursor_y, 6);
  std::vector<int> rows = rows_with(7);
  ASSERT_FALSE(rows.empty());
  EXPECT_GE(rows.front(), 0);
  EXPECT_LE(rows.back(), 5);
  kuvo_print("WORLD");
  EXPECT_EQ(pstate.draw.ds.cursor_y, 12);
  rows = rows_with(6);
  ASSERT_FALSE(rows.empty());
  EXPECT_GE(rows.front(), 6);
  EXPECT_LE(rows.back(), 11);
}

// The line's rectangle is cleared first: text over old pixels leaves none
// of them in its rows.
TEST_F(ConsoleText, LineIsClearedBeforeDrawing) {
  vusk_rectfill(target, 0, 0, 127, 127, 3);
  pstate.draw.ds.cursor_y = 60;
  kuvo_print_col("X", 7);
  for (int y = 60; y < 66; y++)
    for (int x = 0; x < 128; x++) EXPECT_NE(static_cast<int>(vusk_getpixel(target, x, y)), 3) << x << "," << y;
  EXPECT_EQ(static_cast<int>(vusk_getpixel(target, 0, 59)), 3);
  EXPECT_EQ(static_cast<int>(vusk_getpixel(target, 0, 66)), 3);
}

// 33 characters take two lines; the cursor ends below both.
TEST_F(ConsoleText, LongTextTakesExtraLines) {
  vusk_rectfill(target, 0, 0, 127, 127, 3);
  pstate.draw.ds.cursor_y = 30;
  kuvo_print_col(std::string(33, 'A').c_str(), 7);
  EXPECT_EQ(pstate.draw.ds.cursor_y, 42);
  EXPECT_EQ(static_cast<int>(vusk_getpixel(target, 127, 41)), 0) << "both lines cleared";
  EXPECT_EQ(static_cast<int>(vusk_getpixel(target, 127, 42)), 3);
  std::vector<int> rows = rows_with(7);
  ASSERT_FALSE(rows.empty());
  EXPECT_GE(rows.front(), 30);
  EXPECT_GE(rows.back(), 36) << "the 33rd character wraps to the second line";
}

TEST_F(ConsoleText, ScrollsAtTheBottomAndChargesForIt) {
  reset_lua_machine();
  pstate.draw.ds.cursor_y = 120;
  vusk_putpixel(target, 5, 10, 9);
  vusk_putpixel(target, 5, 3, 9);
  kuvo_print_col("BOTTOM", 7);
  EXPECT_EQ(pstate.draw.ds.cursor_y, 120) << "the cursor stays on the last line";
  EXPECT_EQ(static_cast<int>(vusk_getpixel(target, 5, 4)), 9) << "everything moved up 6";
  EXPECT_EQ(static_cast<int>(vusk_getpixel(target, 5, 10)), 0);
  std::vector<int> rows = rows_with(7);
  ASSERT_FALSE(rows.empty());
  EXPECT_GE(rows.front(), 114);
  EXPECT_LE(rows.back(), 119);
  for (int y = 122; y < 128; y++) EXPECT_EQ(static_cast<int>(vusk_getpixel(target, 0, y)), 0);
  EXPECT_EQ(pstate.counters.cpu_frame, 0x10000);

  // Past the bottom each printed line scrolls once.
  for (int i = 0; i < 30; i++) kuvo_print_col("LINE", 7);
  EXPECT_EQ(pstate.counters.cpu_frame, 31 * 0x10000);
  EXPECT_EQ(pstate.draw.ds.cursor_y, 120);
}

TEST_F(ConsoleText, ScrollImmediateModeScreenMovesTheCursorUp) {
  pstate.draw.ds.cursor_y = 60;
  vusk_putpixel(target, 1, 30, 5);
  scroll_immediate_mode_screen();
  EXPECT_EQ(pstate.draw.ds.cursor_y, 54);
  EXPECT_EQ(static_cast<int>(vusk_getpixel(target, 1, 24)), 5);
}

TEST_F(ConsoleText, ExecModeWritesStandardOutputWhileNoCartRuns) {
  pstate.resources.exec_mode = 1;
  pstate.run.run_mode = 0;
  testing::internal::CaptureStdout();
  kuvo_print_col("to stdout", 7);
  kuvo_print_2("%d / %d", 3, 4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "to stdout\n3 / 4\n");
  EXPECT_EQ(pstate.draw.ds.cursor_y, 0);
  EXPECT_TRUE(rows_with(7).empty());

  pstate.run.run_mode = 1;
  testing::internal::CaptureStdout();
  kuvo_print_col("on screen", 7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(rows_with(7).empty());

  k3_console_hooks.exec.exporting = [] { return 1; };
  testing::internal::CaptureStdout();
  kuvo_print_col("exporting", 7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "exporting\n");
}

// A cart's stop in exec mode reports to standard output and ends the player.
TEST_F(ConsoleText, ExecModeErrorReportReachesStandardOutput) {
  pstate.resources.exec_mode = 1;
  start("x=1\nlocal t=nil t.x=2\n");
  std::string text = frames(1);
  EXPECT_EQ(text.rfind("runtime error line 2 tab 0\nlocal t=nil t.x=2\n", 0), 0u) << text;
  EXPECT_EQ(vusk_quit, 1);
}

}  // namespace
}  // namespace exec_test
