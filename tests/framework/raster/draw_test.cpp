/*
 * Checks rectangle fills, outlines, lit rectangles and lines against clip rectangles, at 8 and 32
 * bits per pixel. Each case draws into a fresh bitmap that starts all zero. It then scans every
 * pixel and compares it with a predicate built from in_clip and the corners put in order.
 * Near-int-limit coordinates check that drawing returns and writes only inside the clip.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <random>

#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_draw.h"
#include "raster_test_util.h"

namespace {

// The four values passed straight to vusk_set_clip. The checks read the bitmap's stored clip
// instead.
struct clip4 {
  int x0, y0, x1, y1;  // as given to vusk_set_clip (x1, y1 exclusive)
};
// Corners may come in either order, and each case carries its own clip.
struct rect_case {
  const char *name;
  int x0, y0, x1, y1;
  clip4 clip;
};

// Half-open test against the clip the bitmap actually kept. The expected picture therefore follows
// vusk_set_clip's result, such as for the reversed "empty clip", not the raw clip4 values.
bool in_clip(const cbitmap *b, int x, int y) {
  return x >= b->clip_x0 && x < b->clip_x1 && y >= b->clip_y0 && y < b->clip_y1;
}

// whole is the full 16x12 bitmap. inner leaves 3 columns on the left, 5 on the right, 2 rows above
// and 3 below.
const clip4 whole = {0, 0, 16, 12};
const clip4 inner = {3, 2, 11, 9};
// The last two cases span from about -2e9 to 2e9. A width of 4,000,000,000 does not fit in an int.
const rect_case rect_cases[] = {
    {"inside", 4, 3, 8, 6, whole},
    {"reversed corners", 8, 6, 4, 3, whole},
    {"single pixel", 5, 5, 5, 5, whole},
    {"past left", -4, 3, 5, 6, inner},
    {"past right", 6, 3, 30, 6, inner},
    {"past top", 4, -10, 8, 4, inner},
    {"past bottom", 4, 5, 8, 100, inner},
    {"covers the clip", -100, -100, 100, 100, inner},
    {"left of clip", 0, 3, 2, 6, inner},
    {"right of clip", 11, 3, 15, 6, inner},
    {"above clip", 4, 0, 8, 1, inner},
    {"below clip", 4, 9, 8, 11, inner},
    {"empty clip", 0, 0, 15, 11, {8, 8, 4, 4}},
    {"far outside", -2000000000, -2000000000, -1999999990, -1999999990, whole},
    {"huge span", -2000000000, 5, 2000000000, 5, whole},
};

class RectFill : public ::testing::TestWithParam<int> {};

TEST_P(RectFill, FillsExactlyTheClippedCorners) {
  const int bpp = GetParam();
  // The 32-bit colour has its top bit set, so as an int it is negative. For 8 bits only the low
  // byte 0x37 is expected back.
  const int colour = bpp == 8 ? 0x37 : (int)0xFF123456;
  for (const auto &c : rect_cases) {
    bitmap_ptr b(16, 12, bpp);
    vusk_set_clip(b, c.clip.x0, c.clip.y0, c.clip.x1, c.clip.y1);
    vusk_rectfill(b, c.x0, c.y0, c.x1, c.y1, colour);
    // Both corners are inclusive. "single pixel" (5,5,5,5) gives lx = hx = 5 and expects exactly
    // one pixel.
    const int lx = std::min(c.x0, c.x1), hx = std::max(c.x0, c.x1);
    const int ly = std::min(c.y0, c.y1), hy = std::max(c.y0, c.y1);
    for (int y = 0; y < 12; y++)
      for (int x = 0; x < 16; x++) {
        const bool want = in_clip(b, x, y) && x >= lx && x <= hx && y >= ly && y <= hy;
        // The 0xFF mask compares only the byte an 8-bit pixel can hold. ~0u keeps all 32 bits.
        ASSERT_EQ(px(b, x, y), want ? (uint32_t)colour & (bpp == 8 ? 0xFFu : ~0u) : 0u)
            << c.name << " at " << x << "," << y;
      }
  }
}

TEST_P(RectFill, OutlineAndLinesStayInsideTheClip) {
  const int bpp = GetParam();
  for (const auto &c : rect_cases) {
    bitmap_ptr b(16, 12, bpp);
    vusk_set_clip(b, c.clip.x0, c.clip.y0, c.clip.x1, c.clip.y1);
    vusk_rect(b, c.x0, c.y0, c.x1, c.y1, 1);
    const int lx = std::min(c.x0, c.x1), hx = std::max(c.x0, c.x1);
    const int ly = std::min(c.y0, c.y1), hy = std::max(c.y0, c.y1);
    for (int y = 0; y < 12; y++)
      for (int x = 0; x < 16; x++) {
        // A pixel is on the outline when it lies on one of the four inclusive border lines. For
        // "past left" the edge at x = -4 is cut away, while the top, bottom and right edges still
        // show inside inner.
        const bool edge = ((x == lx || x == hx) && y >= ly && y <= hy) || ((y == ly || y == hy) && x >= lx && x <= hx);
        ASSERT_EQ(px(b, x, y), (in_clip(b, x, y) && edge) ? 1u : 0u) << c.name << " at " << x << "," << y;
      }
  }
}

// Every RectFill test runs once at 8 and once at 32 bits per pixel.
INSTANTIATE_TEST_SUITE_P(Depths, RectFill, ::testing::Values(8, 32));

// A 16-bit bitmap is not drawn on. 4 * 4 * 2 bytes covers its whole pixel buffer.
TEST(Draw, NullScreenAndOddDepthsDrawNothing) {
  vusk_rectfill(nullptr, 0, 0, 3, 3, 1);
  vusk_rectfill(vusk_screen, 0, 0, 3, 3, 1);
  vusk_line(vusk_screen, 0, 0, 30, 10, 1);
  bitmap_ptr b(4, 4, 16);
  vusk_rectfill(b, 0, 0, 3, 3, 0xffff);
  vusk_line(b, 0, 0, 3, 2, 0xffff);
  for (int i = 0; i < 4 * 4 * 2; i++) ASSERT_EQ(b->pixels[i], 0);
}

// With arguments 2, 5, 3, the interior and the top-left and bottom-right corners take 5. The top
// row and right column take 3, and the left column and bottom row take 2.
TEST(Draw, RectLitEdges) {
  bitmap_ptr b(6, 6, 8);
  vusk_rect_lit(b, 1, 1, 4, 4, 2, 5, 3);
  const char *want[] = {
      "......", ".5333.", ".2553.", ".2553.", ".2225.", "......",
  };
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 6; x++)
      EXPECT_EQ(px(b, x, y), want[y][x] == '.' ? 0u : (uint32_t)(want[y][x] - '0')) << x << "," << y;
}

// dy/dx = 3/6 gives a y step of 0.5. Starting from 0.5, y runs 0.5, 1.0, 1.5, ... and truncates to
// 0,1,1,2,2,3,3.
TEST(Draw, LineNoclipStepsFromPixelCentres) {
  bitmap_ptr b(8, 8, 8);
  vusk_line_noclip(b, 0, 0, 6, 3, 1);
  // 16.16 steps of 1 and 0.5 starting at the pixel centre.
  const int ys[] = {0, 1, 1, 2, 2, 3, 3};
  for (int x = 0; x <= 6; x++)
    for (int y = 0; y < 8; y++) EXPECT_EQ(px(b, x, y), y == ys[x] ? 1u : 0u) << x << "," << y;
  bitmap_ptr d(4, 4, 8);
  vusk_line_noclip(d, 2, 2, 2, 2, 7);  // a zero-length line plots its point
  EXPECT_EQ(px(d, 2, 2), 7u);
}

// A clipped line must only write inside the clip rectangle, equal the
// unclipped stepping when both ends are inside, and otherwise stay near the
// ideal segment (each move onto an edge truncates, and a corner-crossing end
// is moved in y even when the x move already brought it inside, so the ends
// may drift by a couple of pixels).
TEST(Draw, ClippedLinesMatchTheReferenceLine) {
  // A fixed seed keeps the 3000 segments reproducible. Coordinates reach 40 pixels beyond the
  // 32x32 bitmap on each side.
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> coord(-40, 72);
  for (int n = 0; n < 3000; n++) {
    const int x0 = coord(rng), y0 = coord(rng), x1 = coord(rng), y1 = coord(rng);
    bitmap_ptr clipped(32, 32, 8), full(32, 32, 8);
    vusk_set_clip(clipped, 4, 6, 28, 25);
    vusk_line(clipped, x0, y0, x1, y1, 1);
    // Only when code_point is zero for both ends is exact equality with the unclipped stepping
    // required.
    const bool both_inside = !code_point(clipped, x0, y0) && !code_point(clipped, x1, y1);
    if (both_inside) {
      vusk_set_clip(full, 4, 6, 28, 25);
      vusk_line_noclip(full, x0, y0, x1, y1, 1);
    }
    // len is at least 1, so a zero-length segment does not divide by zero.
    const double dx = x1 - x0, dy = y1 - y0, len = std::max(1.0, std::sqrt(dx * dx + dy * dy));
    for (int y = 0; y < 32; y++)
      for (int x = 0; x < 32; x++) {
        if (!px(clipped, x, y)) continue;
        ASSERT_TRUE(in_clip(clipped, x, y)) << x0 << "," << y0 << "-" << x1 << "," << y1;
        // Perpendicular distance from the pixel centre to the line through both end centres. The
        // two +0.5 offsets cancel.
        const double dist = std::fabs((x + 0.5 - x0 - 0.5) * dy - (y + 0.5 - y0 - 0.5) * dx) / len;
        ASSERT_LE(dist, 3.0) << x0 << "," << y0 << "-" << x1 << "," << y1 << " at " << x << "," << y;
      }
    if (both_inside) {
      for (int i = 0; i < 32 * 32; i++)
        ASSERT_EQ(clipped->pixels[i], full->pixels[i]) << x0 << "," << y0 << "-" << x1 << "," << y1;
    }
  }
}

// The diagonal crosses the clip from (5,5) to (14,14): 10 pixels of value 1, so the byte sum is
// 10.
TEST(Draw, ClippedLineThroughTheRectangleReachesBothEdges) {
  bitmap_ptr b(20, 20, 8);
  vusk_set_clip(b, 5, 5, 15, 15);
  vusk_line(b, -5, -5, 25, 25, 1);
  EXPECT_EQ(px(b, 5, 5), 1u);
  EXPECT_EQ(px(b, 14, 14), 1u);
  EXPECT_EQ(px(b, 4, 4), 0u);
  int count = 0;
  for (int i = 0; i < 400; i++) count += b->pixels[i];
  EXPECT_EQ(count, 10);
}

// Coordinate differences here exceed the int range. The test only requires each call to return and
// every written pixel to lie inside the clip.
TEST(Draw, FarOffLinesTerminateAndWriteOnlyInside) {
  const int big = 2000000000;
  const int ends[][4] = {
      {-big, -big, big, big},     {-big, 3, big, 7},           {big, -big, -big, big}, {5, -big, 6, big},
      {-big, big, big, -big + 1}, {-big, -big, -big + 5, big}, {0, 0, big, 1},         {big, big, big - 1, -big},
  };
  for (const auto &e : ends) {
    bitmap_ptr b(16, 16, 32);
    vusk_set_clip(b, 2, 2, 14, 14);
    vusk_line(b, e[0], e[1], e[2], e[3], -1);
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++)
        if (px(b, x, y)) {
          ASSERT_TRUE(in_clip(b, x, y));
        }
  }
}

}  // namespace
