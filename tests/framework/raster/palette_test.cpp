/*
 * Tests palette lookup, palette fading and bitmap depth conversion, using palette_ptr to create,
 * fill and free palettes and bitmap_ptr for bitmaps.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_palette.h"
#include "raster_test_util.h"

namespace {

// Owns one palette for a test; set writes entry i's red, green and blue at rgb[i*3] onward.
struct palette_ptr {
  cpalette *p = vusk_create_palette();
  ~palette_ptr() { vusk_destroy_palette(p); }
  void set(int i, int r, int g, int b) {
    p->rgb[i * 3] = (unsigned char)r;
    p->rgb[i * 3 + 1] = (unsigned char)g;
    p->rgb[i * 3 + 2] = (unsigned char)b;
  }
};

// Entries 3 and 7 match exactly and 3 wins; 101 is 1 away from both 9 and 12, so the lower index
// wins; 103 is 9 from 9 but 1 from 12; all-white returns 0, the first of the white entries.
TEST(Palette, FindColourPrefersExactThenNearestThenLowest) {
  palette_ptr pal;
  for (int i = 0; i < 256; i++) pal.set(i, 255, 255, 255);
  pal.set(3, 10, 20, 30);
  pal.set(7, 10, 20, 30);
  pal.set(9, 100, 100, 100);
  pal.set(12, 102, 100, 100);
  EXPECT_EQ(vusk_find_colour(10, 20, 30, pal.p), 3);
  EXPECT_EQ(vusk_find_colour(101, 100, 100, pal.p), 9);  // equal distance: lower index
  EXPECT_EQ(vusk_find_colour(103, 100, 100, pal.p), 12);
  EXPECT_EQ(vusk_find_colour(255, 255, 255, pal.p), 0);
}

// The fade writes into the global vusk_palette, which the test points at its own display palette
// and restores at the end.
TEST(Palette, FadeMixesIntoTheDisplayPalette) {
  cpalette *saved = vusk_palette;
  palette_ptr display, from, to;
  vusk_palette = display.p;
  for (int i = 0; i < 768; i++) {
    from.p->rgb[i] = (unsigned char)i;
    to.p->rgb[i] = (unsigned char)(255 - i);
  }
  const struct {
    int amount;
    const palette_ptr *want;
  } ends[] = {{0, &from}, {-50, &from}, {256, &to}, {1000, &to}};
  for (const auto &e : ends) {
    vusk_fade_palette_moment(from.p, to.p, e.amount);
    EXPECT_EQ(0, memcmp(display.p->rgb, e.want->p->rgb, 768)) << e.amount;
  }
  // At 128 each channel is (128*to >> 8) + (128*from >> 8): entry 0 gives 127 + 0, entry 10 gives
  // 122 + 5.
  vusk_fade_palette_moment(from.p, to.p, 128);
  EXPECT_EQ(display.p->rgb[0], (128 * 255 >> 8) + 0);
  EXPECT_EQ(display.p->rgb[10], (128 * 245 >> 8) + (128 * 10 >> 8));
  vusk_palette = saved;
}

// Entries are searched in index order and one within squared distance 27 is taken at once;
// otherwise the nearest wins, and alpha plays no part.
TEST(Palette, Convert32To8MatchesNearestAndTakesCloseEntriesAtOnce) {
  palette_ptr pal;
  for (int i = 0; i < 256; i++) pal.set(i, 250, 0, 250);
  pal.set(1, 10, 10, 10);
  // (13,10,10) is 9 from entry 1 and 1 from entry 2, but entry 1 comes first and is under 27.
  pal.set(2, 12, 10, 10);  // nearer to (13, 10, 10) but entry 1 is "close enough" (9 < 27)
  pal.set(3, 200, 0, 0);
  pal.set(4, 190, 0, 0);
  bitmap_ptr src(4, 1, 32), dst(4, 1, 8);
  set_px(src, 0, 0, 0xFF0D0A0A);
  set_px(src, 1, 0, 0x00C30000);  // (195,0,0): 25 to both 3 and 4, but that is under 27
  set_px(src, 2, 0, 0xFFA00000);  // (160,0,0): nearest 4 (900 vs 1600)
  set_px(src, 3, 0, 0xFF0F0A0A);  // (15,10,10): 25 from entry 1
  vusk_convert_bitmap(src, dst, pal.p);
  EXPECT_EQ(px(dst, 0, 0), 1u);
  EXPECT_EQ(px(dst, 1, 0), 3u);
  EXPECT_EQ(px(dst, 2, 0), 4u);
  EXPECT_EQ(px(dst, 3, 0), 1u);

  // Outside the source's clip pixels read black.
  pal.set(0, 0, 0, 0);
  // Only pixel (0,0) lies inside the new clip, so pixel 2 reads black and maps to entry 0, now set
  // to black.
  vusk_set_clip(src, 0, 0, 1, 1);
  vusk_convert_bitmap(src, dst, pal.p);
  EXPECT_EQ(px(dst, 2, 0), 0u);
}

// Bitmaps of different sizes are not converted: b stays all zero.
TEST(Palette, ConvertNeedsEqualSizes) {
  palette_ptr pal;
  bitmap_ptr a(4, 4, 8), b(4, 5, 32), c(4, 4, 8);
  fill_pattern(a);
  vusk_convert_bitmap(a, b, pal.p);
  for (int i = 0; i < 4 * 5 * 4; i++) ASSERT_EQ(b->pixels[i], 0);
  vusk_convert_bitmap(a, c, pal.p);  // same depth: a plain copy
  EXPECT_EQ(0, memcmp(a->pixels, c->pixels, 16));
  // A null destination is accepted.
  vusk_convert_bitmap(a, nullptr, pal.p);
}

}  // namespace
