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

// A press shown to the cart that it has not read with btnp
// (k3_press_track.shown): K3_PRESS_SHOWN, with K3_PRESS_LOOKED once btn
// read the button, K3_PRESS_KEPT once it stayed shown through an advance
// in the middle of its frame, K3_PRESS_AGAIN once shown again at the start
// of the next frame.
enum { K3_PRESS_SHOWN = 1, K3_PRESS_LOOKED = 2, K3_PRESS_KEPT = 4, K3_PRESS_AGAIN = 8 };
// Most presses of one button kept for the cart at a time.
constexpr int K3_PRESS_QUEUE = 16;

// Samples keys, controllers and the mouse buttons into the held state,
// taking a queued press of each button.
void read_buttons();
// Derives pressed-this-frame with auto-repeat, then samples for the next:
// the update of the shell's own screens and menus.
void update_buttons();

// The cart's buttons. Its state advances, in one update that takes the
// presses from the events, at the start of each of the cart's frames, and,
// while a frame runs on past a console frame and keeps reading, once in
// every console frame at its first read there. Every read of a frame within
// one console frame answers from one state. A cart frame ends at a flip or
// yield of the main thread (the console takes over) and at the main loop's
// _update_buttons; a coroutine's flip goes back to its resumer inside the
// frame and changes nothing here.
//
// A press the cart has not read with btnp stays shown (in btn and btnp)
// through the first advance in the middle of its frame, for a btnp later in
// the frame; one it has not read at all is shown again at the next frame's
// start, and is dropped with the button's queued presses when that frame
// does not read it either, so a press made while the cart was not looking
// never shows up later. Auto-repeat steps count console frames from the
// one the press came in.

// A console frame begins in which the cart runs: the frame that starts
// now (the cart's last one ended, or it has just started) gets its state.
void k3_buttons_console_frame();
// The cart's slice of the console frame is over. Returns 1 when its frame
// is still open, having not ended in the slice: the pause check is then the
// console frame's own, and without an advance in this console frame the
// pause key is read here (read_buttons_between_updates).
int k3_buttons_slice_ended();
// A flip or yield of the cart; main_thread: its main thread's, which hands
// the cart back to the console and so ends its frame.
void k3_buttons_frame_ended(int main_thread);
// The main loop's _update_buttons: a frame ends and the next begins with
// its own advance, unless the advance at the start of this console frame
// already stands for it.
void k3_buttons_cart_update();
// The cart is about to read button b of player p (b below 0: every button
// of players 0 and 1) with btn (pressed 0) or btnp (pressed 1); the state
// advances first when it is due.
void k3_buttons_read(int b, int p, int pressed);
// The same for the mouse: stat(34) reads its buttons (1 left, 2 right, 4
// middle, each then read as btnp reads a press), the wheel's stat none.
void k3_buttons_read_mouse(int buttons);
// A program starts: its first read or console frame begins a frame.
void k3_buttons_program_started();
// Between two advances, in the middle of a long frame: notes a new press
// of player 0's pause button for the pause check and lets released buttons
// out of their block, but leaves held and pressed as the last advance made
// them, so that btn and btnp answer from the same state.
void read_buttons_between_updates();
// A key (VUSK_INPUT_KEY, a scancode), controller button (VUSK_INPUT_PAD,
// slot * 32 + button) or mouse button (VUSK_INPUT_MOUSE, 1 left, 2 right,
// 4 middle) went down, at its own event: each button it belongs to that no
// other key or controller button held then is pressed anew (queued, and
// out of a block).
void k3_buttons_input_went_down(int source, int code, int chord);
// Fills the framework's input hook with the above.
void k3_buttons_attach();
// Whether player 0's pause button was newly pressed since the last call.
int take_pause_press();
// Makes every button count as up until it is released; presses queued
// before are none after it.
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
