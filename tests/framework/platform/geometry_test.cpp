// Where the back page lands in the window, and when whole-number scaling is
// chosen.
#include <gtest/gtest.h>

#include "framework/platform/vusk_platform.h"

namespace {

// Page pw x ph, window ww x wh, the two flags, and draw_rect as x, y, width, height; want is the
// rectangle expected from vusk_compute_dest_rect.
struct RectCase {
  const char *name;
  int pw, ph, ww, wh, pixel_perfect, keep_aspect;
  int draw_rect[4];
  vusk_rect want;
};

// A 128 page in 1000 x 700 takes factor 5 (640), centred at ((1000-640)/2, (700-640)/2) = (180,
// 30). With keep-aspect only it becomes 700 x 700 at x 150. A 160 x 90 page in 1000 x 1000 becomes
// 1000 x 562 at y (1000-562)/2 = 219.
const RectCase rect_cases[] = {
    {"integer scale centred", 128, 128, 1000, 700, 1, 1, {0, 0, 0, 0}, {180, 30, 640, 640}},
    {"integer scale exact fit", 128, 128, 1024, 768, 1, 1, {0, 0, 0, 0}, {128, 0, 768, 768}},
    {"page larger than window stays unscaled", 200, 200, 100, 100, 1, 1, {0, 0, 0, 0}, {-50, -50, 200, 200}},
    {"draw_rect wins", 128, 128, 1000, 700, 1, 1, {5, 6, 70, 80}, {5, 6, 70, 80}},
    {"draw_rect without height is ignored", 128, 128, 1000, 700, 1, 1, {5, 6, 70, 0}, {180, 30, 640, 640}},
    {"window without size", 128, 128, 0, 0, 1, 1, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"keep aspect, room at the sides", 128, 128, 1000, 700, 0, 1, {0, 0, 0, 0}, {150, 0, 700, 700}},
    {"keep aspect, room above and below", 160, 90, 1000, 1000, 0, 1, {0, 0, 0, 0}, {0, 219, 1000, 562}},
    {"stretched to the whole window", 128, 128, 1000, 700, 0, 0, {0, 0, 0, 0}, {0, 0, 1000, 700}},
};

TEST(DestRect, Table) {
  for (const RectCase &c : rect_cases) {
    const vusk_rect r = vusk_compute_dest_rect(c.pw, c.ph, c.ww, c.wh, c.pixel_perfect, c.keep_aspect, c.draw_rect);
    EXPECT_EQ(r.x, c.want.x) << c.name;
    EXPECT_EQ(r.y, c.want.y) << c.name;
    EXPECT_EQ(r.w, c.want.w) << c.name;
    EXPECT_EQ(r.h, c.want.h) << c.name;
  }
}

struct PerfectCase {
  const char *name;
  int option, pw, ph, ww, wh, windowed, want;
};

// Option 0 or 1 forces the answer and -1 chooses. Fill is the scaled page over the limiting side:
// 128 * 8 / 1080 = 94% and 640 / 700 = 91% pass, while 640 / 760 = 84% fails. Across the width,
// 960 / 1000 = 96% passes and 960 / 1100 = 87% fails. A roomy window passes at factor 1, whatever
// it fills.
const PerfectCase perfect_cases[] = {
    {"forced off", 0, 128, 128, 1024, 768, 1, 0},
    {"forced on", 1, 800, 600, 100, 100, 0, 1},
    {"wide page is never scaled by whole numbers", -1, 720, 128, 2000, 2000, 1, 0},
    {"page just below the limit", -1, 719, 128, 2000, 2000, 1, 1},
    {"window without size", -1, 128, 128, 0, 0, 1, 0},
    {"windowed and roomy", -1, 128, 128, 130, 129, 1, 1},
    {"fullscreen, height limits, fills 94%", -1, 128, 128, 1920, 1080, 0, 1},
    {"fullscreen, height limits, fills 91%", -1, 128, 128, 1000, 700, 0, 1},
    {"fullscreen, height limits, fills 84%", -1, 128, 128, 1000, 760, 0, 0},
    {"width limits, fills 96%", -1, 160, 90, 1000, 1000, 0, 1},
    {"width limits, fills 87%", -1, 160, 90, 1100, 1000, 0, 0},
    {"windowed but smaller than the page", -1, 128, 128, 120, 300, 1, 0},
};

TEST(PixelPerfect, AutomaticRule) {
  for (const PerfectCase &c : perfect_cases)
    EXPECT_EQ(vusk_compute_pixel_perfect(c.option, c.pw, c.ph, c.ww, c.wh, c.windowed), c.want) << c.name;
}

}  // namespace
