// Screen capture for the user: PNG screenshots and GIF recordings written to
// the desktop folder, the frame ring the recordings come from, and the cart
// label taken from the screen.
#pragma once

#include "cart/cart_hooks.h"

struct cbitmap;
struct ccart;

// Slots of the frame ring: two minutes at 30 frames a second.
constexpr int K3_VIDEO_SLOTS = 3600;
// Frames a second the frame loop hands to record_video_frame.
constexpr int K3_VIDEO_FPS = 30;

// What capture reads from the application is ccart_hooks.capture
// (cart/cart_hooks.h).

// The frame ring. video_clip_index is the number of frames held.
extern cbitmap *video_clip[K3_VIDEO_SLOTS];
extern int video_clip_index;
// 1 after the user marked a starting point: the ring then keeps up to
// K3_VIDEO_SLOTS frames whatever gif_len says.
extern int video_manual_start;

// Adds a 128x128 8-bit frame to the ring (nothing while recording is off).
void record_video_frame(cbitmap *frame);
// Mode 0 or 1 sets the manual-start flag to the mode; every mode empties the
// ring.
void reset_video(int mode);
// Whole seconds held in the ring.
int get_current_gif_len();
// What save_gif returns.
enum k3_gif_result : int {
  K3_GIF_SAVED = 0,
  K3_GIF_FAILED = 1,            // the file could not be opened or written (nothing is left behind)
  K3_GIF_NOTHING_RECORDED = 9,  // no file made
};
int save_gif();
// 0 when the screen was written as a PNG, else 1 (nothing is left behind).
int save_png_screenshot(cbitmap *screen);
// Replaces the cart's label with a copy of the screen's top-left 128x128.
int set_cart_label(ccart *cart, cbitmap *screen);
// The output file base name: the title, or "KUVO-3" without one. The buffer
// is shared and rewritten by every call.
const char *get_output_file_name_base();

// Desktop path of the lowest-numbered file "<base>_<n>" + the pattern's
// number that does not exist yet; false when none is free.
bool k3_capture_next_file(const char *pattern, char *out);
// The path k3_capture_next_file last gave; empty before the first.
const char *k3_capture_last_file();

// Frees the ring's bitmaps at program exit.
void k3_capture_exit();

// Kept for callers that expect them; they do nothing.
int load_splash_bmp(const char *path);
void log_activity(const char *text);
void flush_activity_log_buffer();
