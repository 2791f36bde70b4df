/*
 * Turns a console display page into the shown frame and decorates it.
 * blit_kuvo3_back_page_to_kuvo3_screen maps a display's colour indices through the screen palette
 * into frame_copy, uses the secondary-palette modes chosen by RAM bytes, then applies the draw
 * mode's stretches, mirrors, flips and rotations. compose_console_screen decides each frame
 * between a raw copy, a blit, or keeping the last frame. The special palette modes start a timed
 * glitch that draw_extpal_glitch paints over capture frames. draw_tv_frame centres the screen and
 * colours its side borders from the picture's edges. Shared state: the static rotate_buf, the
 * lazily created tv_work (freed by present_exit), and app.extpal_glitch_end.
 */
#include "shell/present/k3_present.h"

#include <stdint.h>
#include <string.h>

#include "cart/capture/k3_capture.h"
#include "console/cstate.h"
#include "console/k3_console_hooks.h"
#include "framework/core/vusk_memory.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_blit.h"
#include "framework/raster/vusk_sprite.h"
#include "framework/platform/vusk_screen.h"
#include "shell/browser/k3_download.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"

namespace {

constexpr int SIDE = 128;
constexpr int GFX_PALETTE = 1;
constexpr int ADDR_SECONDARY_MODE = 0x5f5f;
constexpr int ADDR_SECONDARY_PAL = 0x5f60;
constexpr int ADDR_SCANLINES = 0x5f70;
constexpr int GLITCH_MS = 150;

// Scratch for the rotations: the hot path allocates nothing.
unsigned char rotate_buf[SIDE][SIDE];
// Created on the first draw_tv_frame and freed by present_exit.
cbitmap *tv_work;

// Requires an 8-bit bitmap with rows and at least 128x128. Every routine here that walks 128x128
// pixels checks this first.
bool usable(const cbitmap *b) { return b && b->bpp == 8 && b->rows && b->width >= SIDE && b->height >= SIDE; }

// Reads one bit per scanline from 16 RAM bytes. For y = 10, it reads bit 2 of byte 0x5f71.
bool scanline_selected(int y) { return (pstate.kuvo3_ram[ADDR_SCANLINES + y / 8] >> (y & 7)) & 1; }

void copy_rows(cbitmap *src, cbitmap *dst) {
  for (int y = 0; y < SIDE; y++) memcpy(dst->rows[y], src->rows[y], SIDE);
}

cpalette *interface_palette() {
  cpod *gfx = pstate.resources.interface_pod;
  return gfx ? static_cast<cpalette *>(cpod_get_item(gfx, GFX_PALETTE, VUSK_TYPE_PALETTE)) : nullptr;
}

void glitch_frame_hook(cbitmap *frame) {
  if (extpal_glitch_active()) draw_extpal_glitch(frame);
}

}  // namespace

void blit_kuvo3_back_page_to_kuvo3_screen(int n) {
  // A missing cart or an out-of-range index falls back to display 0.
  if (!pstate.run.cart_running || n < 0 || n >= KUVO3_DISPLAYS) n = 0;
  cbitmap *src = pstate.resources.displays[n];
  cbitmap *dst = pstate.resources.frame_copy;
  if (!usable(src) || !usable(dst)) return;
  const unsigned char *ram = pstate.kuvo3_ram;
  int pal[16], sec[16];
  for (int i = 0; i < 16; i++) {
    // The & 0x8f mask keeps the low four bits and bit 7: 0x9a becomes 0x8a.
    pal[i] = pstate.draw.ds.screen_pal[i] & 0x8f;
    sec[i] = ram[ADDR_SECONDARY_PAL + i] & 0x8f;
  }
  const int m = ram[ADDR_SECONDARY_MODE];
  const int mode = pstate.draw.ds.screen_mode;
  bool special = false;
  // In this mode, each scanline uses the secondary or the primary palette according to its bit.
  if (m == 0x10 && (mode & 0x40)) {
    special = true;
    for (int y = 0; y < SIDE; y++) {
      const int *map = scanline_selected(y) ? sec : pal;
      for (int x = 0; x < SIDE; x++) dst->rows[y][x] = (unsigned char)map[src->rows[y][x] & 15];
    }
  } else if (m == 0x20 && mode == 1) {
    // The right half masks the left half, which the stretch then spreads.
    special = true;
    for (int y = 0; y < SIDE; y++) {
      const unsigned char *s = src->rows[y];
      for (int x = 0; x < SIDE / 2; x++) dst->rows[y][x] = (unsigned char)(s[x + 64] ? sec[s[x] & 15] : pal[s[x] & 15]);
      // The right half keeps its own indices, masked with 0x8f, without going through either
      // palette.
      for (int x = SIDE / 2; x < SIDE; x++) dst->rows[y][x] = (unsigned char)(s[x] & 0x8f);
    }
  } else if (m >= 0x30 && m <= 0x3f && (mode & 0x40)) {
    // A vertical gradient in place of one colour.
    special = true;
    // The low nibble of the mode byte is the colour replaced: 0x33 replaces colour 3.
    const int key = m - 0x30;
    for (int y = 0; y < SIDE; y++) {
      // The gradient index is y / 8, one step further on selected lines. For y = 20 it is 2, or 3
      // if selected. For a selected y = 120 it is 16 & 15 = 0.
      int k = scanline_selected(y) ? (y / 8 + 1) & 15 : y / 8;
      for (int x = 0; x < SIDE; x++) {
        int p = src->rows[y][x];
        // The raw pixel is compared with the key, so values of 16 or more never match.
        dst->rows[y][x] = (unsigned char)(p == key ? sec[k] : pal[p & 15]);
      }
    }
  } else {
    unsigned char lut[256];
    // The table maps all 256 byte values by their low four bits.
    for (int i = 0; i < 256; i++) lut[i] = (unsigned char)pal[i & 15];
    for (int y = 0; y < SIDE; y++) {
      const unsigned char *s = src->rows[y];
      unsigned char *d = dst->rows[y];
      for (int x = 0; x < SIDE; x++) d[x] = lut[s[x]];
    }
  }
  // Only the three special modes start the glitch.
  if (special) activate_extpal_glitch();
  // The draw mode applies only while a cart is running in running mode, so the menu and console
  // see the page unchanged.
  if (pstate.run.run_mode == K3_RUN_RUNNING && pstate.run.cart_running) apply_draw_mode(dst, mode);
}

void compose_console_screen() {
  const cstate_run &run = pstate.run;
  cstate_resources &res = pstate.resources;
  // While a download runs in running mode without a cart, display 0 is copied raw, without the
  // palette.
  if (app.download_state != K3_DL_IDLE && run.run_mode == K3_RUN_RUNNING && !run.cart_running) {
    if (usable(res.displays[0]) && usable(res.frame_copy)) copy_rows(res.displays[0], res.frame_copy);
  } else if (run.disk_counter == 0 && (!run.holdframe || app.pause_page)) {
    blit_kuvo3_back_page_to_kuvo3_screen(0);
  }
}

void apply_draw_mode(cbitmap *b, int m) {
  if (!usable(b)) return;
  // a drops bit 0x40, and c drops bits 0x40 and 0x02. For m = 0x43: a = 3 and c = 1.
  const int a = m & ~0x40, c = m & ~0x42;
  unsigned char **r = b->rows;
  // Horizontal stretch, done right to left so each source x / 2 is read before it is overwritten.
  // Pixel 127 takes pixel 63.
  if (c == 1)
    for (int y = 0; y < SIDE; y++)
      for (int x = SIDE - 1; x >= 0; x--) r[y][x] = r[y][x / 2];
  bool mirror_steps = true, flip_v_step = true, flip_h_step = true;
  if (a == 2 || a == 3) {
    // Vertical stretch, done bottom-up for the same reason. memmove is used because row 0 copies
    // onto itself.
    for (int y = SIDE - 1; y >= 0; y--) memmove(r[y], r[y / 2], SIDE);
    // After a vertical stretch, the mirrors and the vertical flip are skipped.
    mirror_steps = flip_v_step = false;
  }
  if (mirror_steps) {
    // Copies the left half, mirrored, onto the right half.
    if (c == 5)
      for (int y = 0; y < SIDE; y++)
        for (int x = 0; x < SIDE / 2; x++) r[y][SIDE - 1 - x] = r[y][x];
    // Copies the top half, mirrored, onto the bottom half and cancels the vertical flip.
    if (a == 6 || a == 7) {
      for (int y = 0; y < SIDE / 2; y++) memcpy(r[SIDE - 1 - y], r[y], SIDE);
      flip_v_step = false;
    }
  }
  // Swaps rows top for bottom. With 0x86 the horizontal flip below also runs, giving a half turn.
  if (flip_v_step && (a == 0x82 || a == 0x83 || a == 0x86))
    for (int y = 0; y < SIDE / 2; y++)
      for (int x = 0; x < SIDE; x++) {
        unsigned char t = r[y][x];
        r[y][x] = r[SIDE - 1 - y][x];
        r[SIDE - 1 - y][x] = t;
      }
  if (flip_h_step && (c == 0x81 || a == 0x86))
    for (int y = 0; y < SIDE; y++)
      for (int x = 0; x < SIDE / 2; x++) {
        unsigned char t = r[y][x];
        r[y][x] = r[y][SIDE - 1 - x];
        r[y][SIDE - 1 - x] = t;
      }
  // Only after the vertical mirror is the rotation skipped as well.
  if (!mirror_steps || flip_v_step) {
    // Quarter turns through rotate_buf, then copied back. With 0x85, the new top-left pixel is the
    // old bottom-left. With 0x87, it is the old top-right.
    if (a == 0x85 || a == 0x87) {
      for (int y = 0; y < SIDE; y++)
        for (int x = 0; x < SIDE; x++) rotate_buf[y][x] = a == 0x85 ? r[SIDE - 1 - x][y] : r[x][SIDE - 1 - y];
      for (int y = 0; y < SIDE; y++) memcpy(r[y], rotate_buf[y], SIDE);
    }
  }
}

void activate_extpal_glitch() {
  // An end time that is already set is kept, so a new call does not extend the glitch.
  if (app.extpal_glitch_end != 0) return;
  const int64_t end = kuvo3_shell_clock() + GLITCH_MS;
  // 0 means no glitch, so an end of exactly 0 is stored as 1.
  app.extpal_glitch_end = end ? end : 1;
}

// The glitch is active only while the clock is before the stored end.
int extpal_glitch_active() { return app.extpal_glitch_end != 0 && kuvo3_shell_clock() < app.extpal_glitch_end; }

void draw_extpal_glitch(cbitmap *b) {
  if (!usable(b)) return;
  // Wrapping 32-bit arithmetic, done unsigned; the test of f is signed.
  const uint32_t a = (uint32_t)(kuvo3_shell_clock() / 4000 + 101);
  uint32_t u = 101101u * a, v = 111514403u * a;
  for (int y = 0; y < SIDE; y += 2) {
    unsigned char *p = b->rows[y];
    uint32_t f = v;
    for (int x = 0; x < SIDE - 1; x++) {
      int value = p[x + 1];
      // Only rows where y is a multiple of 4, and columns with x mod 8 of 0 or 1, can change, and
      // then only where the signed f is not a multiple of 19.
      if ((int32_t)f % 19 != 0 && (y & 3) == 0 && (x & 6) == 0) {
        // Toggles bit 7. A result whose low four bits are 0 becomes 1.
        value ^= 0x80;
        if ((value & 15) == 0) value = 1;
      }
      // Each pixel takes its right neighbour, so the row moves one pixel left.
      p[x] = (unsigned char)value;
      f += u;
    }
    // The byte after the row's pixel 127: the next pixel of a wider page,
    // else the first of the next row.
    p[SIDE - 1] = b->width > SIDE ? p[SIDE] : b->rows[y + 1][0];
    // u and v step on per processed row, so each row gets a different pattern.
    u += 202u * a;
    v += 222806u * a;
  }
}

void draw_tv_frame(cbitmap *b) {
  if (!usable(b)) return;
  // Created on first use. If it cannot be created, nothing more is drawn after the clear.
  if (!tv_work) tv_work = vusk_create_bitmap(SIDE, SIDE, 8);
  if (!tv_work) return;
  const int w = b->width, h = b->height;
  copy_rows(b, tv_work);
  vusk_clear_bitmap(b);
  // The 128x128 picture is centred: on a 160-wide page it starts at x 16.
  vusk_blit(tv_work, b, 0, 0, (w - SIDE) / 2, (h - SIDE) / 2, SIDE, SIDE);

  cpalette *pal = interface_palette();
  if (!pal) return;
  unsigned char *rgb = pal->rgb;
  // Palette entry 255 gets a fixed colour, used for the four corner pixels set at the end.
  rgb[255 * 3] = 73;
  rgb[255 * 3 + 1] = 51;
  rgb[255 * 3 + 2] = 59;

  // Edge colours: pixels weighted by brightness, less with distance.
  for (int side = 0; side < 2; side++)
    for (int j = 0; j < 64; j++) {
      int64_t sum[3] = {0, 0, 0}, weights = 0;
      for (int y = 2 * j; y < 2 * j + 2; y++)
        for (int d = 0; d < 64; d++) {
          int c = tv_work->rows[y][side ? SIDE - 1 - d : d];
          const unsigned char *e = rgb + 3 * c;
          int wgt = e[0] + e[1] + e[2] + 80 - d;
          for (int k = 0; k < 3; k++) sum[k] += (int64_t)wgt * e[k];
          weights += wgt;
        }
      // The left averages go to entries 16..79, the right ones to 144..207.
      unsigned char *out = rgb + 3 * ((side ? 144 : 16) + j);
      for (int k = 0; k < 3; k++) out[k] = (unsigned char)(weights > 0 ? sum[k] / weights : 0);
    }
  // 256 passes alternate between the two sides, 128 each. Each pass smooths with weights 1, 6, 1
  // over 8, repeating the end entries.
  for (int pass = 0; pass < 256; pass++) {
    unsigned char *e = rgb + 3 * (pass & 1 ? 144 : 16);
    for (int i = 0; i < 64; i++)
      for (int k = 0; k < 3; k++) {
        int prev = e[3 * (i > 0 ? i - 1 : 0) + k], next = e[3 * (i < 63 ? i + 1 : 63) + k];
        e[3 * i + k] = (unsigned char)((prev + 6 * e[3 * i + k] + next) / 8);
      }
  }
  cpod *gfx = pstate.resources.interface_pod;
  auto *img = gfx ? static_cast<cbitmap *>(cpod_get_item(gfx, GFX_TV_FRAME, VUSK_TYPE_BITMAP)) : nullptr;
  if (img && img->bpp == 32 && img->width >= 2 && img->height > 0)
    for (int side = 0; side < 2; side++)
      for (int j = 0; j < 64; j++) {
        // Samples column 1 or width - 2 of the 32-bit frame image, at row j * height / 64. Bits
        // 16..23 go to the first channel.
        const int ix = side ? img->width - 2 : 1, iy = j * img->height / 64;
        uint32_t px = reinterpret_cast<uint32_t *>(img->rows[iy])[ix];
        unsigned char *e = rgb + 3 * ((side ? 144 : 16) + j);
        const int ch[3] = {(int)(px >> 16) & 255, (int)(px >> 8) & 255, (int)px & 255};
        // Adds a fifth of the smoothed colour and wraps past 255: 250 + 100 / 5 = 270 becomes 14.
        for (int k = 0; k < 3; k++) e[k] = (unsigned char)((ch[k] + e[k] / 5) & 255);
      }
  vusk_set_palette(pal);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < 3; x++) {
      // Three-pixel columns on each side step through the 64 entries down the page. With h = 144,
      // y 143 gives 143 * 64 / 144 = 63.
      b->rows[y][x] = (unsigned char)(16 + y * 64 / h);
      b->rows[y][w - 3 + x] = (unsigned char)(144 + y * 64 / h);
    }
  b->rows[0][0] = b->rows[0][w - 1] = b->rows[h - 1][0] = b->rows[h - 1][w - 1] = 255;
}

void apply_screen_mode(cbitmap *b) {
  cpalette *src = interface_palette();
  if (src && vusk_palette) {
    // Entry 16k + i becomes the average of base colours k and i, read from a copy of the interface
    // palette. Entry 37 blends colours 2 and 5.
    cpalette base = *src;
    for (int k = 0; k < 16; k++)
      for (int i = 0; i < 16; i++)
        for (int ch = 0; ch < 3; ch++)
          vusk_palette->rgb[3 * (16 * k + i) + ch] =
              (unsigned char)((base.rgb[3 * k + ch] + base.rgb[3 * i + ch]) >> 1);
  }
  if (!usable(b)) return;
  for (int y = 0; y < SIDE; y++) {
    unsigned char *p = b->rows[y];
    // Each pixel pair gets the index p[x] + 16 * p[x + 1]. Pixels 3 and 5 give 83, the blend of
    // colours 5 and 3.
    for (int x = 0; x < SIDE; x += 2) p[x] = p[x + 1] = (unsigned char)(p[x] + 16 * p[x + 1]);
  }
}

int visual_strlen(const char *text) {
  int n = 0;
  // Bytes of 128 or more count as two characters. A null string counts 0.
  for (const unsigned char *s = reinterpret_cast<const unsigned char *>(text); s && *s; s++) n += *s >= 128 ? 2 : 1;
  return n;
}

void draw_command_string() {}
void draw_splash_screen() {}

// Returns 0 when there is no start. Within 200 ms of the start, it is (200 - elapsed) / 20, so 50
// ms in gives 7. Within 200 ms of the end, that rule wins: 30 ms before the end gives 8.
int message_bar_slide(int64_t now, int64_t start, int64_t end) {
  if (start == 0) return 0;
  int64_t s = 0;
  if (now - start < 200) s = (200 - (now - start)) / 20;
  if (end - now < 200) s = (200 - (end - now)) / 20;
  return static_cast<int>(s);
}

void draw_interface_sprite(cbitmap *b, int item, int x, int y, int w, int h) {
  cpod *gfx = pstate.resources.interface_pod;
  auto *spr = gfx ? static_cast<cbitmap *>(cpod_get_item(gfx, item, VUSK_TYPE_BITMAP)) : nullptr;
  if (!spr || !b) return;
  // The size is clipped to the sprite's. A missing pod, sprite or target is skipped.
  vusk_draw_sprite(spr, b, 0, 0, x, y, w < spr->width ? w : spr->width, h < spr->height ? h : spr->height);
}

void present_attach() {
  // Lets the console start the glitch timer, and lets capture frames get the glitch drawn over
  // them.
  k3_console_hooks.app.activate_extpal_glitch = activate_extpal_glitch;
  ccart_hooks.capture.draw_glitch = glitch_frame_hook;
}

void present_exit() {
  vusk_destroy_bitmap(tv_work);
  // Cleared so a later draw_tv_frame creates it again.
  tv_work = nullptr;
}
