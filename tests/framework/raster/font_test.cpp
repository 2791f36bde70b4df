#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_draw.h"
#include "framework/raster/vusk_font.h"
#include "framework/input/vusk_keys.h"
#include "raster_test_util.h"

namespace {

class Fonts : public ::testing::Test {
protected:
  void SetUp() override {
    vusk_text_init();
    vusk_set_text_spacing(1);
  }
  void TearDown() override {
    vusk_text_exit();
    vusk_set_text_spacing(1);
  }
};

cbitmap *glyph(cfont *f, int slot) { return static_cast<cbitmap *>(cpod_get_item(f, slot, VUSK_TYPE_BITMAP)); }

// Rows of the built-in glyphs for a few codes, as drawn: '#' set.
struct glyph_case {
  int code;
  const char *rows[5];
};
const glyph_case font1_glyphs[] = {
    {'A', {"#####", "#...#", "#####", "#...#", "#...#"}}, {'a', {"#####", "#...#", "#####", "#...#", "#...#"}},
    {'0', {"#####", "#...#", "#...#", "#...#", "#####"}}, {'&', {".#...", "#.#..", "###.#", "#..#.", ".##.#"}},
    {'~', {"..#.#", ".#.#.", ".....", ".....", "....."}}, {'/', {"....#", "...#.", "..#..", ".#...", "#...."}},
    {' ', {".....", ".....", ".....", ".....", "....."}},
};

TEST_F(Fonts, BuiltInFontsHoldBothDepthsOfEveryCode) {
  for (cfont *f : {vusk_font1, vusk_font2}) {
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->count, 512);
    const int w = f == vusk_font1 ? 5 : 6;
    for (int slot = 0; slot < 512; slot++) {
      cbitmap *g = glyph(f, slot);
      ASSERT_NE(g, nullptr) << slot;
      EXPECT_EQ(g->width, w);
      EXPECT_EQ(g->height, 5);
      EXPECT_EQ(g->bpp, slot < 256 ? 8 : 32);
      const int code = slot & 255;
      if (code < 32 || code >= 128) {
        for (int i = 0; i < w * 5 * g->bpp / 8; i++) ASSERT_EQ(g->pixels[i], 0) << slot;
      }
    }
  }
  for (const auto &c : font1_glyphs)
    for (int y = 0; y < 5; y++)
      for (int x = 0; x < 6; x++) {
        const bool set = x < 5 && c.rows[y][x] == '#';
        // font2 widens every set pixel one column to the right.
        const bool set2 = set || (x > 0 && c.rows[y][x - 1] == '#');
        if (x < 5) {
          EXPECT_EQ(px(glyph(vusk_font1, c.code), x, y), set ? 255u : 0u) << c.code;
          EXPECT_EQ(px(glyph(vusk_font1, 256 + c.code), x, y), set ? 0xffc0c0c0u : 0u) << c.code;
        }
        EXPECT_EQ(px(glyph(vusk_font2, c.code), x, y), set2 ? 255u : 0u) << c.code;
        EXPECT_EQ(px(glyph(vusk_font2, 256 + c.code), x, y), set2 ? 0xffffffffu : 0u) << c.code;
      }
}

TEST_F(Fonts, TextWidth) {
  EXPECT_EQ(vusk_get_text_width("ab", vusk_font1), 11);
  EXPECT_EQ(vusk_get_text_width("", vusk_font1), -1);
  EXPECT_EQ(vusk_get_text_width("ab", vusk_font2), 13);
  EXPECT_EQ(vusk_get_text_width("a\nb", vusk_font1), 17);  // the built-in newline glyph is blank but present
  EXPECT_EQ(vusk_get_text_width("\xc8\xff", vusk_font1), 11);
  vusk_set_text_spacing(-4);
  EXPECT_EQ(vusk_get_text_spacing(), 0);
  EXPECT_EQ(vusk_get_text_width("abc", vusk_font1), 15);
  vusk_set_text_spacing(3);
  EXPECT_EQ(vusk_get_text_width("abc", vusk_font1), 21);
  EXPECT_EQ(vusk_get_text_width("abc", nullptr), -3);
}

// Columns of b (8-bit) that hold any non-zero pixel in rows y0..y0+4.
std::string ink(const cbitmap *b, int y0) {
  std::string s;
  for (int x = 0; x < b->width; x++) {
    bool any = false;
    for (int y = y0; y < y0 + 5 && y < b->height; y++) any |= px(b, x, y) != 0;
    s += any ? '#' : '.';
  }
  return s;
}

TEST_F(Fonts, NewlineReturnsToStartAndMovesDownALine) {
  bitmap_ptr b(40, 20, 8);
  const int last = vusk_draw_text_ex(b, "I\nI", vusk_font1, 3, 2, 0, 0);
  EXPECT_EQ(last, 8);
  EXPECT_EQ(px(b, 4, 2), 255u);
  EXPECT_EQ(px(b, 4, 8), 255u);
  EXPECT_EQ(ink(b, 2).substr(0, 10), "....###...");
  EXPECT_EQ(ink(b, 8).substr(0, 10), "....###...");
}

// Ink columns for 'I' glyphs of font1 drawn at each x, and '.' glyphs.
std::string expected_ink(int width, std::vector<int> i_at, std::vector<int> dot_at, int clip_x0, int clip_x1) {
  std::string s(width, '.');
  auto mark = [&](int x) {
    if (x >= clip_x0 && x < clip_x1 && x >= 0 && x < width) s[x] = '#';
  };
  for (int x : i_at)
    for (int c = 1; c <= 3; c++) mark(x + c);
  for (int x : dot_at) mark(x + 2);
  return s;
}

struct flag_case {
  const char *name;
  const char *text;
  int x, flags;
  int clip_x1;
  std::vector<int> i_at;
  std::vector<int> dot_at;
  int visible_from;
};

TEST_F(Fonts, AlignmentFlagsAndCutText) {
  const flag_case cases[] = {
      {"plain", "II", 4, 0, 40, {4, 10}, {}, 0},
      // Widths: "II" 12, so (12 - 1) / 2 = 5 left of x when centred and 11 when right-aligned.
      {"centred", "II", 20, 2, 40, {15, 21}, {}, 0},
      {"right", "II", 20, 4, 40, {9, 15}, {}, 0},
      {"centred and right", "II", 20, 6, 40, {4, 10}, {}, 0},
      {"cut that fits", "III", 20, 8, 40, {20, 26, 32}, {}, 0},
      // Too long: starts at 30 + 1 - 48 so that it ends flush at 30; the first
      // 15 columns are kept for "..", drawn at the clip's left edge.
      {"cut", "IIIIIIII", 2, 8, 30, {-17, -11, -5, 1, 7, 13, 19, 25}, {}, 15},
  };
  for (const auto &c : cases) {
    bitmap_ptr b(40, 5, 8);
    vusk_set_clip(b, 0, 0, c.clip_x1, 5);
    vusk_draw_text_ex(b, c.text, vusk_font1, c.x, 0, c.flags, 0);
    std::string want = expected_ink(40, c.i_at, c.dot_at, c.visible_from, c.clip_x1);
    if (c.flags & 8 && c.visible_from) {
      want[2] = '#';  // ".." mark
      want[8] = '#';
    }
    EXPECT_EQ(ink(b, 0), want) << c.name;
    EXPECT_EQ(b->clip_x0, 0) << c.name;  // the clip is given back
  }
}

TEST_F(Fonts, WrapAtTheClipEdge) {
  bitmap_ptr b(20, 20, 8);
  vusk_set_clip(b, 0, 0, 14, 20);
  // Wrapping follows each glyph that leaves less than its own advance, the last one included.
  EXPECT_EQ(vusk_draw_text_ex(b, "IIII", vusk_font1, 0, 0, 16, 0), 12);
  EXPECT_EQ(ink(b, 0), expected_ink(20, {0, 6}, {}, 0, 14));
  EXPECT_EQ(ink(b, 6), expected_ink(20, {0, 6}, {}, 0, 14));
  EXPECT_EQ(ink(b, 12), std::string(20, '.'));
}

// A font of 3x3 solid glyphs in the given depths, one set per depth.
cfont *solid_font(std::vector<int> depths, int set_size, uint32_t ink32) {
  cfont *f = vusk_create_pod(0);
  for (int d : depths)
    for (int i = 0; i < set_size; i++) {
      cbitmap *g = vusk_create_bitmap(3, 3, d);
      vusk_rectfill(g, 0, 0, 2, 2, d == 8 ? 0x21 : (int)ink32);
      cpod_add_item(f, VUSK_TYPE_BITMAP, g);
    }
  return f;
}

TEST_F(Fonts, SetChoiceByDepthAndOneColour) {
  cfont *only8 = solid_font({8}, 96, 0);
  cfont *both = solid_font({8, 32}, 96, 0xff102030);
  bitmap_ptr t32(12, 3, 32), t8(12, 3, 8);

  vusk_draw_text_ex(t32, "A", only8, 0, 0, 0, (int)0xffabcdef);  // no 32-bit set: one colour
  EXPECT_EQ(px(t32, 0, 0), 0xffabcdefu);
  vusk_draw_text_ex(t32, "A", both, 4, 0, 0, (int)0xffabcdef);  // the matching set in its own colours
  EXPECT_EQ(px(t32, 4, 0), 0x00102030u);                        // blended in, the target's alpha kept
  vusk_draw_text_ex(t8, "A", both, 0, 0, 0, 5);
  EXPECT_EQ(px(t8, 0, 0), 0x21u);
  vusk_draw_text_ex(t8, "A", both, 4, 0, 1, 5);  // flag 1: first set, one colour
  EXPECT_EQ(px(t8, 4, 0), 5u);

  // Codes outside a 96-glyph set neither draw nor advance.
  bitmap_ptr line(12, 3, 8);
  vusk_draw_text_ex(line,
                    "\xc8\x1f"
                    "A",
                    only8, 0, 0, 0, 0);
  EXPECT_EQ(px(line, 0, 0), 0x21u);
  EXPECT_EQ(px(line, 4, 0), 0u);
  EXPECT_EQ(vusk_get_text_width("\xc8"
                                "AA\x10",
                                only8),
            7);

  // A 256-count font is read as one 256-glyph set starting at code 0.
  cfont *full = solid_font({8}, 256, 0);
  EXPECT_EQ(vusk_get_text_width("\x01\xfe", full), 7);

  EXPECT_EQ(vusk_draw_text_ex(t8, nullptr, both, 0, 7, 0, 0), 7);
  EXPECT_EQ(vusk_draw_text_ex(t8, "A", nullptr, 0, 7, 0, 0), 7);
  vusk_destroy_pod(only8);
  vusk_destroy_pod(both);
  vusk_destroy_pod(full);
}

TEST_F(Fonts, PhatTextOutlinesInOneColour) {
  bitmap_ptr b(9, 7, 8);
  vusk_draw_text_phat(b, ".", vusk_font1, 1, 1, 0, 3, 9);
  // '.' inks column 2 of row 4: at (3, 5), surrounded by the outline colour.
  for (int y = 0; y < 7; y++)
    for (int x = 0; x < 9; x++) {
      uint32_t want = 0;
      if (x >= 2 && x <= 4 && y >= 4 && y <= 6) want = 3;
      if (x == 3 && y == 5) want = 9;
      EXPECT_EQ(px(b, x, y), want) << x << "," << y;
    }
}

TEST_F(Fonts, ExtremePositionsDrawNothingAndDoNotOverflow) {
  bitmap_ptr b(16, 16, 8);
  for (int flags : {0, 2, 4, 8, 16, 30})
    for (int x : {INT_MAX - 3, INT_MIN + 2})
      for (int y : {INT_MAX - 3, INT_MIN + 2}) {
        vusk_draw_text_ex(b, "IIIIIIII\nIIII\n", vusk_font1, x, y, flags, 1);
        vusk_draw_text_phat(b, "II", vusk_font1, x, y, flags, 1, 2);
      }
  for (int i = 0; i < 256; i++) ASSERT_EQ(b->pixels[i], 0);
}

std::vector<std::string> read_grid(const std::string &path) {
  std::vector<std::string> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != ';') rows.push_back(line);
  return rows;
}

// The expected picture is drawn from the glyph table by make_font1_line.py.
TEST_F(Fonts, RenderedLineMatchesTheCheckedInPicture) {
  const auto want = read_grid(std::string(K3_TEST_DATA_DIR) + "/font1_line.txt");
  ASSERT_EQ(want.size(), 11u);
  bitmap_ptr b((int)want[0].size(), 11, 8);
  vusk_draw_text(b, "Kuvo-3 {ok}: 42%\n#tiny & fast?", vusk_font1, 0, 0);
  for (int y = 0; y < 11; y++)
    for (int x = 0; x < b->width; x++) ASSERT_EQ(px(b, x, y), want[y][x] == '#' ? 255u : 0u) << x << "," << y;
}

TEST_F(Fonts, KeyboardStringTakesQueuedKeysUntilReturn) {
  bitmap_ptr page(128, 128, 8);
  cbitmap *saved_page = vusk_back_page;
  vusk_back_page = page;
  vuskkey_buffer_pos = 0;
  for (int k : std::initializer_list<int>{'h', 'i', -1, 0, 8, 'o', 'k', 13, 'z'}) vusk_add_key_code(k);
  char buf[8] = "junk";
  EXPECT_EQ(vusk_get_keyboard_string_ex(buf, 0, 0, vusk_font1, 8, 128), 1);
  EXPECT_STREQ(buf, "hok");
  EXPECT_EQ(vuskkey_buffer_pos, 1);

  // At most max_len - 1 characters are held, and no more than fit the width.
  vuskkey_buffer_pos = 0;
  for (int k : std::initializer_list<int>{'a', 'b', 'c', 'd', 'e', 13}) vusk_add_key_code(k);
  EXPECT_EQ(vusk_get_keyboard_string_ex(buf, 0, 0, vusk_font1, 4, 128), 1);
  EXPECT_STREQ(buf, "abc");
  vuskkey_buffer_pos = 0;
  for (int k : std::initializer_list<int>{'a', 'b', 'c', 'd', 'e', 13}) vusk_add_key_code(k);
  // Room is 20 - 5: "ab" (11) fits, "abc" (17) does not.
  EXPECT_EQ(vusk_get_keyboard_string_ex(buf, 0, 0, vusk_font1, 8, 20), 1);
  EXPECT_STREQ(buf, "ab");

  EXPECT_EQ(vusk_get_keyboard_string_ex(nullptr, 0, 0, vusk_font1, 8, 20), 0);
  EXPECT_EQ(vusk_get_keyboard_string_ex(buf, 0, 0, vusk_font1, 0, 20), 0);
  vuskkey_buffer_pos = 0;
  vusk_back_page = saved_page;
}

}  // namespace
