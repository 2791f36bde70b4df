#include "console/input/k3_buttons.h"

#include <cstring>

#include "console/cstate.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_random.h"
#include "framework/input/vusk_keys.h"
#include "framework/platform/vusk_events.h"
#include "framework/platform/vusk_joystick.h"

k3_input_settings k3_input{};

namespace {

constexpr int ADDR_REPEAT_DELAY = 0x5f5c;
constexpr int ADDR_REPEAT_INTERVAL = 0x5f5d;

struct default_keys {
  int keys[5];  // 0 ends the list
};

constexpr default_keys player0_keys[KUVO3_BUTTONS] = {
    {{VUSK_SC_LEFT, VUSK_SC_KP4}},
    {{VUSK_SC_RIGHT, VUSK_SC_KP6}},
    {{VUSK_SC_UP, VUSK_SC_KP8}},
    {{VUSK_SC_DOWN, VUSK_SC_KP5}},
    {{VUSK_SC_Z, VUSK_SC_C, VUSK_SC_N, VUSK_SC_KP1, VUSK_SC_INSERT}},
    {{VUSK_SC_X, VUSK_SC_V, VUSK_SC_M, VUSK_SC_KP2, VUSK_SC_DELETE}},
    {{VUSK_SC_P, VUSK_SC_RETURN, VUSK_SC_ESCAPE}},
    {{}},
};
constexpr default_keys player1_keys[KUVO3_BUTTONS] = {
    {{VUSK_SC_S}},
    {{VUSK_SC_F}},
    {{VUSK_SC_E}},
    {{VUSK_SC_D}},
    {{VUSK_SC_LSHIFT, VUSK_SC_TAB, VUSK_SC_W}},
    {{VUSK_SC_A, VUSK_SC_Q}},
    {{}},
    {{}},
};

// Controller button bits of each button (d-pad for 0-3).
constexpr int controller_bits[7] = {1 << 13, 1 << 14, 1 << 11, 1 << 12, (1 << 0) | (1 << 3), (1 << 1) | (1 << 2),
                                    1 << 6};

bool valid(int b, int p) {
  return static_cast<unsigned>(b) < KUVO3_BUTTONS && static_cast<unsigned>(p) < KUVO3_PLAYERS;
}

int ram(int address) { return pstate.kuvo3_ram[address]; }

// The configured key of button b of player p, or 0.
int configured_key(int b, int p) {
  if (p == 0 && b < 6) return k3_input.button_keys[b];
  if (p == 0 && b == K3_BUTTON_PAUSE) return k3_input.button_keys[12];
  if (p == 1 && b < 6) return k3_input.button_keys[6 + b];
  return 0;
}

// Whether a key of button b of player p (0 or 1) answers `answers` (a key
// reader): its configured key, or else its default keys but Escape outside
// a running cart's play, and M while the player's Ctrl+M has it
// (m_players).
template <class Answers>
bool button_key_answers(int b, int p, bool m_players, Answers answers) {
  if (const int k = configured_key(b, p)) return answers(k);
  const default_keys &d = (p == 0 ? player0_keys : player1_keys)[b];
  for (int k : d.keys) {
    if (!k) break;
    if (k == VUSK_SC_M && m_players) continue;
    if (k == VUSK_SC_ESCAPE && (!pstate.run.cart_running || k3_input.pause_menu_open)) continue;
    if (answers(k)) return true;
  }
  return false;
}

// Ctrl+M mutes the sound: an M that went down under Ctrl is the player's,
// not the cart's, and so is an M still down (as the last pump left it)
// while Ctrl is held. One still down once Ctrl is let go is the cart's.
bool m_is_the_players() {
  return vusk_key_went_down_as_chord(VUSK_SC_M) ||
         (vusk_key_down_at_event(VUSK_SC_M) && vusk_get_key_state(VUSK_KEY_CTRL));
}

// Frames from a new press to the first repeat, and between repeats.
int repeat_delay() {
  if (k3_input.pause_menu_open) return 16;
  int d = ram(ADDR_REPEAT_DELAY);
  if (!d) d = 15;
  if (vusk_state.paused) return d + 1;
  return pstate.frame_rate.fps_current * d / 30 + 1;
}

int repeat_interval() {
  if (k3_input.pause_menu_open) return 4;
  int i = ram(ADDR_REPEAT_INTERVAL);
  if (!i) i = 4;
  if (vusk_state.paused) return i;
  return pstate.frame_rate.fps_current * i / 30;
}

}  // namespace

int player_key(int b, int p) {
  if (!valid(b, p)) return 0;
  bool down = false;
  if (p < 2)
    down = button_key_answers(b, p, m_is_the_players(), [](int k) { return vusk_get_kept_key_state(k) != 0; });
  int32_t extra = pstate.buttons.b.extra_input[p];
  if (extra != -1 && (extra >> b & 1)) down = true;
  return down;
}

namespace {

// Controller value of button b for player p with the controller's button
// bits `ignored` read as up.
int controller_value(int b, int p, int ignored) {
  if (!valid(b, p) || b > K3_BUTTON_PAUSE) return 0;
  // A controller index below 0 (a joystick offset above the player) is no controller.
  int n = p - k3_input.joystick_index;
  if (n < 0) return 0;
  int x = 0, y = 0, bits = 0;
  if (k3_input.read_controller) k3_input.read_controller(n, &x, &y, &bits);
  else vusk_get_joystick(n, &x, &y, &bits);
  bits &= ~ignored;
  if (b <= K3_BUTTON_DOWN) {
    int64_t r = static_cast<int64_t>(x) * (x / 2) + static_cast<int64_t>(y) * (y / 2);
    if (r > 0x8000000) {
      int v = 0;
      switch (b) {
        case K3_BUTTON_LEFT: v = -x / 128; break;
        case K3_BUTTON_RIGHT: v = x / 128; break;
        case K3_BUTTON_UP: v = -y / 128; break;
        case K3_BUTTON_DOWN: v = y / 128; break;
      }
      return v < 0 ? 0 : v > 255 ? 255 : v;
    }
  }
  return (bits & controller_bits[b]) ? 255 : 0;
}

}  // namespace

int player_button(int b, int p) { return controller_value(b, p, 0); }

int is_key_bound(int k) {
  for (int i = 0; i < 6; i++)
    if (k3_input.button_keys[i] && k3_input.button_keys[i] == k) return 1;
  return 0;
}

namespace {

bool button_down(int b, int p) { return player_key(b, p) || player_button(b, p) > 128; }

// The mouse buttons for stat(34): what is down, and the clicks since the
// last sample. A button this sample would show down again after the last
// showed it, though it was let go and clicked between, shows up now and
// the click next time: a cart sees two clicks as two.
void sample_mouse_buttons(cstate_buttons &kb) {
  int now = 0;
  vusk_get_kept_mouse(nullptr, nullptr, &now);
  const int again = vusk_mouse_clicked_since_read() & kb.mouse_buttons & ~kb.mouse_held_back;
  kb.mouse_buttons = (now & ~again) | kb.mouse_held_back;
  kb.mouse_held_back = again;
}

}  // namespace

void read_buttons() {
  cstate_buttons &kb = pstate.buttons;
  cbuttons &s = kb.b;
  for (int p = 0; p < KUVO3_PLAYERS; p++)
    for (int b = 0; b < KUVO3_BUTTONS; b++) s.held[p][b] = 0;
  if (k3_input.glitch_test > 0) {
    for (int p = 0; p < KUVO3_PLAYERS; p++)
      for (int b = 0; b < 6; b++) s.held[p][b] = vusk_random(2);
    return;
  }
  for (int p = 0; p < KUVO3_PLAYERS; p++) {
    for (int b = 0; b < KUVO3_BUTTONS; b++) {
      const bool down = button_down(b, p);
      // Let go and pressed again since the last sample: out of its block.
      if (!down || kb.fresh[p][b]) s.blocked[p][b] = 0;
      if (down && !s.blocked[p][b]) {
        s.held[p][b] = 1;
        if (!s.previous[p][b] || kb.fresh[p][b]) s.repeat_timer[p][b] = repeat_delay();
      }
    }
  }
  s.wheel_x = vusk_state.mouse_wheel_x;
  s.wheel_y = vusk_state.mouse_wheel_y;
  vusk_state.mouse_wheel_x = 0;
  vusk_state.mouse_wheel_y = 0;
  sample_mouse_buttons(kb);
}

void update_buttons() {
  cstate_buttons &kb = pstate.buttons;
  cbuttons &s = kb.b;
  bool sampled = false;
  if (pstate.run.run_mode == K3_RUN_RUNNING && pstate.run.cart_running && !k3_input.pause_menu_open) {
    read_buttons();
    sampled = true;
  }
  bool pause_press = false;
  for (int p = 0; p < KUVO3_PLAYERS; p++) {
    for (int b = 0; b < KUVO3_BUTTONS; b++) {
      const bool fresh = s.held[p][b] && (!s.previous[p][b] || kb.fresh[p][b]) && !s.blocked[p][b];
      s.pressed[p][b] = fresh || (s.held[p][b] && s.repeat_timer[p][b] == 1 && !s.blocked[p][b]);
      if (p == 0 && b == K3_BUTTON_PAUSE) pause_press = fresh;
      kb.fresh[p][b] = 0;
      s.previous[p][b] = s.held[p][b];
    }
  }
  // Only a press the running cart's pause check is to see: the open pause
  // menu and the stopped console read their buttons themselves.
  if (sampled && pause_press) kb.pause_pressed = 1;
  kb.frame_boundary = 0;
  kb.update_due = 0;
  if (ram(ADDR_REPEAT_DELAY) != 255) {
    for (int p = 0; p < KUVO3_PLAYERS; p++) {
      for (int b = 0; b < KUVO3_BUTTONS; b++) {
        int32_t &t = s.repeat_timer[p][b];
        if (t > 0 && --t == 0) t = repeat_interval();
      }
    }
  }
  if (!sampled) read_buttons();
  // This sample is the one the buttons go by: a key, controller button or
  // mouse button released since is up from the next pump on.
  vusk_presses_read();
}

void update_buttons_before_slice() {
  cstate_buttons &kb = pstate.buttons;
  if (kb.frame_boundary && !kb.read_in_frame) {
    update_buttons();
  } else {
    kb.update_due = 1;
    read_buttons_between_updates();
  }
}

void read_buttons_between_updates() {
  cbuttons &s = pstate.buttons.b;
  if (k3_input.glitch_test > 0) return;
  for (int p = 0; p < KUVO3_PLAYERS; p++) {
    for (int b = 0; b < KUVO3_BUTTONS; b++) {
      if (!button_down(b, p)) s.blocked[p][b] = 0;
      else if (p == 0 && b == K3_BUTTON_PAUSE && !s.blocked[p][b]) pstate.buttons.pause_pressed = 1;
    }
  }
}

void k3_buttons_read() { pstate.buttons.read_in_frame = 1; }

void k3_buttons_frame_ended(int main_thread) {
  cstate_buttons &kb = pstate.buttons;
  kb.frame_boundary = 1;
  kb.read_in_frame = 0;
  if (main_thread || pstate.run.main_loop_exists >= 2) return;
  // A coroutine's frames may come many to a console frame: the first after
  // a console frame began takes the update, and a press it showed is not
  // shown again by the next.
  if (kb.update_due) update_buttons();
  else std::memset(kb.b.pressed, 0, sizeof kb.b.pressed);
}

namespace {

// Whether anything but key `except_key` or controller bit `except_bit`
// holds button b of player p, as of the event being pumped.
bool held_by_another(int b, int p, int except_key, int except_bit) {
  const bool m_players = vusk_key_down_at_event(VUSK_KEY_CTRL) != 0;
  if (p < 2 && button_key_answers(b, p, m_players, [except_key](int k) {
        return k != except_key && vusk_key_down_at_event(k);
      }))
    return true;
  const int32_t extra = pstate.buttons.b.extra_input[p];
  if (extra != -1 && (extra >> b & 1)) return true;
  return controller_value(b, p, except_bit >= 0 ? 1 << except_bit : 0) > 128;
}

}  // namespace

void k3_buttons_input_went_down(int source, int code, int chord) {
  cstate_buttons &kb = pstate.buttons;
  if (source == VUSK_INPUT_KEY) {
    for (int p = 0; p < 2; p++)
      for (int b = 0; b < KUVO3_BUTTONS; b++)
        if (button_key_answers(b, p, chord != 0, [code](int k) { return k == code; }) &&
            !held_by_another(b, p, code, -1))
          kb.fresh[p][b] = 1;
  } else if (source == VUSK_INPUT_PAD) {
    const int bit = code & 31;
    const int p = (code >> 5) + k3_input.joystick_index;
    if (p < 0 || p >= KUVO3_PLAYERS) return;
    for (int b = 0; b <= K3_BUTTON_PAUSE; b++)
      if ((controller_bits[b] >> bit & 1) && !held_by_another(b, p, -1, bit)) kb.fresh[p][b] = 1;
  }
}

void k3_buttons_attach() { vusk_hooks.input_went_down = k3_buttons_input_went_down; }

int take_pause_press() {
  int p = pstate.buttons.pause_pressed;
  pstate.buttons.pause_pressed = 0;
  return p;
}

void block_buttons() {
  cbuttons &s = pstate.buttons.b;
  int delay = repeat_delay();
  for (int p = 0; p < KUVO3_PLAYERS; p++) {
    for (int b = 0; b < KUVO3_BUTTONS; b++) {
      s.blocked[p][b] = 1;
      s.held[p][b] = 0;
      // Nothing stands pressed until the next update either: a cart in
      // the middle of its frame gets none before its next.
      s.pressed[p][b] = 0;
      s.repeat_timer[p][b] = delay;
      // A press before the block is not one after it.
      pstate.buttons.fresh[p][b] = 0;
    }
  }
  pstate.buttons.pause_pressed = 0;
}

int button_pressed(int b, int p) {
  if (!valid(b, p)) return 0;
  const cbuttons &s = pstate.buttons.b;
  if (!s.previous[p][b]) return s.held[p][b];
  return s.repeat_timer[p][b] == 1 ? s.held[p][b] : 0;
}

int button_pressed_nok(int b, int p) {
  if (!player_button(b, p)) return 0;
  return button_pressed(b, p);
}

int get_repeat_delay() {
  if (k3_input.pause_menu_open) return 15;
  int d = ram(ADDR_REPEAT_DELAY);
  return d ? d : 15;
}

int get_repeat_delay_2() {
  if (k3_input.pause_menu_open) return 4;
  int i = ram(ADDR_REPEAT_INTERVAL);
  return i ? i : 4;
}
