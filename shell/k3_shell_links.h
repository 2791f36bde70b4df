// The shell's calls that do more than call one function of the console,
// sound or capture parts: button reads with the current input settings,
// the key-configuration overlay, and the capture commands.
#pragma once

struct cbitmap;

// Button state for this console frame, with the input settings applied.
void shell_update_buttons();
// A console frame in which the running cart gets its slice begins: a frame
// of the cart that begins with it gets its button state. Returns 1 when
// the pause check runs before the slice.
int shell_buttons_console_frame();
// The key-configuration overlay's frame.
void shell_keyconfig_update();
// Capture: the console screen as shown into a 128x128 8-bit bitmap; one GIF
// frame; a screenshot of the frame copy (0 saved); the GIF save (the save's
// result code, 9 when nothing was recorded; seconds held before saving).
void shell_compose_screen(cbitmap *dst);
void shell_record_gif_frame();
int shell_save_screenshot();
int shell_save_gif(int *seconds);
// A cart's extcmd() capture commands: "label", "screen", "rec" and
// "video"; the shell wiring takes the others.
void shell_capture_extcmd(const char *command);
