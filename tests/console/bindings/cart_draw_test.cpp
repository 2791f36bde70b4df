// A cart draws through the bindings and reads the picture back with pget
// and with peeks of screen memory.
#include "console/exec/exec_fixture.h"

namespace exec_test {
namespace {

using CartDraw = ExecTest;

TEST_F(CartDraw, DrawsAndReadsBack) {
  // Starting a cart selects display 0 as the draw target.
  pstate.resources.displays[0] = target;
  start(
      "cls(1)\n"
      "rectfill(10, 10, 20, 20, 8)\n"
      "circfill(64, 64, 5, 9)\n"
      "camera(-2, 0) pset(0, 0, 12) camera()\n"
      "fillp(0x5a5a) rectfill(0, 100, 3, 103, 0x21) fillp()\n"
      "line(0, 50, 127, 50, 3)\n"
      "clip(0, 0, 64, 128) line(0, 60, 127, 60, 4) clip()\n"
      "pal(5, 14) spr(0, 100, 0) pal()\n"
      "emit(pget(15, 15), pget(64, 69), pget(2, 0), pget(0, 100), pget(1, 100))\n"
      "emit(@0x6000, @(0x6000 + 50 * 64 + 5), pget(63, 60), pget(70, 60), pget(100, 0))\n");
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) memory_cart->sprites->rows[y][x] = 5;
  frames(1);
  ASSERT_EQ(record.emitted.size(), 2u) << (record.emitted.empty() ? "" : record.emitted[0]);
  EXPECT_EQ(record.emitted[0], "8,9,12,1,2");
  EXPECT_EQ(record.emitted[1], "17,51,4,1,14");
  // The screen memory a cart peeks is the draw target itself.
  EXPECT_EQ(kuvo3_peek(&pstate, memory_cart, 0x6000 + 15 * 64 + 7), 0x88);
  EXPECT_EQ(target->rows[64][64], 9);
  pstate.resources.displays[0] = nullptr;
}

TEST_F(CartDraw, PrintThroughThePrelude) {
  pstate.resources.displays[0] = target;
  start(
      "cls()\n"
      "print('hi', 40, 40, 7)\n"
      "cursor(0, 0) print('a') print('b\\nc') print(12)\n"
      "local x, y = cursor()\n"
      "emit(pget(40, 40), y, peek(0x6000 + 40 * 64 + 20))\n");
  frames(1);
  ASSERT_EQ(record.emitted.size(), 1u);
  EXPECT_EQ(record.emitted[0], "7,24,7");
  pstate.resources.displays[0] = nullptr;
}

}  // namespace
}  // namespace exec_test
