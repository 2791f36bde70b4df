// The screen layer: back page, screen header, display palette, windowed or
// fullscreen mode and the frame-rate measurement. It hands set-up, teardown
// and presentation to one of three back ends: none (headless), the Linux
// framebuffer, or the SDL window of the platform layer.
#pragma once

struct cbitmap;
struct cpalette;

// 0 windowed, 1 fullscreen.
extern int vusk_screen_mode;
extern cpalette *vusk_black_palette;
extern int vusk_video_inited;

// Fills the framework's screen-layer hook slots (vusk_platform_attach
// calls it).
void vusk_screen_attach();

int vusk_video_init();
int vusk_video_exit();

void vusk_set_window_size(int w, int h);
// The size to open a window at: the configured one when the user set it
// (fallback_w x fallback_h when that is under 32 pixels a side), else
// *w x *h, which then becomes the configured one. The screen layer falls back
// to 640x540, the software window to 640x480.
void vusk_settle_window_size(int *w, int *h, int fallback_w, int fallback_h);
constexpr int VUSK_SOFTWARE_WINDOW_W = 640, VUSK_SOFTWARE_WINDOW_H = 480;
// Sets up back page, window and screen header. flags: 0x100 takes the mode
// from the windowed option; without it 4 asks windowed, then 8 fullscreen.
int vusk_set_screen(int w, int h, int bits, int flags);
void vusk_set_windowed(int windowed);
int vusk_get_windowed();
void vusk_toggle_fullscreen();

int vusk_get_desktop_width();
int vusk_get_desktop_height();
// The back ends report the desktop (or framebuffer) size here.
void vusk_set_desktop_size(int w, int h);
int vusk_get_window_width();
int vusk_get_window_height();

// Copies the 768 colour bytes into vusk_palette; null or vusk_palette itself
// does nothing.
void vusk_set_palette(const cpalette *palette);

void vusk_register_frame_start_for_fps();
void vusk_register_frame_end_for_fps();
// Frames per second of the last frame, whole part.
int vusk_get_fps();
// Rate for a frame that took elapsed_ms, as 16.16.
int vusk_fps_for_elapsed(int elapsed_ms);

void vusk_blit_back_page();
void vusk_flip_screen();

// 256 words 0xFF000000 | (r / d) << 16 | (g / d) << 8 | (b / d) of vusk_palette.
void calculate_emucol(unsigned *table, int d);
