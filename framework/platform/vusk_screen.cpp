// Screen layer: back page, screen header, display palettes, mode and fps.
#include "framework/platform/vusk_screen.h"

#include <string.h>

#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_blit.h"
#include "framework/core/vusk_config.h"
#include "framework/platform/vusk_fb.h"
#include "framework/core/vusk_hooks.h"
#include "framework/input/vusk_keys.h"
#include "framework/core/vusk_main.h"
#include "framework/platform/vusk_platform.h"

int vusk_screen_mode = 1;
cpalette *vusk_black_palette = nullptr;
int vusk_video_inited = 0;

namespace {

int desktop_w = 0, desktop_h = 0;
int64_t frame_start_t = 0;  // ms of vusk_get_ticks
int smoothed_fps = 60 << 16;

bool platform_window() { return !cconfig.headless && !cconfig.framebuffer; }

int video_init_hook() { return vusk_video_init(); }
int video_exit_hook() { return vusk_video_exit(); }
int blit_back_page_hook() {
  vusk_blit_back_page();
  return 0;
}
int frame_start_hook() {
  vusk_register_frame_start_for_fps();
  return 0;
}
int frame_end_hook() {
  vusk_register_frame_end_for_fps();
  return 0;
}

}  // namespace

void vusk_screen_attach() {
  vusk_hooks.video_init = video_init_hook;
  vusk_hooks.video_exit = video_exit_hook;
  vusk_hooks.blit_back_page = blit_back_page_hook;
  vusk_hooks.register_frame_start_for_fps = frame_start_hook;
  vusk_hooks.register_frame_end_for_fps = frame_end_hook;
  vusk_hooks.get_windowed = vusk_get_windowed;
}

// Does the work only once: a second call returns 0 until vusk_video_exit clears the flag.
// vusk_palette is reset to a grey ramp, so entry i holds (i, i, i), and the black palette is
// zeroed. Then the back end is picked: none when headless, the framebuffer when configured, else
// the SDL window.
int vusk_video_init() {
  if (vusk_video_inited) return 0;
  vusk_video_inited = 1;
  if (!vusk_palette) vusk_palette = vusk_create_palette();
  if (!vusk_black_palette) vusk_black_palette = vusk_create_palette();
  if (vusk_palette)
    for (int i = 0; i < 256; i++) memset(vusk_palette->rgb + 3 * i, i, 3);
  if (vusk_black_palette) memset(vusk_black_palette->rgb, 0, sizeof vusk_black_palette->rgb);
  if (cconfig.headless) return 0;
  if (cconfig.framebuffer) return vusk_video_init_fb();
  return vusk_video_init_plat();
}

int vusk_video_exit() {
  if (!vusk_video_inited) return 0;
  vusk_video_inited = 0;
  // The blit state is released before the back page it was set up for is destroyed.
  vusk_blit_exit();
  vusk_destroy_bitmap(vusk_back_page);
  vusk_back_page = nullptr;
  // The current pointer is dropped when it is the bitmap about to be freed, so it does not point
  // at freed memory.
  if (vusk_current_mouse_bmp == vusk_mouse_bmp) vusk_current_mouse_bmp = nullptr;
  vusk_destroy_bitmap(vusk_mouse_bmp);
  vusk_mouse_bmp = nullptr;
  vusk_destroy_palette(vusk_palette);
  vusk_palette = nullptr;
  vusk_destroy_palette(vusk_black_palette);
  vusk_black_palette = nullptr;
  if (cconfig.headless) return 0;
  if (cconfig.framebuffer) return vusk_video_exit_fb();
  return vusk_video_exit_plat();
}

void vusk_set_window_size(int w, int h) {
  vusk_state.window_size_set = 1;
  cconfig.window_width = w;
  cconfig.window_height = h;
}

// Example: a user-set 20x600 fails the 32-pixel check on its width, so both sides become the
// fallback, 640x540 from vusk_set_screen.
void vusk_settle_window_size(int *w, int *h, int fallback_w, int fallback_h) {
  if (vusk_state.window_size_set) {
    if (cconfig.window_width < 32 || cconfig.window_height < 32) {
      cconfig.window_width = fallback_w;
      cconfig.window_height = fallback_h;
    }
    *w = cconfig.window_width;
    *h = cconfig.window_height;
    vusk_debugf(" window size: %d %d\n", *w, *h);
  } else {
    cconfig.window_width = *w;
    cconfig.window_height = *h;
  }
}

int vusk_set_screen(int w, int h, int bits, int flags) {
  vusk_debugf("vusk_set_screen %d %d %d %x\n", w, h, bits, flags);
  // A zero side takes the desktop size, which stays 0 until a back end reports it through
  // vusk_set_desktop_size.
  if (w == 0 || h == 0) {
    w = desktop_w;
    h = desktop_h;
    vusk_debugf("retrieving desktop resolution: %d %d\n", w, h);
  }
  int ww = w, wh = h;
  vusk_settle_window_size(&ww, &wh, 640, 540);
  // With 0x100 the mode changes only to windowed, when the option asks for it. Without 0x100,
  // passing both 4 and 8 ends fullscreen, since 8 is checked last.
  if (flags & 0x100) {
    if (cconfig.windowed) vusk_screen_mode = 0;
  } else {
    if (flags & 4) vusk_screen_mode = 0;
    if (flags & 8) vusk_screen_mode = 1;
  }
  // Desktop size unknown and no user size: page and window both become 384x216.
  if ((w == 0 || h == 0) && !vusk_state.window_size_set) {
    w = ww = cconfig.window_width = 384;
    h = wh = cconfig.window_height = 216;
  }
  // A back page of the same size and depth is kept with its pixels; any other is rebuilt,
  // releasing the blit state first.
  if (vusk_back_page && (vusk_back_page->width != w || vusk_back_page->height != h || vusk_back_page->bpp != bits)) {
    vusk_blit_exit();
    vusk_destroy_bitmap(vusk_back_page);
    vusk_back_page = nullptr;
  }
  if (!vusk_back_page) vusk_back_page = vusk_create_bitmap(w, h, bits);
  // A platform failure returns its code before the screen header is updated, though the back page
  // already exists.
  if (platform_window()) {
    int r = vusk_set_screen_plat(ww, wh, w, h, bits, flags);
    if (r) return r;
  }
  // The header holds the window size and a full clip but no pixels or rows.
  vusk_screen_actual.width = ww;
  vusk_screen_actual.height = wh;
  vusk_screen_actual.bpp = bits;
  vusk_screen_actual.pixels = nullptr;
  vusk_screen_actual.rows = nullptr;
  vusk_screen_actual.clip_x0 = 0;
  vusk_screen_actual.clip_x1 = ww;
  vusk_screen_actual.clip_y0 = 0;
  vusk_screen_actual.clip_y1 = wh;
  return 0;
}

namespace {

void recreate_window() {
  // No back page means vusk_set_screen has not run yet, so there is no window to rebuild. Flags 0
  // sends no mode bits.
  if (!vusk_back_page) return;
  vusk_set_screen_plat(cconfig.window_width, cconfig.window_height, vusk_back_page->width, vusk_back_page->height,
                       vusk_back_page->bpp, 0);
}

}  // namespace

void vusk_set_windowed(int windowed) {
  if (!platform_window()) return;
  vusk_screen_mode = !windowed;
  recreate_window();
}

int vusk_get_windowed() { return vusk_screen_mode == 0; }

void vusk_toggle_fullscreen() {
  if (!platform_window()) return;
  vusk_screen_mode = !vusk_screen_mode;
  recreate_window();
}

int vusk_get_desktop_width() { return desktop_w; }
int vusk_get_desktop_height() { return desktop_h; }
void vusk_set_desktop_size(int w, int h) {
  desktop_w = w;
  desktop_h = h;
}

// In fullscreen the desktop size is reported, not vusk_screen's.
int vusk_get_window_width() { return vusk_get_windowed() ? vusk_screen->width : desktop_w; }
int vusk_get_window_height() { return vusk_get_windowed() ? vusk_screen->height : desktop_h; }

void vusk_set_palette(const cpalette *palette) {
  if (!palette || !vusk_palette || palette == vusk_palette) return;
  memcpy(vusk_palette->rgb, palette->rgb, sizeof vusk_palette->rgb);
}

void vusk_register_frame_start_for_fps() { frame_start_t = vusk_get_ticks(); }

int vusk_fps_for_elapsed(int elapsed) {
  // Integer division: 16 ms gives 62 fps, 17 ms gives 58. Zero or negative counts as 1000 fps, and
  // anything past 1000 ms clamps to 1 fps.
  if (elapsed <= 0) return 1000 << 16;
  if (elapsed > 1000) elapsed = 1000;
  return (1000 / elapsed) << 16;
}

void vusk_register_frame_end_for_fps() {
  const int64_t now = vusk_get_ticks();
  // The result is clamped to 0..1000 before the cast to int, so a huge gap cannot overflow. Each
  // call overwrites smoothed_fps with the last frame's rate alone; nothing is averaged.
  const int64_t elapsed = now - frame_start_t;
  frame_start_t = now;
  // Past a second the rate reads as one frame a second anyway.
  smoothed_fps = vusk_fps_for_elapsed(elapsed > 1000 ? 1000 : elapsed < 0 ? 0 : static_cast<int>(elapsed));
}

int vusk_get_fps() { return smoothed_fps >> 16; }

void vusk_blit_back_page() {
  if (!vusk_back_page) return;
  vusk_blit(vusk_back_page, vusk_screen, 0, 0, 0, 0, vusk_screen->width, vusk_screen->height);
}

void vusk_flip_screen() {}

void calculate_emucol(unsigned *table, int d) {
  // d <= 0 is skipped, since it would divide by zero. Example: d = 2 turns red 255 into 127, and
  // alpha is always opaque.
  if (!table || !vusk_palette || d <= 0) return;
  for (int i = 0; i < 256; i++) {
    const unsigned char *c = vusk_palette->rgb + 3 * i;
    table[i] = 0xFF000000u | (unsigned)(c[0] / d) << 16 | (unsigned)(c[1] / d) << 8 | (unsigned)(c[2] / d);
  }
}
