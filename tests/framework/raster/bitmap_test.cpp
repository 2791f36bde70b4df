/*
 * Covers bitmap and palette creation and destruction together with the vusk_items_created live
 * count, pixel reads and writes at each depth inside the clip rectangle, clip clamping and saving,
 * and clearing. Each case checks results pixel by pixel through the helpers in raster_test_util.h.
 * Null bitmaps and the screen bitmap are passed deliberately to show they are accepted without
 * effect.
 */
#include <gtest/gtest.h>

#include <climits>

#include "framework/raster/vusk_bitmap.h"
#include "framework/core/vusk_memory.h"
#include "raster_test_util.h"

namespace {

struct create_case {
  int w, h, bpp;
  bool ok;
};

TEST(Bitmap, CreateRefusesBadSidesDepthsAndOversizedBlocks) {
  // Only depths 8, 16, 24 and 32 with positive sides are accepted. The 65536 by 65536 by 4 row is
  // 2^34 bytes, and the INT_MAX rows overflow any int product.
  const create_case cases[] = {
      {0, 10, 8, false},
      {10, 0, 8, false},
      {-1, 10, 8, false},
      {10, -5, 32, false},
      {10, 10, 0, false},
      {10, 10, 7, false},
      {10, 10, 12, false},
      {10, 10, 64, false},
      {65536, 65536, 32, false},  // 16 GiB: would wrap a 32-bit product
      {INT_MAX, INT_MAX, 8, false},
      {INT_MAX, 2, 8, false},
      {1, INT_MAX, 8, false},
      {0x4000, 0x4000, 32, false},  // exactly 1 GiB: over the cap once the allocator's spare bytes are added
      {1, 1, 8, true},
      {3, 2, 16, true},
      {3, 2, 24, true},
      {128, 128, 32, true},
  };
  for (const auto &c : cases) {
    cbitmap *b = vusk_create_bitmap(c.w, c.h, c.bpp);
    EXPECT_EQ(b != nullptr, c.ok) << c.w << "x" << c.h << "x" << c.bpp;
    vusk_destroy_bitmap(b);
  }
}

TEST(Bitmap, NewBitmapIsZeroWithWholeClipAndCountsAsLive) {
  const int before = vusk_items_created;
  cbitmap *b = vusk_create_bitmap(7, 5, 32);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(vusk_items_created, before + 1);
  EXPECT_EQ(b->clip_x0, 0);
  EXPECT_EQ(b->clip_x1, 7);
  EXPECT_EQ(b->clip_y0, 0);
  EXPECT_EQ(b->clip_y1, 5);
  EXPECT_EQ(b->extra, 0);
  for (int y = 0; y < 5; y++) {
    // Row pointers index one contiguous block with a stride of width times bytes per pixel: 7 * 4
    // = 28 bytes here.
    EXPECT_EQ(b->rows[y], b->pixels + y * 7 * 4);
    for (int x = 0; x < 7; x++) EXPECT_EQ(vusk_getpixel(b, x, y), 0u);
  }
  EXPECT_EQ(vusk_destroy_bitmap(b), 0);
  EXPECT_EQ(vusk_items_created, before);
  EXPECT_EQ(vusk_destroy_bitmap(nullptr), 0);

  // The palette is 768 bytes, 256 entries of three bytes, all starting at zero and counted like a
  // bitmap.
  cpalette *p = vusk_create_palette();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(vusk_items_created, before + 1);
  for (int i = 0; i < 768; i++) ASSERT_EQ(p->rgb[i], 0);
  vusk_destroy_palette(p);
  vusk_destroy_palette(nullptr);
  EXPECT_EQ(vusk_items_created, before);
}

TEST(Bitmap, PodDestroysBitmapAndPaletteItems) {
  const int before = vusk_items_created;
  cpod *pod = vusk_create_pod(4);
  cpod_add_item(pod, VUSK_TYPE_BITMAP, vusk_create_bitmap(4, 4, 8));
  cpod_add_item(pod, VUSK_TYPE_PALETTE, vusk_create_palette());
  // Three live items: the pod and the two it holds. Destroying the pod alone brings the count
  // back, so it frees its items.
  EXPECT_EQ(vusk_items_created, before + 3);
  vusk_destroy_pod(pod);
  EXPECT_EQ(vusk_items_created, before);
}

TEST(Bitmap, PixelsRespectClipAndDepth) {
  bitmap_ptr b8(8, 8, 8), b32(8, 8, 32);
  // An 8-bit bitmap keeps only the low byte: 0x1ab reads back as 0xab.
  vusk_putpixel(b8, 3, 4, 0x1ab);
  EXPECT_EQ(vusk_getpixel(b8, 3, 4), 0xabu);
  vusk_putpixel(b32, 3, 4, (int)0x80123456);
  EXPECT_EQ(vusk_getpixel(b32, 3, 4), 0x80123456u);

  vusk_set_clip(b8, 2, 2, 4, 4);
  vusk_putpixel(b8, 4, 2, 9);  // x1 is exclusive
  vusk_putpixel(b8, 1, 2, 9);
  vusk_putpixel(b8, 2, 2, 9);
  EXPECT_EQ(px(b8, 4, 2), 0u);
  EXPECT_EQ(px(b8, 1, 2), 0u);
  EXPECT_EQ(px(b8, 2, 2), 9u);
  // (3, 4) was written before the clip was set; it now reads 0 only because it lies outside the
  // clip.
  EXPECT_EQ(vusk_getpixel(b8, 3, 4), 0u);  // outside the clip reads 0
  vusk_putpixel(nullptr, 0, 0, 1);
  vusk_put_pixel(nullptr, 0, 0, 1);
  EXPECT_EQ(vusk_getpixel(nullptr, 0, 0), 0u);
  // The screen bitmap reads 0, as blit_test shows its pixels pointer stays null.
  EXPECT_EQ(vusk_getpixel(vusk_screen, 0, 0), 0u);

  bitmap_ptr b16(4, 4, 16);
  // 16-bit put and get do nothing. Pixel (1, 1) starts at byte (1 * 4 + 1) * 2 = 10, which stays
  // 0.
  vusk_putpixel(b16, 1, 1, 0xffff);
  EXPECT_EQ(vusk_getpixel(b16, 1, 1), 0u);
  EXPECT_EQ(b16->pixels[2 * 5], 0);
}

TEST(Bitmap, SetClipClampsToTheBitmapAndKeepsEmptyRectangles) {
  bitmap_ptr b(10, 6, 8);
  vusk_set_clip(b, -5, -2, 50, 60);
  EXPECT_EQ(b->clip_x0, 0);
  EXPECT_EQ(b->clip_y0, 0);
  EXPECT_EQ(b->clip_x1, 10);
  EXPECT_EQ(b->clip_y1, 6);
  // A reversed rectangle is kept as given rather than swapped, so it is empty and (5, 2) is not
  // drawn.
  vusk_set_clip(b, 7, 4, 3, 1);
  EXPECT_EQ(b->clip_x0, 7);
  EXPECT_EQ(b->clip_x1, 3);
  vusk_putpixel(b, 5, 2, 1);
  EXPECT_EQ(px(b, 5, 2), 0u);
  // Each edge is clamped to 0..width or 0..height: INT_MAX becomes 10 and 6, INT_MIN becomes 0.
  vusk_set_clip(b, INT_MAX, INT_MAX, INT_MIN, INT_MIN);  // far edges stay inside the bitmap, empty
  EXPECT_EQ(b->clip_x0, 10);
  EXPECT_EQ(b->clip_y0, 6);
  EXPECT_EQ(b->clip_x1, 0);
  EXPECT_EQ(b->clip_y1, 0);
  vusk_putpixel(b, 5, 2, 1);
  EXPECT_EQ(px(b, 5, 2), 0u);
  vusk_reset_clip(b);
  EXPECT_EQ(b->clip_x1, 10);

  // Outside codes: the corner before both start edges gives 3, the corner at both exclusive ends
  // gives 12, and a point inside gives 0.
  EXPECT_EQ(code_point(b, -1, -1), 3);
  EXPECT_EQ(code_point(b, 10, 6), 12);
  EXPECT_EQ(code_point(b, 0, 5), 0);

  bitmap_ptr big(100, 100, 8);
  vusk_set_clip(big, 0, 0, 90, 90);
  // The clip saved from big is restored into b, so the saved rectangle is not tied to the bitmap
  // it came from.
  vusk_save_clip(big);
  vusk_restore_clip(b);  // a saved rectangle larger than b is clamped to it
  EXPECT_EQ(b->clip_x1, 10);
  EXPECT_EQ(b->clip_y1, 6);
}

TEST(Bitmap, ClearZeroesEveryRowAndLeavesTheScreenAlone) {
  bitmap_ptr b(5, 3, 32);
  fill_pattern(b);
  vusk_set_clip(b, 1, 1, 2, 2);
  // Clear ignores the 1,1,2,2 clip and zeroes all 15 pixels.
  vusk_clear_bitmap(b);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 5; x++) EXPECT_EQ(px(b, x, y), 0u);
  vusk_clear_bitmap(vusk_screen);
  vusk_clear_bitmap(nullptr);
}

}  // namespace
