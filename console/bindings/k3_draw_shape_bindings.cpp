// Bindings that draw shapes, sprites, the map, textured lines and text, and
// charge the CPU for the pixels they cover.
#include <algorithm>
#include <cstring>

#include "cart/ccart.h"
#include "console/bindings/k3_binding_args.h"
#include "console/bindings/k3_bindings.h"
#include "console/bindings/k3_draw_bindings.h"
#include "console/cstate.h"
#include "console/draw/k3_draw.h"
#include "console/exec/k3_exec.h"
#include "framework/core/vusk_util.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_blit.h"

// Both scratch bitmaps start empty; scratch() creates one on first use and replaces it whenever a
// call needs another size, so each keeps the size of its last use.
cbitmap *tmp_spr_bmp = nullptr;
cbitmap *tmp_sspr_bmp = nullptr;

namespace {

cdrawstate &ds() { return pstate.draw.ds; }
cbitmap *target() { return pstate.resources.draw_target; }
// A target without a row table counts as nothing to draw on.
bool drawable(const cbitmap *b) { return b && b->rows; }

// Area of a w x h rectangle at (x, y) clipped against the target.
int64_t clipped_area(int64_t x, int64_t y, int64_t w, int64_t h) {
  const cbitmap *t = target();
  if (!t) return 0;
  // The clip's right and bottom bounds are exclusive. For example, with a clip of 0..128, a
  // rectangle at x=-3 with w=8 gives x0=0 and x1=5, so 5 columns. With no target the area is 0.
  const int64_t x0 = std::max<int64_t>(x, t->clip_x0), x1 = std::min<int64_t>(x + w, t->clip_x1);
  const int64_t y0 = std::max<int64_t>(y, t->clip_y0), y1 = std::min<int64_t>(y + h, t->clip_y1);
  return (x1 > x0 && y1 > y0) ? (x1 - x0) * (y1 - y0) : 0;
}

// Caps a 64-bit cost at INT32_MAX, so that a huge area reaches spend_cpu as the largest int and
// does not wrap.
int charge_of(int64_t n) { return static_cast<int>(std::min<int64_t>(n, INT32_MAX)); }

// A scratch bitmap of exactly w x h whose window is emptied (every value
// transparent), so that nothing from an earlier call shows where the copy
// does not reach; only the window is read after.
cbitmap *scratch(cbitmap *&bmp, int w, int h, const k3_window &win) {
  // Reused only at an exact size match. If creation fails the pointer is left null, so the next
  // call tries again.
  if (!bmp || bmp->width != w || bmp->height != h) {
    vusk_destroy_bitmap(bmp);
    bmp = vusk_create_bitmap(w, h, 8);
    if (!bmp) return nullptr;
  }
  if (win.x0 == 0 && win.x1 == w)  // whole rows: one run of bytes
    std::memset(bmp->pixels + static_cast<size_t>(win.y0) * w, 16, static_cast<size_t>(win.y1 - win.y0) * w);
  else
    for (int y = win.y0; y < win.y1; y++) std::memset(bmp->rows[y] + win.x0, 16, static_cast<size_t>(win.x1 - win.x0));
  return bmp;
}

// The part of a w x h bitmap drawn at (x, y) that falls inside the target's
// clip, in the bitmap's own coordinates.
k3_window shown_part(const cbitmap *t, int64_t x, int64_t y, int w, int h) {
  // Example: with a clip of 0..128, an 8-wide bitmap at x=-3 gives x0=3 and x1=8, so its first
  // three columns are hidden. When nothing shows, the all-zero window is returned, and empty()
  // reports it.
  const int64_t x0 = std::max<int64_t>(0, t->clip_x0 - x), x1 = std::min<int64_t>(w, t->clip_x1 - x);
  const int64_t y0 = std::max<int64_t>(0, t->clip_y0 - y), y1 = std::min<int64_t>(h, t->clip_y1 - y);
  if (x1 <= x0 || y1 <= y0) return {0, 0, 0, 0};
  return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1)};
}

bool empty(const k3_window &w) { return w.x1 <= w.x0 || w.y1 <= w.y0; }

// Moves both ends by the camera and returns draw_line's step count, which the caller turns into
// the charge.
int stepped_line(int x0, int y0, int x1, int y1, int col) {
  return draw_line(target(), x0 - ds().camera_x, y0 - ds().camera_y, x1 - ds().camera_x, y1 - ds().camera_y, col);
}

}  // namespace

int64_t count_pixels(int x, int y, int w, int h) {
  // Widened to 64 bits so that negating the most negative int cannot overflow. Example: x=10, w=-5
  // gives X=5, W=5, covering columns 5..9.
  int64_t X = x, Y = y, W = w, H = h;
  if (W < 0) {
    X += W;
    W = -W;
  }
  if (H < 0) {
    Y += H;
    H = -H;
  }
  return clipped_area(X, Y, W, H);
}

int k3_line(lua_State *L) {
  cdrawstate &d = ds();
  const int n_args = lua_gettop(L);
  // With no end point given, bit 0 of line_invalid is set so that the next line(x, y) only records
  // its point. A lone argument still sets the pen through getp_col.
  if (n_args <= 1) {
    d.line_invalid |= 1;
    if (n_args == 1) getp_col(L, 1);
    return 0;
  }
  int steps;
  // The short form draws from the new point back to the stored end point, then stores the new
  // point.
  if (n_args <= 3) {
    const int col = getp_col(L, 3);
    const int32_t x = k3_arg_int(L, 1), y = k3_arg_int(L, 2);
    const int32_t px = d.line_x, py = d.line_y;
    const bool invalid = d.line_invalid & 1;
    d.line_x = x;
    d.line_y = y;
    // No previous point to join: the point is kept and nothing is drawn or charged.
    if (invalid) {
      d.line_invalid &= ~1;
      return 0;
    }
    steps = stepped_line(x, y, px, py, col);
  } else {
    const int col = getp_col(L, 5);
    const int32_t x1 = k3_arg_int(L, 3), y1 = k3_arg_int(L, 4);
    d.line_x = x1;
    d.line_y = y1;
    // The full form always leaves a valid end point, so a following line(x, y) continues from (x1,
    // y1).
    d.line_invalid &= ~1;
    steps = stepped_line(k3_arg_int(L, 1), k3_arg_int(L, 2), x1, y1, col);
  }
  // Example: 10 steps cost 10/2+1 = 6 cycles. Even a one-pixel line costs 1.
  spend_cpu(steps / 2 + 1);
  return 0;
}

namespace {

// The corners of a rect call's first four arguments, less the camera, ordered.
struct screen_rect {
  int left, top, right, bottom;
};

// Ordering lets swapped corners give the same rectangle: ax=10, bx=2 gives left 2 and right 10.
screen_rect rect_args(lua_State *L) {
  const int32_t ax = k3_arg_int(L, 1) - ds().camera_x, ay = k3_arg_int(L, 2) - ds().camera_y;
  const int32_t bx = k3_arg_int(L, 3) - ds().camera_x, by = k3_arg_int(L, 4) - ds().camera_y;
  return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

}  // namespace

int k3_rect(lua_State *L) {
  const int col = getp_col(L, 5);
  const screen_rect r = rect_args(L);
  const int left = r.left, right = r.right, top = r.top, bottom = r.bottom;
  cbitmap *t = target();
  draw_line(t, left, top, right, top, col);
  draw_line(t, left, bottom, right, bottom, col);
  draw_line(t, left, top, left, bottom, col);
  draw_line(t, right, top, right, bottom, col);
  if (!t) return 0;
  const int cx0 = t->clip_x0, cx1 = t->clip_x1, cy0 = t->clip_y0, cy1 = t->clip_y1;
  // A rectangle wholly outside the clip is charged nothing.
  if (bottom < cy0 || top >= cy1 || right < cx0 || left >= cx1) return 0;
  const int w = vusk_clampi(right, cx0, cx1 - 1) - vusk_clampi(left, cx0, cx1 - 1);
  const int h = vusk_clampi(bottom, cy0, cy1 - 1) - vusk_clampi(top, cy0, cy1 - 1);
  // Horizontal edges cost a cycle per 4 clamped pixels, vertical edges half their inner height.
  // Only edges inside the clip are charged. Example: (0,0)-(20,10) in a 0..128 clip: w=20, h=10,
  // v=4, cost 5+5+4+4 = 18.
  const int v = std::max(h - 1, 0) / 2;
  int cost = 0;
  if (top >= cy0) cost += (w + 3) / 4;
  if (bottom < cy1) cost += (w + 3) / 4;
  if (left >= cx0) cost += v;
  if (right < cx1) cost += v;
  spend_cpu(cost);
  return 0;
}

int k3_rectfill(lua_State *L) {
  const int col = getp_col(L, 5);
  const screen_rect r = rect_args(L);
  const int left = r.left, right = r.right, top = r.top, bottom = r.bottom;
  cbitmap *t = target();
  if (!drawable(t)) return 0;
  int sx = 0, sy = 0, dx = left, dy = top;
  int w = right - left + 1, h = bottom - top + 1;
  // After this, w and h hold the size of the part inside the target; they decide whether rows are
  // drawn and what is charged.
  vusk_clip(w, h, t, &sx, &sy, &dx, &dy, &w, &h);
  const int pattern = ds().fill_pattern;
  if (w > 0 && h > 0)  // else every row's span is empty
    for (int y = std::max(top, t->clip_y0); y <= bottom && y < t->clip_y1; y++)
      draw_hline(t, left, right, y, col, pattern);
  // The charge comes from the clipped area through k3_fill_cpu; a negative clipped size is charged
  // 0.
  spend_cpu(w < 0 || h < 0 ? 0 : static_cast<int>(k3_fill_cpu(static_cast<int64_t>(w) * h)));
  return 0;
}

int k3_circ(lua_State *L) {
  const int n_args = lua_gettop(L);
  // Both x and y are required. The radius defaults to 4, and a negative radius draws and charges
  // nothing.
  if (n_args < 2) return 0;
  const int col = getp_col(L, 4);
  const int32_t r = n_args >= 3 ? k3_arg_int(L, 3) : 4;
  if (r < 0) return 0;
  const int x = k3_arg_int(L, 1) - ds().camera_x, y = k3_arg_int(L, 2) - ds().camera_y;
  cbitmap *t = target();
  const int steps = draw_circle(t, x, y, r, col);
  if (!t) return 0;
  const int64_t X = x, Y = y;
  // The walk has already run; a circle whose bounding box misses the clip is still not charged.
  if (X + r < t->clip_x0 || X - r >= t->clip_x1 || Y + r < t->clip_y0 || Y - r >= t->clip_y1) return 0;
  // Two cycles a clipped row, or a cycle a step of the walk where the walk
  // took more (a huge circle whose outline crosses the clip).
  const int64_t rows = std::min<int64_t>(Y + r, t->clip_y1) - std::max<int64_t>(Y - r, t->clip_y0) + 1;
  // Example: r=10 at y=64 in a 0..128 clip gives rows 54..74, so 21 rows and at least 42 cycles.
  spend_cpu(charge_of(std::max<int64_t>(rows * 2, steps)));
  return 0;
}

int k3_circfill(lua_State *L) {
  const int n_args = lua_gettop(L);
  if (n_args < 2) return 0;
  const int32_t r = n_args >= 3 ? k3_arg_int(L, 3) : 4;
  if (r < 0) return 0;
  const int col = getp_col(L, 4);
  const int x = k3_arg_int(L, 1) - ds().camera_x, y = k3_arg_int(L, 2) - ds().camera_y;
  draw_fillcircle(target(), x, y, r, col);
  // The charge is 2r for the outline walk plus the fill cost of the clipped bounding square.
  // Example: r=3 gives side 7, so 6 plus the fill cost of up to 49 pixels.
  const int64_t side = 2 * static_cast<int64_t>(r) + 1;
  spend_cpu(charge_of(2 * static_cast<int64_t>(r) +
                      k3_fill_cpu(clipped_area(static_cast<int64_t>(x) - r, static_cast<int64_t>(y) - r, side, side))));
  return 0;
}

int k3_spr(lua_State *L) {
  const int n_args = lua_gettop(L);
  const int32_t n = k3_arg_int(L, 1);
  // As an unsigned raw value this refuses any negative sprite number, and any number of 256 or
  // more (256 << 16 = 0x1000000).
  if (static_cast<uint32_t>(k3_arg_raw(L, 1)) >= 0x1000000) return 0;
  int w = 8, h = 8, flip_x = 0, flip_y = 0;
  if (n_args > 3) {
    // Width and height are counted in 8-pixel tiles, and fractions count: 1.5 (raw 0x18000) gives
    // 12 pixels. Each is capped at 128, and a size of 0 or less draws nothing.
    const int64_t pw = (static_cast<int64_t>(k3_arg_raw(L, 4)) * 8) >> 16;
    const int64_t ph = (static_cast<int64_t>(k3_arg_raw(L, 5)) * 8) >> 16;
    if (pw <= 0 || ph <= 0) return 0;
    w = static_cast<int>(std::min<int64_t>(pw, 128));
    h = static_cast<int>(std::min<int64_t>(ph, 128));
    flip_x = lua_toboolean(L, 6);
    flip_y = lua_toboolean(L, 7);
  }
  ccart *cart = pstate.memory_cart;
  cbitmap *t = target();
  if (!cart || !drawable(t)) return 0;
  const int x = k3_arg_int(L, 2) - ds().camera_x, y = k3_arg_int(L, 3) - ds().camera_y;
  // Only the part that shows is copied and drawn.
  const k3_window shown = shown_part(t, x, y, w, h);
  if (!empty(shown)) {
    cbitmap *tmp = scratch(tmp_spr_bmp, w, h, shown);
    if (!tmp) return 0;
    // The sprite's cell is column n&15 and row n>>4, in 8-pixel cells: n=17 starts at (8, 8).
    kuvo3_blit_window(cart->sprites, tmp, (n & 15) * 8, (n >> 4) * 8, 0, 0, w, h, flip_x, flip_y, ds().draw_pal, shown);
    kuvo3_draw_sprite(tmp, t, 0, 0, x, y, w, h);
  }
  // Charged by the clipped area, which is 0 when nothing shows.
  spend_cpu(charge_of(clipped_area(x, y, w, h)));
  return 0;
}

int k3_sspr(lua_State *L) {
  const int n_args = lua_gettop(L);
  const int32_t sw = k3_arg_int(L, 3), sh = k3_arg_int(L, 4);
  // The source size must be 1..128 on both axes, or nothing is drawn or charged.
  if (sw < 1 || sw > 128 || sh < 1 || sh > 128) return 0;
  int64_t dx = k3_arg_int(L, 5) - static_cast<int64_t>(ds().camera_x);
  int64_t dy = k3_arg_int(L, 6) - static_cast<int64_t>(ds().camera_y);
  int64_t dw = n_args >= 7 ? k3_arg_int(L, 7) : sw;
  int64_t dh = n_args >= 8 ? k3_arg_int(L, 8) : sh;
  int flip_x = lua_toboolean(L, 9), flip_y = lua_toboolean(L, 10);
  // A zero destination size draws nothing. A negative size mirrors the image: dw=-16 at dx=40
  // becomes dx=24, dw=16, with flip_x toggled.
  if (dw == 0 || dh == 0) return 0;
  if (dw < 0) {
    dx += dw;
    dw = -dw;
    flip_x = !flip_x;
  }
  if (dh < 0) {
    dy += dh;
    dh = -dh;
    flip_y = !flip_y;
  }
  ccart *cart = pstate.memory_cart;
  cbitmap *t = target();
  if (!cart || !drawable(t)) return 0;
  // Only the part of the source that the shown pixels sample is copied; a
  // copy larger than what shows (a big source drawn small) costs a cycle
  // per 16 pixels copied.
  const int64_t area = clipped_area(dx, dy, dw, dh);
  int64_t copied = 0;
  // Integer parts less the camera stay within +-0x10000 and sizes within
  // 0x8000, so these fit an int.
  const k3_window part = kuvo3_stretch_source(t, sw, sh, static_cast<int>(dx), static_cast<int>(dy),
                                              static_cast<int>(dw), static_cast<int>(dh));
  if (!empty(part)) {
    cbitmap *tmp = scratch(tmp_sspr_bmp, sw, sh, part);
    if (!tmp) return 0;
    kuvo3_blit_window(cart->sprites, tmp, k3_arg_int(L, 1), k3_arg_int(L, 2), 0, 0, sw, sh, flip_x, flip_y,
                      ds().draw_pal, part);
    kuvo3_stretch_blit(tmp, t, static_cast<int>(dx), static_cast<int>(dy), static_cast<int>(dw), static_cast<int>(dh));
    copied = static_cast<int64_t>(part.x1 - part.x0) * (part.y1 - part.y0);
  }
  // Charged the larger of the pixels covered and the fill cost of the source pixels copied, so a
  // large source drawn small is still paid for.
  spend_cpu(charge_of(std::max(area, k3_fill_cpu(copied))));
  return 0;
}

int k3_map(lua_State *L) {
  const int n_args = lua_gettop(L);
  int64_t cx = k3_arg_int(L, 1), cy = k3_arg_int(L, 2);
  int64_t sx = k3_arg_int(L, 3) - static_cast<int64_t>(ds().camera_x);
  int64_t sy = k3_arg_int(L, 4) - static_cast<int64_t>(ds().camera_y);
  // The default is the whole 128 x 32 cell area. With a size given, a width or height of 0 or less
  // draws nothing, and argument 7 becomes the flag mask.
  int64_t cw = 128, ch = 32;
  int layers = 0;
  if (n_args >= 5) {
    cw = k3_arg_int(L, 5);
    ch = k3_arg_int(L, 6);
    if (cw <= 0 || ch <= 0) return 0;
    layers = k3_arg_int(L, 7);
  }
  const cdrawstate &d = ds();
  // Whole cells left of the clip are skipped arithmetically. Example: clip_x0=0, sx=-20 gives k=2,
  // so cx+=2, cw-=2, sx=-4, and the first drawn cell is partly visible.
  if (sx < d.clip_x0 - 7) {
    const int64_t k = (d.clip_x0 - sx) / 8;
    cx += k;
    cw -= k;
    sx += 8 * k;
  }
  if (sy < d.clip_y0 - 7) {
    const int64_t k = (d.clip_y0 - sy) / 8;
    cy += k;
    ch -= k;
    sy += 8 * k;
  }
  // No more columns than fit the clip, plus one for a partial cell: a 128-wide clip allows 135/8+1
  // = 17.
  cw = std::min<int64_t>(cw, (d.clip_x1 - d.clip_x0 + 7) / 8 + 1);
  ch = std::min<int64_t>(ch, (d.clip_y1 - d.clip_y0 + 7) / 8 + 1);
  ccart *cart = pstate.memory_cart;
  cbitmap *t = target();
  if (!cart || !drawable(t)) return 0;
  int64_t cost = 0;
  // Cells wholly right of or below the clip draw nothing.
  if (sx >= t->clip_x1 || sy >= t->clip_y1) ch = 0;
  for (int64_t j = 0; j < ch; j++) {
    const int64_t my = cy + j, py = sy + 8 * j;
    // Rows outside the map's 64 and columns outside its 128 are skipped, not wrapped.
    if (my < 0 || my >= 64) continue;
    const unsigned char *row = cart->map->rows[my];
    for (int64_t i = 0; i < cw; i++) {
      const int64_t mx = cx + i;
      if (mx < 0 || mx >= 128) continue;
      const int v = row[mx];
      // Cell value 0 is never drawn. With a nonzero mask, a sprite is drawn only when its flags
      // share a bit with the mask.
      if (!v || (layers && !(cart->sprite_flags[v] & layers))) continue;
      const int64_t px = sx + 8 * i;
      kuvo3_draw_sprite_pal(cart->sprites, t, (v & 15) * 8, (v >> 4) * 8, static_cast<int>(px), static_cast<int>(py), 8,
                            8, d.draw_pal);
      // Each drawn cell adds its own clipped area, so partly hidden cells cost less.
      cost += clipped_area(px, py, 8, 8);
    }
  }
  spend_cpu(charge_of(cost));
  return 0;
}

int k3_tline(lua_State *L) {
  // The camera is in whole pixels and the coordinates are raw 16.16, so the camera is scaled by
  // 65536 before it is subtracted.
  const int64_t cam_x = static_cast<int64_t>(ds().camera_x) * 65536;
  const int64_t cam_y = static_cast<int64_t>(ds().camera_y) * 65536;
  const int steps =
      draw_tline(target(), k3_arg_raw(L, 1) - cam_x, k3_arg_raw(L, 2) - cam_y, k3_arg_raw(L, 3) - cam_x,
                 k3_arg_raw(L, 4) - cam_y, k3_arg_raw(L, 5), k3_arg_raw(L, 6), k3_arg_raw(L, 7), k3_arg_raw(L, 8));
  // Two cycles per step of the textured line, plus one, so even an empty call costs 1.
  spend_cpu(charge_of(2 * static_cast<int64_t>(steps) + 1));
  return 0;
}
