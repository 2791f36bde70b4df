// The shell's answers to the console's upward hooks (message bar, extcmd,
// the pause menu run by flip), the input settings the button reader uses,
// and the serial audio stream as the mixer's post-mix step.
#pragma once

// Fills the hooks; start-up calls it once.
void attach_shell_wiring();
// Copies the application's bindings, joystick offset, glitch test and menu
// state into the button reader's settings. Key codes outside the key table
// read as unbound.
void sync_input_settings();
// A cart's extcmd() other than "shutdown".
void shell_extcmd(const char *command);
// Sets the sound volume (clamped to 0..256): through the mixer once the
// audio thread runs, directly before (or without) a device.
void shell_set_sound_volume(int volume);
