// Palette fades, nearest-colour search and 8/32-bit conversion.
#include "framework/raster/vusk_palette.h"

#include <cstdint>

#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_blit.h"
#include "framework/core/vusk_hooks.h"

namespace {

// Squared RGB distance from entry i, whose bytes sit at rgb[i * 3] to rgb[i * 3 + 2].
int distance2(const cpalette *p, int i, int r, int g, int b) {
  const int dr = p->rgb[i * 3] - r, dg = p->rgb[i * 3 + 1] - g, db = p->rgb[i * 3 + 2] - b;
  return dr * dr + dg * dg + db * db;
}

// The first entry nearer than good_enough (squared distance), else the
// nearest, the lowest index on ties.
int nearest(const cpalette *p, int r, int g, int b, int good_enough) {
  // Any real distance (at most 3 * 255 * 255) is below INT32_MAX, so entry 0 always replaces this
  // starting value.
  int best = 0, best_d = INT32_MAX;
  for (int i = 0; i < 256; i++) {
    const int d = distance2(p, i, r, g, b);
    // The comparison is strict: with good_enough 1 only a distance of 0 stops the scan, and with
    // 27 an entry off by (3, 3, 2) = 22 stops it while one off by (3, 3, 3) = 27 does not.
    if (d < good_enough) return i;
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

// Squared distance below which a palette entry is taken without looking further.
constexpr int CLOSE_ENOUGH = 27;

// Reads c as 0xRRGGBB and ignores its top byte, so a 32-bit pixel's alpha plays no part in the
// match.
int match_colour(const cpalette *p, uint32_t c) {
  return nearest(p, (c >> 16) & 255, (c >> 8) & 255, c & 255, CLOSE_ENOUGH);
}

}  // namespace

void vusk_fade_palette_moment(const cpalette *from, const cpalette *to, int amount) {
  if (!from || !to || !vusk_palette) return;
  if (amount < 0) amount = 0;
  if (amount > 256) amount = 256;
  // Each of the 768 channel bytes is weighted on its own; with amount 128, from 200 and to 100
  // give 50 + 100 = 150, and amount 256 copies to exactly.
  for (int i = 0; i < 768; i++)
    vusk_palette->rgb[i] = (unsigned char)(((amount * to->rgb[i]) >> 8) + (((256 - amount) * from->rgb[i]) >> 8));
  if (vusk_hooks.raster.palette_changed) vusk_hooks.raster.palette_changed();
}

int vusk_find_colour(int r, int g, int b, const cpalette *palette) {
  if (!palette) return 0;
  return nearest(palette, r, g, b, 1);  // only an exact match stops early
}

void vusk_convert_bitmap(cbitmap *src, cbitmap *dst, const cpalette *palette) {
  if (!src || !dst || !src->rows || !dst->rows || src->width != dst->width || src->height != dst->height) return;
  if (src->bpp == dst->bpp) {
    vusk_blit(src, dst, 0, 0, 0, 0, src->width, src->height);
    return;
  }
  if (!palette) return;
  if (src->bpp == 8 && dst->bpp == 32) {
    for (int y = 0; y < src->height; y++) {
      const unsigned char *s = src->rows[y];
      uint32_t *d = reinterpret_cast<uint32_t *>(dst->rows[y]);
      for (int x = 0; x < src->width; x++) {
        const int i = s[x];
        d[x] = (i ? 0xFF000000u : 0u) | (vusk_palette_colour(palette, i) & 0xFFFFFFu);
      }
    }
  } else if (src->bpp == 32 && dst->bpp == 8) {
    // Works pixel by pixel through getpixel/putpixel with the early stop at CLOSE_ENOUGH, so a
    // pixel may get a near entry rather than the nearest one.
    for (int y = 0; y < src->height; y++)
      for (int x = 0; x < src->width; x++) vusk_putpixel(dst, x, y, match_colour(palette, vusk_getpixel(src, x, y)));
  }
}
