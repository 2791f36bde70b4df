// SDL2 start-up, window, presentation and the fatal-error path.
#include "framework/platform/vusk_platform.h"

#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "framework/platform/vusk_audio_device.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_blit.h"
#include "framework/platform/vusk_clipboard.h"
#include "framework/core/vusk_config.h"
#include "framework/text/vusk_ctext.h"
#include "framework/platform/vusk_events.h"
#include "framework/platform/vusk_fb.h"
#include "framework/raster/vusk_font.h"
#include "framework/core/vusk_hooks.h"
#include "framework/platform/vusk_joystick.h"
#include "framework/core/vusk_main.h"
#include "framework/platform/vusk_screen.h"

namespace {

// Replaced by create_window, which destroys the previous window and its renderer first.
SDL_Window *sdl_window = nullptr;
SDL_Renderer *sdl_renderer = nullptr;
// The recorded size follows the picture texture, and 0 means there is none, so a present with a
// different picture size builds a new one.
SDL_Texture *sdl_texture = nullptr;
int sdl_texture_w = 0, sdl_texture_h = 0;
// A 128x8 overlay for the frame counter, used only on the renderer path.
SDL_Texture *fps_texture = nullptr;
cbitmap *fps_bmp = nullptr;
// 32-bit copy of an 8-bit picture, reused while the size matches.
cbitmap *bmp32 = nullptr;
// Borrowed from the caller; this file never frees it.
cbitmap *window_icon_bmp = nullptr;
// A second window on another display, with its own GL context.
SDL_Window *sdl_window_display = nullptr;
SDL_GLContext sdl_display_context = nullptr;

// The x11 driver is the only one on which windows are remade and presentation is forced to
// software.
bool driver_is_x11() {
  const char *d = SDL_GetCurrentVideoDriver();
  return d && strcmp(d, "x11") == 0;
}

// Never null, so SDL always gets a string.
const char *title() { return vusk_state.current_title ? vusk_state.current_title : ""; }

// SDL falls back to a driver that draws into memory when it finds no
// display; a window there is never seen.
bool driver_shows_nothing(const char *d) {
  // Drivers that draw into memory or to no window; a program that lands on one shows nothing.
  return d && (strcmp(d, "offscreen") == 0 || strcmp(d, "dummy") == 0 || strcmp(d, "evdev") == 0);
}

// Textures go before the renderer that made them, and the size record is zeroed so the next
// present makes a new texture.
void destroy_renderer() {
  if (sdl_texture) SDL_DestroyTexture(sdl_texture);
  if (fps_texture) SDL_DestroyTexture(fps_texture);
  if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
  sdl_texture = fps_texture = nullptr;
  sdl_renderer = nullptr;
  sdl_texture_w = sdl_texture_h = 0;
}

// Declared ahead because destroy_window needs it and the layout state is defined further down.
void forget_surface_layout();

// A new window brings a new surface whose contents are unknown, so the record of what was drawn is
// dropped with the old window.
void destroy_window() {
  destroy_renderer();
  forget_surface_layout();
  if (sdl_window) SDL_DestroyWindow(sdl_window);
  sdl_window = nullptr;
}

void destroy_display_window() {
  if (sdl_display_context) SDL_GL_DeleteContext(sdl_display_context);
  if (sdl_window_display) SDL_DestroyWindow(sdl_window_display);
  sdl_display_context = nullptr;
  sdl_window_display = nullptr;
}

bool has_focus(SDL_Window *w) { return w && (SDL_GetWindowFlags(w) & SDL_WINDOW_INPUT_FOCUS); }

// The masks read the icon as 32-bit words with alpha in the top byte; the surface wraps the
// bitmap's pixels, so freeing it leaves the bitmap alone.
void apply_icon_to(SDL_Window *window) {
  if (!window || !window_icon_bmp) return;
  cbitmap *b = window_icon_bmp;
  SDL_Surface *s = SDL_CreateRGBSurfaceFrom(b->pixels, b->width, b->height, 32, b->width * 4, 0x00FF0000, 0x0000FF00,
                                            0x000000FF, 0xFF000000);
  if (!s) return;
  SDL_SetWindowIcon(window, s);
  SDL_FreeSurface(s);
}

void apply_icon() { apply_icon_to(sdl_window); }

struct placement {
  int x, y;
};

// Position of the next window and, in fullscreen, its size (desktop size).
placement place_window(bool fullscreen) {
  // -1 in the configuration leaves a coordinate for SDL to choose.
  placement p = {(int)SDL_WINDOWPOS_UNDEFINED, (int)SDL_WINDOWPOS_UNDEFINED};
  if (cconfig.window_x != -1) p.x = cconfig.window_x;
  if (cconfig.window_y != -1) p.y = cconfig.window_y;
  // A fullscreen window always starts at its display's origin.
  if (fullscreen) p.x = p.y = 0;
  const int d = cconfig.display;
  // Display 0 gets no offset; on another display the position becomes relative to its bounds, so
  // window_x 100 on a display starting at x = 1920 places the window at 2020.
  if (d > 0 && d < SDL_GetNumVideoDisplays()) {
    SDL_Rect r;
    if (SDL_GetDisplayBounds(d, &r) == 0) {
      if (p.x == (int)SDL_WINDOWPOS_UNDEFINED) p.x = 0;
      if (p.y == (int)SDL_WINDOWPOS_UNDEFINED) p.y = 0;
      p.x += r.x;
      p.y += r.y;
      vusk_debugf("adding display boundary offset: %d %d (%d %d)\n", r.x, r.y, r.w, r.h);
    }
    SDL_DisplayMode m;
    // In fullscreen the desktop size becomes that display's current mode rather than display 0's.
    if (fullscreen && SDL_GetCurrentDisplayMode(d, &m) == 0) {
      vusk_set_desktop_size(m.w, m.h);
      vusk_debugf("fullscreen; updated desktop of display %d to %d %d\n", d, m.w, m.h);
    }
  }
  if (fullscreen) {
    // A configured preferred size overrides both desktop sizes for fullscreen.
    if (cconfig.preferred_width && cconfig.preferred_height) {
      vusk_set_desktop_size(cconfig.preferred_width, cconfig.preferred_height);
      vusk_debugf("overriding with preferred window size: %d %d\n", cconfig.preferred_width, cconfig.preferred_height);
    }
    vusk_debugf("setting fullscreen window size to %d %d\n", vusk_get_desktop_width(), vusk_get_desktop_height());
  }
  return p;
}

Uint32 window_flags(bool fullscreen, bool gl) {
  Uint32 f;
  // fullscreen_method 2 changes the display mode, 1 uses a fullscreen window at desktop size, and
  // anything else makes a borderless maximised window that grabs input.
  if (fullscreen) {
    if (cconfig.fullscreen_method == 2) f = SDL_WINDOW_FULLSCREEN;
    else if (cconfig.fullscreen_method == 1) f = SDL_WINDOW_FULLSCREEN_DESKTOP;
    else f = SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_MAXIMIZED | SDL_WINDOW_INPUT_GRABBED;
  } else {
    f = SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE;
    if (cconfig.frameless) f |= SDL_WINDOW_BORDERLESS;
  }
  if (gl) f |= SDL_WINDOW_OPENGL;
  return f;
}

SDL_Window *create_window(int w, int h, bool gl) {
  // Any non-zero screen mode is treated as fullscreen.
  const bool fullscreen = vusk_screen_mode != 0;
  // Placement runs before the window is rebuilt because it can change the desktop size, which is
  // read just below.
  placement p = place_window(fullscreen);
  destroy_window();
  if (fullscreen) {
    w = vusk_get_desktop_width();
    h = vusk_get_desktop_height();
  }
  // A size of 0 or less, such as a desktop size of 0 without video, falls back to the default
  // software window size.
  if (w <= 0) w = VUSK_SOFTWARE_WINDOW_W;
  if (h <= 0) h = VUSK_SOFTWARE_WINDOW_H;
  SDL_Window *win = SDL_CreateWindow(title(), p.x, p.y, w, h, window_flags(fullscreen, gl));
  // vusk_fatal_error exits, so no caller ever sees a null window.
  if (!win) vusk_fatal_error("Unable to create window");
  return win;
}

void describe_renderer(const SDL_RendererInfo &info) {
  vusk_debugf("  Renderer %s:\n", info.name);
  // Known flags are named; every other set bit is written as its own hex value, so no flag goes
  // unlisted.
  char flags[256] = "";
  const struct {
    Uint32 bit;
    const char *name;
  } names[] = {{SDL_RENDERER_ACCELERATED, "Accelerated"}, {SDL_RENDERER_PRESENTVSYNC, "PresentVSync"}};
  Uint32 rest = info.flags;
  for (const auto &n : names) {
    if (!(rest & n.bit)) continue;
    // Each append is limited to the room left, so the text is cut short rather than overflowing
    // 256 bytes.
    if (flags[0]) strncat(flags, " | ", sizeof flags - strlen(flags) - 1);
    strncat(flags, n.name, sizeof flags - strlen(flags) - 1);
    rest &= ~n.bit;
  }
  for (int b = 0; b < 32; b++) {
    if (!(rest & (1u << b))) continue;
    char t[16];
    snprintf(t, sizeof t, "0x%8.8x", 1u << b);
    if (flags[0]) strncat(flags, " | ", sizeof flags - strlen(flags) - 1);
    strncat(flags, t, sizeof flags - strlen(flags) - 1);
  }
  vusk_debugf("    Flags: 0x%8.8X (%s)\n", info.flags, flags);
  char formats[512] = "";
  for (Uint32 i = 0; i < info.num_texture_formats; i++) {
    if (i) strncat(formats, ", ", sizeof formats - strlen(formats) - 1);
    const Uint32 f = info.texture_formats[i];
    char t[16];
    // Format 0 gets a label, unknown formats are shown in hex, and the common name prefix is
    // removed.
    const char *name = f == 0 ? "Unknwon" : SDL_GetPixelFormatName(f);
    if (!name || strcmp(name, "SDL_PIXELFORMAT_UNKNOWN") == 0) {
      snprintf(t, sizeof t, "0x%8.8x", f);
      name = t;
    } else if (strncmp(name, "SDL_PIXELFORMAT_", 16) == 0) {
      name += 16;
    }
    strncat(formats, name, sizeof formats - strlen(formats) - 1);
  }
  vusk_debugf("    Texture formats (%d): %s\n", (int)info.num_texture_formats, formats);
  if (info.max_texture_width || info.max_texture_height)
    vusk_debugf("    Max Texture Size: %dx%d\n", info.max_texture_width, info.max_texture_height);
}

void log_current_renderer() {
  SDL_RendererInfo info;
  if (sdl_renderer && SDL_GetRendererInfo(sdl_renderer, &info) == 0) {
    vusk_debug("Current renderer:\n");
    describe_renderer(info);
  }
}

// An 8-bit picture becomes the kept 32-bit copy; 32-bit pictures are used
// as they are. Null when nothing can be shown.
cbitmap *picture32(cbitmap *src) {
  // 32-bit pictures pass through unchanged; depths other than 8 and 32 give null, and nothing is
  // shown.
  if (src->bpp == 32) return src;
  if (src->bpp != 8) return nullptr;
  if (bmp32 && (bmp32->width != src->width || bmp32->height != src->height)) {
    vusk_destroy_bitmap(bmp32);
    bmp32 = nullptr;
  }
  if (!bmp32) bmp32 = vusk_create_bitmap(src->width, src->height, 32);
  if (!bmp32) return nullptr;
  blit_from_8_to_32(src, bmp32->pixels, 0, 0, src->width, src->height, src->width * 4);
  return bmp32;
}

void window_size(int *w, int *h) {
  *w = *h = 0;
  if (sdl_window) SDL_GetWindowSize(sdl_window, w, h);
}

// The back page decides the shape; without one, the picture itself.
vusk_rect dest_rect_for(const cbitmap *pic) {
  int ww, wh;
  window_size(&ww, &wh);
  // With a back page, the rectangle follows its size even when the picture handed in differs.
  const cbitmap *page = vusk_back_page ? vusk_back_page : pic;
  return vusk_compute_dest_rect(page->width, page->height, ww, wh, vusk_get_pixel_perfect(), cconfig.keep_aspect,
                                cconfig.draw_rect);
}

// What the software presenter last left around the picture. The area
// outside the picture is black from the moment the surface or the picture's
// place changes until the next change, so it is cleared only then.
struct surface_layout {
  // The surface pointer and its pixel address together tell one surface from another; the rest are
  // its size and the picture's clipped place in it.
  const SDL_Surface *surface;
  const void *pixels;
  int w, h, pitch;
  int x0, y0, cols, rows;
};
// All zeros never matches a real layout, so the next present clears the borders.
surface_layout last_layout = {};
// The picture as last written into the surface, row by row: a row that has
// not changed since is still there and is not written again.
std::vector<Uint32> shown_picture;
// Size of the picture copied into shown_picture; 0 means the copy says nothing about the surface.
int shown_w = 0, shown_h = 0;

// Any difference in surface, geometry or picture place counts as a new layout.
bool same_layout(const surface_layout &a, const surface_layout &b) {
  return a.surface == b.surface && a.pixels == b.pixels && a.w == b.w && a.h == b.h && a.pitch == b.pitch &&
         a.x0 == b.x0 && a.y0 == b.y0 && a.cols == b.cols && a.rows == b.rows;
}

// Called when the window goes, so the next surface is cleared and fully redrawn.
void forget_surface_layout() {
  last_layout = {};
  shown_w = shown_h = 0;
}

void clear_span(SDL_Surface *s, int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return;
  // Byte offsets count 4 bytes a pixel; callers only pass surfaces with 4 bytes per pixel.
  for (int j = y; j < y + h; j++) memset((Uint8 *)s->pixels + (size_t)s->pitch * j + (size_t)x * 4, 0, (size_t)w * 4);
}

// Clears what lies outside the picture's area (all of it when the area is empty).
void clear_borders(SDL_Surface *s, int x0, int y0, int cols, int rows) {
  // An empty picture area leaves the whole surface black.
  if (cols <= 0 || rows <= 0) {
    clear_span(s, 0, 0, s->w, s->h);
    return;
  }
  // Four bands: full-width strips above and below, then left and right between them. An 800x600
  // surface with the picture at 80,60 and 640x480 gets 800x60 top and bottom and 80x480 at each
  // side.
  clear_span(s, 0, 0, s->w, y0);
  clear_span(s, 0, y0 + rows, s->w, s->h - (y0 + rows));
  clear_span(s, 0, y0, x0, rows);
  clear_span(s, x0 + cols, y0, s->w - (x0 + cols), rows);
}

// direct is true when the surface stores words the same way the picture does; otherwise each pixel
// is converted through SDL_MapRGB.
template <bool direct>
void scale_rows(const cbitmap *pic, SDL_Surface *s, int x0, int y0, int cols, int rows, bool surface_holds_shown) {
  const int pw = pic->width;
  // A 16.16 fixed-point step: 320 source pixels over 640 columns gives 32768, so column k reads
  // pixel k / 2.
  const int64_t xstep = ((int64_t)pw << 16) / cols;
  std::vector<Uint32> mapped(direct ? 0 : (size_t)pw);
  // -1 matches no row, so the first row is always worked out.
  int64_t last_src = -1;
  bool unchanged = false;
  const Uint32 *last_row = nullptr;
  for (int i = 0; i < rows; i++) {
    Uint32 *d = reinterpret_cast<Uint32 *>((Uint8 *)s->pixels + (size_t)s->pitch * (y0 + i)) + x0;
    // Nearest source row: 240 picture rows over 480 surface rows map rows 0 and 1 both to source
    // row 0.
    const int64_t src_row = (int64_t)i * pic->height / rows;
    // Rows scaled up from the same source row are equal: scale it once.
    if (src_row == last_src) {
      // When the source row was unchanged, its repeats below already hold it, so nothing is
      // copied.
      if (!unchanged) memcpy(d, last_row, (size_t)cols * 4);
      continue;
    }
    last_src = src_row;
    const Uint32 *src = reinterpret_cast<const Uint32 *>(pic->rows[src_row]);
    // The kept copy is indexed by source row and updated before drawing, so the next frame
    // compares against what is now on the surface.
    Uint32 *kept = shown_picture.data() + (size_t)src_row * pw;
    // A row is skipped only when the surface is known to hold the kept copy and the row matches
    // it; otherwise it is always redrawn.
    unchanged = surface_holds_shown && memcmp(kept, src, (size_t)pw * 4) == 0;
    if (unchanged) continue;
    memcpy(kept, src, (size_t)pw * 4);
    if constexpr (!direct) {
      for (int k = 0; k < pw; k++) {
        const Uint32 c = src[k];
        // Red, green and blue come from bits 16-23, 8-15 and 0-7 of each picture word.
        mapped[k] = SDL_MapRGB(s->format, (Uint8)(c >> 16), (Uint8)(c >> 8), (Uint8)c);
      }
      src = mapped.data();
    }
    int64_t u = 0;
    for (int k = 0; k < cols; k++, u += xstep) d[k] = src[u >> 16];
    // The first surface row of this source row, copied for its repeats.
    last_row = d;
  }
}

void present_software(cbitmap *pic) {
  // The counter is drawn into the picture itself, so it takes part in the comparison and the copy
  // like any other pixels.
  if (cconfig.show_fps && vusk_font1) {
    char t[16];
    snprintf(t, sizeof t, "%03d", vusk_get_fps());
    vusk_draw_text_phat(pic, t, vusk_font1, 1, 1, 0, (int)0xff000000u, (int)0xffffffffu);
  }
  SDL_Surface *surface = sdl_window ? SDL_GetWindowSurface(sdl_window) : nullptr;
  // Only surfaces of 4 bytes per pixel are drawn into.
  if (!surface || surface->format->BytesPerPixel != 4) return;
  // The surface is locked around the direct pixel writes and unlocked before the window is
  // updated.
  if (SDL_LockSurface(surface) != 0) return;
  const vusk_rect r = dest_rect_for(pic);
  vusk_present_into_surface(pic, surface, r.x, r.y, r.w, r.h);
  SDL_UnlockSurface(surface);
  SDL_UpdateWindowSurface(sdl_window);
}

void present_renderer(cbitmap *pic) {
  // A change in picture size replaces the texture.
  if (!sdl_texture || sdl_texture_w != pic->width || sdl_texture_h != pic->height) {
    if (sdl_texture) SDL_DestroyTexture(sdl_texture);
    sdl_texture =
        SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, pic->width, pic->height);
    sdl_texture_w = sdl_texture ? pic->width : 0;
    sdl_texture_h = sdl_texture ? pic->height : 0;
    // On failure nothing is drawn this frame; the zeroed size makes the next present try again.
    if (!sdl_texture) return;
  }
  SDL_UpdateTexture(sdl_texture, nullptr, pic->pixels, pic->width * 4);
  SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
  // The whole target is cleared to black every frame, so the area outside the picture stays black.
  SDL_RenderClear(sdl_renderer);
  const vusk_rect r = dest_rect_for(pic);
  if (r.w > 0 && r.h > 0) {
    SDL_Rect dst = {r.x, r.y, r.w, r.h};
    SDL_RenderCopy(sdl_renderer, sdl_texture, nullptr, &dst);
    // The 128x8 overlay is drawn only when the picture area is at least that large.
    if (cconfig.show_fps && r.w >= 128 && r.h >= 8 && fps_bmp && fps_texture && vusk_font2) {
      vusk_clear_bitmap(fps_bmp);
      char t[16];
      snprintf(t, sizeof t, "%03d fps", vusk_get_fps());
      vusk_draw_text(fps_bmp, t, vusk_font2, 1, 1);
      SDL_UpdateTexture(fps_texture, nullptr, fps_bmp->pixels, fps_bmp->width * 4);
      SDL_Rect fr = {0, 0, 128, 8};
      SDL_RenderCopy(sdl_renderer, fps_texture, nullptr, &fr);
    }
  }
  SDL_RenderPresent(sdl_renderer);
}

// Hooks for the key and mouse state.
int pointer_hook(int *x, int *y) {
  int px = 0, py = 0;
  // Without video no buttons read as down and the position is 0,0.
  const Uint32 m = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetMouseState(&px, &py) : 0;
  if (x) *x = px;
  if (y) *y = py;
  // Bit 0 is the left button, bit 1 the middle and bit 2 the right.
  return (m & SDL_BUTTON_LMASK ? 1 : 0) | (m & SDL_BUTTON_MMASK ? 2 : 0) | (m & SDL_BUTTON_RMASK ? 4 : 0);
}
void window_size_hook(int *w, int *h) {
  int ww, wh;
  window_size(&ww, &wh);
  if (w) *w = ww;
  if (h) *h = wh;
}
// Thin adapters matching the hook signatures; the work is done by the functions they call.
int system_init_hook() { return vusk_system_init(); }
int system_exit_hook() { return vusk_system_exit(); }
int pump_hook() { return vusk_handle_system_messages(); }
int joystick_init_hook() { return vusk_joystick_init(); }
int joystick_exit_hook() { return vusk_joystick_exit(); }
int64_t ticks_hook() { return vusk_get_time64(); }

}  // namespace

void vusk_present_into_surface(const cbitmap *pic, SDL_Surface *surface, int x, int y, int w, int h) {
  // Only 32-bit pictures are drawn, and only into surfaces of 4 bytes per pixel.
  if (!pic || !pic->rows || pic->bpp != 32 || !surface || surface->format->BytesPerPixel != 4) return;
  // The rectangle is kept inside the surface; an empty result draws nothing.
  const int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  // Computed in 64 bits so x + w cannot overflow. x = -10, w = 820 on an 800-wide surface gives x0
  // = 0, x1 = 800 and 800 columns.
  int64_t x1 = (int64_t)x + w, y1 = (int64_t)y + h;
  if (x1 > surface->w) x1 = surface->w;
  if (y1 > surface->h) y1 = surface->h;
  int cols = (int)(x1 - x0), rows = (int)(y1 - y0);
  // An empty area is stored as 0 by 0 so that every empty layout compares alike.
  if (cols <= 0 || rows <= 0) cols = rows = 0;
  const surface_layout now = {surface, surface->pixels, surface->w, surface->h, surface->pitch, x0, y0, cols, rows};
  // The kept copy can match the surface only when it holds a picture of this size.
  bool holds_shown = shown_w == pic->width && shown_h == pic->height;
  // SDL makes a new surface when the window changes; it may land at the
  // old addresses, so each surface seen is marked as ours.
  static int surface_mark;
  if (surface->userdata != &surface_mark) {
    surface->userdata = &surface_mark;
    // An unmarked surface starts with no known layout, so its borders are cleared below.
    last_layout = {};
  }
  if (!same_layout(now, last_layout)) {
    clear_borders(surface, x0, y0, cols, rows);
    last_layout = now;
    // After a layout change the surface no longer holds the kept rows in their places, so every
    // row is redrawn.
    holds_shown = false;
  }
  if (cols <= 0) return;
  if (!holds_shown) {
    // The old contents do not matter here, because with holds_shown false every row is both
    // written and copied.
    shown_picture.resize((size_t)pic->width * pic->height);
    shown_w = pic->width;
    shown_h = pic->height;
  }
  const Uint32 format = surface->format->format;
  // Both formats keep red, green and blue in the same bits as the picture's words, so rows are
  // copied without conversion.
  if (format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_RGB888)
    scale_rows<true>(pic, surface, x0, y0, cols, rows, holds_shown);
  else scale_rows<false>(pic, surface, x0, y0, cols, rows, holds_shown);
}

// Must run before the hook table is used; it fills in the system, input, raster and clipboard
// entries and lets the screen, event and audio parts attach theirs.
void vusk_platform_attach() {
  vusk_hooks.system_init = system_init_hook;
  vusk_hooks.system_exit = system_exit_hook;
  vusk_hooks.handle_system_messages = pump_hook;
  vusk_hooks.joystick_init = joystick_init_hook;
  vusk_hooks.joystick_exit = joystick_exit_hook;
  vusk_hooks.get_ticks = ticks_hook;
  vusk_hooks.input.get_pointer = pointer_hook;
  vusk_hooks.input.get_window_size = window_size_hook;
  vusk_hooks.input.get_dest_rect = get_dest_rect;
  vusk_hooks.raster.blit_to_video_plat = vusk_blit_to_video_plat;
  vusk_hooks.raster.blit_to_video_fb = vusk_blit_to_video_fb;
  vusk_hooks.raster.get_pixel_perfect_plat = vusk_get_pixel_perfect_plat;
  vusk_screen_attach();
  vusk_events_attach();
  vusk_audio_device_attach();
  vusk_hooks.clipboard_set = vusk_set_clipboard_text;
  vusk_hooks.clipboard_get = vusk_get_clipboard_text;
}

int vusk_system_init() {
  // Headless starts no subsystem; framebuffer mode starts every subsystem except video.
  Uint32 flags = SDL_INIT_EVERYTHING;
  if (cconfig.headless) {
    flags = 0;
    vusk_debug(" running in headless mode\n");
  } else if (cconfig.framebuffer) {
    flags &= ~(Uint32)SDL_INIT_VIDEO;
    vusk_debug(" running in framebuffer mode\n");
  }
  // With no flags SDL_Init is not called at all.
  if (flags && SDL_Init(flags) != 0) vusk_fatal_error("Unable to initialize SDL");
  SDL_version compiled, linked;
  SDL_VERSION(&compiled);
  SDL_GetVersion(&linked);
  vusk_debugf("Compiled against SDL version: %d.%d.%d\n", compiled.major, compiled.minor, compiled.patch);
  vusk_debugf("Linked against SDL version:   %d.%d.%d\n", linked.major, linked.minor, linked.patch);
  if (cconfig.headless) return 0;
  if (cconfig.log_system_info) log_system_info();
  else vusk_debugf("Current video driver: %s\n", SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "");
  // Running on an invisible driver nobody asked for (by SDL_VIDEODRIVER)
  // would look like a hang: say so and stop. -headless runs without one.
  const char *driver = SDL_GetCurrentVideoDriver();
  const char *asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  // Skipped in framebuffer mode and whenever SDL_VIDEODRIVER names a driver, even one that shows
  // nothing.
  if (!cconfig.framebuffer && driver_shows_nothing(driver) && !(asked && asked[0])) {
    fprintf(stderr,
            "no display: the only video driver that started is \"%s\", which shows nothing.\n"
            "Run under X11 or Wayland (DISPLAY or WAYLAND_DISPLAY), or use -headless to run without a window.\n",
            driver);
    vusk_debugf("** no display: video driver %s shows nothing and was not asked for\n", driver);
    // The program's own shutdown runs first, then SDL's, before the exit.
    vusk_exit();
    SDL_Quit();
    exit(1);
  }
  // Requests an OpenGL ES 2.0 context for the GL windows made later.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
  if (driver_is_x11()) {
    // On x11 software presentation and whole-factor scaling are forced, whatever the configuration
    // said.
    cconfig.software_blit = 1;
    cconfig.pixel_perfect = 1;
    // Left to itself SDL backs the window surface with an OpenGL texture;
    // without a GPU that is a software GL with threads of its own, several
    // times the cost of handing the surface to the X server directly.
    // The environment variable still wins for a machine where it pays.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  }
  return 0;
}

int vusk_system_exit() {
  destroy_window();
  // SDL_WasInit(0) answers the mask of started subsystems, so SDL_Quit runs only when something
  // was started.
  if (SDL_WasInit(0)) SDL_Quit();
  return 0;
}

void checkSDLError() {
  const char *e = SDL_GetError();
  if (e && *e) {
    printf("SDL Error: %s\n", e);
    // Cleared so a later check does not print the same error again.
    SDL_ClearError();
  }
}

void vusk_fatal_error(const char *message) {
  if (!message) message = "";
  checkSDLError();
  printf("\n\n** FATAL ERROR: %s\n\n", message);
  fflush(stdout);
  vusk_debugf("\n\n** FATAL ERROR: %s\n\n", message);
  // vusk_exit runs before the process ends with status 1; the function never returns.
  vusk_exit();
  exit(1);
}

int vusk_get_time() { return (int)SDL_GetTicks(); }

int64_t vusk_get_time64() {
#if SDL_VERSION_ATLEAST(2, 0, 18)
  return (int64_t)SDL_GetTicks64();
#else
  // The 32-bit count widened by the wraps seen: the clock is read every
  // frame, far more often than once in 49 days.
  static uint32_t last = 0;
  static int64_t wraps = 0;
  uint32_t now = SDL_GetTicks();
  // A reading below the last one means the 32-bit count wrapped: last 4294967000 and now 200 give
  // one wrap, so 4294967296 + 200.
  if (now < last) wraps++;
  last = now;
  return (wraps << 32) + now;
#endif
}
// Negative delays become 0.
void vusk_delay(int ms) { SDL_Delay(ms > 0 ? (Uint32)ms : 0); }

int vusk_video_init_plat() {
  SDL_DisplayMode m;
  // Display 0's desktop mode; without video the size becomes 0 by 0.
  if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetDesktopDisplayMode(0, &m) == 0) vusk_set_desktop_size(m.w, m.h);
  else vusk_set_desktop_size(0, 0);
  return 0;
}

int vusk_video_exit_plat() {
  destroy_display_window();
  destroy_window();
  // The icon belongs to the caller and may be freed once the window is gone.
  window_icon_bmp = nullptr;
  vusk_destroy_bitmap(bmp32);
  bmp32 = nullptr;
  vusk_destroy_bitmap(fps_bmp);
  fps_bmp = nullptr;
  return 0;
}

int vusk_set_screen_software(int window_w, int window_h) {
  vusk_settle_window_size(&window_w, &window_h, VUSK_SOFTWARE_WINDOW_W, VUSK_SOFTWARE_WINDOW_H);
  sdl_window = create_window(window_w, window_h, false);
  apply_icon();
  return 0;
}

int vusk_set_screen_plat(int window_w, int window_h, int picture_w, int picture_h, int, int) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return 0;
  // Marks the program active, which vusk_is_app_active then reports.
  vusk_events.system_active = 1;
  // Only the x11 driver can change a window's mode; elsewhere the window
  // is made once, fullscreen.
  if (!driver_is_x11()) {
    // Off x11 the mode is forced to fullscreen, and an existing window is kept as it is.
    vusk_screen_mode = 1;
    if (sdl_window) return 0;
  }
  if (cconfig.software_blit) return vusk_set_screen_software(window_w, window_h);
  sdl_window = create_window(window_w, window_h, cconfig.opengl != 0);
  // If a vsync renderer cannot be made, software presentation is switched on in the configuration,
  // so later calls take that path straight away.
  sdl_renderer = SDL_CreateRenderer(sdl_window, -1, SDL_RENDERER_PRESENTVSYNC);
  if (!sdl_renderer) {
    vusk_debug(" could not create sdl_renderer! dropping down to software_blit\n");
    cconfig.software_blit = 1;
    return vusk_set_screen_software(window_w, window_h);
  }
  // The scale hint applies to textures made after it, so it is set before the picture texture
  // below.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, vusk_get_pixel_perfect() ? "nearest" : "linear");
  SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
  // Shows a black frame at once, before the first picture arrives.
  SDL_RenderClear(sdl_renderer);
  SDL_RenderPresent(sdl_renderer);
  sdl_texture =
      SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, picture_w, picture_h);
  sdl_texture_w = sdl_texture ? picture_w : 0;
  sdl_texture_h = sdl_texture ? picture_h : 0;
  fps_texture = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 128, 8);
  if (fps_texture) SDL_SetTextureBlendMode(fps_texture, SDL_BLENDMODE_BLEND);
  // Made once and kept across screen changes until video exit.
  if (!fps_bmp) fps_bmp = vusk_create_bitmap(128, 8, 32);
  apply_icon();
  log_current_renderer();
  // With a picture on a second display, a fullscreen main window keeps the
  // pointer so that it cannot wander onto the other screen.
  if (sdl_window_display && vusk_screen_mode) SDL_SetWindowGrab(sdl_window, SDL_TRUE);
  return 0;
}

void vusk_blit_to_video_plat(cbitmap *src, cbitmap *, int sx, int sy, int dx, int dy, int, int, int) {
  if (vusk_hooks.blit_hook) {
    vusk_hooks.blit_hook();
    return;
  }
  if (!sdl_window || !src || !src->rows) return;
  // Only a whole picture placed at the origin is shown; any offset ignores the call.
  if (sx || sy || dx || dy) return;
  cbitmap *pic = picture32(src);
  if (!pic) return;
  // Without a renderer the software path is used even when the configuration asks for the
  // renderer.
  if (cconfig.software_blit || !sdl_renderer) present_software(pic);
  else present_renderer(pic);
}

void vusk_flip_screen_plat() {}

vusk_rect vusk_compute_dest_rect(int pw, int ph, int ww, int wh, int pixel_perfect, int keep_aspect,
                                 const int *draw_rect) {
  // A configured rectangle with positive width and height is used as given, ignoring every other
  // setting.
  if (draw_rect && draw_rect[2] > 0 && draw_rect[3] > 0)
    return {draw_rect[0], draw_rect[1], draw_rect[2], draw_rect[3]};
  // Any size of 0 or less gives an empty rectangle.
  if (ww <= 0 || wh <= 0 || pw <= 0 || ph <= 0) return {0, 0, 0, 0};
  if (pixel_perfect) {
    // The largest whole factor, at least 1: a 320x200 page in a 1280x720 window gives min(4, 3) =
    // 3, a 960x600 picture at 160,60.
    int m = ww / pw < wh / ph ? ww / pw : wh / ph;
    if (m < 1) m = 1;
    const int w = pw * m, h = ph * m;
    return {(ww - w) / 2, (wh - h) / 2, w, h};
  }
  if (!keep_aspect) return {0, 0, ww, wh};
  const float page_aspect = (float)pw / (float)ph;
  // A window wider than the page's shape gets bars at the sides: 1280x720 with a 1.6 page gives
  // width 720 * 1.6 = 1152, placed at x = 64.
  if ((float)ww / (float)wh > page_aspect) {
    const int w = (int)((float)wh * page_aspect);
    return {(ww - w) / 2, 0, w, wh};
  }
  // Otherwise the width fills the window and bars go above and below.
  const int h = (int)((float)ww / page_aspect);
  return {0, (wh - h) / 2, ww, h};
}

void get_dest_rect(int *x, int *y, int *w, int *h) {
  int ww, wh;
  window_size(&ww, &wh);
  // Without a back page the sizes are 0, giving an empty rectangle unless a draw rectangle is
  // configured.
  const int pw = vusk_back_page ? vusk_back_page->width : 0, ph = vusk_back_page ? vusk_back_page->height : 0;
  const vusk_rect r =
      vusk_compute_dest_rect(pw, ph, ww, wh, vusk_get_pixel_perfect(), cconfig.keep_aspect, cconfig.draw_rect);
  if (x) *x = r.x;
  if (y) *y = r.y;
  if (w) *w = r.w;
  if (h) *h = r.h;
}

int vusk_compute_pixel_perfect(int option, int pw, int ph, int ww, int wh, int windowed) {
  // Options 0 and 1 are taken as given; any other value decides automatically.
  if (option == 0 || option == 1) return option;
  // Pages 720 or more pixels wide, and any empty size, are never drawn pixel-perfect.
  if (pw >= 720 || ww <= 0 || wh <= 0 || pw <= 0 || ph <= 0) return 0;
  // A window that holds the page at least once is pixel-perfect in windowed mode.
  if (windowed && ww >= pw && wh >= ph) return 1;
  // Aspects in 8.8 fixed point pick the limiting side, and whole factors must fill at least 90% of
  // it: a 1366-wide window with a 320-wide page gives 4 * 320 = 1280, at least 1229, so 1.
  const int64_t window_aspect = (int64_t)ww * 256 / wh, page_aspect = (int64_t)pw * 256 / ph;
  if (window_aspect < page_aspect) return (int64_t)pw * (ww / pw) >= (int64_t)ww * 9 / 10;
  return (int64_t)ph * (wh / ph) >= (int64_t)wh * 9 / 10;
}

int vusk_get_pixel_perfect_plat() {
  if (!vusk_back_page) return 0;
  int ww, wh;
  window_size(&ww, &wh);
  return vusk_compute_pixel_perfect(cconfig.pixel_perfect, vusk_back_page->width, vusk_back_page->height, ww, wh,
                                    vusk_get_windowed());
}

int vusk_is_app_active() {
  // Framebuffer mode and a set system_active flag both count as active, whatever the focus.
  if (cconfig.framebuffer || vusk_events.system_active) return 1;
  return vusk_program_has_focus();
}

// Focus on either the main window or the second window counts.
int vusk_program_has_focus() { return has_focus(sdl_window) || has_focus(sdl_window_display) ? 1 : 0; }

// 0 when no second window exists.
unsigned vusk_second_window_id() { return sdl_window_display ? SDL_GetWindowID(sdl_window_display) : 0; }

void vusk_raise_main_window() {
  if (sdl_window) SDL_RaiseWindow(sdl_window);
}

int vusk_pick_display(const vusk_display_info *displays, int n, int ext_display, const char *pattern, int w, int h) {
  // Fewer than two displays means there is no other display to pick.
  if (!displays || n <= 1) return -1;
  // A configured external display is used without checking its name or modes.
  if (ext_display > 0) return ext_display;
  for (int d = 0; d < n; d++) {
    char name[256];
    snprintf(name, sizeof name, "%s", displays[d].name ? displays[d].name : "");
    // Names are lower-cased before the search, so a pattern containing capitals never matches.
    for (char *p = name; *p; p++)
      if (*p >= 'A' && *p <= 'Z') *p = (char)(*p - 'A' + 'a');
    if (pattern && !strstr(name, pattern)) continue;
    // Without a wanted size, the first display whose name matches is taken.
    bool offers = w <= 0 || h <= 0;
    for (int m = 0; m < displays[d].n_modes && !offers; m++)
      offers = displays[d].modes[2 * m] == w && displays[d].modes[2 * m + 1] == h;
    if (offers) return d;
  }
  return -1;
}

int vusk_choose_display(const char *pattern, int w, int h) {
  const int n = vusk_num_video_displays();
  if (n <= 1) return -1;
  // infos point into these mode vectors, so they must still exist when vusk_pick_display reads
  // them below.
  std::vector<vusk_display_info> infos((size_t)n);
  std::vector<std::vector<int>> modes((size_t)n);
  for (int d = 0; d < n; d++) {
    const int count = SDL_GetNumDisplayModes(d);
    for (int m = 0; m < count; m++) {
      SDL_DisplayMode mode;
      if (SDL_GetDisplayMode(d, m, &mode) != 0) continue;
      modes[d].push_back(mode.w);
      modes[d].push_back(mode.h);
    }
    // The pair count is half the number of stored values.
    infos[d] = {SDL_GetDisplayName(d), modes[d].data(), (int)modes[d].size() / 2};
  }
  return vusk_pick_display(infos.data(), n, cconfig.ext_display, pattern, w, h);
}

int vusk_open_display(int index, int w, int h) {
  SDL_Rect r;
  if (!SDL_WasInit(SDL_INIT_VIDEO) || SDL_GetDisplayBounds(index, &r) != 0) return 0;
  // Without a size, the window covers the whole display.
  if (w <= 0 || h <= 0) {
    w = r.w;
    h = r.h;
  }
  vusk_debugf("vusk_open_display: %d %d (%d %d)\n", r.x, r.y, w, h);
  // Any earlier second window and its context are destroyed before the new one is made.
  destroy_display_window();
  sdl_window_display =
      SDL_CreateWindow(title(), r.x, r.y, w, h, SDL_WINDOW_BORDERLESS | SDL_WINDOW_RESIZABLE | SDL_WINDOW_OPENGL);
  if (!sdl_window_display) return 0;
  sdl_display_context = SDL_GL_CreateContext(sdl_window_display);
  apply_icon_to(sdl_window_display);
  // Keeps the pointer on a fullscreen main window, as vusk_set_screen_plat does.
  if (sdl_window && vusk_screen_mode) SDL_SetWindowGrab(sdl_window, SDL_TRUE);
  return 0;
}

SDL_Window *vusk_get_display_window() { return sdl_window_display; }

void vusk_set_window_icon(cbitmap *bitmap) {
  // Only 32-bit bitmaps with pixels are taken; anything else leaves the current icon in place.
  if (!bitmap || bitmap->bpp != 32 || !bitmap->pixels) return;
  window_icon_bmp = bitmap;
  apply_icon();
  apply_icon_to(sdl_window_display);
}

const char *vusk_get_key_name(int scancode) {
  // One static buffer is shared by all calls, so each call overwrites the text returned by the
  // last.
  static char key_name_buffer[256];
  const char *name = SDL_GetScancodeName((SDL_Scancode)scancode);
  if (!name) {
    strcpy(key_name_buffer, "?");
    return key_name_buffer;
  }
  snprintf(key_name_buffer, sizeof key_name_buffer, "%s", name);
  for (char *p = key_name_buffer; *p; p++)
    if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 32);
  return key_name_buffer;
}

int vusk_num_video_displays() { return SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetNumVideoDisplays() : 0; }

void log_system_info() {
  char line[900];
  int n = SDL_GetNumVideoDrivers();
  if (n > 0) {
    int len = snprintf(line, sizeof line, "Built-in video drivers:");
    // The loop stops once the line is full, and snprintf cuts the last entry short.
    for (int i = 0; i < n && len < (int)sizeof line; i++)
      len += snprintf(line + len, sizeof line - len, " %d %s", i, SDL_GetVideoDriver(i));
    vusk_debugf("%s\n", line);
  } else {
    vusk_debug("No built-in video drivers\n");
  }
  const char *cur = SDL_GetCurrentVideoDriver();
  vusk_debugf("Current video driver: %s\n", cur ? cur : "");
  n = SDL_GetNumRenderDrivers();
  if (n > 0) {
    vusk_debug("Built-in render drivers:\n");
    for (int i = 0; i < n; i++) {
      SDL_RendererInfo info;
      if (SDL_GetRenderDriverInfo(i, &info) == 0) describe_renderer(info);
    }
  } else {
    vusk_debug("No built-in render drivers\n");
  }
  log_current_renderer();
  n = SDL_GetNumVideoDisplays();
  if (n <= 0) {
    vusk_debug("No displays found\n");
    return;
  }
  vusk_debug("Displays:\n");
  for (int d = 0; d < n; d++) {
    const char *name = SDL_GetDisplayName(d);
    vusk_debugf("[%s]\n ", name ? name : "");
    const int modes = SDL_GetNumDisplayModes(d);
    for (int m = 0; m < modes; m++) {
      SDL_DisplayMode mode;
      if (SDL_GetDisplayMode(d, m, &mode) != 0) continue;
      const char *fmt = mode.format == 0 ? "Unknwon" : SDL_GetPixelFormatName(mode.format);
      // The common name prefix is removed before the mode is logged.
      if (fmt && strncmp(fmt, "SDL_PIXELFORMAT_", 16) == 0) fmt += 16;
      vusk_debugf("  display_mode %d: %d x %d (%d) %s\n", m, mode.w, mode.h, mode.refresh_rate, fmt ? fmt : "");
    }
  }
}

SDL_Window *vusk_get_sdl_window() { return sdl_window; }
SDL_Renderer *vusk_get_sdl_renderer() { return sdl_renderer; }
