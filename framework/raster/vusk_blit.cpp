// Rectangle clipping, opaque and scaled blits, and screen presentation.
#include "framework/raster/vusk_blit.h"

#include <cstdint>
#include <cstring>

#include "framework/core/vusk_util.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_hooks.h"
#include "framework/raster/vusk_sprite.h"

namespace {

// Holds the pre-scaled picture for the screen; replaced when the needed size
// changes and kept until exit.
cbitmap *fattened_back_page = nullptr;

// A hook left null answers 0.
int option(int (*fn)()) { return fn ? fn() : 0; }

bool has_pixels(const cbitmap *b) { return b && b->rows && b != vusk_screen; }

// In framebuffer mode the whole src goes to the framebuffer hook and the rectangle is unused;
// otherwise the platform hook gets the clipped rectangle. With no hook set, nothing is shown.
void present(cbitmap *src, int sx, int sy, int dx, int dy, int w, int h, int transparent) {
  if (cconfig.framebuffer) {
    if (vusk_hooks.raster.blit_to_video_fb) vusk_hooks.raster.blit_to_video_fb(src);
  } else if (vusk_hooks.raster.blit_to_video_plat) {
    vusk_hooks.raster.blit_to_video_plat(src, vusk_screen, sx, sy, dx, dy, w, h, transparent);
  }
}

// Presents all of src, whatever rectangle the blit asked for. Example: a 320 x 200 back page at
// scale 3 needs a 960 x 600 copy, which is kept and reused until the size or depth changes.
void present_scaled(cbitmap *src, int scale) {
  const int64_t fw = (int64_t)src->width * scale, fh = (int64_t)src->height * scale;
  if (fattened_back_page &&
      (fattened_back_page->width != fw || fattened_back_page->height != fh || fattened_back_page->bpp != src->bpp)) {
    vusk_destroy_bitmap(fattened_back_page);
    fattened_back_page = nullptr;
  }
  if (!fattened_back_page) {
    if (fw > INT32_MAX || fh > INT32_MAX) return;
    fattened_back_page = vusk_create_bitmap((int)fw, (int)fh, src->bpp);
    if (!fattened_back_page) return;
  }
  // Exact multiples of the source size make each source pixel a scale x scale block.
  vusk_stretch_blit(src, fattened_back_page, 0, 0, (int)fw, (int)fh, 0);
  if (vusk_hooks.raster.blit_to_video_plat)
    vusk_hooks.raster.blit_to_video_plat(fattened_back_page, vusk_screen, 0, 0, 0, 0, (int)fw, (int)fh, 0);
}

// u and v are 16.16 fixed-point source positions. Example: 320 columns stretched to 960 give xstep
// 21845 and u starting at 10922, so columns 0-2 read source column 0 and column 3 reads column 1.
template <typename T>
void stretch_rows(cbitmap *src, cbitmap *dst, int dx, int dy, int cols, int rows, int64_t u0, int64_t v, int64_t xstep,
                  int64_t ystep, bool transparent) {
  for (int j = 0; j < rows; j++, v += ystep) {
    const T *s = reinterpret_cast<const T *>(src->rows[v >> 16]);
    T *d = reinterpret_cast<T *>(dst->rows[dy + j]) + dx;
    int64_t u = u0;
    if (!transparent) {
      for (int i = 0; i < cols; i++, u += xstep) d[i] = s[u >> 16];
    } else if constexpr (sizeof(T) == 1) {
      for (int i = 0; i < cols; i++, u += xstep) {
        const T c = s[u >> 16];
        if (c) d[i] = c;
      }
    } else {
      for (int i = 0; i < cols; i++, u += xstep) {
        const uint32_t c = s[u >> 16];
        // Alpha 0 leaves the pixel, 255 replaces its colour, anything between blends; in every
        // case the destination keeps its own alpha byte.
        const uint32_t a = c >> 24;
        if (a == 255) d[i] = (d[i] & 0xFF000000u) | (c & 0xFFFFFFu);
        else if (a) d[i] = (d[i] & 0xFF000000u) | vusk_blend32(d[i], c, (int)a);
      }
    }
  }
}

}  // namespace

// Worked in 64 bits so the offsets cannot overflow before the saturating stores. Example: a 100 x
// 100 source at (-10, 190) with w = h = 50, into clip 0..320 by 0..200, comes out as sx 10, sy 0,
// dx 0, dy 190, w 40, h 10.
void vusk_clip(int src_w, int src_h, cbitmap *dst, int *sx, int *sy, int *dx, int *dy, int *w, int *h) {
  int64_t x = *sx, y = *sy, tx = *dx, ty = *dy, cw = *w, ch = *h;
  const int64_t X0 = dst->clip_x0, X1 = dst->clip_x1, Y0 = dst->clip_y0, Y1 = dst->clip_y1;
  // Only h is zeroed here; w keeps its value.
  if (x >= src_w || y >= src_h || tx >= X1 || ty >= Y1) {
    *h = 0;
    return;
  }
  // A negative source origin moves the destination right by the same amount and shortens the
  // width.
  if (x < 0) {
    cw += x;
    tx -= x;
    x = 0;
  }
  if (y < 0) {
    ch += y;
    ty -= y;
    y = 0;
  }
  if (x + cw > src_w) cw = src_w - x;
  if (y + ch > src_h) ch = src_h - y;
  if (tx < X0) {
    x += X0 - tx;
    cw -= X0 - tx;
    tx = X0;
  }
  if (ty < Y0) {
    y += Y0 - ty;
    ch -= Y0 - ty;
    ty = Y0;
  }
  if (tx + cw > X1) cw = X1 - tx;
  if (ty + ch > Y1) ch = Y1 - ty;
  *sx = vusk_saturate_int(x);
  *sy = vusk_saturate_int(y);
  *dx = vusk_saturate_int(tx);
  *dy = vusk_saturate_int(ty);
  *w = vusk_saturate_int(cw);
  *h = vusk_saturate_int(ch);
}

void vusk_blit(cbitmap *src, cbitmap *dst, int sx, int sy, int dx, int dy, int w, int h) {
  // The destination must be at least as deep as the source, so 32-bit into 8-bit is refused.
  if (!src || !dst || dst->bpp < src->bpp || src == vusk_screen || !src->rows) return;
  vusk_clip(src->width, src->height, dst, &sx, &sy, &dx, &dy, &w, &h);
  if (w <= 0) return;
  if (dst == vusk_screen) {
    // Without a window nothing shows the picture: it goes on (to the
    // blit hook, if any) without the upscale.
    const int scale = cconfig.headless ? 1 : vusk_get_preblit_scale();
    // Below scale 2 the clipped rectangle goes on as it is; otherwise the whole source is scaled
    // up.
    if (scale <= 1) present(src, sx, sy, dx, dy, w, h, 0);
    else present_scaled(src, scale);
    return;
  }
  if (!dst->rows) return;
  // memmove because src and dst may be the same bitmap, with overlapping spans in one row.
  if (src->bpp == dst->bpp) {
    const size_t bytes = (size_t)w * (size_t)(src->bpp / 8);
    const size_t off_s = (size_t)sx * (size_t)(src->bpp / 8), off_d = (size_t)dx * (size_t)(dst->bpp / 8);
    // Within one bitmap a downward copy goes bottom-up so no row is
    // overwritten before it is read.
    if (src == dst && dy > sy) {
      for (int j = h - 1; j >= 0; j--) memmove(dst->rows[dy + j] + off_d, src->rows[sy + j] + off_s, bytes);
    } else {
      for (int j = 0; j < h; j++) memmove(dst->rows[dy + j] + off_d, src->rows[sy + j] + off_s, bytes);
    }
    return;
  }
  if (src->bpp == 8 && dst->bpp == 32) {
    uint32_t table[256];
    // Built once per call; without a palette every index maps to opaque black.
    for (int i = 0; i < 256; i++) table[i] = vusk_palette ? vusk_palette_colour(vusk_palette, i) : 0xFF000000u;
    for (int j = 0; j < h; j++) {
      const unsigned char *s = src->rows[sy + j] + sx;
      uint32_t *d = reinterpret_cast<uint32_t *>(dst->rows[dy + j]) + dx;
      for (int i = 0; i < w; i++) d[i] = table[s[i]];
    }
  }
}

void vusk_stretch_blit(cbitmap *src, cbitmap *dst, int dx, int dy, int dw, int dh, int flags) {
  if (!src || !dst || dw == 0 || dh == 0 || !src->rows || src == vusk_screen) return;
  const bool transparent = flags & VUSK_STRETCH_TRANSPARENT;
  // At 1:1 the work goes to the plain blit or, with transparency, to the sprite drawer.
  if (dw == src->width && dh == src->height) {
    if (!transparent) {
      vusk_blit(src, dst, 0, 0, dx, dy, dw, dh);
      return;
    }
    vusk_draw_sprite(src, dst, 0, 0, dx, dy, dw, dh);
    return;
  }
  // Past this point only equal depths of 8 or 32 and positive sizes are drawn; a negative size
  // returns here.
  if (src->bpp != dst->bpp || !has_pixels(dst) || dw < 0 || dh < 0) return;
  if (src->bpp != 8 && src->bpp != 32) return;
  const int64_t xstep = ((int64_t)src->width << 16) / dw;
  const int64_t ystep = ((int64_t)src->height << 16) / dh;
  int64_t u = xstep / 2, v = ystep / 2;
  int64_t tx = dx, ty = dy, w = dw, h = dh;
  // Columns cut off at the left still advance u, so the visible part samples the same source
  // pixels as the whole stretch would.
  if (tx < dst->clip_x0) {
    u += xstep * (dst->clip_x0 - tx);
    w -= dst->clip_x0 - tx;
    tx = dst->clip_x0;
  }
  if (ty < dst->clip_y0) {
    v += ystep * (dst->clip_y0 - ty);
    h -= dst->clip_y0 - ty;
    ty = dst->clip_y0;
  }
  const int64_t cols = w < dst->clip_x1 - tx ? w : dst->clip_x1 - tx;
  const int64_t rows = h < dst->clip_y1 - ty ? h : dst->clip_y1 - ty;
  if (cols <= 0 || rows <= 0) return;
  if (src->bpp == 8)
    stretch_rows<unsigned char>(src, dst, (int)tx, (int)ty, (int)cols, (int)rows, u, v, xstep, ystep, transparent);
  else stretch_rows<uint32_t>(src, dst, (int)tx, (int)ty, (int)cols, (int)rows, u, v, xstep, ystep, transparent);
}

// Leaves the pointer null, so a later scaled screen blit makes a new copy.
void vusk_blit_exit() {
  vusk_destroy_bitmap(fattened_back_page);
  fattened_back_page = nullptr;
}

int vusk_get_pixel_perfect() {
  if (cconfig.software_blit) return 1;
  return option(vusk_hooks.raster.get_pixel_perfect_plat);
}

int vusk_get_preblit_scale() {
  if (cconfig.framebuffer || cconfig.software_blit || option(vusk_hooks.raster.get_pixel_perfect_plat)) return 1;
  const int preset = cconfig.preblit_scale;
  // A preset over 8 is held at 8.
  if (preset > 0) return preset > 8 ? 8 : preset;
  if (!vusk_back_page) return 1;
  const int ww = vusk_screen->width, wh = vusk_screen->height;
  const int bw = vusk_back_page->width, bh = vusk_back_page->height;
  // Example: a 320 x 200 back page in a 1920 x 1080 window is under a third as wide, giving 3; 320
  // x 240 in 800 x 600 gives 2.
  if (bw < ww / 3 || bh < wh / 3) return 3;
  if (bw < ww / 2 || bh < wh / 2) return 2;
  return 1;
}
