/*
 * Rebinds the keyboard keys of 13 console buttons on screen and keeps the result in
 * app.button_keys. keyconfig_init saves a backup and starts at button 0, not yet ready. Each
 * frame, keyconfig_update waits until no key is held, which sets ready, then binds the next held
 * key to the current button and moves on. keyconfig_keypress receives typed keys: Escape before
 * the end restores the backup and closes, and once all buttons are bound any key closes.
 * keyconfig_draw paints the whole screen from the same app fields. Each change to the bindings is
 * followed by sync_input_settings.
 */
#include "shell/keyconfig/k3_keyconfig.h"

#include <stdio.h>
#include <string.h>

#include "console/cstate.h"
#include "console/input/k3_buttons.h"
#include "framework/core/vusk_memory.h"
#include "framework/input/vusk_keys.h"
#include "framework/platform/vusk_platform.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_blit.h"
#include "framework/raster/vusk_draw.h"
#include "framework/raster/vusk_font.h"
#include "shell/capp.h"
#include "shell/k3_shell_wiring.h"

// The index order is the binding order: player 1's six buttons, then player 2's six, then pause at
// index 12.
const char *const keyconfig_button_names[KEYCONFIG_BUTTONS] = {
    "p1 left    ", "p1 right   ", "p1 up      ", "p1 down    ",    "p1 \x8e       ", "p1 \x97       ", "p2 left    ",
    "p2 right   ", "p2 up      ", "p2 down    ", "p2 \x8e       ", "p2 \x97       ", "pause      ",
};

// Shown in place of a key name when a button's binding is 0.
const char *const keyconfig_default_keys[KEYCONFIG_BUTTONS] = {
    "left", "right", "up", "down", "z / c / n", "x / v / m", "s", "f", "e", "d", "tab", "q", "p / enter",
};

namespace {

// Interface pictures: the pad when done, one per direction and action
// button while asking, and the pause button.
constexpr int PICTURE_DONE = 168;
// The pictures for buttons are PICTURE_FIRST plus the button index mod 6, so both players share
// the six pictures 169..174.
constexpr int PICTURE_FIRST = 169;
constexpr int PICTURE_PAUSE = 175;

// Keys as the cart's buttons read them: a key tapped between two of the
// console's frames binds a button too.
bool any_key_down() {
  // Checks every key code, so any held key counts.
  for (int k = 0; k < VUSK_NUM_KEYS; k++)
    if (vusk_get_kept_key_state(k)) return true;
  return false;
}

// Reads and discards every key waiting in the typed-key queue.
void drain_typed_keys() {
  while (vusk_keypressed()) vusk_readkey();
}

void restore_backup() {
  // Puts back all 13 bindings saved by keyconfig_init and pushes them to the button reader.
  memcpy(app.button_keys, app.button_keys_backup, sizeof app.button_keys);
  sync_input_settings();
}

// The overlay goes away; the key that closed it must not reach the buttons
// (in the stopped state a button press ends the program).
void close_overlay() {
  app.overlay = CAPP_OVERLAY_NONE;
  // Blocks the buttons and also clears this frame's pressed flags, so a press already recorded
  // this frame is dropped too.
  block_buttons();
  memset(pstate.buttons.b.pressed, 0, sizeof pstate.buttons.b.pressed);
}

void text(cbitmap *b, const char *s, int x, int y, int colour) {
  // Without a loaded font, the text is silently skipped.
  if (pstate.resources.font) vusk_draw_text_ex(b, s, pstate.resources.font, x, y, VUSK_TEXT_ONE_COLOUR, colour);
}

}  // namespace

// Starting not ready means the first binding waits until all keys are up, so the key that opened
// the overlay cannot bind button 0.
void keyconfig_init() {
  memcpy(app.button_keys_backup, app.button_keys, sizeof app.button_keys_backup);
  app.keyconfig_button = 0;
  app.keyconfig_ready = 0;
}

void keyconfig_update() {
  if (app.keyconfig_ready) {
    // The scan stops once all buttons are bound. Several keys held in the same frame bind
    // consecutive buttons in key-code order: with keys 4 and 7 down, button n gets 4 and button
    // n+1 gets 7.
    for (int k = 0; k < VUSK_NUM_KEYS && app.keyconfig_button < KEYCONFIG_BUTTONS; k++) {
      if (!vusk_get_kept_key_state(k)) continue;
      // Backspace and Delete leave the button on its built-in key.
      app.button_keys[app.keyconfig_button] = (k == VUSK_SC_BACKSPACE || k == VUSK_SC_DELETE) ? 0 : k;
      app.keyconfig_button++;
      // Each binding clears ready, so the next button waits again for every key to be released.
      app.keyconfig_ready = 0;
      // After the last binding, the typed-key queue is emptied so the key that bound it is not
      // left in the queue.
      if (app.keyconfig_button >= KEYCONFIG_BUTTONS) drain_typed_keys();
    }
    // Runs on every ready frame, even when nothing was bound.
    sync_input_settings();
  } else if (!any_key_down() && app.keyconfig_button < KEYCONFIG_BUTTONS) {
    app.keyconfig_ready = 1;
  }
}

void keyconfig_close() {
  // Closing before all 13 buttons are bound throws away the partial bindings. After completion
  // they are kept.
  if (app.keyconfig_button < KEYCONFIG_BUTTONS) restore_backup();
}

void keyconfig_keypress(int key) {
  if (app.keyconfig_button < KEYCONFIG_BUTTONS) {
    // While a button is being asked for, only Escape matters, because the held-key scan in
    // keyconfig_update does the binding.
    if (key != VUSK_CHAR_ESCAPE) return;
    restore_backup();
    close_overlay();
    return;
  }
  close_overlay();
  pstate.draw.ds.cursor_y = 120;
}

void shell_command_keyconfig(const char *) {
  // Starts the binding state before showing the overlay.
  keyconfig_init();
  app.overlay = CAPP_OVERLAY_KEYCONFIG;
}

void keyconfig_draw(cbitmap *b) {
  if (!b) return;
  vusk_rectfill(b, 0, 0, 127, 127, 1);
  vusk_rectfill(b, 4, 41, 123, 124, 6);
  vusk_rectfill(b, 0, 0, 127, 6, 7);
  text(b, "player key config", 6, 1, 12);

  // Button 12 gets the pause picture, and any index past the end gets the done picture. Otherwise
  // the picture cycles: button 8 gives 169 + 8 % 6 = 171, the same as button 2. A negative index
  // counts as 0.
  int item = app.keyconfig_button == 12 ? PICTURE_PAUSE
             : app.keyconfig_button >= KEYCONFIG_BUTTONS
                 ? PICTURE_DONE
                 : PICTURE_FIRST + (app.keyconfig_button < 0 ? 0 : app.keyconfig_button) % 6;
  auto *picture = static_cast<cbitmap *>(cpod_get_item(pstate.resources.interface_pod, item, VUSK_TYPE_BITMAP));
  // A missing picture is skipped. The rest of the screen is still drawn.
  if (picture) vusk_blit(picture, b, 0, 0, 6, 8, picture->width, picture->height);

  // Shows the prompt while a button is being asked for, and the saved message once the index is
  // past the end.
  if (app.keyconfig_button >= 0 && app.keyconfig_button < KEYCONFIG_BUTTONS) {
    text(b, "press key for:", 60, 12, 6);
    text(b, keyconfig_button_names[app.keyconfig_button], 60, 19, 7);
    text(b, "del for default", 60, 26, 13);
    text(b, "esc to cancel", 60, 33, 13);
  } else {
    text(b, "saved config.", 60, 12, 11);
    text(b, "press escape", 60, 22, 12);
    text(b, "to continue", 60, 29, 12);
  }

  for (int i = 0; i < KEYCONFIG_BUTTONS; i++) {
    // Rows are 6 pixels apart from y 44, so row 12 is at y 116.
    int y = 44 + 6 * i;
    int code = app.button_keys[i];
    // Codes are clamped to 0..255 before the name lookup. A code of 0 shows the built-in keys
    // instead of a name.
    if (code < 0) code = 0;
    if (code > 255) code = 255;
    char line[128];
    snprintf(line, sizeof line, "%s : %s", keyconfig_button_names[i],
             code ? vusk_get_key_name(code) : keyconfig_default_keys[i]);
    // The line is lowercased.
    for (char *p = line; *p; p++)
      if (*p >= 'A' && *p <= 'Z') *p = (char)(*p - 'A' + 'a');
    // Highlights the row being asked for. After completion the index is 13 or more, so no row is
    // highlighted.
    if (i == app.keyconfig_button) {
      vusk_rectfill(b, 7, y - 1, 120, y + 5, 14);
      text(b, line, 10, y, 1);
    } else {
      text(b, line, 10, y, 5);
    }
  }
}
