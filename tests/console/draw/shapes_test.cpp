// Pixels, spans, lines, circles and discs against expected pictures.
#include <functional>

#include "draw_fixture.h"

namespace {

const auto &grids() {
  static const auto g = k3grid::load("shapes.txt");
  return g;
}

struct ShapeCase {
  const char *name;
  std::function<void(cbitmap *)> draw;
};

class Shapes : public DrawTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(Shapes, Picture) {
  GetParam().draw(b);
  k3grid::expect_picture(grids(), GetParam().name, b);
}

void set_pattern(int p) { pstate.draw.ds.fill_pattern = p; }

const ShapeCase shape_cases[] = {
    {"pixels_pattern_5a5a",
     [](cbitmap *b) {
       for (int y = 0; y < 4; y++)
         for (int x = 0; x < 8; x++) putpixel(b, x, y, 0x21, 0x5a5a);
     }},
    {"pixels_clipped",
     [](cbitmap *b) {
       vusk_set_clip(b, 2, 2, 5, 5);
       for (int y = -1; y < 8; y++)
         for (int x = -1; x < 8; x++) putpixel(b, x, y, 7, 0);
     }},
    {"hline_pattern_transparent",
     [](cbitmap *b) {
       for (int y = 0; y < 4; y++) draw_hline(b, 0, 15, y, 3, 0);
       for (int y = 0; y < 4; y++) draw_hline(b, 13, 1, y, 0x9c, 0x15a5a);
       draw_hline(b, -5, 40, 5, 8, 0);
       draw_hline(b, 3, 3, 7, 8, 0);
     }},
    {"lines_octants",
     [](cbitmap *b) {
       draw_line(b, 0, 0, 15, 0, 1);
       draw_line(b, 0, 2, 15, 7, 2);
       draw_line(b, 15, 9, 0, 15, 3);
       draw_line(b, 8, 15, 12, 2, 4);
       draw_line(b, 2, 13, 2, 13, 5);
     }},
    {"line_diagonal_clipped",
     [](cbitmap *b) {
       vusk_set_clip(b, 4, 4, 12, 12);
       EXPECT_EQ(draw_line(b, 0, 0, 15, 15, 6), 9);
       EXPECT_EQ(draw_line(b, 15, 0, 0, 15, 7), 9);
     }},
    {"line_pattern",
     [](cbitmap *b) {
       set_pattern(0x5a5a);
       draw_line(b, 0, 1, 15, 1, 0x21);
       set_pattern(0x15a5a);
       draw_line(b, 0, 3, 15, 3, 0x21);
     }},
    {"circles",
     [](cbitmap *b) {
       draw_circle(b, 2, 2, 0, 1);
       draw_circle(b, 8, 2, 1, 2);
       draw_circle(b, 4, 10, 3, 3);
       draw_circle(b, 13, 12, 5, 4);
       draw_circle(b, 13, 3, -1, 5);
     }},
    {"discs",
     [](cbitmap *b) {
       draw_fillcircle(b, 2, 2, 0, 1);
       draw_fillcircle(b, 8, 2, 1, 2);
       draw_fillcircle(b, 4, 10, 3, 3);
       draw_fillcircle(b, 12, 11, 4, 4);
     }},
    {"disc_pattern",
     [](cbitmap *b) {
       set_pattern(0xcc33);
       draw_fillcircle(b, 7, 7, 6, 0xe9);
     }},
};

INSTANTIATE_TEST_SUITE_P(Draw, Shapes, ::testing::ValuesIn(shape_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DrawTest, WriteMaskTable) {
  struct {
    int mask, old_colour, colour, expected;
  } cases[] = {
      {15, 9, 12, 12},                    // the whole colour
      {7, 9, 12, 12},                     // 12 & 7 | 9 & 8
      {1, 8, 3, 9},                       // only bit 0 changes
      {8, 7, 8, 15},     {16, 5, 11, 5},  // 16 & c vanishes under the final & 15
      {15, 0, 0x2c, 12},
  };
  for (const auto &c : cases) {
    pstate.draw.ds.write_mask = c.mask;
    b->rows[0][0] = static_cast<unsigned char>(c.old_colour);
    putpixel(b, 0, 0, c.colour, 0);
    EXPECT_EQ(b->rows[0][0], c.expected) << "mask " << c.mask;
    b->rows[1][0] = static_cast<unsigned char>(c.old_colour);
    draw_hline(b, 0, 0, 1, c.colour, 0);
    EXPECT_EQ(b->rows[1][0], c.expected) << "span, mask " << c.mask;
  }
}

TEST_F(DrawTest, LineStepCounts) {
  struct {
    int x0, y0, x1, y1, steps;
  } cases[] = {
      {0, 0, 15, 0, 15},     {3, 3, 3, 3, 1},  // a point still takes one step
      {0, -10, 0, -2, 0},                      // above the clip
      {0, 20, 5, 30, 0},                       // below
      {-9, 0, -1, 9, 0},                       // left
      {16, 0, 30, 9, 0},                       // right
      {-16, 8, 31, 8, 17},                     // both ends skipped, one step short of the edge
      {8, -100, 8, 100, 17},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(draw_line(b, c.x0, c.y0, c.x1, c.y1, 1), c.steps) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
  }
  // Ends far apart give a step that rounds to 0 in one direction; the skip
  // toward that edge is then left out rather than divided by 0.
  EXPECT_GE(draw_line(b, -65535, -1, 65535, 0, 1), 0);
  EXPECT_GE(draw_line(b, 65535, 16, -65535, 0, 1), 0);
}

// A circle walks only the steps whose points can reach the clip, yet draws
// what the whole walk draws (draw_circle_map walks every step): a radius of
// 32767 once traced 23,170 steps whether it showed or not.
TEST_F(DrawTest, CircleWalksOnlyWhatReachesTheClip) {
  cbitmap *whole = vusk_create_bitmap(40, 24, 8);
  cbitmap *part = vusk_create_bitmap(40, 24, 8);
  ASSERT_TRUE(whole && part);
  int compared = 0;
  auto check = [&](int cx, int cy, int r, bool clipped) {
    fill(whole, 0);
    fill(part, 0);
    vusk_set_clip(whole, clipped ? 3 : 0, clipped ? 5 : 0, clipped ? 31 : 40, clipped ? 20 : 24);
    vusk_set_clip(part, clipped ? 3 : 0, clipped ? 5 : 0, clipped ? 31 : 40, clipped ? 20 : 24);
    draw_circle_map(whole, cx, cy, r, 7);
    const int steps = draw_circle(part, cx, cy, r, 7);
    // Four ranges of steps, none longer than the clip's larger side.
    EXPECT_LE(steps, 4 * 40) << cx << "," << cy << " r " << r;
    for (int y = 0; y < 24; y++)
      for (int x = 0; x < 40; x++)
        ASSERT_EQ(part->rows[y][x], whole->rows[y][x]) << cx << "," << cy << " r " << r << " at " << x << "," << y;
    compared++;
  };
  for (int r = 0; r <= 90; r++)
    for (int cx = -r - 2; cx <= 42 + r; cx += 1 + r / 3)
      for (int cy = -r - 2; cy <= 26 + r; cy += 3 + r / 2) check(cx, cy, r, (cx + cy + r) & 1);
  // Huge radii: the outline through the corners and edges, the centre far
  // off on every side, and the clip inside the circle.
  for (int r : {1000, 23170, 32767})
    for (int k = -3; k <= 45; k += 4) {
      check(-r + k, 12, r, false);
      check(39 + r - k, 12, r, true);
      check(20, -r + k, r, false);
      check(20, 23 + r - k, r, true);
      check(-r / 2 - k, -r / 2 - k, r, k & 1);  // near the diagonal
      check(20 + r * 7 / 10 + k, 12 + r * 7 / 10, r, false);
      check(20, 12, r, k & 1);
    }
  EXPECT_GT(compared, 2000);
  // Wholly outside: no step at all.
  EXPECT_EQ(draw_circle(part, -32768, 64, 32767, 7), 0);
  vusk_destroy_bitmap(whole);
  vusk_destroy_bitmap(part);
}

TEST_F(DrawTest, Constants) {
  const int ranks[16] = {0, 1, 3, 5, 4, 2, 11, 15, 7, 12, 13, 9, 8, 6, 10, 14};
  const int tints[16] = {0, 0, 1, 1, 0, 0, 1, 5, 1, 5, 5, 5, 1, 1, 1, 5};
  for (int i = 0; i < 16; i++) {
    EXPECT_EQ(col_to_b[i], ranks[i]);
    EXPECT_EQ(default_tint_map[i], tints[i]);
  }
}

}  // namespace
