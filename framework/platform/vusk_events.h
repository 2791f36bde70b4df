// The once-a-frame event pump: keyboard snapshot and auto-repeat, SDL events,
// the key and typed-code rules, and the global keys (Alt+Return and F11
// toggle fullscreen, Ctrl+Q and Alt+F4 quit).
//
// The pump is split into steps that take the keyboard state, the modifier
// state and the time as arguments, so the rules can be driven by synthetic
// events.
#pragma once

#include <stdint.h>

union SDL_Event;

// What the pump keeps from one call to the next; times in ms.
struct vusk_event_state {
  int system_active;  // 1 while the window is shown and focused
  // Times in ms of vusk_get_ticks, 64 bits: no sum or difference wraps.
  int64_t last_inactive_time;    // when the window last became active
  int64_t next_press_t;          // when held keys next give an auto-repeat tick
  int64_t last_ctrl_keypress_t;  // when the key handling last queued a code other than -1
  int finger_down;               // a touch is down
  int last_key_mods;             // the modifiers of the last key-down, which a typed code that follows goes by
};

extern vusk_event_state vusk_events;

int vusk_handle_system_messages();

// The application has read the keys and mouse buttons. Until it does, a
// key that went down since it last read them stays down in the kept state
// (vusk_get_kept_key_state, vusk_get_kept_mouse) through every pump even
// when released (reading 1, not as a new press); so does a mouse button
// that went down. A press and release between two of its reads is then
// seen by the next one, however many pumps pass between. After this call a
// released key reads up from the next pump on.
void vusk_presses_read();

// Fills vusk_hooks.platform with the pump's own actions (vusk_platform_attach
// calls it).
void vusk_events_attach();

// State of one pump call.
struct vusk_pump_frame {
  int code_queued;
  int mouse_pressed;
  int n_chars;
  unsigned char chars[64];  // characters made by emulate_textinput
};

// Steps 2-5 of the pump: keys from a snapshot of nkeys states (0 or 1) and
// the SDL modifier bits, auto-repeat and unblocking.
void vusk_pump_keyboard(vusk_pump_frame *frame, const unsigned char *state, int nkeys, int mods, int64_t now);
// One event. Key events go by the modifiers they carry, a typed code by
// those of the key-down before it; mods (as they stand now) is not used.
void vusk_pump_event(vusk_pump_frame *frame, const SDL_Event *event, int mods, int64_t now);
// After the last event: a press for a key the snapshot found newly down
// without an event of its own, -1 (through the queue rules) for a key that
// went down without a code, then the emulated characters.
void vusk_pump_finish(vusk_pump_frame *frame, int mods, int64_t now);
// Step 1's sleep: the foreground time when in framebuffer mode, while the
// program is active or while focused is set, else the background time;
// clamped to 0..200 ms.
int vusk_pump_sleep_ms(int focused);

// The key rules for a key going down (SDL scancode and key code), with the
// modifiers of its own event; repeat: SDL's auto-repeat of a held key,
// which is no new press.
void vusk_key_down(vusk_pump_frame *frame, int scancode, int keycode, int mods, int64_t now, int repeat = 0);
// The queue rules for a typed code.
void vusk_queue_code(vusk_pump_frame *frame, int c, int mods, int64_t now);
// The character emulate_textinput makes of a key code (US layout), 0 for none.
int vusk_emulated_char(int keycode, int shift);
