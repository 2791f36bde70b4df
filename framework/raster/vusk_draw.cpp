// Lines and rectangles into 8-bit and 32-bit bitmaps.
#include "framework/raster/vusk_draw.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "framework/core/vusk_util.h"
#include "framework/raster/vusk_bitmap.h"

namespace {

// Unlike the bitmap module's test, this one also requires a depth of 8 or 32.
bool drawable(const cbitmap *b) { return b && b->rows && b != vusk_screen && (b->bpp == 8 || b->bpp == 32); }

// x1 is inclusive; callers pass an already clipped span with x0 <= x1.
void fill_span(cbitmap *b, int x0, int x1, int y, int colour) {
  if (b->bpp == 8) {
    memset(b->rows[y] + x0, (unsigned char)colour, (size_t)(x1 - x0 + 1));
  } else {
    uint32_t *p = reinterpret_cast<uint32_t *>(b->rows[y]);
    for (int x = x0; x <= x1; x++) p[x] = (uint32_t)colour;
  }
}

void plot(cbitmap *b, int x, int y, int colour) {
  if (x < b->clip_x0 || x >= b->clip_x1 || y < b->clip_y0 || y >= b->clip_y1) return;
  if (b->bpp == 8) b->rows[y][x] = (unsigned char)colour;
  else reinterpret_cast<uint32_t *>(b->rows[y])[x] = (uint32_t)colour;
}

// Same bits as code_point, taken on 64-bit coordinates.
int outcode(const cbitmap *b, int64_t x, int64_t y) {
  int code = 0;
  if (x < b->clip_x0) code |= 1;
  if (y < b->clip_y0) code |= 2;
  if (x >= b->clip_x1) code |= 4;
  if (y >= b->clip_y1) code |= 8;
  return code;
}

}  // namespace

// The point is ao + (bo - ao) * t / 65536, floored. With every argument in
// int's range, t reaches 2^48 in size when the line runs nearly along the
// edge, so the product can pass 64 bits: t is split into whole steps and a
// fraction, and a whole part that large saturates the result whatever the
// rest adds. 32-bit targets have no 128-bit integers.
int64_t vusk_move_to_edge(int64_t edge, int64_t a, int64_t b, int64_t ao, int64_t bo) {
  // Example: edge 0 on a line from a = -10 to b = 10 with ao 0 and bo 100 gives t 32768, half way,
  // so the whole part is 0, the fraction 50 and the result 50.
  const int64_t t = (edge - a) * 65536 / (b - a);
  const int64_t d = bo - ao;
  const int64_t fraction = (d * (t & 0xFFFF)) >> 16;
  int64_t whole;
  const int64_t limit = INT64_C(1) << 62;
  if (__builtin_mul_overflow(d, t >> 16, &whole) || whole > limit || whole < -limit)
    return (d < 0) != (t < 0) ? INT32_MIN : INT32_MAX;
  return vusk_saturate_int(ao + whole + fraction);
}

void vusk_vline(cbitmap *bitmap, int x, int y0, int y1, int colour) {
  if (!drawable(bitmap) || x < bitmap->clip_x0 || x >= bitmap->clip_x1) return;
  if (y0 > y1) std::swap(y0, y1);
  // If clipping leaves y0 below y1 no more, the loops below draw nothing.
  if (y0 < bitmap->clip_y0) y0 = bitmap->clip_y0;
  if (y1 >= bitmap->clip_y1) y1 = bitmap->clip_y1 - 1;
  if (bitmap->bpp == 8) {
    for (int y = y0; y <= y1; y++) bitmap->rows[y][x] = (unsigned char)colour;
  } else {
    for (int y = y0; y <= y1; y++) reinterpret_cast<uint32_t *>(bitmap->rows[y])[x] = (uint32_t)colour;
  }
}

void vusk_hline(cbitmap *bitmap, int x0, int x1, int y, int colour) {
  if (!drawable(bitmap) || y < bitmap->clip_y0 || y >= bitmap->clip_y1) return;
  if (x0 > x1) std::swap(x0, x1);
  if (x0 < bitmap->clip_x0) x0 = bitmap->clip_x0;
  if (x1 >= bitmap->clip_x1) x1 = bitmap->clip_x1 - 1;
  if (x0 <= x1) fill_span(bitmap, x0, x1, y, colour);
}

void vusk_rect(cbitmap *bitmap, int x0, int y0, int x1, int y1, int colour) {
  // Each corner is written by two of the four calls.
  vusk_vline(bitmap, x0, y0, y1, colour);
  vusk_vline(bitmap, x1, y0, y1, colour);
  vusk_hline(bitmap, x0, x1, y0, colour);
  vusk_hline(bitmap, x0, x1, y1, colour);
}

void vusk_rectfill(cbitmap *bitmap, int x0, int y0, int x1, int y1, int colour) {
  if (!drawable(bitmap)) return;
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  if (x0 < bitmap->clip_x0) x0 = bitmap->clip_x0;
  if (y0 < bitmap->clip_y0) y0 = bitmap->clip_y0;
  if (x1 >= bitmap->clip_x1) x1 = bitmap->clip_x1 - 1;
  if (y1 >= bitmap->clip_y1) y1 = bitmap->clip_y1 - 1;
  // Only x needs the test: an empty y range skips the loop by itself.
  if (x0 > x1) return;
  for (int y = y0; y <= y1; y++) fill_span(bitmap, x0, x1, y, colour);
}

void vusk_rect_lit(cbitmap *bitmap, int x0, int y0, int x1, int y1, int edge_colour_a, int fill_colour,
                   int edge_colour_b) {
  vusk_rectfill(bitmap, x0, y0, x1, y1, fill_colour);
  // The top and left edges start one pixel in and the right and bottom stop one short, so the
  // top-left and bottom-right corners keep the fill colour, the top-right takes edge_colour_b and
  // the bottom-left edge_colour_a.
  vusk_hline(bitmap, x0 + 1, x1, y0, edge_colour_b);
  vusk_vline(bitmap, x1, y0, y1 - 1, edge_colour_b);
  vusk_hline(bitmap, x0, x1 - 1, y1, edge_colour_a);
  vusk_vline(bitmap, x0, y0 + 1, y1, edge_colour_a);
}

void vusk_line_noclip(cbitmap *bitmap, int x0, int y0, int x1, int y1, int colour) {
  if (!drawable(bitmap)) return;
  const int64_t dx = (int64_t)x1 - x0;
  const int64_t dy = (int64_t)y1 - y0;
  int64_t n = dx < 0 ? -dx : dx;
  const int64_t ny = dy < 0 ? -dy : dy;
  if (ny > n) n = ny;
  // A single point still takes one step, so it is plotted twice at the same place.
  if (n == 0) n = 1;
  // Steps in 16.16 fixed point from pixel centres. Example: (0, 0) to (4, 2) has n 4, sx 65536, sy
  // 32768 and plots (0,0), (1,1), (2,1), (3,2), (4,2).
  const int64_t sx = dx * 65536 / n;
  const int64_t sy = dy * 65536 / n;
  int64_t x = (int64_t)x0 * 65536 + 0x8000;
  int64_t y = (int64_t)y0 * 65536 + 0x8000;
  for (int64_t i = 0; i <= n; i++) {
    const int64_t px = x >> 16, py = y >> 16;
    if (px >= bitmap->clip_x0 && px < bitmap->clip_x1 && py >= bitmap->clip_y0 && py < bitmap->clip_y1)
      plot(bitmap, (int)px, (int)py, colour);
    x += sx;
    y += sy;
  }
}

void vusk_line(cbitmap *bitmap, int x0, int y0, int x1, int y1, int colour) {
  if (!drawable(bitmap)) return;
  // Axis-aligned lines go to the span routines, which clip directly.
  if (x0 == x1) {
    vusk_vline(bitmap, x0, y0, y1, colour);
    return;
  }
  if (y0 == y1) {
    vusk_hline(bitmap, x0, x1, y0, colour);
    return;
  }
  int64_t ax = x0, ay = y0, bx = x1, by = y1;
  // Each pass puts one end on the clip rectangle, so a handful of passes
  // settles any line; the bound guards against rounding ping-pong.
  for (int pass = 0; pass < 16; pass++) {
    const int ca = outcode(bitmap, ax, ay);
    const int cb = outcode(bitmap, bx, by);
    if (!ca && !cb) {
      vusk_line_noclip(bitmap, (int)ax, (int)ay, (int)bx, (int)by, colour);
      return;
    }
    // Both ends lie outside the same side, so nothing of the line is visible.
    if (ca & cb) return;
    // An x edge is handled first; if the moved end is then still above or below, a y edge follows.
    if (ca & 1) {
      ay = vusk_move_to_edge(bitmap->clip_x0, ax, bx, ay, by);
      ax = bitmap->clip_x0;
    } else if (ca & 4) {
      ay = vusk_move_to_edge(bitmap->clip_x1 - 1, ax, bx, ay, by);
      ax = bitmap->clip_x1 - 1;
    }
    if (ca & (2 | 8)) {
      // Equal y would make the next move divide by zero.
      if (ay == by) return;
      const int64_t edge = (ca & 2) ? bitmap->clip_y0 : bitmap->clip_y1 - 1;
      ax = vusk_move_to_edge(edge, ay, by, ax, bx);
      ay = edge;
    }
    // After clipping, a line may have become vertical or horizontal.
    if (ax == bx) {
      vusk_vline(bitmap, (int)bx, (int)ay, (int)by, colour);
      return;
    }
    if (ay == by) {
      vusk_hline(bitmap, (int)ax, (int)bx, (int)by, colour);
      return;
    }
    // Swapping lets the next pass clip the other end.
    std::swap(ax, bx);
    std::swap(ay, by);
  }
}
