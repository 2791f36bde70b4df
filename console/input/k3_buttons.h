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

// Most presses of one button kept for the cart at a time.
constexpr int K3_PRESS_QUEUE = 16;

// Samples keys, controllers and the mouse buttons into the held state,
// taking a queued press of each button.
void read_buttons();
// Derives pressed-this-frame with auto-repeat, then samples for the next:
// the update of the shell's own screens and menus.
void update_buttons();

// The cart's buttons.
//
// A cart's frame ends at a flip or yield of its main thread (the console
// takes over) and at the main loop's _update_buttons; a coroutine's flip
// goes back to its resumer inside the frame. The state the cart reads
// advances as each frame begins; every read of the frame, by the main
// thread or a coroutine it resumes, sees that state through the console
// frame the frame began in and the next. A frame still running in its
// third console frame waits on input: it advances at its first read in
// each console frame from then on. One function, decide() in
// k3_buttons.cpp, says at each point below whether the state advances and
// whether the pause check runs.
//
// An advance shows each button's next press from its events in held, and
// makes it a press btnp shows until a btnp read takes it: no btn read and
// no advance in the middle of a frame uses it up. One btnp has not taken
// by the end of the frame after the one it first showed in is dropped, and
// with it those still queued when the cart read nothing of the button, so
// nothing stale shows later. Mouse wheel steps add up until a read of the
// wheel takes them. Auto-repeat steps count console frames from the one
// the press came in.
enum k3_button_point : int {
  K3_AT_CONSOLE_FRAME,  // a console frame begins in which the cart runs
  K3_AT_FLIP,           // the cart flips
  K3_AT_YIELD,          // the cart yields
  K3_AT_CART_UPDATE,    // the main loop's _update_buttons
  K3_AT_SLICE_END,      // the cart's slice of the console frame is over
  K3_AT_PROGRAM_START,  // a program starts: its first point begins a frame
};
// The cart's run reaches a point (main_thread: in its main thread); the
// state advances when due. Returns 1 when the pause check (the shell's)
// runs now.
int k3_buttons_at(k3_button_point at, int main_thread);
// The cart is about to read button b of player p (b below 0: every button
// of players 0 and 1) with btn (pressed 0) or btnp (pressed 1); the state
// advances first when due.
void k3_buttons_read(int b, int p, int pressed);
// The same for byte i of the buttons in memory: 0-7 the held buttons of
// player i, read as btn reads them, 8-15 the blocked ones of player i - 8
// (which advance the state alike, so that a copy of the bytes reads one
// state in whichever order it goes).
void k3_buttons_read_byte(int i);
// The same for the mouse: stat(34) reads its buttons (1 left, 2 right, 4
// middle, each then taken as btnp takes a press), stat(35) and stat(36)
// the wheel (wheel 1: its steps shown are taken).
void k3_buttons_read_mouse(int buttons, int wheel);
// A key (VUSK_INPUT_KEY, a scancode), controller button (VUSK_INPUT_PAD,
// slot * 32 + button) or mouse button (VUSK_INPUT_MOUSE, 1 left, 2 right,
// 4 middle) went down, at its own event: each button it belongs to that no
// other key or controller button held then is pressed anew (queued, and
// out of a block).
void k3_buttons_input_went_down(int source, int code, int chord);
// Fills the framework's input hook with the above.
void k3_buttons_attach();
// The pause check's question: whether player 0's pause button was newly
// pressed since the last check, or, while a cart runs with the menu
// closed, is held. In a console frame with no advance of the cart's state
// it reads the button as it is.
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
