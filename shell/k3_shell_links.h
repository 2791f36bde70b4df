// The shell's calls into the cart runner, buttons, console text, sound
// control and cart data, gathered in one place: each forwards to its part of
// the console as that part arrives, and until then does the least that keeps
// the shell consistent (noted per call).
#pragma once

struct cbitmap;

// A new language state (nothing until the cart runner is in).
void shell_new_language_state();
// The per-run reset of draw state and counters before a run or the boot.
void shell_reset_runtime_state();
// Starts the working cart.
void shell_run_cart();
// One frame slice of the running cart.
void shell_run_slice();
// Stops the running cart; in exec mode the program ends after the frame.
void shell_suspend_program(int status);
// Console text: one line in a colour; in exec mode to standard output.
void shell_print(const char *text, int colour);
// Button state for this console frame, and blocking until release.
void shell_update_buttons();
void shell_block_buttons();
// Stops every sound effect and song.
void shell_stop_all_sounds();
// Writes the running cart's data file when it changed.
void shell_save_cdata();

// Reads the buttons outside the per-frame update (a long frame of a cart
// with its own main loop).
void shell_read_buttons();
// One step of the boot sequence.
void shell_boot_step();
// Pause menu: the button check of a running frame, the paused frame's keys,
// and the key-configuration overlay.
void shell_pause_check_button();
void shell_paused_keypresses();
void shell_keyconfig_update();
// Capture: the console screen as shown into a 128x128 8-bit bitmap; one GIF
// frame; a screenshot of the frame copy (0 saved); emptying the GIF ring
// (mode 1 marks a starting point, 2 keeps the mark) and the save (the save's
// result code, 9 when nothing was recorded; seconds held before saving).
void shell_compose_screen(cbitmap *dst);
void shell_record_gif_frame();
int shell_save_screenshot();
void shell_reset_gif(int mode);
int shell_save_gif(int *seconds);
// A cart's extcmd() capture commands: "label", "screen", "rec" and
// "video"; the shell wiring takes the others.
void shell_capture_extcmd(const char *command);
// Download poller (while a download runs).
void shell_poll_download();
// Reloads the working cart from its file when it changed outside.
void shell_quick_load();
