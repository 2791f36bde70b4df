#include "console/draw/k3_draw.h"

#include <algorithm>
#include <cmath>

#include "cart/ccart.h"
#include "console/cstate.h"
#include "framework/core/vusk_util.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_blit.h"
#include "framework/raster/vusk_draw.h"

const int col_to_b[16] = {0, 1, 3, 5, 4, 2, 11, 15, 7, 12, 13, 9, 8, 6, 10, 14};
const int default_tint_map[16] = {0, 0, 1, 1, 0, 0, 1, 5, 1, 5, 5, 5, 1, 1, 1, 5};

namespace {

constexpr int SKIP = -1;  // a pattern colour that leaves the pixel as it is

bool drawable8(const cbitmap *b) { return b && b->rows && b->bpp == 8; }

bool inside_clip(const cbitmap *b, int64_t x, int64_t y) {
  return x >= b->clip_x0 && x < b->clip_x1 && y >= b->clip_y0 && y < b->clip_y1;
}

inline void mask_write(unsigned char *p, int c, int mask) {
  *p = static_cast<unsigned char>(((mask & c) | (*p & ~mask)) & 15);
}

int write_mask() { return pstate.draw.ds.write_mask; }
int fill_pattern() { return pstate.draw.ds.fill_pattern; }

// The colour a pattern gives pixel (x, y): the second colour where the
// pattern bit is 1 (or SKIP with bit 16), else the first.
inline int pattern_colour(int x, int y, int c, int pattern) {
  int bit = (pattern >> (15 - (4 * (y & 3) + (x & 3)))) & 1;
  if (!bit) return c;
  return (pattern & 0x10000) ? SKIP : c >> 4;
}

// Steps needed to cross `distance` pixels moving `step` (16.16) a step; an
// edge the line does not move toward gives no skip (and no division by 0).
int64_t steps_to(int64_t distance, int64_t step) {
  if (distance <= 0 || step <= 0) return 0;
  return ((distance << 32) / step) >> 16;
}

// Positions k = first .. first + count of a stepped line worth visiting:
// steps that certainly lie outside the clip are skipped at both ends.
// (x0, y0) and (x1, y1) are integer parts, y0 <= y1.
void stepped_range(const cbitmap *b, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t xs, int64_t ys,
                   int64_t steps, int64_t *first, int64_t *count) {
  int64_t h = 0, t = 0;
  if (y0 < b->clip_y0) h = std::max(h, steps_to(b->clip_y0 - y0, ys));
  if (x0 < b->clip_x0) h = std::max(h, steps_to(b->clip_x0 - x0, xs));
  if (x0 >= b->clip_x1) h = std::max(h, steps_to(x0 - b->clip_x1 + 1, -xs));
  if (y1 >= b->clip_y1) t = std::max(t, steps_to(y1 - b->clip_y1 + 1, ys));
  if (x1 < b->clip_x0) t = std::max(t, steps_to(b->clip_x0 - x1, -xs));
  if (x1 >= b->clip_x1) t = std::max(t, steps_to(x1 - b->clip_x1 + 1, xs));
  *first = std::max<int64_t>(h, 1) - 1;
  *count = steps - *first - (std::max<int64_t>(t, 1) - 1);
}

template <class Plot>
int walk_line(const cbitmap *b, int x0, int y0, int x1, int y1, Plot plot) {
  if (y1 < y0) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  if ((y0 < b->clip_y0 && y1 < b->clip_y0) || (y0 >= b->clip_y1 && y1 >= b->clip_y1) ||
      (x0 < b->clip_x0 && x1 < b->clip_x0) || (x0 >= b->clip_x1 && x1 >= b->clip_x1))
    return 0;
  const int64_t dx = static_cast<int64_t>(x1) - x0, dy = static_cast<int64_t>(y1) - y0;
  const int64_t steps = std::max<int64_t>(std::max(dx < 0 ? -dx : dx, dy), 1);
  const int64_t xs = dx * 65536 / steps, ys = dy * 65536 / steps;
  int64_t first, count;
  stepped_range(b, x0, y0, x1, y1, xs, ys, steps, &first, &count);
  if (count < 0) return 0;
  int64_t x = static_cast<int64_t>(x0) * 65536 + 0x8000 + first * xs;
  int64_t y = static_cast<int64_t>(y0) * 65536 + 0x8000 + first * ys;
  for (int64_t k = 0; k <= count; k++, x += xs, y += ys) {
    const int64_t px = x >> 16, py = y >> 16;
    if (inside_clip(b, px, py)) plot(static_cast<int>(px), static_cast<int>(py));
  }
  return static_cast<int>(std::min<int64_t>(count, INT32_MAX));
}

// Midpoint circle stepping from the state (x, y, d) up to step hi or the
// walk's end; calls step(x, y, moved) with moved set when the step lowers y.
// Returns the first step not walked.
template <class Step>
int64_t walk_circle_steps(int64_t x, int64_t y, int64_t d, int64_t hi, Step step) {
  for (; x <= hi && x <= y; x++) {
    step(static_cast<int>(x), static_cast<int>(y), d >= 0);
    if (d < 0) {
      d += 2 * x + 3;
    } else {
      d += 2 * x - 2 * y + 5;
      y--;
    }
  }
  return x;
}

template <class Step>
void walk_circle(int r, Step step) {
  if (r >= 0) walk_circle_steps(0, r, 1 - static_cast<int64_t>(r), INT64_MAX, step);
}

// The midpoint walk keeps d = (x + 1)^2 + y^2 - y - r^2 and, past its first
// step, y at the largest value with y^2 - y < r^2 - x^2: the state at any
// step follows from x alone, so a walk can start anywhere.
void circle_state_at(int64_t r, int64_t x, int64_t *y, int64_t *d) {
  if (x == 0) {
    *y = r;
    *d = 1 - r;
    return;
  }
  const int64_t n = r * r - x * x;
  if (n <= 0) {  // past the radius: the walk ended before this step
    *y = 0;
    *d = 0;
    return;
  }
  int64_t v = (1 + static_cast<int64_t>(std::sqrt(static_cast<double>(4 * n + 1)))) / 2;
  while (v > 0 && v * (v - 1) >= n) v--;
  while ((v + 1) * v < n) v++;
  *y = v;
  *d = (x + 1) * (x + 1) + v * v - v - r * r;
}

// The steps x of a circle's walk whose eight points can fall inside the
// clip: those putting cy +- x on a clip row or cx +- x on a clip column.
// At most four ranges, each no longer than the clip, merged in order; the
// walk visits only these, so a huge radius costs no more than a small one.
// Returns the steps taken.
template <class Step>
int walk_circle_in_clip(const cbitmap *b, int cx, int cy, int r, Step step) {
  const int64_t X = cx, Y = cy, R = r;
  if (r < 0 || X + R < b->clip_x0 || X - R >= b->clip_x1 || Y + R < b->clip_y0 || Y - R >= b->clip_y1) return 0;
  int64_t lo[4] = {b->clip_y0 - Y, Y - b->clip_y1 + 1, b->clip_x0 - X, X - b->clip_x1 + 1};
  int64_t hi[4] = {b->clip_y1 - 1 - Y, Y - b->clip_y0, b->clip_x1 - 1 - X, X - b->clip_x0};
  int ranges = 4;
  if (r < 128) {  // fewer than 91 steps: the whole walk is quicker
    lo[0] = 0;
    hi[0] = R;
    ranges = 1;
  }
  for (int i = 1; i < ranges; i++)  // by start; four entries
    for (int j = i; j > 0 && lo[j] < lo[j - 1]; j--) {
      std::swap(lo[j], lo[j - 1]);
      std::swap(hi[j], hi[j - 1]);
    }
  int64_t steps = 0, next = 0;  // next: the first step not yet walked
  for (int i = 0; i < ranges; i++) {
    int64_t x = std::max(lo[i], next);
    if (x > hi[i]) continue;
    int64_t y, d;
    circle_state_at(R, x, &y, &d);
    const int64_t start = x;
    x = walk_circle_steps(x, y, d, hi[i], step);
    steps += x - start;
    if (x <= hi[i]) break;  // the walk ended: x passed y
    next = x;
  }
  return static_cast<int>(steps);
}

template <class Plot>
void circle_points(int cx, int cy, int x, int y, Plot plot) {
  const int64_t X = cx, Y = cy;
  const int64_t pts[8][2] = {{X + y, Y + x}, {X - y, Y + x}, {X + y, Y - x}, {X - y, Y - x},
                             {X + x, Y + y}, {X - x, Y + y}, {X + x, Y - y}, {X - x, Y - y}};
  for (const auto &p : pts) plot(p[0], p[1]);
}

// The rows of a filled circle as spans(y, x0, x1), ends inclusive. grow 1
// moves the lower half down a row and the right ends out a column, giving the
// even-sized disc.
template <class Span>
void fill_circle_spans(int cx, int cy, int r, int grow, Span span) {
  const int64_t X = cx, Y = cy;
  walk_circle(r, [&](int x, int y, bool moved) {
    span(Y + x + grow, X - y, X + y + grow);
    span(Y - x, X - y, X + y + grow);
    if (moved) {
      span(Y + y + grow, X - x, X + x + grow);
      span(Y - y, X - x, X + x + grow);
    }
  });
}

}  // namespace

void putpixel(cbitmap *b, int x, int y, int c, int pattern) {
  if (!drawable8(b) || !inside_clip(b, x, y)) return;
  const int col = pattern_colour(x, y, c, pattern);
  if (col != SKIP) mask_write(&b->rows[y][x], col, write_mask());
}

void draw_hline(cbitmap *b, int x0, int x1, int y, int c, int pattern) {
  if (!drawable8(b) || y < b->clip_y0 || y >= b->clip_y1) return;
  int cols[4];
  const int nibble = (pattern >> (4 * (3 - (y & 3)))) & 15;
  for (int i = 0; i < 4; i++) cols[i] = ((nibble >> (3 - i)) & 1) ? ((pattern & 0x10000) ? SKIP : c >> 4) : c;
  const int lo = std::max(std::min(x0, x1), b->clip_x0);
  const int hi = std::min(std::max(x0, x1), b->clip_x1 - 1);
  const int mask = write_mask();
  unsigned char *row = b->rows[y];
  if (mask == 15 && cols[0] == cols[1] && cols[1] == cols[2] && cols[2] == cols[3] && cols[0] != SKIP) {
    if (lo <= hi) std::fill(row + lo, row + hi + 1, static_cast<unsigned char>(cols[0] & 15));
    return;
  }
  for (int x = lo; x <= hi; x++)
    if (cols[x & 3] != SKIP) mask_write(&row[x], cols[x & 3], mask);
}

int draw_line(cbitmap *b, int x0, int y0, int x1, int y1, int c) {
  if (!drawable8(b)) return 0;
  const int pattern = fill_pattern(), mask = write_mask();
  return walk_line(b, x0, y0, x1, y1, [&](int x, int y) {
    const int col = pattern_colour(x, y, c, pattern);
    if (col != SKIP) mask_write(&b->rows[y][x], col, mask);
  });
}

int draw_line_map(cbitmap *b, int x0, int y0, int x1, int y1, int c) {
  if (!drawable8(b)) return 0;
  return walk_line(b, x0, y0, x1, y1, [&](int x, int y) { vusk_putpixel(b, x, y, c); });
}

int draw_tline(cbitmap *b, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int32_t mx, int32_t my, int32_t mdx,
               int32_t mdy) {
  if (!drawable8(b)) return 0;
  const unsigned wrap_x = (pstate.kuvo3_ram[0x5f38] - 1u) & 255u;
  const unsigned wrap_y = (pstate.kuvo3_ram[0x5f39] - 1u) & 255u;
  int64_t tmx = mx, tmy = my, tdx = mdx, tdy = mdy;
  bool swapped = false;
  if (y1 < y0) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    swapped = true;
  }
  const int64_t dx = x1 - x0, dy = y1 - y0;
  int64_t steps = std::max(dy, dx < 0 ? -dx : dx) >> 16;
  if (steps == 0) steps = 1;
  const int64_t xs = dx / steps, ys = dy / steps;
  if (swapped) {
    // Walk the texture from the far end so that each point shows the texel
    // it would show drawn the other way round.
    tmx += tdx * steps;
    tmy += tdy * steps;
    tdx = -tdx;
    tdy = -tdy;
  }
  int64_t first, count;
  stepped_range(b, x0 >> 16, y0 >> 16, x1 >> 16, y1 >> 16, xs, ys, steps, &first, &count);
  if (count < 0) return 0;

  const ccart *cart = pstate.memory_cart;
  const cbitmap *map = cart ? cart->map : nullptr;
  const cbitmap *sheet = cart ? cart->sprites : nullptr;
  // Byte copy of the draw palette, 16 for a transparent colour: stores to
  // the target could otherwise alias the int table.
  unsigned char pal[16];
  for (int i = 0; i < 16; i++) {
    const int c = pstate.draw.ds.draw_pal[i];
    pal[i] = static_cast<unsigned char>((c & 0x10) ? 16 : c & 0xff);
  }
  const int mask = write_mask();
  int64_t x = x0 + first * xs, y = y0 + first * ys;
  uint32_t umx = static_cast<uint32_t>(tmx + first * tdx), umy = static_cast<uint32_t>(tmy + first * tdy);
  const uint32_t udx = static_cast<uint32_t>(tdx), udy = static_cast<uint32_t>(tdy);
  if (map && sheet) {
    for (int64_t k = 0; k <= count; k++, x += xs, y += ys, umx += udx, umy += udy) {
      const int32_t smx = static_cast<int32_t>(umx), smy = static_cast<int32_t>(umy);
      const unsigned cx = static_cast<unsigned>(smx >> 16) & wrap_x;
      const unsigned cy = static_cast<unsigned>(smy >> 16) & wrap_y;
      if (cx >= 128 || cy >= 64) continue;
      const int cell = map->rows[cy][cx];
      if (!cell) continue;
      const int64_t px = x >> 16, py = y >> 16;
      if (!inside_clip(b, px, py)) continue;
      const int texel = sheet->rows[8 * (cell >> 4) + ((smy >> 13) & 7)][8 * (cell & 15) + ((smx >> 13) & 7)];
      const int col = pal[texel & 15];
      if (col == 16) continue;
      mask_write(&b->rows[py][px], col, mask);
    }
  }
  return static_cast<int>(std::min<int64_t>(count, INT32_MAX));
}

int draw_circle(cbitmap *b, int cx, int cy, int r, int c) {
  if (!drawable8(b)) return 0;
  const int pattern = fill_pattern(), mask = write_mask();
  return walk_circle_in_clip(b, cx, cy, r, [&](int x, int y, bool) {
    circle_points(cx, cy, x, y, [&](int64_t px, int64_t py) {
      if (!inside_clip(b, px, py)) return;
      const int col = pattern_colour(static_cast<int>(px), static_cast<int>(py), c, pattern);
      if (col != SKIP) mask_write(&b->rows[py][px], col, mask);
    });
  });
}

void draw_circle_map(cbitmap *b, int cx, int cy, int r, int c) {
  if (!drawable8(b)) return;
  walk_circle(r, [&](int x, int y, bool) {
    circle_points(cx, cy, x, y, [&](int64_t px, int64_t py) {
      if (inside_clip(b, px, py)) vusk_putpixel(b, static_cast<int>(px), static_cast<int>(py), c);
    });
  });
}

void draw_fillcircle(cbitmap *b, int cx, int cy, int r, int c) {
  if (!drawable8(b)) return;
  const int pattern = fill_pattern();
  auto span = [&](int64_t y, int64_t xa, int64_t xb) {
    if (y < b->clip_y0 || y >= b->clip_y1) return;
    draw_hline(b, vusk_saturate_int(xa), vusk_saturate_int(xb), static_cast<int>(y), c, pattern);
  };
  fill_circle_spans(cx, cy, r, 0, span);
}

void draw_fillcircle_map(cbitmap *b, int cx, int cy, int r, int c) {
  if (!drawable8(b)) return;
  auto span = [&](int64_t y, int64_t xa, int64_t xb) {
    if (y < b->clip_y0 || y >= b->clip_y1) return;
    for (int64_t x = std::max<int64_t>(xa, b->clip_x0); x <= xb && x < b->clip_x1; x++)
      vusk_putpixel(b, static_cast<int>(x), static_cast<int>(y), c);
  };
  fill_circle_spans(cx, cy, r, 0, span);
}

void draw_fillcircle_even(cbitmap *b, int cx, int cy, int r, int c) {
  if (!drawable8(b)) return;
  auto span = [&](int64_t y, int64_t xa, int64_t xb) {
    if (y < b->clip_y0 || y >= b->clip_y1) return;
    vusk_hline(b, vusk_saturate_int(xa), vusk_saturate_int(xb), static_cast<int>(y), c);
  };
  fill_circle_spans(cx, cy, r, 1, span);
}

void kuvo3_blit(cbitmap *src, cbitmap *dst, int sx, int sy, int dx, int dy, int w, int h, int flip_x, int flip_y,
                const int pal[16]) {
  if (!drawable8(dst)) return;
  kuvo3_blit_window(src, dst, sx, sy, dx, dy, w, h, flip_x, flip_y, pal, {0, 0, dst->width, dst->height});
}

void kuvo3_blit_window(cbitmap *src, cbitmap *dst, int sx, int sy, int dx, int dy, int w, int h, int flip_x, int flip_y,
                       const int pal[16], const k3_window &win) {
  if (!drawable8(src) || !drawable8(dst)) return;
  vusk_clip(src->width, src->height, dst, &sx, &sy, &dx, &dy, &w, &h);
  if (w <= 0 || h <= 0) return;
  // Flips run over the whole clipped rectangle; the window only limits
  // which of its pixels are written.
  const int k0 = std::max(0, win.y0 - dy), k1 = std::min(h, win.y1 - dy);
  const int l0 = std::max(0, win.x0 - dx), l1 = std::min(w, win.x1 - dx);
  // A byte copy of the palette: stores through d may alias an int table.
  unsigned char map[16];
  for (int i = 0; i < 16; i++) map[i] = static_cast<unsigned char>(pal[i]);
  for (int k = k0; k < k1; k++) {
    const unsigned char *s = src->rows[sy + (flip_y ? h - 1 - k : k)] + sx;
    unsigned char *d = dst->rows[dy + k] + dx;
    if (flip_x)
      for (int l = l0; l < l1; l++) d[l] = map[s[w - 1 - l] & 15];
    else
      for (int l = l0; l < l1; l++) d[l] = map[s[l] & 15];
  }
}

k3_window kuvo3_stretch_source(const cbitmap *dst, int src_w, int src_h, int dx, int dy, int dw, int dh) {
  const int64_t X = dx, Y = dy;
  // Destination rows k0..k1 and columns l0..l1 (exclusive) inside the clip.
  const int64_t k0 = std::max<int64_t>(0, dst->clip_y0 - Y), k1 = std::min<int64_t>(dh, dst->clip_y1 - Y);
  const int64_t l0 = std::max<int64_t>(0, dst->clip_x0 - X), l1 = std::min<int64_t>(dw, dst->clip_x1 - X);
  if (k1 <= k0 || l1 <= l0 || dw <= 0 || dh <= 0) return {0, 0, 0, 0};
  if (dw == src_w && dh == src_h)
    return {static_cast<int>(l0), static_cast<int>(k0), static_cast<int>(l1), static_cast<int>(k1)};
  // The positions kuvo3_stretch_blit samples rise with the row and column.
  const int64_t xs = (static_cast<int64_t>(src_w) << 16) / dw, ys = (static_cast<int64_t>(src_h) << 16) / dh;
  auto at = [](int64_t step, int64_t i, int size) {
    return static_cast<int>(std::clamp<int64_t>((step / 2 + i * step) >> 16, 0, size));
  };
  return {at(xs, l0, src_w), at(ys, k0, src_h), std::min(at(xs, l1 - 1, src_w) + 1, src_w),
          std::min(at(ys, k1 - 1, src_h) + 1, src_h)};
}

void kuvo3_draw_sprite(cbitmap *src, cbitmap *dst, int sx, int sy, int dx, int dy, int w, int h) {
  if (!drawable8(src) || !drawable8(dst)) return;
  vusk_clip(src->width, src->height, dst, &sx, &sy, &dx, &dy, &w, &h);
  if (w <= 0 || h <= 0) return;
  const int mask = write_mask();
  for (int k = 0; k < h; k++) {
    const unsigned char *s = src->rows[sy + k] + sx;
    unsigned char *d = dst->rows[dy + k] + dx;
    if (mask == 15) {
      for (int l = 0; l < w; l++) d[l] = s[l] < 16 ? s[l] : d[l];
    } else {
      for (int l = 0; l < w; l++)
        if (s[l] < 16) mask_write(&d[l], s[l], mask);
    }
  }
}

void kuvo3_stretch_blit(cbitmap *src, cbitmap *dst, int dx, int dy, int dw, int dh) {
  if (!drawable8(src) || !drawable8(dst) || dw == 0 || dh == 0) return;
  if (dw == src->width && dh == src->height) {
    kuvo3_draw_sprite(src, dst, 0, 0, dx, dy, dw, dh);
    return;
  }
  const int64_t xs = (static_cast<int64_t>(src->width) << 16) / dw;
  const int64_t ys = (static_cast<int64_t>(src->height) << 16) / dh;
  const int64_t sw = src->width, sh = src->height;
  // A negative size mirrors; the rectangle covers the same |size| pixels.
  const int64_t w = dw < 0 ? -static_cast<int64_t>(dw) : dw, h = dh < 0 ? -static_cast<int64_t>(dh) : dh;
  int64_t row = ys / 2 + (ys < 0 ? sh << 16 : 0);
  const int64_t col0 = xs / 2 + (xs < 0 ? sw << 16 : 0);
  const int mask = write_mask();
  // Only the rows inside the clip: a stretch thousands of rows tall costs
  // no more than one that fits.
  const int64_t k0 = std::max<int64_t>(0, dst->clip_y0 - static_cast<int64_t>(dy));
  const int64_t k1 = std::min<int64_t>(h, dst->clip_y1 - static_cast<int64_t>(dy));
  row += k0 * ys;
  for (int64_t k = k0; k < k1; k++, row += ys) {
    const int64_t y = dy + k;
    const int64_t sy = row >> 16;
    if (sy < 0 || sy >= sh) continue;
    const unsigned char *s = src->rows[sy];
    unsigned char *d = dst->rows[y];
    int64_t x = dx, col = col0;
    if (x < dst->clip_x0) {
      col += (dst->clip_x0 - x) * xs;
      x = dst->clip_x0;
    }
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(dx) + w, dst->clip_x1);
    for (; x < end; x++, col += xs) {
      const int64_t sx = col >> 16;
      if (sx < 0 || sx >= sw) continue;
      const int v = s[sx];
      if (v < 16) mask_write(&d[x], v, mask);
    }
  }
}

void kuvo3_draw_sprite_pal(cbitmap *src, cbitmap *dst, int sx, int sy, int dx, int dy, int w, int h,
                           const int pal[16]) {
  if (!drawable8(src) || !drawable8(dst)) return;
  vusk_clip(src->width, src->height, dst, &sx, &sy, &dx, &dy, &w, &h);
  if (w <= 0 || h <= 0) return;
  const int mask = write_mask();
  unsigned char map[16];
  for (int i = 0; i < 16; i++) map[i] = static_cast<unsigned char>((pal[i] & 0xf0) ? 16 : pal[i]);
  for (int k = 0; k < h; k++) {
    const unsigned char *s = src->rows[sy + k] + sx;
    unsigned char *d = dst->rows[dy + k] + dx;
    if (mask == 15) {
      for (int l = 0; l < w; l++) {
        const unsigned char c = map[s[l] & 15];
        d[l] = c < 16 ? c : d[l];
      }
    } else {
      for (int l = 0; l < w; l++) {
        const int c = map[s[l] & 15];
        if (c < 16) mask_write(&d[l], c, mask);
      }
    }
  }
}

void remap_bmp_palette(cbitmap *b, const int values[16]) {
  if (!drawable8(b)) return;
  for (int y = 0; y < b->height; y++)
    for (int x = 0; x < b->width; x++) b->rows[y][x] = static_cast<unsigned char>(values[b->rows[y][x] & 15] & 15);
}
