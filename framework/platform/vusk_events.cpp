// The once-a-frame event pump and the key, typed-code and global-key rules.
#include "framework/platform/vusk_events.h"

#include <SDL.h>
#include <stdlib.h>
#include <string.h>

#include "framework/core/vusk_config.h"
#include "framework/core/vusk_hooks.h"
#include "framework/platform/vusk_joystick.h"
#include "framework/input/vusk_keys.h"
#include "framework/core/vusk_main.h"
#include "framework/platform/vusk_platform.h"
#include "framework/platform/vusk_screen.h"

vusk_event_state vusk_events = {1, 0, 0, 0, 0, 0};

namespace {

[[noreturn]] void quit_program(int status) {
  vusk_exit();
  exit(status);
}

constexpr int REPEAT_DELAY_MS = 500, REPEAT_STEP_MS = 80, CHORD_DEBOUNCE_MS = 40, FOCUS_TAB_MS = 40;

bool alt_held(int mods) { return mods & KMOD_ALT; }
bool shift_held(int mods) { return mods & KMOD_SHIFT; }
bool command_held(int mods) { return mods & (KMOD_CTRL | KMOD_GUI); }
// Ctrl or a system key without Alt and Shift.
bool command_chord(int mods) { return command_held(mods) && !alt_held(mods) && !shift_held(mods); }

// Ctrl, Shift, Alt and the system keys, left and right.
constexpr int modifier_keys[] = {VUSK_SC_LCTRL,  VUSK_SC_LSHIFT, VUSK_SC_LALT,     VUSK_SC_LGUI,    VUSK_SC_RCTRL,
                                 VUSK_SC_RSHIFT, VUSK_SC_RALT,   VUSK_KEY_LSYSTEM, VUSK_KEY_RSYSTEM};

bool is_modifier(int s) {
  for (int m : modifier_keys)
    if (s == m) return true;
  return false;
}

// Whether a key that went down with these modifiers (its own event's) is
// part of the player's Ctrl combination: Ctrl or a system key down, AltGr
// (right Alt, which some systems report with Ctrl) not.
bool chord_mods(int mods) { return command_held(mods) && !(mods & KMOD_RALT); }

// Key s went down: unread until the application reads the presses. A key
// that went down under Ctrl or a system key is marked so: the player's
// combination took it (Ctrl+M is not the cart's M), though Ctrl is let go
// before the cart next reads its buttons. The mark stays only while every
// unread press of the key was such a one: a plain press is the cart's.
void note_press(int s, bool chord) {
  if (s < 0 || s >= VUSK_NUM_KEYS) return;
  chord = chord && !is_modifier(s);
  auto add = [chord](unsigned char old) -> unsigned char {
    const bool all_chords = chord && (!(old & VUSK_UNREAD_PRESS) || (old & VUSK_UNREAD_CHORD));
    return static_cast<unsigned char>(VUSK_UNREAD_PRESS | (all_chords ? VUSK_UNREAD_CHORD : 0));
  };
  unread_vuskkey[s] = add(unread_vuskkey[s]);
  kept_vuskkey[s] = add(kept_vuskkey[s]);
  if (chord) pump_vuskkey[s] |= VUSK_PUMP_CHORD;
  if (vusk_hooks.input_went_down) vusk_hooks.input_went_down(VUSK_INPUT_KEY, s, chord ? 1 : 0);
}

// Keys an event of this pump spoke of (down, auto-repeat or up): their
// state as the events left it is newer than the snapshot, which SDL took
// before the events read after it arrived.
unsigned char event_in_pump[VUSK_NUM_KEYS];

void forget_press(int s) { unread_vuskkey[s] = kept_vuskkey[s] = 0; }

// A key-down event (not an auto-repeat): noted as a press, judged by the
// modifiers of its own event. A key let go again within this pump still
// reads as pressed this frame; a modifier reads as the snapshot has it, so
// that one let go before the next key went down makes no combination.
void key_went_down(int s, bool chord) {
  if (s < 0 || s >= VUSK_NUM_KEYS) return;
  event_vuskkey[s] = 1;
  event_in_pump[s] = 1;
  note_press(s, chord);
  if (!is_modifier(s) && !vuskkey[s]) vuskkey[s] = 1;
}

// The keys down as the snapshot has them, modifiers from their bits: where
// the next pump's events start from.
unsigned char snapshot_vuskkey[VUSK_NUM_KEYS];

}  // namespace

namespace {

void sleep_ms(int ms) { SDL_Delay(ms > 0 ? (Uint32)ms : 0); }

// The pump's actions through the hooks record; a null slot does nothing
// (a program may pump before its attach step, or never attach).
void pump_toggle_fullscreen() {
  if (vusk_hooks.platform.toggle_fullscreen) vusk_hooks.platform.toggle_fullscreen();
}
void pump_quit(int status) {
  if (vusk_hooks.platform.quit) vusk_hooks.platform.quit(status);
}
void pump_sleep(int ms) {
  if (vusk_hooks.platform.sleep) vusk_hooks.platform.sleep(ms);
}
unsigned pump_second_window_id() {
  return vusk_hooks.platform.second_window_id ? vusk_hooks.platform.second_window_id() : 0;
}
void pump_raise_main_window() {
  if (vusk_hooks.platform.raise_main_window) vusk_hooks.platform.raise_main_window();
}

}  // namespace

void vusk_events_attach() {
  vusk_hooks.platform = {vusk_toggle_fullscreen, quit_program, sleep_ms, vusk_second_window_id, vusk_raise_main_window};
}

void vusk_presses_read() {
  memset(unread_vuskkey, 0, sizeof unread_vuskkey);
  unread_mouse_buttons = 0;
}

void vusk_pump_keyboard(vusk_pump_frame *frame, const unsigned char *state, int nkeys, int mods, int64_t now) {
  *frame = vusk_pump_frame{};
  memset(pump_vuskkey, 0, sizeof pump_vuskkey);
  memset(event_in_pump, 0, sizeof event_in_pump);
  // Keys and mouse buttons the application has not read yet stay down
  // through this pump; their events below add the new ones.
  kept_mouse_buttons = unread_mouse_buttons;
  memcpy(kept_vuskkey, unread_vuskkey, sizeof kept_vuskkey);
  const int n = nkeys < VUSK_NUM_KEYS ? nkeys : VUSK_NUM_KEYS;
  for (int s = 0; s < n; s++) {
    const unsigned char down = state[s] ? 1 : 0;
    if (down && last_vuskkey[s] == 0) vusk_events.next_press_t = now + REPEAT_DELAY_MS;
    last_vuskkey[s] = vuskkey[s];
    vuskkey[s] = down;
  }
  if (mods & KMOD_LCTRL) vuskkey[VUSK_SC_LCTRL] = 1;
  if (mods & KMOD_RCTRL) vuskkey[VUSK_SC_RCTRL] = 1;
  if (mods & KMOD_LALT) vuskkey[VUSK_SC_LALT] = 1;
  if (mods & KMOD_RALT) vuskkey[VUSK_SC_RALT] = 1;
  if (mods & KMOD_LGUI) vuskkey[VUSK_KEY_LSYSTEM] = 1;
  if (mods & KMOD_RGUI) vuskkey[VUSK_KEY_RSYSTEM] = 1;
  memcpy(snapshot_vuskkey, vuskkey, sizeof snapshot_vuskkey);
  if (now >= vusk_events.next_press_t) {
    for (int s = 0; s < VUSK_NUM_KEYS; s++)
      if (vuskkey[s] == 1 && !block_vuskkey[s]) vuskkey[s] = 3;
    vusk_events.next_press_t = now + REPEAT_STEP_MS;
  }
  // A key blocked while down had its press taken (a closing menu, a
  // fullscreen toggle): let go, it is not kept for the cart either.
  for (int s = 0; s < VUSK_NUM_KEYS; s++) {
    if (vuskkey[s] == 0) {
      if (block_vuskkey[s]) forget_press(s);
      block_vuskkey[s] = 0;
    }
  }
}

void vusk_queue_code(vusk_pump_frame *frame, int c, int mods, int64_t now) {
  // The mark of a key without a code (Ctrl itself going down, say) starts no
  // chord debounce: Ctrl and Q sent together arrive a pump apart, and the Q
  // must still quit.
  if (c != -1) vusk_events.last_ctrl_keypress_t = now;
  if (vuskkey[VUSK_SC_F11]) {
    pump_toggle_fullscreen();
    block_vuskkey[VUSK_SC_F11] = 1;
    return;
  }
  if (c == VUSK_CHAR_RETURN && alt_held(mods) && !block_vuskkey[VUSK_SC_RETURN]) {
    pump_toggle_fullscreen();
    block_vuskkey[VUSK_SC_RETURN] = 1;
    return;
  }
  if ((alt_held(mods) && vuskkey[VUSK_SC_F4]) || (c == 'q' && (mods & KMOD_CTRL))) {
    pump_quit(0);
    return;
  }
  // AltGr reports Ctrl too; what it types is no Ctrl shortcut.
  if (vusk_add_key_code(c, chord_mods(mods)) && frame) frame->code_queued = 1;
}

int vusk_emulated_char(int k, int shift) {
  if (k == ' ') return ' ';
  if (k >= 'a' && k <= 'z') return k;
  static const char plain[] = "1234567890-=`[];'\\,./";
  static const char shifted[] = "!@#$%^&*()_+~{}:\"|<>?";
  if (k <= 0 || k > 127) return 0;
  const char *p = strchr(plain, k);
  if (!p) return 0;
  return shift ? shifted[p - plain] : k;
}

void vusk_key_down(vusk_pump_frame *frame, int s, int k, int mods, int64_t now, int repeat) {
  // The typed code this key-down makes, if any, goes with its modifiers; a
  // modifier types nothing, so the text of the key before it keeps its own.
  if (!is_modifier(s)) vusk_events.last_key_mods = mods;
  if (s >= 0 && s < VUSK_NUM_KEYS) event_in_pump[s] = 1;
  const bool chord = chord_mods(mods);
  if (!repeat) key_went_down(s, chord);
  int c = 0;
  switch (k) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: c = VUSK_CHAR_RETURN; break;
    case SDLK_BACKSPACE: c = VUSK_CHAR_BACKSPACE; break;
    case SDLK_ESCAPE: c = VUSK_CHAR_ESCAPE; break;
    case SDLK_TAB:
      c = (alt_held(mods) || now - vusk_events.last_inactive_time < FOCUS_TAB_MS) ? 0 : VUSK_CHAR_TAB;
      break;
    default: break;
  }
  if (command_chord(mods)) {
    // The letter or digit the key types names the combination, wherever
    // the layout puts it.
    int named = -1;
    if (k >= 'a' && k <= 'z') named = VUSK_SC_A + (k - 'a');
    else if (k >= '0' && k <= '9') named = k == '0' ? VUSK_SC_0 : VUSK_SC_1 + (k - '1');
    if (named >= 0) {
      if (!repeat && named != s) key_went_down(named, chord);
      c = k;
    }
  }
  // AltGr reports itself as right Alt plus Ctrl; it is not a Ctrl chord.
  if (mods & KMOD_RALT) {
    vuskkey[VUSK_SC_LCTRL] = vuskkey[VUSK_SC_RCTRL] = 0;
    forget_press(VUSK_SC_LCTRL);
    forget_press(VUSK_SC_RCTRL);
  }
  if (cconfig.emulate_textinput && c == 0) {
    const int ch = vusk_emulated_char(k, shift_held(mods));
    if (ch && frame && frame->n_chars < (int)sizeof frame->chars) frame->chars[frame->n_chars++] = (unsigned char)ch;
    return;
  }
  if (c == 0) return;
  if (command_chord(mods) && now - vusk_events.last_ctrl_keypress_t < CHORD_DEBOUNCE_MS) return;
  vusk_queue_code(frame, c, mods, now);
}

void vusk_pump_event(vusk_pump_frame *frame, const SDL_Event *e, int, int64_t now) {
  bool second = false;
  switch (e->type) {
    case SDL_QUIT: pump_quit(0); break;
    case SDL_WINDOWEVENT:
      vusk_events.finger_down = 0;
      second = e->window.windowID != 0 && e->window.windowID == pump_second_window_id();
      switch (e->window.event) {
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          vusk_events.system_active = 1;
          vusk_events.last_inactive_time = now;
          // The second window only shows a picture; keyboard input
          // belongs to the main window.
          if (second) pump_raise_main_window();
          break;
        case SDL_WINDOWEVENT_HIDDEN:
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_FOCUS_LOST:
          if (!second) vusk_events.system_active = 0;
          break;
        case SDL_WINDOWEVENT_CLOSE:
          vusk_quit = 1;
          vusk_debugf("window closed (%d)\n", (int)SDL_WINDOWEVENT_CLOSE);
          break;
        default: break;
      }
      break;
    case SDL_KEYDOWN:
      vusk_key_down(frame, e->key.keysym.scancode, e->key.keysym.sym, e->key.keysym.mod, now, e->key.repeat);
      break;
    case SDL_KEYUP: {
      const int s = e->key.keysym.scancode;
      if (s >= 0 && s < VUSK_NUM_KEYS) {
        event_vuskkey[s] = 0;
        event_in_pump[s] = 1;
      }
      break;
    }
    case SDL_TEXTINPUT:
      // Typed by the key-down just before it: Ctrl is judged as that key
      // went down, not as the modifiers stand when the events are read.
      if (!cconfig.emulate_textinput && e->text.text[0] && !e->text.text[1])
        vusk_queue_code(frame, (unsigned char)e->text.text[0], vusk_events.last_key_mods, now);
      break;
    case SDL_MOUSEBUTTONDOWN:
      frame->mouse_pressed = 1;
      if (e->button.button >= 1 && e->button.button <= 3) {
        int bit = 1 << (e->button.button - 1);
        // A left click made while the right-click key is down is a right
        // click; judged here, so that the key tapped before or after the
        // click makes none of it.
        if (bit == 1) {
          const bool as_right = cconfig.rmb_key && vusk_key_down_at_event(cconfig.rmb_key);
          mouse_left_as_right = as_right ? 1 : 0;
          if (as_right) bit = 4;
        }
        unread_mouse_buttons |= bit;
        kept_mouse_buttons |= bit;
        if (vusk_hooks.input_went_down) vusk_hooks.input_went_down(VUSK_INPUT_MOUSE, vusk_mouse_bits(bit), 0);
      }
      break;
    case SDL_MOUSEBUTTONUP:
      if (e->button.button == SDL_BUTTON_LEFT) mouse_left_as_right = -1;
      if (frame->mouse_pressed) {
        vusk_state.last_mouse_button = e->button.button;
        vusk_state.last_mouse_button_time = now;
      }
      break;
    case SDL_MOUSEWHEEL:
      vusk_state.mouse_wheel_x += e->wheel.x;
      vusk_state.mouse_wheel_y += e->wheel.y;
      vusk_state.mouse_wheel_x_copy = vusk_state.mouse_wheel_x;
      vusk_state.mouse_wheel_y_copy = vusk_state.mouse_wheel_y;
      break;
    case SDL_CONTROLLERDEVICEADDED: {
      const int n = e->cdevice.which;
      if (n >= 0 && n < VUSK_MAX_JOYSTICKS) {
        if (!vusk_joystick_slot_open(n)) vusk_open_joystick_device(n);
        vusk_state.controller_connected = n | 0x100;
      }
      break;
    }
    case SDL_CONTROLLERDEVICEREMOVED: {
      // The removal carries the instance id, not the device index.
      const int slot = vusk_close_joystick_instance(e->cdevice.which);
      if (slot >= 0) vusk_state.controller_disconnected = slot | 0x100;
      break;
    }
    case SDL_CONTROLLERBUTTONDOWN: vusk_joystick_note_press(e->cbutton.which, e->cbutton.button); break;
    case SDL_FINGERDOWN: vusk_events.finger_down = 1; break;
    case SDL_FINGERUP: vusk_events.finger_down = 0; break;
    default: break;
  }
}

void vusk_pump_finish(vusk_pump_frame *frame, int mods, int64_t now) {
  // A key of which no event spoke takes the snapshot's state: one found
  // newly down there (its event lost, or the key down as the window
  // opened) is a press too, judged by the modifiers as they stand. A key
  // an event spoke of keeps what the events said, so that a key-down read
  // after the snapshot is not found again by the next one.
  // The states are all taken first, so that a press noted here is judged
  // against every key as the snapshot has it.
  static unsigned char newly[VUSK_NUM_KEYS];
  for (int s = 0; s < VUSK_NUM_KEYS; s++) {
    newly[s] = !event_in_pump[s] && snapshot_vuskkey[s] && !event_vuskkey[s];
    if (!event_in_pump[s]) event_vuskkey[s] = snapshot_vuskkey[s];
  }
  for (int s = 0; s < VUSK_NUM_KEYS; s++)
    if (newly[s]) note_press(s, chord_mods(mods));
  // "A key went down" goes through the queue rules like any code, so a
  // held F11 toggles and Alt+F4 quits even though neither types a code.
  if (!frame->code_queued) {
    for (int s = 0; s < VUSK_NUM_KEYS; s++) {
      if (vusk_get_key_state(s) == 3) {
        vusk_queue_code(frame, -1, mods, now);
        break;
      }
    }
  }
  if (cconfig.emulate_textinput)
    for (int i = 0; i < frame->n_chars; i++)
      if (!vusk_add_key_code(frame->chars[i])) break;
}

int vusk_pump_sleep_ms(int focused) {
  int ms = (cconfig.framebuffer || vusk_events.system_active || focused) ? cconfig.foreground_sleep_ms
                                                                         : cconfig.background_sleep_ms;
  if (ms < 0) ms = 0;
  if (ms > 200) ms = 200;
  return ms;
}

int vusk_handle_system_messages() {
  // Pacing holds with or without a window: a headless run sleeps as a
  // windowed one does.
  pump_sleep(vusk_pump_sleep_ms(vusk_program_has_focus()));
  if (!SDL_WasInit(SDL_INIT_EVENTS)) return 0;
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(SDL_DISABLE);
  SDL_PumpEvents();
  int nkeys = 0;
  const Uint8 *state = SDL_GetKeyboardState(&nkeys);
  vusk_pump_frame frame;
  vusk_pump_keyboard(&frame, state, nkeys, SDL_GetModState(), vusk_get_ticks());
  SDL_Event e;
  while (SDL_PollEvent(&e)) vusk_pump_event(&frame, &e, SDL_GetModState(), vusk_get_ticks());
  vusk_pump_finish(&frame, SDL_GetModState(), vusk_get_ticks());
  return 0;
}
