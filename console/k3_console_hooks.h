// Calls from the console memory map up into parts of the program that sit
// above it. The cart runner, the screen presentation and the cart storage
// fill these at start-up; tests fill them with their own stand-ins. A null
// entry means the part is absent and the call does what the comment says.
#pragma once

struct lua_state;
struct ccart;

struct k3_console_hooks_t {
  // The thread whose native call is running now while a cart runs (a cart's
  // own coroutine included); null when no cart code is running. Filled by
  // the cart runner. Null entry: no cart is ever running.
  lua_state *(*cart_thread)();
  // Starts the extended-palette glitch effect. Filled by the screen
  // presentation. Null entry: nothing.
  void (*activate_extpal_glitch)();
  // The working cart, source of reload. Filled by the cart storage. Null
  // entry or null result: reload copies nothing.
  ccart *(*working_cart)();
  // Shows a short notice on the message bar for ms milliseconds. Filled by
  // the shell. Null entry: the notice is dropped.
  void (*show_message)(const char *text, int ms);
  // A cart's extcmd() other than "shutdown": captures, the pause menu, the
  // reset glitch, breadcrumbs. Filled by the shell. Null entry: nothing.
  void (*extcmd)(const char *command);
  // The pause menu's per-frame work, run by flip(). Filled by the shell.
  // Null entry: nothing.
  void (*update_paused_menu)();
};

// The message bar through the hook above.
void k3_show_message(const char *text, int ms);

extern constinit k3_console_hooks_t k3_console_hooks;
