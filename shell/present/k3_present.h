// Screen presentation: the console's 128x128 screen composed from a display
// bitmap through the screen palette and the secondary-palette modes, the
// screen-mode transforms, the extended-palette glitch, the TV frame and the
// small pieces the draw hook puts over the picture.
#pragma once

#include <stdint.h>

struct cbitmap;

// Interface-pod items drawn here.
enum {
  GFX_SPINNER = 212,  // 12 frames
  GFX_DEVKIT_MOUSE = 226,
  GFX_DEVKIT_KEYBOARD = 227,
  GFX_DOWNLOAD_SPINNER = 229,  // 16 frames
  GFX_POINTER = 245,
  GFX_CONTROLS = 246,
  GFX_KEY_UP = 247,
  GFX_KEY_DOWN = 248,
  GFX_TV_FRAME = 249,
};

// Composes display n (display 0 while no cart program runs) into the frame
// copy; a running cart's screen mode is applied on top.
void blit_kuvo3_back_page_to_kuvo3_screen(int display);
// The screen composition of a host frame: a download screen as drawn, and
// no new composition while the cart loads or held its frame (unless the
// pause menu is open).
void compose_console_screen();
// Stretch, mirror, flip or rotate a 128x128 8-bit bitmap in place.
void apply_draw_mode(cbitmap *b, int mode);

// Arms the glitch for 150 ms unless it is already armed this run.
void activate_extpal_glitch();
// 1 while the armed glitch has not yet run out.
int extpal_glitch_active();
void draw_extpal_glitch(cbitmap *b);
// Centres the picture on the 144x136 back page and frames it with strips
// coloured from its own edges.
void draw_tv_frame(cbitmap *b);

// Not used by this player: pairs of pixels shown as the mix of their two
// colours; text length with high glyphs counted double; two empty draws.
void apply_screen_mode(cbitmap *b);
int visual_strlen(const char *text);
void draw_command_string();
void draw_splash_screen();

// Pixels the message bar sits below its place: it slides in over the first
// 200 ms and out over the last 200 ms.
int message_bar_slide(int64_t now, int64_t start, int64_t end);
// Draws interface-pod item `item` as a sprite, at most w x h of it.
void draw_interface_sprite(cbitmap *b, int item, int x, int y, int w, int h);

// Fills the console's glitch hook and the capture's glitch hook.
void present_attach();
// Frees the TV frame's work bitmap.
void present_exit();
