/*
 * Tests copies, sprites, stretches and screen presentation of the raster layer against simple
 * per-pixel references. The clip tests run every blit_cases row at 8 and 32 bits and compare every
 * destination pixel with reference_source, which works out separately what a clipped copy must
 * write. Stretch tests compare a clipped draw with an unclipped draw into a larger bitmap.
 * Presentation tests swap the raster hooks for a recorder and check the arguments handed to the
 * platform, saving and restoring the globals they change.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_blit.h"
#include "framework/core/vusk_config.h"
#include "framework/raster/vusk_draw.h"
#include "framework/raster/vusk_palette.h"
#include "framework/core/vusk_hooks.h"
#include "framework/raster/vusk_sprite.h"
#include "raster_test_util.h"

namespace {

// Source origin, destination origin, rectangle size, and the clip set on the destination.
struct blit_case {
  const char *name;
  int sx, sy, dx, dy, w, h;
  int clip[4];  // x0, y0, x1, y1
};

// Source 10x8, destination 16x12.
const blit_case blit_cases[] = {
    {"inside", 1, 1, 3, 2, 5, 4, {0, 0, 16, 12}},
    {"source past left", -3, 0, 3, 2, 6, 4, {0, 0, 16, 12}},
    {"source past top", 0, -2, 3, 2, 6, 4, {0, 0, 16, 12}},
    {"source past right", 7, 0, 3, 2, 6, 4, {0, 0, 16, 12}},
    {"source past bottom", 0, 6, 3, 2, 6, 4, {0, 0, 16, 12}},
    {"source x at width", 10, 0, 3, 2, 6, 4, {0, 0, 16, 12}},
    {"source y at height", 0, 8, 3, 2, 6, 4, {0, 0, 16, 12}},
    {"dest past clip left", 0, 0, 1, 3, 10, 8, {4, 2, 12, 10}},
    {"dest past clip top", 0, 0, 5, -3, 10, 8, {4, 2, 12, 10}},
    {"dest past clip right", 0, 0, 9, 3, 10, 8, {4, 2, 12, 10}},
    {"dest past clip bottom", 0, 0, 5, 7, 10, 8, {4, 2, 12, 10}},
    {"dest at clip right", 0, 0, 12, 3, 10, 8, {4, 2, 12, 10}},
    {"dest left of clip", 0, 0, -20, 3, 10, 8, {4, 2, 12, 10}},
    {"all sides", -2, -1, 2, 1, 14, 12, {4, 2, 12, 10}},
    {"negative size", 0, 0, 3, 3, -4, 4, {0, 0, 16, 12}},
    {"zero height", 0, 0, 3, 3, 4, 0, {0, 0, 16, 12}},
    {"empty clip", 0, 0, 3, 3, 6, 6, {9, 9, 2, 2}},
    {"huge rectangle", -2000000000, -2000000000, -2000000000, -2000000000, 2100000000, 2100000000, {0, 0, 16, 12}},
};

// What a clipped copy should write at destination (x, y), if anything.
bool reference_source(const cbitmap *src, const cbitmap *dst, const blit_case &c, int x, int y, int *sx, int *sy) {
  // The order is destination clip first, then the offset inside the rectangle, then the source
  // bounds. Example "source past left" (sx -3, dx 3): destination x 3 gives offset 0 and source
  // -3, so it is skipped, while x 6 reads source column 0. The sums are 64-bit so the
  // huge-rectangle row cannot overflow.
  if (x < dst->clip_x0 || x >= dst->clip_x1 || y < dst->clip_y0 || y >= dst->clip_y1) return false;
  const int64_t ox = (int64_t)x - c.dx, oy = (int64_t)y - c.dy;
  if (ox < 0 || oy < 0 || ox >= c.w || oy >= c.h) return false;
  const int64_t tx = c.sx + ox, ty = c.sy + oy;
  if (tx < 0 || ty < 0 || tx >= src->width || ty >= src->height) return false;
  *sx = (int)tx;
  *sy = (int)ty;
  return true;
}

class BlitClip : public ::testing::TestWithParam<int> {};

// Fresh zeroed bitmaps per case mean every pixel the reference rejects must still read 0.
TEST_P(BlitClip, BlitCopiesExactlyTheClippedRectangle) {
  const int bpp = GetParam();
  for (const auto &c : blit_cases) {
    bitmap_ptr src(10, 8, bpp), dst(16, 12, bpp);
    fill_pattern(src);
    vusk_set_clip(dst, c.clip[0], c.clip[1], c.clip[2], c.clip[3]);
    vusk_blit(src, dst, c.sx, c.sy, c.dx, c.dy, c.w, c.h);
    for (int y = 0; y < 12; y++)
      for (int x = 0; x < 16; x++) {
        int sx, sy;
        const uint32_t want = reference_source(src, dst, c, x, y, &sx, &sy) ? px(src, sx, sy) : 0;
        ASSERT_EQ(px(dst, x, y), want) << c.name << " at " << x << "," << y;
      }
  }
}

TEST_P(BlitClip, SpriteCopiesOnlySetPixelsOfTheClippedRectangle) {
  const int bpp = GetParam();
  for (const auto &c : blit_cases) {
    bitmap_ptr src(10, 8, bpp), dst(16, 12, bpp);
    fill_pattern(src);
    // Zero is the sprite's see-through value, so these source pixels must leave under showing.
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 10; x++)
        if ((x + y) % 3 == 0) set_px(src, x, y, 0);
    // A nonzero fill that is easy to spot; at 32 bits it has full alpha.
    const uint32_t under = bpp == 8 ? 0xEE : 0xFF0000EE;
    for (int y = 0; y < 12; y++)
      for (int x = 0; x < 16; x++) set_px(dst, x, y, under);
    vusk_set_clip(dst, c.clip[0], c.clip[1], c.clip[2], c.clip[3]);
    vusk_draw_sprite(src, dst, c.sx, c.sy, c.dx, c.dy, c.w, c.h);
    for (int y = 0; y < 12; y++)
      for (int x = 0; x < 16; x++) {
        int sx, sy;
        uint32_t want = under;
        // Only nonzero source pixels inside the clipped rectangle replace under.
        if (reference_source(src, dst, c, x, y, &sx, &sy) && px(src, sx, sy)) want = px(src, sx, sy);
        ASSERT_EQ(px(dst, x, y), want) << c.name << " at " << x << "," << y;
      }
  }
}

TEST_P(BlitClip, OneColourSpriteFollowsTheClipBothWays) {
  const int bpp = GetParam();
  const uint32_t colour = bpp == 8 ? 0x5A : 0xFF5A5A5A;
  for (const auto &c : blit_cases) {
    // Flipping mirrors inside the whole source, so draw whole sources.
    blit_case whole = c;
    whole.sx = 0;
    whole.sy = 0;
    whole.w = 10;
    whole.h = 8;
    for (int flip = 0; flip < 2; flip++) {
      // The source is always 8-bit while the destination depth follows the parameter, so
      // one-colour sprites are drawn from index pixels into both depths.
      bitmap_ptr src(10, 8, 8), dst(16, 12, bpp);
      fill_pattern(src);
      for (int y = 0; y < 8; y++)
        for (int x = 0; x < 10; x++)
          if ((x * 3 + y) % 4 == 0) set_px(src, x, y, 0);
      vusk_set_clip(dst, c.clip[0], c.clip[1], c.clip[2], c.clip[3]);
      vusk_draw_sprite_col(src, dst, 0, 0, whole.dx, whole.dy, 10, 8, (int)colour, flip);
      for (int y = 0; y < 12; y++)
        for (int x = 0; x < 16; x++) {
          int sx, sy;
          uint32_t want = 0;
          if (reference_source(src, dst, whole, x, y, &sx, &sy)) {
            // Flipping mirrors across the 10-wide source: destination column d reads source column
            // 9 - d.
            if (flip) sx = 9 - sx;
            // A set source pixel writes the single colour, whatever its index; everything else
            // stays 0.
            if (px(src, sx, sy)) want = colour;
          }
          ASSERT_EQ(px(dst, x, y), want) << c.name << " flip " << flip << " at " << x << "," << y;
        }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, BlitClip, ::testing::Values(8, 32));

// vusk_clip edits its arguments in place. sx 10 equals the source width 10, so the copy is
// rejected and h is set to 0.
TEST(Blit, ClipRejectsAndTrimsInPlace) {
  bitmap_ptr dst(16, 12, 8);
  int sx = 10, sy = 0, dx = 0, dy = 0, w = 5, h = 5;
  vusk_clip(10, 8, dst, &sx, &sy, &dx, &dy, &w, &h);
  EXPECT_EQ(h, 0);
  // sy -3 moves to 0, so dy becomes 1 + 3 = 4 and h becomes 6 - 3 = 3, which fits in the 12 rows.
  sx = -2, sy = -3, dx = 14, dy = 1, w = 6, h = 6;
  vusk_clip(10, 8, dst, &sx, &sy, &dx, &dy, &w, &h);
  EXPECT_EQ(sx, 0);
  EXPECT_EQ(sy, 0);
  EXPECT_EQ(dx, 16);  // moved right by the source's negative x, then past the clip
  EXPECT_EQ(dy, 4);
  // Only a non-positive width is required, not a particular value.
  EXPECT_LE(w, 0);
  EXPECT_EQ(h, 3);
}

TEST(Blit, DepthRulesAndIndexZero) {
  cpalette *saved = vusk_palette;
  cpalette *pal = vusk_create_palette();
  for (int i = 0; i < 768; i++) pal->rgb[i] = (unsigned char)(i * 7 + 3);
  // The 8-to-32 blit reads the global vusk_palette, while vusk_convert_bitmap takes pal directly,
  // so both must point to the same table for the comparison.
  vusk_palette = pal;

  bitmap_ptr s8(4, 2, 8), d32(4, 2, 32), c32(4, 2, 32);
  for (int i = 0; i < 8; i++) s8->pixels[i] = (unsigned char)i;
  vusk_blit(s8, d32, 0, 0, 0, 0, 4, 2);
  vusk_convert_bitmap(s8, c32, pal);
  for (int i = 0; i < 8; i++) {
    // Colour packs as red << 16 | green << 8 | blue from each three-byte entry.
    const uint32_t rgb = (uint32_t)pal->rgb[i * 3] << 16 | (uint32_t)pal->rgb[i * 3 + 1] << 8 | pal->rgb[i * 3 + 2];
    EXPECT_EQ(px(d32, i % 4, i / 4), 0xFF000000u | rgb) << i;             // blit: index 0 opaque too
    EXPECT_EQ(px(c32, i % 4, i / 4), (i ? 0xFF000000u : 0u) | rgb) << i;  // convert: index 0 transparent
  }

  // A 32-bit source never goes into an 8-bit destination.
  bitmap_ptr d8(4, 2, 8);
  vusk_blit(d32, d8, 0, 0, 0, 0, 4, 2);
  for (int i = 0; i < 8; i++) EXPECT_EQ(d8->pixels[i], 0);
  vusk_blit(nullptr, d8, 0, 0, 0, 0, 4, 2);
  vusk_blit(s8, nullptr, 0, 0, 0, 0, 4, 2);

  // The global is restored before pal is destroyed so it never points to freed memory.
  vusk_palette = saved;
  vusk_destroy_palette(pal);
}

TEST(Blit, OverlappingBlitWithinOneBitmap) {
  bitmap_ptr b(8, 1, 8);
  for (int i = 0; i < 8; i++) b->pixels[i] = (unsigned char)(i + 1);
  // Copying 6 pixels from 0 to 2 gives {1,2,1,2,3,4,5,6}, as if all sources were read before any
  // write. A plain forward copy would repeat 1,2 across the row.
  vusk_blit(b, b, 0, 0, 2, 0, 6, 1);
  const unsigned char want[] = {1, 2, 1, 2, 3, 4, 5, 6};
  for (int i = 0; i < 8; i++) EXPECT_EQ(b->pixels[i], want[i]);

  // Scrolling a page down and up by one row within itself.
  bitmap_ptr page(3, 5, 32), down(3, 5, 32);
  fill_pattern(page);
  vusk_blit(page, down, 0, 0, 0, 0, 3, 5);
  // Shifts rows 0 to 3 down into rows 1 to 4 of the same bitmap; row 0 is left as it was.
  vusk_blit(down, down, 0, 0, 0, 1, 3, 4);
  for (int y = 1; y < 5; y++)
    for (int x = 0; x < 3; x++) EXPECT_EQ(px(down, x, y), px(page, x, y - 1)) << x << "," << y;
  vusk_blit(page, down, 0, 0, 0, 0, 3, 5);
  // The upward scroll copies rows 1 to 4 into rows 0 to 3, the overlap running the other way.
  vusk_blit(down, down, 0, 1, 0, 0, 3, 4);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 3; x++) EXPECT_EQ(px(down, x, y), px(page, x, y + 1)) << x << "," << y;
}

TEST(Sprite, Blend32) {
  // Per channel the result is (alpha * second + (255 - alpha) * first) / 255, truncated. The top
  // byte of the result is always 0.
  EXPECT_EQ(vusk_blend32(0x11223344, 0xAA556677, 0), 0x223344u);
  EXPECT_EQ(vusk_blend32(0x11223344, 0xAA556677, 255), 0x556677u);
  // (128 * 0xff + 127 * 0) / 255 = 128; (128 * 0 + 127 * 0xff) / 255 = 127
  EXPECT_EQ(vusk_blend32(0x0000FF00, 0x00FF0000, 128), 0x807F00u);
  EXPECT_EQ(vusk_blend32(0xFF0A0A0A, 0x00141414, 100), 0x0D0D0Du);  // (2000 + 1550) / 255 = 13
}

// For each pixel: source alpha 0 leaves the destination untouched, and alpha 0xFF replaces the
// colour but keeps the destination's alpha (0x40). Partial alpha blends the colour and still keeps
// the destination alpha.
TEST(Sprite, Draw32KeepsTheDestinationAlpha) {
  bitmap_ptr src(4, 1, 32), dst(4, 1, 32);
  const uint32_t s[] = {0x00FFFFFF, 0xFF102030, 0x80FF0000, 0x01000000};
  const uint32_t d[] = {0x12345678, 0x40000000, 0x000000FF, 0xFFFFFFFF};
  for (int i = 0; i < 4; i++) {
    set_px(src, i, 0, s[i]);
    set_px(dst, i, 0, d[i]);
  }
  vusk_draw_sprite(src, dst, 0, 0, 0, 0, 4, 1);
  EXPECT_EQ(px(dst, 0, 0), 0x12345678u);
  EXPECT_EQ(px(dst, 1, 0), 0x40102030u);
  // The destination alpha here is 0, so the blended colour carries a 0 top byte.
  EXPECT_EQ(px(dst, 2, 0), 0x00000000u | vusk_blend32(0xFF, 0x80FF0000, 0x80));
  EXPECT_EQ(px(dst, 3, 0) >> 24, 0xFFu);
}

TEST(Sprite, MirroredAndMappedSprites) {
  bitmap_ptr src(4, 1, 8), dst(6, 1, 8);
  const unsigned char row[] = {1, 0, 3, 4};
  for (int i = 0; i < 4; i++) src->pixels[i] = row[i];
  memset(dst->pixels, 9, 6);
  // {1,0,3,4} mirrored is {4,3,0,1} and is drawn from x 1; the 0 is skipped, so position 3 keeps
  // 9.
  vusk_draw_sprite_h(src, dst, 0, 0, 1, 0, 4, 1);
  const unsigned char mirrored[] = {9, 4, 3, 9, 1, 9};
  for (int i = 0; i < 6; i++) EXPECT_EQ(dst->pixels[i], mirrored[i]) << i;

  unsigned char map[256];
  for (int i = 0; i < 256; i++) map[i] = (unsigned char)(255 - i);
  memset(dst->pixels, 9, 6);
  // Set source pixels are written through map (1 to 254, 3 to 252, 4 to 251); zeros are skipped.
  vusk_draw_sprite_pal(src, dst, 0, 0, 0, 0, 4, 1, map);
  const unsigned char mapped[] = {254, 9, 252, 251, 9, 9};
  for (int i = 0; i < 6; i++) EXPECT_EQ(dst->pixels[i], mapped[i]) << i;
  memset(dst->pixels, 9, 6);
  // Shadowing maps the destination's own value (9 to 246) wherever the source is set, whatever the
  // source value.
  vusk_draw_sprite_shadow(src, dst, 0, 0, 0, 0, 4, 1, map);
  const unsigned char shadowed[] = {246, 9, 246, 246, 9, 9};
  for (int i = 0; i < 6; i++) EXPECT_EQ(dst->pixels[i], shadowed[i]) << i;

  bitmap_ptr s32(2, 1, 32), d32(2, 1, 32);
  set_px(s32, 0, 0, 0xFF000001);
  vusk_draw_sprite_h(s32, d32, 0, 0, 0, 0, 2, 1);  // mirrored sprites are 8-bit only
  EXPECT_EQ(px(d32, 1, 0), 0u);
  // vusk_draw_texture hands back its argument unchanged.
  EXPECT_EQ(vusk_draw_texture(42), 42);
}

TEST(Sprite, OneColourFrom32BitSourceUsesAlpha) {
  bitmap_ptr src(3, 1, 32), dst(3, 1, 8);
  set_px(src, 0, 0, 0xFF000000);  // opaque black counts as set
  set_px(src, 1, 0, 0x00FFFFFF);  // transparent white does not
  // Any nonzero alpha, even 0x01, counts as set; the colour bits are ignored.
  set_px(src, 2, 0, 0x01000000);
  vusk_draw_sprite_col(src, dst, 0, 0, 0, 0, 3, 1, 7, 0);
  EXPECT_EQ(px(dst, 0, 0), 7u);
  EXPECT_EQ(px(dst, 1, 0), 0u);
  EXPECT_EQ(px(dst, 2, 0), 7u);
}

// ---- stretch ----

TEST(Stretch, TripleScaleRepeatsEverySourcePixelThreeTimes) {
  // 128 to 384 is an exact factor of 3, so destination column x reads source column x / 3, on
  // every row.
  bitmap_ptr src(128, 1, 8), dst(384, 3, 8);
  for (int i = 0; i < 128; i++) src->pixels[i] = (unsigned char)(i + 1);
  vusk_stretch_blit(src, dst, 0, 0, 384, 3, 0);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 384; x++) ASSERT_EQ(px(dst, x, y), (uint32_t)(x / 3 + 1)) << x;
}

TEST(Stretch, SourcePositionsStartHalfAStepIn) {
  // 3 -> 2: step 1.5, positions 0.75 and 2.25 read columns 0 and 2.
  bitmap_ptr src(3, 1, 8), dst(2, 1, 8);
  src->pixels[0] = 1, src->pixels[1] = 2, src->pixels[2] = 3;
  vusk_stretch_blit(src, dst, 0, 0, 2, 1, 0);
  EXPECT_EQ(px(dst, 0, 0), 1u);
  EXPECT_EQ(px(dst, 1, 0), 3u);
  // 4 -> 6: step 0x0AAAA; columns 0, 0, 1, 2, 2, 3.
  bitmap_ptr s4(4, 1, 8), d6(6, 1, 8);
  for (int i = 0; i < 4; i++) s4->pixels[i] = (unsigned char)(i + 1);
  // The step is (4 << 16) / 6 = 0xAAAA. Positions start at half a step, 0x5555, and the whole part
  // of each gives the column: 0, 0, 1, 2, 2, 3.
  vusk_stretch_blit(s4, d6, 0, 0, 6, 1, 0);
  const unsigned char want[] = {1, 1, 2, 3, 3, 4};
  for (int i = 0; i < 6; i++) EXPECT_EQ(d6->pixels[i], want[i]) << i;
}

struct stretch_case {
  const char *name;
  int dx, dy, dw, dh;
  int clip[4];
};

TEST(Stretch, ClippedStretchEqualsTheUnclippedPictureInsideTheClip) {
  const stretch_case cases[] = {
      {"left", -7, 2, 30, 17, {0, 0, 24, 20}},    {"top", 1, -9, 30, 17, {0, 0, 24, 20}},
      {"right", 5, 2, 30, 17, {0, 0, 24, 20}},    {"bottom", 1, 8, 30, 17, {0, 0, 24, 20}},
      {"all", -13, -11, 50, 41, {3, 4, 19, 15}},  {"shrink", -2, -3, 7, 5, {1, 1, 20, 20}},
      {"outside", 30, 2, 10, 10, {0, 0, 24, 20}},
  };
  // Every case runs at both depths, with and without transparency.
  for (int bpp : {8, 32})
    for (int transparent = 0; transparent < 2; transparent++)
      for (const auto &c : cases) {
        bitmap_ptr src(9, 7, bpp);
        fill_pattern(src);
        // A zero pixel inside the source gives transparent mode something to skip.
        set_px(src, 4, 3, 0);
        // Reference: draw unclipped into a large bitmap, then compare through the offset.
        const int ox = 64, oy = 64;
        bitmap_ptr ref(160, 160, bpp), dst(24, 20, bpp);
        vusk_stretch_blit(src, ref, c.dx + ox, c.dy + oy, c.dw, c.dh, transparent);
        vusk_set_clip(dst, c.clip[0], c.clip[1], c.clip[2], c.clip[3]);
        vusk_stretch_blit(src, dst, c.dx, c.dy, c.dw, c.dh, transparent);
        for (int y = 0; y < 20; y++)
          for (int x = 0; x < 24; x++) {
            const bool in = x >= dst->clip_x0 && x < dst->clip_x1 && y >= dst->clip_y0 && y < dst->clip_y1;
            // Pixels outside the clip must stay 0.
            ASSERT_EQ(px(dst, x, y), in ? px(ref, x + ox, y + oy) : 0u)
                << c.name << " bpp " << bpp << " t " << transparent << " at " << x << "," << y;
          }
      }
}

TEST(Stretch, SameSizeAndDegenerateCases) {
  bitmap_ptr src(5, 4, 8), a(12, 10, 8), b(12, 10, 8);
  fill_pattern(src);
  set_px(src, 2, 2, 0);
  memset(a->pixels, 0x44, 120);
  memset(b->pixels, 0x44, 120);
  vusk_set_clip(a, 2, 1, 9, 4);
  vusk_set_clip(b, 2, 1, 9, 4);
  // A same-size opaque stretch must match a plain blit with the same offset and clip, byte for
  // byte.
  vusk_stretch_blit(src, a, 0, -1, 5, 4, 0);
  vusk_blit(src, b, 0, 0, 0, -1, 5, 4);
  EXPECT_EQ(0, memcmp(a->pixels, b->pixels, 120));  // same size, opaque: a plain blit

  memset(a->pixels, 0x44, 120);
  memset(b->pixels, 0x44, 120);
  // A same-size transparent stretch must match a sprite. (8, 3) reads source (2, 2), which was
  // zeroed, so it keeps 0x44.
  vusk_stretch_blit(src, a, 6, 1, 5, 4, VUSK_STRETCH_TRANSPARENT);
  vusk_draw_sprite(src, b, 0, 0, 6, 1, 5, 4);
  EXPECT_EQ(0, memcmp(a->pixels, b->pixels, 120));  // same size, transparent: a sprite
  EXPECT_EQ(px(a, 8, 3), 0x44u);

  memset(a->pixels, 0, 120);
  // Negative or zero sizes, a null source, and a scaled stretch between different depths all draw
  // nothing; the checks below confirm both targets stay zero.
  vusk_stretch_blit(src, a, 0, 0, -10, 5, 0);
  vusk_stretch_blit(src, a, 0, 0, 10, -5, 0);
  vusk_stretch_blit(src, a, 0, 0, 0, 5, 0);
  vusk_stretch_blit(nullptr, a, 0, 0, 10, 5, 0);
  bitmap_ptr w32(12, 10, 32);
  vusk_stretch_blit(src, w32, 0, 0, 10, 5, 0);  // scaled stretches need equal depths
  for (int i = 0; i < 120; i++) ASSERT_EQ(a->pixels[i], 0);
  for (int i = 0; i < 480; i++) ASSERT_EQ(w32->pixels[i], 0);
}

TEST(Stretch, HugeTargetSizesStayInBounds) {
  // Steps of (3 << 16) / 2.1e9 round to 0, so every pixel drawn reads
  // source pixel (0, 0); nothing is written outside the target.
  bitmap_ptr src(3, 3, 8);
  fill_pattern(src);
  const uint32_t first = px(src, 0, 0);
  struct Case {
    int dx, dy, dw, dh, flags;
    int x0, y0;  // the drawn area runs from here to the target's corner; none when -1
  } cases[] = {
      {-2000000000, -2000000000, 2100000000, 2100000000, 0, 0, 0},
      {2, 2, 2100000000, 2100000000, 1, 2, 2},
      {-2100000000, 0, 2100000000, 8, 0, -1, -1},  // ends exactly at the left edge
  };
  for (const Case &c : cases) {
    bitmap_ptr dst(8, 8, 8);
    vusk_stretch_blit(src, dst, c.dx, c.dy, c.dw, c.dh, c.flags);
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) {
        const bool drawn = c.x0 >= 0 && x >= c.x0 && y >= c.y0;
        ASSERT_EQ(px(dst, x, y), drawn ? first : 0u) << c.dx << " at " << x << "," << y;
      }
  }
}

// ---- presentation ----

struct presented {
  // The arguments of the last blit_to_video_plat call, plus how many calls there have been.
  cbitmap *src;
  int sx, sy, dx, dy, w, h, transparent, calls;
};
presented last_present;
void record_present(cbitmap *src, cbitmap *, int sx, int sy, int dx, int dy, int w, int h, int transparent) {
  // Each call replaces every field but adds one to the running count.
  last_present = {src, sx, sy, dx, dy, w, h, transparent, last_present.calls + 1};
}
int pixel_perfect_answer = 0;
int fake_pixel_perfect() { return pixel_perfect_answer; }

class Presentation : public ::testing::Test {
protected:
  // Saves the raster hooks, config, screen header and back page, then installs only the recorder
  // and the pixel-perfect stub with the other hooks zeroed. The three options are cleared so the
  // scale depends on the window size alone.
  void SetUp() override {
    saved_hooks = vusk_hooks.raster;
    saved_config = cconfig;
    saved_screen = vusk_screen_actual;
    saved_back = vusk_back_page;
    vusk_hooks.raster = {};
    vusk_hooks.raster.blit_to_video_plat = record_present;
    vusk_hooks.raster.get_pixel_perfect_plat = fake_pixel_perfect;
    pixel_perfect_answer = 0;
    cconfig.framebuffer = cconfig.software_blit = cconfig.preblit_scale = 0;
    last_present = {};
  }
  void TearDown() override {
    vusk_hooks.raster = saved_hooks;
    cconfig = saved_config;
    vusk_screen_actual = saved_screen;
    vusk_back_page = saved_back;
  }
  // Fakes a window as an 8-bit screen header of the given size with no pixels and a full clip.
  void window(int w, int h) {
    vusk_screen_actual = {};
    vusk_screen_actual.width = w;
    vusk_screen_actual.height = h;
    vusk_screen_actual.bpp = 8;
    vusk_reset_clip(&vusk_screen_actual);
  }
  vusk_raster_hooks_table saved_hooks;
  vusk_config saved_config;
  cbitmap saved_screen;
  cbitmap *saved_back;
};

TEST_F(Presentation, PreblitScaleFollowsOptionsAndSizes) {
  bitmap_ptr page(128, 128, 8);
  vusk_back_page = page;
  window(640, 540);
  // With no options, a 128-pixel page gets at most 3 from the window size: 640x540 and 128x400
  // both give 3, 300x300 gives 2, and 255x255 gives 1.
  EXPECT_EQ(vusk_get_preblit_scale(), 3);
  window(300, 300);
  EXPECT_EQ(vusk_get_preblit_scale(), 2);
  window(255, 255);
  EXPECT_EQ(vusk_get_preblit_scale(), 1);
  window(128, 400);
  EXPECT_EQ(vusk_get_preblit_scale(), 3);
  window(640, 540);
  cconfig.preblit_scale = 12;
  // A configured scale is capped at 8. Software blit, framebuffer or a pixel-perfect platform each
  // force 1.
  EXPECT_EQ(vusk_get_preblit_scale(), 8);
  cconfig.preblit_scale = 2;
  EXPECT_EQ(vusk_get_preblit_scale(), 2);
  cconfig.software_blit = 1;
  EXPECT_EQ(vusk_get_preblit_scale(), 1);
  EXPECT_EQ(vusk_get_pixel_perfect(), 1);
  cconfig.software_blit = 0;
  cconfig.framebuffer = 1;
  EXPECT_EQ(vusk_get_preblit_scale(), 1);
  cconfig.framebuffer = 0;
  pixel_perfect_answer = 1;
  EXPECT_EQ(vusk_get_preblit_scale(), 1);
  EXPECT_EQ(vusk_get_pixel_perfect(), 1);
}

TEST_F(Presentation, ScreenBlitsArePresentedNeverDrawn) {
  bitmap_ptr page(128, 128, 8);
  fill_pattern(page);
  vusk_back_page = page;
  window(200, 150);
  // A screen blit is handed to the platform as the whole 128x128 page, opaque, not the requested
  // 200x150.
  vusk_blit(page, vusk_screen, 0, 0, 0, 0, 200, 150);
  EXPECT_EQ(last_present.calls, 1);
  EXPECT_EQ(last_present.src, page.b);
  EXPECT_EQ(last_present.w, 128);
  EXPECT_EQ(last_present.h, 128);
  EXPECT_EQ(last_present.transparent, 0);

  // A sprite onto the screen is presented as transparent, and its destination offset is passed
  // through.
  vusk_draw_sprite(page, vusk_screen, 0, 0, 10, 20, 8, 8);
  EXPECT_EQ(last_present.calls, 2);
  EXPECT_EQ(last_present.dx, 10);
  EXPECT_EQ(last_present.transparent, 1);
  vusk_stretch_blit(page, vusk_screen, 0, 0, 128, 128, VUSK_STRETCH_TRANSPARENT);
  EXPECT_EQ(last_present.calls, 3);
  EXPECT_EQ(last_present.transparent, 1);

  // The screen header is never written through.
  vusk_rectfill(vusk_screen, 0, 0, 10, 10, 1);
  vusk_draw_sprite_col(page, vusk_screen, 0, 0, 0, 0, 8, 8, 1, 0);
  vusk_stretch_blit(page, vusk_screen, 0, 0, 64, 64, 0);
  // A rectangle fill, a one-colour sprite and a stretch to another size do not present; the count
  // stays 3 and the header still has no pixels.
  EXPECT_EQ(last_present.calls, 3);
  EXPECT_EQ(vusk_screen->pixels, nullptr);
}

TEST_F(Presentation, ScaledScreenBlitPresentsTheFattenedPage) {
  bitmap_ptr page(128, 128, 8);
  fill_pattern(page);
  vusk_back_page = page;
  window(640, 540);
  // At scale 3 even a 10x10 blit presents a 384x384 enlarged copy of the whole page at 0, 0. Each
  // pixel matches page (x / 3, y / 3), sampled every 5th column and 7th row.
  vusk_blit(page, vusk_screen, 5, 5, 5, 5, 10, 10);
  ASSERT_EQ(last_present.calls, 1);
  cbitmap *fat = last_present.src;
  ASSERT_NE(fat, page.b);
  EXPECT_EQ(fat->width, 384);
  EXPECT_EQ(fat->height, 384);
  EXPECT_EQ(last_present.w, 384);
  EXPECT_EQ(last_present.dx, 0);
  for (int y = 0; y < 384; y += 7)
    for (int x = 0; x < 384; x += 5) ASSERT_EQ(px(fat, x, y), px(page, x / 3, y / 3));
  cconfig.preblit_scale = 2;
  vusk_blit(page, vusk_screen, 0, 0, 0, 0, 640, 540);
  // Switching the configured scale to 2 rebuilds the enlarged page at 256 wide.
  EXPECT_EQ(last_present.src->width, 256);  // re-made for the new scale
}

TEST_F(Presentation, HeadlessPresentsThePageWithoutTheUpscale) {
  bitmap_ptr page(128, 128, 8);
  vusk_back_page = page;
  window(640, 540);
  ASSERT_EQ(vusk_get_preblit_scale(), 3);
  // Headless presents the page itself at 128 wide even though the window alone would give scale 3.
  cconfig.headless = 1;
  vusk_blit(page, vusk_screen, 0, 0, 0, 0, 640, 540);
  ASSERT_EQ(last_present.calls, 1);
  EXPECT_EQ(last_present.src, page.b);
  EXPECT_EQ(last_present.w, 128);
}

}  // namespace
