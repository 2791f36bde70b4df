// Whole-bitmap work for the shell: the darkening behind menus, the choice of
// display that drawing goes to, and conversion to and from 32-bit pictures.
#include <algorithm>
#include <cstring>

#include "console/cstate.h"
#include "console/draw/k3_draw.h"
#include "framework/input/vusk_keys.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_blit.h"

namespace {}

void draw_tinted_rect_adaptive(cbitmap *b, int x0, int y0, int x1, int y1, int mode) {
  if (!b || !b->rows || b->bpp != 8) return;
  // Callers size the rectangle from pictures; keep it on the bitmap.
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, b->width - 1);
  y1 = std::min(y1, b->height - 1);
  if (x0 > x1 || y0 > y1) return;

  int map[16];
  std::copy(default_tint_map, default_tint_map + 16, map);
  if (mode == 1) {
    int64_t per_rank[16] = {};
    for (int y = y0; y <= y1; y++)
      for (int x = x0; x <= x1; x++) per_rank[col_to_b[b->rows[y][x] & 15]]++;
    const int64_t area = static_cast<int64_t>(x1 - x0 + 1) * (y1 - y0 + 1);
    const int64_t target = 2 * area / 3;
    int dark = 2;
    int64_t best = -1, below = per_rank[0] + per_rank[1];
    for (int t = 2; t <= 15; t++) {
      const int64_t diff = below > target ? below - target : target - below;
      if (best < 0 || diff < best) {
        best = diff;
        dark = t;
      }
      below += per_rank[t];
    }
    if (!vusk_get_key_state(VUSK_SC_LSHIFT))
      for (int k = 0; k < 16; k++) map[k] = col_to_b[k] >= dark ? 1 : 0;
  }
  for (int y = y0; y <= y1; y++)
    for (int x = x0; x <= x1; x++) b->rows[y][x] = static_cast<unsigned char>(map[b->rows[y][x] & 15]);
}

void set_draw_display(int n) {
  if (pstate.displays.draw_display_dat_initialised)
    std::memset(pstate.displays.draw_display_dat, 0, sizeof pstate.displays.draw_display_dat);
  pstate.displays.draw_display_dat_initialised = 1;
  pstate.text.stat_display = n;
  fetch_draw_display();
}

void fetch_draw_display() {
  if (!pstate.memory_cart) return;
  pstate.resources.draw_target = pstate.resources.displays[std::clamp(pstate.text.stat_display, 0, 3)];
}

void store_draw_display() {}

int get_number_of_displays() {
  if (pstate.displays.single_display || !vusk_back_page) return 1;
  const int n = (vusk_back_page->width / 128) * (vusk_back_page->height / 128);
  return std::clamp(n, 1, 4);
}

void kuvo3_convert_bitmap(cbitmap *src, cbitmap *dst, const unsigned char *rgbpal) {
  if (!src || !dst || !src->rows || !dst->rows || !rgbpal) return;
  if (src->width != dst->width || src->height != dst->height) return;
  if (src->bpp == dst->bpp) {
    vusk_blit(src, dst, 0, 0, 0, 0, src->width, src->height);
    return;
  }
  if (src->bpp == 8 && dst->bpp == 32) {
    for (int y = 0; y < src->height; y++) {
      uint32_t *d = reinterpret_cast<uint32_t *>(dst->rows[y]);
      for (int x = 0; x < src->width; x++) {
        const int c = src->rows[y][x];
        const unsigned char *e = rgbpal + 3 * c;
        d[x] = (c ? 0xff000000u : 0u) | static_cast<uint32_t>(e[0]) << 16 | static_cast<uint32_t>(e[1]) << 8 | e[2];
      }
    }
  } else if (src->bpp == 32 && dst->bpp == 8) {
    for (int y = 0; y < src->height; y++) {
      const uint32_t *s = reinterpret_cast<const uint32_t *>(src->rows[y]);
      for (int x = 0; x < src->width; x++) {
        const int r = (s[x] >> 16) & 255, g = (s[x] >> 8) & 255, bl = s[x] & 255;
        int best = 0;
        int64_t best_d = -1;
        for (int i = 0; i < 32; i++) {
          const int entry = i < 16 ? i : 128 + i - 16;
          const unsigned char *e = rgbpal + 3 * entry;
          const int64_t dr = r - e[0], dg = g - e[1], db = bl - e[2];
          const int64_t dist = dr * dr + dg * dg + db * db;
          if (best_d < 0 || dist < best_d) {
            best_d = dist;
            best = entry;
          }
        }
        dst->rows[y][x] = static_cast<unsigned char>(best);
      }
    }
  }
}
