// Console text: glyphs of the console font written in one colour through the
// write mask.
#include <algorithm>

#include "console/cstate.h"
#include "console/draw/k3_draw.h"
#include "framework/core/vusk_memory.h"
#include "framework/raster/vusk_bitmap.h"

namespace {

// The font's glyph set for 8-bit targets: 256 glyphs a set when the low 8
// bits of the item count are 0, else 96 for codes 32-127; the first set of
// 8-bit glyphs, or the first set when there is none.
struct glyph_source {
  cfont *font = nullptr;
  int base = 0, first = 0, size = 0;

  explicit glyph_source(cfont *f) : font(f) {
    size = (f->count & 0xff) == 0 ? 256 : 96;
    first = size == 256 ? 0 : 32;
    for (int b = 0; b < f->count; b += size) {
      cbitmap *g = static_cast<cbitmap *>(cpod_get_item(f, b, VUSK_TYPE_BITMAP));
      if (g && g->bpp == 8) {
        base = b;
        return;
      }
    }
  }
  cbitmap *glyph(int code) const {
    if (code < first || code >= first + size) return nullptr;
    cbitmap *g = static_cast<cbitmap *>(cpod_get_item(font, base + code - first, VUSK_TYPE_BITMAP));
    return g && g->rows && g->bpp == 8 ? g : nullptr;
  }
};

}  // namespace

int kuvo3_draw_text_ex(cbitmap *b, const char *text, cfont *font, int x, int y, int flags, int c) {
  if (!b || !b->rows || b->bpp != 8 || !text || !font || font->count <= 0) return y;
  const glyph_source set(font);
  const unsigned char *t = reinterpret_cast<const unsigned char *>(text);

  int64_t left = x;
  if (flags & (K3_TEXT_CENTRED | K3_TEXT_RIGHT)) {
    int64_t width = 0;
    for (const unsigned char *p = t; *p; p++)
      if (cbitmap *g = set.glyph(*p)) width += g->width + 1;
    if (width > 0) width--;
    if (flags & K3_TEXT_CENTRED) left -= width / 2;
    if (flags & K3_TEXT_RIGHT) left -= width;
  }

  const int mask = pstate.draw.ds.write_mask;
  int64_t px = left, py = y;
  int line_h = 0;
  for (const unsigned char *p = t; *p; p++) {
    cbitmap *g = set.glyph(*p);
    int gw = 0;
    if (g) {
      gw = g->width;
      for (int gy = 0; gy < g->height; gy++) {
        const int64_t ty = py + gy;
        if (ty < b->clip_y0 || ty >= b->clip_y1) continue;
        const unsigned char *s = g->rows[gy];
        unsigned char *d = b->rows[ty];
        const int64_t lo = std::max<int64_t>(0, b->clip_x0 - px);
        const int64_t hi = std::min<int64_t>(gw, b->clip_x1 - px);
        for (int64_t gx = lo; gx < hi; gx++)
          if (s[gx]) d[px + gx] = static_cast<unsigned char>(((mask & c) | (d[px + gx] & ~mask)) & 15);
      }
      line_h = std::max(line_h, g->height);
      px += gw + 1;
    }
    if (*p == '\n' || ((flags & K3_TEXT_WRAP) && px > static_cast<int64_t>(b->clip_x1) - gw - 1)) {
      px = left;
      py += line_h + 1;
      line_h = 0;
    }
  }
  return static_cast<int>(std::clamp<int64_t>(py, INT32_MIN, INT32_MAX));
}
