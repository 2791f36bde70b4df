// Blits, stretched blits, map-cell blits, textured lines, text and the menu
// darkening against expected pictures.
#include <cstring>
#include <functional>

#include "console/cstate.h"
#include "console/k3_memory.h"
#include "draw_fixture.h"

namespace {

const auto &grids() {
  static const auto g = k3grid::load("sprites.txt");
  return g;
}

const int identity[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// A 4x4 source with a different value in every pixel (1-15, then 0).
cbitmap *numbered_4x4() {
  cbitmap *s = vusk_create_bitmap(4, 4, 8);
  for (int i = 0; i < 16; i++) s->rows[i / 4][i % 4] = static_cast<unsigned char>((i + 1) & 15);
  return s;
}

class Sprites : public DrawTest {
protected:
  void SetUp() override {
    DrawTest::SetUp();
    src = numbered_4x4();
    // Sprite 1: columns of colours 1-8 in row 0, each row one higher;
    // sprite 2 solid 9 with a 0 corner; map cells (0,0) = 1, (1,0) = 2,
    // (0,1) = 2.
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) {
        cart->sprites->rows[y][8 + x] = static_cast<unsigned char>(1 + (x + y) % 8);
        cart->sprites->rows[y][16 + x] = (x == 0 && y == 0) ? 0 : 9;
      }
    cart->map->rows[0][0] = 1;
    cart->map->rows[0][1] = 2;
    cart->map->rows[1][0] = 2;
  }
  void TearDown() override {
    vusk_destroy_bitmap(src);
    DrawTest::TearDown();
  }
  void check(const char *name) { k3grid::expect_picture(grids(), name, b); }
  cbitmap *src = nullptr;
};

TEST_F(Sprites, BlitFlips) {
  kuvo3_blit(src, b, 0, 0, 0, 0, 4, 4, 0, 0, identity);
  kuvo3_blit(src, b, 0, 0, 5, 0, 4, 4, 1, 0, identity);
  kuvo3_blit(src, b, 0, 0, 0, 5, 4, 4, 0, 1, identity);
  kuvo3_blit(src, b, 0, 0, 5, 5, 4, 4, 1, 1, identity);
  // Clipped against the source and the target.
  kuvo3_blit(src, b, 2, 1, 10, 0, 4, 4, 0, 0, identity);
  kuvo3_blit(src, b, 0, 0, 14, 14, 4, 4, 0, 0, identity);
  check("blit_flips");
  // Both flips are a half turn.
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) EXPECT_EQ(b->rows[5 + y][5 + x], src->rows[3 - y][3 - x]);
}

TEST_F(Sprites, BlitKeepsTransparencyBit) {
  int pal[16];
  for (int i = 0; i < 16; i++) pal[i] = i | (i % 3 == 0 ? 0x10 : 0);
  kuvo3_blit(src, b, 0, 0, 0, 0, 4, 4, 0, 0, pal);
  EXPECT_EQ(b->rows[0][2], 0x13);
  EXPECT_EQ(b->rows[0][1], 2);
  // Drawn on: the transparent values leave the target alone.
  cbitmap *t = vusk_create_bitmap(4, 4, 8);
  fill(t, 5);
  kuvo3_draw_sprite(b, t, 0, 0, 0, 0, 4, 4);
  EXPECT_EQ(k3grid::picture(t), "1254\n5578\n5ab5\nde55\n");
  // Through a write mask.
  fill(t, 5);
  pstate.draw.ds.write_mask = 3;
  kuvo3_draw_sprite(b, t, 0, 0, 0, 0, 4, 4);
  EXPECT_EQ(k3grid::picture(t), "5654\n5574\n5675\n5655\n");
  vusk_destroy_bitmap(t);
}

TEST_F(Sprites, Stretch) {
  fill(b, 0);
  kuvo3_stretch_blit(src, b, 0, 0, 8, 8);  // twice the size
  kuvo3_stretch_blit(src, b, 9, 0, 2, 2);  // half
  kuvo3_stretch_blit(src, b, 9, 3, 6, 3);  // uneven
  vusk_set_clip(b, 10, 9, 16, 16);
  kuvo3_stretch_blit(src, b, 6, 8, 8, 8);  // clipped: positions still advance
  vusk_set_clip(b, 0, 0, 16, 16);
  kuvo3_stretch_blit(src, b, 0, 12, 4, 4);  // same size: a plain sprite draw
  kuvo3_stretch_blit(src, b, 0, 0, 0, 5);   // nothing
  check("stretch");
}

TEST_F(Sprites, SpritePal) {
  fill(b, 15);
  int pal[16];
  for (int i = 0; i < 16; i++) pal[i] = (i + 1) & 15;
  pal[0] = 0x10;
  pal[5] = 0x25;  // any of bits 4-7 hides a colour
  kuvo3_draw_sprite_pal(src, b, 0, 0, 1, 1, 4, 4, pal);
  kuvo3_draw_sprite_pal(src, b, 1, 1, -1, 10, 3, 3, pal);
  check("sprite_pal");
}

TEST_F(Sprites, TexturedLines) {
  // Across sprite 1's top row and sprite 2's: 16 pixels at 1/8 cell a pixel.
  EXPECT_EQ(draw_tline(b, 0, 0, 15 << 16, 0, 0, 0, 0x2000, 0), 15);
  // Down column 3 of cell (0,0) then (0,1).
  EXPECT_EQ(draw_tline(b, 0, 2 << 16, 0, 15 << 16, 3 << 13, 0, 0, 0x2000), 13);
  // Drawn upward: the same texels as downward.
  draw_tline(b, 2 << 16, 15 << 16, 2 << 16, 2 << 16, 3 << 13, 13 << 13, 0, -0x2000);
  // A diagonal at half speed.
  draw_tline(b, 4 << 16, 2 << 16, 15 << 16, 13 << 16, 0, 0, 0x1000, 0x1000);
  check("tline");
}

TEST_F(Sprites, TexturedLineSpecialCases) {
  // Cells 0 draw nothing but the steps still count.
  EXPECT_EQ(draw_tline(b, 0, 5 << 16, 15 << 16, 5 << 16, 0, 10 << 16, 0x2000, 0), 15);
  for (int x = 0; x < 16; x++) EXPECT_EQ(b->rows[5][x], 0);
  // Wrap: byte 0x5f38 = 1 keeps every column at cell x 0.
  pstate.kuvo3_ram[0x5f38] = 1;
  draw_tline(b, 0, 0, 15 << 16, 0, 0, 0, 0x2000, 0);
  EXPECT_EQ(k3grid::picture(b).substr(0, 17), "1234567812345678\n");
  pstate.kuvo3_ram[0x5f38] = 0;
  // A step that rounds to 0 next to a clip edge gives no skip from that
  // edge rather than a division by 0 (the tail is still skipped).
  EXPECT_EQ(draw_tline(b, -7, 0, 0, 100 << 16, 0, 0, 0, 0), 16);
  EXPECT_LE(draw_tline(b, -7, 0, 0, 1, 0, 0, 0, 0), 1);
  // Coordinates far apart in 64 bits.
  EXPECT_GE(draw_tline(b, -(int64_t(1) << 32), 0, int64_t(1) << 32, 3 << 16, 0, 0, 1, 1), 0);
  // The draw palette applies, and bit 4 hides a colour.
  fill(b, 0);
  pstate.draw.ds.draw_pal[1] = 0x10;
  pstate.draw.ds.draw_pal[2] = 12;
  draw_tline(b, 0, 0, 7 << 16, 0, 0, 0, 0x2000, 0);
  EXPECT_EQ(k3grid::picture(b).substr(0, 17), ".c345678........\n");
}

TEST_F(Sprites, Text) {
  make_font();
  EXPECT_EQ(kuvo3_draw_text_ex(b, "AB", font, 0, 0, 0, 7), 0);
  EXPECT_EQ(kuvo3_draw_text_ex(b, "iA\nB", font, 9, 0, 0, 0x2c), 6);
  EXPECT_EQ(kuvo3_draw_text_ex(b, "Ai", font, 8, 6, K3_TEXT_CENTRED, 3), 6);
  EXPECT_EQ(kuvo3_draw_text_ex(b, "B", font, 3, 6, K3_TEXT_RIGHT, 4), 6);
  vusk_set_clip(b, 0, 0, 12, 16);
  EXPECT_EQ(kuvo3_draw_text_ex(b, "ABAB", font, 2, 12, 0, 5), 12);
  EXPECT_EQ(kuvo3_draw_text_ex(b, "BBB", font, 14, 16, 0, 5), 16);
  check("text");
  fill(b, 0);
  EXPECT_EQ(kuvo3_draw_text_ex(b, "ABABAB", font, 0, 0, K3_TEXT_WRAP, 6), 12);
  EXPECT_EQ(kuvo3_draw_text_ex(b, "", font, 0, 3, 0, 6), 3);
  EXPECT_EQ(kuvo3_draw_text_ex(b, "A", nullptr, 0, 3, 0, 6), 3);
  check("text_wrap");
}

TEST_F(Sprites, Darkening) {
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) b->rows[y][x] = static_cast<unsigned char>(x);
  draw_tinted_rect_adaptive(b, 0, 0, 15, 3, 0);
  // Mode 1 over rows 4-7 (every colour once a row): two thirds of 64 is
  // 42, nearest below(t) is 40 at rank 10, so ranks 10 and up become 1.
  draw_tinted_rect_adaptive(b, 0, 4, 15, 7, 1);
  // Corners past the bitmap are clipped to it.
  draw_tinted_rect_adaptive(b, 12, 12, 400, 400, 0);
  draw_tinted_rect_adaptive(b, -50, 14, 3, 15, 0);
  check("darkening");
}

TEST_F(Sprites, Displays) {
  cbitmap *d[4];
  for (int i = 0; i < 4; i++) pstate.resources.displays[i] = d[i] = vusk_create_bitmap(8, 8, 8);
  pstate.displays.draw_display_dat_initialised = 0;
  pstate.displays.draw_display_dat[5] = 7;
  set_draw_display(9);
  EXPECT_EQ(pstate.resources.draw_target, d[3]);
  EXPECT_EQ(pstate.text.stat_display, 9);
  EXPECT_EQ(pstate.displays.draw_display_dat[5], 7);  // the first call keeps the block
  pstate.displays.draw_display_dat[5] = 7;
  set_draw_display(-2);
  EXPECT_EQ(pstate.resources.draw_target, d[0]);
  EXPECT_EQ(pstate.displays.draw_display_dat[5], 0);
  pstate.memory_cart = nullptr;
  set_draw_display(2);
  EXPECT_EQ(pstate.resources.draw_target, d[0]);
  EXPECT_EQ(pstate.text.stat_display, 2);
  pstate.memory_cart = cart;
  fetch_draw_display();
  EXPECT_EQ(pstate.resources.draw_target, d[2]);
  for (int i = 0; i < 4; i++) vusk_destroy_bitmap(d[i]);
  pstate.resources.draw_target = nullptr;

  cbitmap *saved = vusk_back_page;
  struct {
    int w, h, n;
  } pages[] = {{128, 128, 1}, {256, 256, 4}, {1024, 128, 4}, {256, 128, 2}, {100, 100, 1}};
  for (const auto &p : pages) {
    cbitmap page{};
    page.width = p.w;
    page.height = p.h;
    vusk_back_page = &page;
    EXPECT_EQ(get_number_of_displays(), p.n) << p.w << "x" << p.h;
    pstate.displays.single_display = 1;
    EXPECT_EQ(get_number_of_displays(), 1);
    pstate.displays.single_display = 0;
  }
  vusk_back_page = saved;
}

TEST_F(Sprites, Conversion) {
  unsigned char rgb[768] = {};
  for (int i = 0; i < 256; i++) {
    rgb[3 * i] = static_cast<unsigned char>(i * 7);
    rgb[3 * i + 1] = static_cast<unsigned char>(i * 3);
    rgb[3 * i + 2] = static_cast<unsigned char>(255 - i);
  }
  // Entry 130 repeats entry 2: the first wins.
  std::memcpy(rgb + 3 * 130, rgb + 3 * 2, 3);
  cbitmap *wide = vusk_create_bitmap(4, 4, 32);
  cbitmap *back = vusk_create_bitmap(4, 4, 8);
  src->rows[3][3] = 0;
  src->rows[3][2] = 143;
  kuvo3_convert_bitmap(src, wide, rgb);
  const uint32_t *row0 = reinterpret_cast<const uint32_t *>(wide->rows[0]);
  EXPECT_EQ(row0[1], 0xff0e06fdu);
  EXPECT_EQ(reinterpret_cast<const uint32_t *>(wide->rows[3])[3] >> 24, 0u);
  kuvo3_convert_bitmap(wide, back, rgb);
  EXPECT_EQ(k3grid::picture(back), k3grid::picture(src));
  EXPECT_EQ(back->rows[3][2], 143);
  // Sizes must match.
  cbitmap *small = vusk_create_bitmap(2, 2, 8);
  kuvo3_convert_bitmap(wide, small, rgb);
  EXPECT_EQ(k3grid::picture(small), "..\n..\n");
  vusk_destroy_bitmap(small);
  vusk_destroy_bitmap(wide);
  vusk_destroy_bitmap(back);
}

TEST_F(Sprites, RemapPalette) {
  const int values[16] = {3, 0x21, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  b->rows[0][0] = 0x11;
  b->rows[0][1] = 0;
  remap_bmp_palette(b, values);
  EXPECT_EQ(b->rows[0][0], 1);
  EXPECT_EQ(b->rows[0][1], 3);
}

}  // namespace
