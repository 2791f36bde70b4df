// Buttons of the console's 8 players (0 left, 1 right, 2 up, 3 down, 4 O,
// 5 X, 6 pause, 7 no input of its own): keys for players 0 and 1, game
// controller p for player p, and the shell's extra input masks, sampled into
// pstate.buttons with auto-repeat timed by bytes 0x5f5c (delay) and 0x5f5d
// (interval).
#pragma once

#include <cstdint>

constexpr int KUVO3_BUTTON_KEYS = 13;

// Button indices of a player.
enum k3_button : int {
  K3_BUTTON_LEFT = 0,
  K3_BUTTON_RIGHT = 1,
  K3_BUTTON_UP = 2,
  K3_BUTTON_DOWN = 3,
  K3_BUTTON_O = 4,
  K3_BUTTON_X = 5,
  K3_BUTTON_PAUSE = 6,
  K3_BUTTON_EXTRA = 7,  // no key or controller input of its own
};

// What the shell decides about input; it fills this record. Zero means the
// defaults: default keys, no controller offset, no glitch test, menu closed.
struct k3_input_settings {
  // Configured scancodes: player 0's buttons 0-5, player 1's buttons 0-5,
  // then pause; 0 keeps the button's default keys.
  int32_t button_keys[KUVO3_BUTTON_KEYS];
  int32_t joystick_index;  // player p reads controller p minus this
  int32_t glitch_test;     // while above 0, buttons read random
  int32_t pause_menu_open;
  // Reads controller n (axes -32768..32767, button bits); null means the
  // platform's controllers. Tests put a stand-in here.
  void (*read_controller)(int n, int *x, int *y, int *buttons);
};

extern k3_input_settings k3_input;

// Samples keys, controllers and the mouse buttons into the held state.
void read_buttons();
// Derives pressed-this-frame with auto-repeat, then samples for the next.
// The sample it goes by takes the presses the framework kept for it.
void update_buttons();
// Before each console frame's slice of a cart with its own frame loop: the
// update, when the cart is between two of its frames (it flipped, or has
// just started) and has not read its buttons since; otherwise the reading
// between updates, and the update waits for the cart's next frame. So
// every read of one frame answers from one update, as in a cart whose main
// loop calls its _update.
void update_buttons_before_slice();
// Between two updates, in the middle of a long frame: notes a new press of
// player 0's pause button for the pause check and lets released buttons
// out of their block, but leaves held and pressed as the last update made
// them, so that btn and btnp answer from the same update.
void read_buttons_between_updates();
// The cart read its buttons (btn, btnp, the mouse buttons and wheel).
void k3_buttons_read();
// The cart flipped: one of its frames ended. In a cart with its own frame
// loop, a flip of a coroutine, which does not end the console frame, makes
// the update a console frame left waiting, or else ends the press the
// frame showed; the main thread's leaves the update to the next slice.
void k3_buttons_frame_ended(int main_thread);
// A key (VUSK_INPUT_KEY, a scancode) or controller button (VUSK_INPUT_PAD,
// slot * 32 + button) went down, at its own event: each button it belongs
// to that no other key or controller button held then is pressed anew.
void k3_buttons_input_went_down(int source, int code, int chord);
// Fills the framework's input hook with the above.
void k3_buttons_attach();
// Whether player 0's pause button was newly pressed since the last call.
int take_pause_press();
// Makes every button count as up, and unpressed, until it is released.
void block_buttons();

// True when a key bound to button b of player p is down, or the extra
// input mask adds it.
int player_key(int b, int p);
// Controller value 0-255 of button b for player p; above 128 counts as down.
int player_button(int b, int p);
// True when k is one of player 0's six configured keys.
int is_key_bound(int k);
// For menus: a new press, or a held button at an auto-repeat step.
int button_pressed(int b, int p);
// As button_pressed, and 0 when the controller does not hold it.
int button_pressed_nok(int b, int p);
int get_repeat_delay();
int get_repeat_delay_2();
