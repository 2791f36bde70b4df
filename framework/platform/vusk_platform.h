// The SDL2 side of the platform layer: start and stop SDL, the window with an
// accelerated renderer or a software window surface, presentation scaled into
// the window, the fatal-error path, the window icon and the SDL inventory.
// The event pump is in vusk_events.h, controllers in vusk_joystick.h.
#pragma once

#include <cstdint>

struct cbitmap;
struct SDL_Window;
struct SDL_Renderer;
struct SDL_Surface;

// Fills the framework's hook tables with the platform, screen layer,
// framebuffer and audio device (vusk_framework_attach calls it).
void vusk_platform_attach();

int vusk_system_init();
int vusk_system_exit();

// Prints and logs the message, runs the exit sequence and ends the process
// with status 1.
[[noreturn]] void vusk_fatal_error(const char *message);
// Prints a pending SDL error as "SDL Error: ..." and clears it.
void checkSDLError();

// Milliseconds since SDL started. The 32-bit count wraps after 49.7 days
// (and as an int turns negative after 24.8): durations are taken from
// vusk_get_time64 (the framework's clock, vusk_get_ticks), which does not.
int vusk_get_time();
int64_t vusk_get_time64();
void vusk_delay(int ms);

int vusk_video_init_plat();
int vusk_video_exit_plat();
int vusk_set_screen_plat(int window_w, int window_h, int picture_w, int picture_h, int bits, int flags);
int vusk_set_screen_software(int window_w, int window_h);
// Presents the whole of src; partial rectangles are ignored.
void vusk_blit_to_video_plat(cbitmap *src, cbitmap *screen, int sx, int sy, int dx, int dy, int w, int h,
                             int transparent);
void vusk_flip_screen_plat();
// The software path's drawing: the 32-bit picture scaled (nearest
// neighbour) into the rectangle x, y, w, h of a locked 32-bit surface, kept
// inside the surface. Whatever lies outside the picture is cleared to black
// whenever the surface or the rectangle differs from the previous call;
// otherwise the surface is taken to hold what the previous call left, and
// picture rows that have not changed since are not written again.
void vusk_present_into_surface(const cbitmap *pic, SDL_Surface *surface, int x, int y, int w, int h);
int vusk_get_pixel_perfect_plat();
int vusk_is_app_active();
// Keeps a 32-bit bitmap (not owned) as the icon of this and every later window.
void vusk_set_window_icon(cbitmap *bitmap);
// SDL's name of the scancode, a-z upper-cased; "?" when SDL has none.
const char *vusk_get_key_name(int scancode);
int vusk_num_video_displays();
void log_system_info();

// The rectangle of the window the back page is shown in.
void get_dest_rect(int *x, int *y, int *w, int *h);

// The geometry behind get_dest_rect. draw_rect (x, y, w, h) wins when its
// sides are positive; a window without size gives an empty rectangle.
struct vusk_rect {
  int x, y, w, h;
};
vusk_rect vusk_compute_dest_rect(int page_w, int page_h, int win_w, int win_h, int pixel_perfect, int keep_aspect,
                                 const int *draw_rect);
// The automatic integer-scaling rule: option 0 or 1 answers directly; -1
// decides by page size, window size and mode.
int vusk_compute_pixel_perfect(int option, int page_w, int page_h, int win_w, int win_h, int windowed);

// 1 while the main window or the second window has the keyboard focus.
int vusk_program_has_focus();

// Displays as vusk_choose_display sees them: the name and n_modes w, h pairs.
struct vusk_display_info {
  const char *name;
  const int *modes;
  int n_modes;
};
// With more than one display: ext_display when above 0, else the first
// display whose lower-cased name contains pattern (null matches any) and
// which offers a w x h mode (any when w or h is not positive); -1 with one
// display or no match.
int vusk_pick_display(const vusk_display_info *displays, int n, int ext_display, const char *pattern, int w, int h);
// The same over SDL's displays and the ext_display option.
int vusk_choose_display(const char *pattern, int w, int h);
// Opens the second window over display index (w x h, the display's size when
// either is 0): borderless, resizable, OpenGL with its own context. A window
// opened before is replaced. Always 0.
int vusk_open_display(int index, int w, int h);
// The second window's SDL id, 0 when there is none.
unsigned vusk_second_window_id();
// Gives the main window the keyboard focus again.
void vusk_raise_main_window();

// The live window and renderer (null when there are none).
SDL_Window *vusk_get_sdl_window();
SDL_Renderer *vusk_get_sdl_renderer();
SDL_Window *vusk_get_display_window();
