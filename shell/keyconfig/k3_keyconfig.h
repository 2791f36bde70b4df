// Reassigning the keyboard keys of the console buttons on screen: one key a
// button for 13 buttons in a fixed order, each press binding the next button
// once every key has been let go. Opened by a cart's keyconfig() (overlay 1)
// and by the pause menu's key-configuration page.
#pragma once

struct cbitmap;

constexpr int KEYCONFIG_BUTTONS = 13;

// Button names as shown, each padded with spaces to 11 characters, and the
// built-in keys that an unbound button (binding 0) uses.
extern const char *const keyconfig_button_names[KEYCONFIG_BUTTONS];
extern const char *const keyconfig_default_keys[KEYCONFIG_BUTTONS];

// Keeps a backup of the bindings and asks for the first button.
void keyconfig_init();
// Once per frame while configuring: binds the keys that went down.
void keyconfig_update();
// Leaves configuration: before the last button the backup comes back.
void keyconfig_close();
// A typed key while the overlay is open: Escape cancels before the end;
// once every button is bound any key closes the overlay.
void keyconfig_keypress(int key);
// The "keyconfig" console command: starts configuring on overlay 1.
void shell_command_keyconfig(const char *arg);
// The whole 128x128 configuration screen.
void keyconfig_draw(cbitmap *b);
