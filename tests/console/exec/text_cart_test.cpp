// A cart that prints: lines at the cursor, text at a position and colour,
// scrolling past the bottom, and printh to standard output.
#include "exec_fixture.h"

namespace exec_test {
namespace {

using TextCart = ExecTest;

bool has_colour(cbitmap *b, int x0, int y0, int x1, int y1, int c) {
  for (int y = y0; y <= y1; y++)
    for (int x = x0; x <= x1; x++)
      if (static_cast<int>(vusk_getpixel(b, x, y)) == c) return true;
  return false;
}

TEST_F(TextCart, PrintScrollAndPrinth) {
  pstate.resources.exec_mode = 1;
  start(
      "color(7) print('first')\n"
      "print('at', 40, 60, 8)\n"
      "printh('to stdout')\n"
      "flip()\n"
      "color(12) for i=1,30 do print('line '..i) end\n"
      "flip()\n"
      "while true do flip() end\n");
  ASSERT_EQ(pstate.run.run_mode, 1);
  std::string out = frames(1);
  EXPECT_EQ(out, "to stdout\n");
  EXPECT_TRUE(has_colour(target, 0, 0, 30, 5, 7)) << "the first line at the top";
  EXPECT_TRUE(has_colour(target, 40, 60, 52, 65, 8)) << "text at a position in its colour";
  EXPECT_FALSE(has_colour(target, 0, 6, 127, 11, 7)) << "nothing on the second line yet";

  frames(1);
  EXPECT_EQ(pstate.draw.ds.cursor_y, 120) << "the cursor stays on the last line";
  EXPECT_FALSE(has_colour(target, 0, 0, 30, 5, 7)) << "the first line scrolled off";
  EXPECT_TRUE(has_colour(target, 0, 114, 60, 119, 12)) << "the last line at the bottom";
  EXPECT_EQ(pstate.run.run_mode, 1);
}

}  // namespace
}  // namespace exec_test
