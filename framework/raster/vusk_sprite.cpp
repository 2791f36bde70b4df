// Sprite drawing: transparent, mirrored, one-colour and palette-mapped.
#include "framework/raster/vusk_sprite.h"

#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_blit.h"
#include "framework/core/vusk_hooks.h"

namespace {

// vusk_screen is refused as a pixel bitmap here; drawing onto the screen is handled only by
// vusk_draw_sprite, through the presentation hook.
bool has_pixels(const cbitmap *b) { return b && b->rows && b != vusk_screen; }

uint32_t *row32(cbitmap *b, int y) { return reinterpret_cast<uint32_t *>(b->rows[y]); }

// Whether source pixel (x, y) is set: a non-zero byte, or a non-zero alpha
// for a 32-bit source (its bytes alone would not say which pixels are set).
inline bool source_set(const cbitmap *src, int x, int y) {
  if (src->bpp == 32) return (reinterpret_cast<const uint32_t *>(src->rows[y])[x] >> 24) != 0;
  return src->rows[y][x] != 0;
}

}  // namespace

uint32_t vusk_blend32(uint32_t dst, uint32_t src, int alpha) {
  // The two end cases skip the arithmetic; on every path the result's alpha byte is 0.
  if (alpha <= 0) return dst & 0xFFFFFFu;
  if (alpha >= 255) return src & 0xFFFFFFu;
  const uint32_t a = (uint32_t)alpha, na = 255u - a;
  // With alpha 128, source channel 255 and destination channel 0, this gives (128 * 255 + 127 * 0)
  // / 255 = 128; the division truncates.
  const uint32_t r = (a * ((src >> 16) & 255) + na * ((dst >> 16) & 255)) / 255;
  const uint32_t g = (a * ((src >> 8) & 255) + na * ((dst >> 8) & 255)) / 255;
  const uint32_t b = (a * (src & 255) + na * (dst & 255)) / 255;
  return r << 16 | g << 8 | b;
}

// Index 0 is transparent; every other index is copied as it is.
void vusk_draw_sprite8(cbitmap *src, cbitmap *dst, int sx, int sy, int dx, int dy, int w, int h) {
  for (int j = 0; j < h; j++) {
    const unsigned char *s = src->rows[sy + j] + sx;
    unsigned char *d = dst->rows[dy + j] + dx;
    for (int i = 0; i < w; i++)
      if (s[i]) d[i] = s[i];
  }
}

void vusk_draw_sprite8_h(cbitmap *src, cbitmap *dst, int sx, int sy, int dx, int dy, int w, int h) {
  for (int j = 0; j < h; j++) {
    const unsigned char *s = src->rows[sy + j] + sx;
    // d starts at the rectangle's last column and d[-i] steps left, so source column 0 lands at dx
    // + w - 1.
    unsigned char *d = dst->rows[dy + j] + dx + w - 1;
    for (int i = 0; i < w; i++)
      if (s[i]) d[-i] = s[i];
  }
}

void vusk_draw_sprite32(cbitmap *src, cbitmap *dst, int sx, int sy, int dx, int dy, int w, int h) {
  for (int j = 0; j < h; j++) {
    const uint32_t *s = row32(src, sy + j) + sx;
    uint32_t *d = row32(dst, dy + j) + dx;
    for (int i = 0; i < w; i++) {
      const uint32_t c = s[i];
      const uint32_t a = c >> 24;
      if (a == 0) continue;
      // Every path keeps the destination's own alpha byte: opaque pixels are copied, partial ones
      // blended and alpha 0 skipped.
      if (a == 255) d[i] = (d[i] & 0xFF000000u) | (c & 0xFFFFFFu);
      else d[i] = (d[i] & 0xFF000000u) | vusk_blend32(d[i], c, (int)a);
    }
  }
}

void vusk_draw_sprite(cbitmap *src, cbitmap *dst, int sx, int sy, int dx, int dy, int w, int h) {
  // Source and target must share a depth; a null or row-less source, or the screen as the source,
  // draws nothing.
  if (!has_pixels(src) || !dst || src->bpp != dst->bpp) return;
  vusk_clip(src->width, src->height, dst, &sx, &sy, &dx, &dy, &w, &h);
  // After clipping, a rectangle with no width or height left means nothing overlaps the target.
  if (w <= 0 || h <= 0) return;
  if (dst == vusk_screen) {
    if (vusk_hooks.raster.blit_to_video_plat)
      vusk_hooks.raster.blit_to_video_plat(src, vusk_screen, sx, sy, dx, dy, w, h, 1);
    return;
  }
  if (!dst->rows) return;
  // Depths other than 8 and 32 draw nothing.
  if (src->bpp == 8) vusk_draw_sprite8(src, dst, sx, sy, dx, dy, w, h);
  else if (src->bpp == 32) vusk_draw_sprite32(src, dst, sx, sy, dx, dy, w, h);
}

void vusk_draw_sprite_h(cbitmap *src, cbitmap *dst, int sx, int sy, int dx, int dy, int w, int h) {
  // Only 8-bit pairs are mirrored; other depths draw nothing.
  if (!has_pixels(src) || !has_pixels(dst) || src->bpp != 8 || dst->bpp != 8) return;
  vusk_clip(src->width, src->height, dst, &sx, &sy, &dx, &dy, &w, &h);
  if (w <= 0 || h <= 0) return;
  vusk_draw_sprite8_h(src, dst, sx, sy, dx, dy, w, h);
}

void vusk_draw_sprite_col(cbitmap *src, cbitmap *dst, int sx, int sy, int dx, int dy, int w, int h, int colour,
                          int flip) {
  if (!has_pixels(src) || !has_pixels(dst)) return;
  // Source and target depths may differ here, since only set or unset is read from the source.
  if ((src->bpp != 8 && src->bpp != 32) || (dst->bpp != 8 && dst->bpp != 32)) return;
  vusk_clip(src->width, src->height, dst, &sx, &sy, &dx, &dy, &w, &h);
  if (w <= 0 || h <= 0) return;
  if (flip & 1) {
    // Mirroring reads the source rectangle from the other side: width 10, sx 2 and w 5 give sx 3,
    // covering columns 3 to 7, and the rectangle is then clipped again.
    sx = src->width - sx - w;
    vusk_clip(src->width, src->height, dst, &sx, &sy, &dx, &dy, &w, &h);
    if (w <= 0 || h <= 0) return;
  }
  const bool mirrored = flip & 1;
  for (int j = 0; j < h; j++) {
    for (int i = 0; i < w; i++) {
      if (!source_set(src, sx + i, sy + j)) continue;
      const int x = mirrored ? dx + w - 1 - i : dx + i;
      // An 8-bit target gets the low byte of colour, a 32-bit one the whole value with its alpha
      // byte.
      if (dst->bpp == 8) dst->rows[dy + j][x] = (unsigned char)colour;
      else row32(dst, dy + j)[x] = (uint32_t)colour;
    }
  }
}

namespace {

// Where the sprite has a pixel, writes map of the sprite's colour or, for a
// shadow, map of the colour already there.
template <bool MapDestination>
void draw_mapped(cbitmap *src, cbitmap *dst, int sx, int sy, int dx, int dy, int w, int h, const unsigned char *map) {
  // map is indexed by a byte, so it must hold 256 entries; only 8-bit pairs are drawn.
  if (!has_pixels(src) || !has_pixels(dst) || !map || src->bpp != 8 || dst->bpp != 8) return;
  vusk_clip(src->width, src->height, dst, &sx, &sy, &dx, &dy, &w, &h);
  if (w <= 0 || h <= 0) return;
  for (int j = 0; j < h; j++) {
    const unsigned char *s = src->rows[sy + j] + sx;
    unsigned char *d = dst->rows[dy + j] + dx;
    for (int i = 0; i < w; i++)
      if (s[i]) d[i] = map[MapDestination ? d[i] : s[i]];
  }
}

}  // namespace

void vusk_draw_sprite_pal(cbitmap *src, cbitmap *dst, int sx, int sy, int dx, int dy, int w, int h,
                          const unsigned char *map) {
  draw_mapped<false>(src, dst, sx, sy, dx, dy, w, h, map);
}

void vusk_draw_sprite_shadow(cbitmap *src, cbitmap *dst, int sx, int sy, int dx, int dy, int w, int h,
                             const unsigned char *map) {
  draw_mapped<true>(src, dst, sx, sy, dx, dy, w, h, map);
}

// Returns its argument unchanged and draws nothing.
int vusk_draw_texture(int n) { return n; }
