#include "console/input/k3_buttons.h"

#include "console/cstate.h"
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

// Whether a default key of the button answers key_answers (a key state
// reader: down, or newly pressed).
bool default_key_answers(int b, int p, int (*key_answers)(int)) {
  const default_keys &d = (p == 0 ? player0_keys : player1_keys)[b];
  for (int k : d.keys) {
    if (!k) break;
    // Ctrl+M mutes the sound: an M that went down under Ctrl is the
    // player's, not the cart's, and so is an M still down (as the last pump
    // left it) while Ctrl is held. One that went down before Ctrl, and was
    // let go, is the cart's.
    if (k == VUSK_SC_M && (vusk_key_went_down_as_chord(k) ||
                           (vusk_key_down_at_event(k) && vusk_get_key_state(VUSK_KEY_CTRL))))
      continue;
    if (k == VUSK_SC_ESCAPE && (!pstate.run.cart_running || k3_input.pause_menu_open)) continue;
    if (key_answers(k)) return true;
  }
  return false;
}

// Whether a key of button b of player p went down since the presses were
// last read (the last update): then the button is pressed anew though the
// last update found it held, as when that update sampled a tap kept for it
// and this one samples the next tap.
bool player_key_pressed_anew(int b, int p) {
  if (p >= 2) return false;
  const int k = configured_key(b, p);
  return k ? vusk_key_pressed_since_read(k) != 0 : default_key_answers(b, p, vusk_key_pressed_since_read);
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
  if (p < 2) {
    int k = configured_key(b, p);
    down = k ? vusk_get_kept_key_state(k) != 0 : default_key_answers(b, p, vusk_get_kept_key_state);
  }
  int32_t extra = pstate.buttons.b.extra_input[p];
  if (extra != -1 && (extra >> b & 1)) down = true;
  return down;
}

int player_button(int b, int p) {
  if (!valid(b, p) || b > K3_BUTTON_PAUSE) return 0;
  // A controller index below 0 (a joystick offset above the player) is no controller.
  int n = p - k3_input.joystick_index;
  if (n < 0) return 0;
  int x = 0, y = 0, bits = 0;
  if (k3_input.read_controller) k3_input.read_controller(n, &x, &y, &bits);
  else vusk_get_joystick(n, &x, &y, &bits);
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

int is_key_bound(int k) {
  for (int i = 0; i < 6; i++)
    if (k3_input.button_keys[i] && k3_input.button_keys[i] == k) return 1;
  return 0;
}

namespace {

bool button_down(int b, int p) { return player_key(b, p) || player_button(b, p) > 128; }

}  // namespace

void read_buttons() {
  cbuttons &s = pstate.buttons.b;
  for (int p = 0; p < KUVO3_PLAYERS; p++)
    for (int b = 0; b < KUVO3_BUTTONS; b++) s.held[p][b] = 0;
  if (k3_input.glitch_test > 0) {
    for (int p = 0; p < KUVO3_PLAYERS; p++)
      for (int b = 0; b < 6; b++) s.held[p][b] = vusk_random(2);
    return;
  }
  for (int p = 0; p < KUVO3_PLAYERS; p++) {
    for (int b = 0; b < KUVO3_BUTTONS; b++) {
      bool down = button_down(b, p);
      pstate.buttons.anew[p][b] = 0;
      if (!down) {
        s.blocked[p][b] = 0;
      } else if (!s.blocked[p][b]) {
        s.held[p][b] = 1;
        const bool anew = s.previous[p][b] && player_key_pressed_anew(b, p);
        pstate.buttons.anew[p][b] = anew ? 1 : 0;
        if (!s.previous[p][b] || anew) s.repeat_timer[p][b] = repeat_delay();
      }
    }
  }
  s.wheel_x = vusk_state.mouse_wheel_x;
  s.wheel_y = vusk_state.mouse_wheel_y;
  vusk_state.mouse_wheel_x = 0;
  vusk_state.mouse_wheel_y = 0;
}

void update_buttons() {
  cstate_buttons &kb = pstate.buttons;
  cbuttons &s = kb.b;
  bool sampled = false;
  if (pstate.run.run_mode == K3_RUN_RUNNING && pstate.run.cart_running && !k3_input.pause_menu_open) {
    read_buttons();
    sampled = true;
  }
  for (int p = 0; p < KUVO3_PLAYERS; p++) {
    for (int b = 0; b < KUVO3_BUTTONS; b++) {
      const bool fresh = s.held[p][b] && (!s.previous[p][b] || kb.anew[p][b]) && !s.blocked[p][b];
      s.pressed[p][b] = fresh || (s.held[p][b] && s.repeat_timer[p][b] == 1 && !s.blocked[p][b]);
      kb.anew[p][b] = 0;
      s.previous[p][b] = s.held[p][b];
      kb.unseen[p][b] = fresh ? 1 : 0;
    }
  }
  // Only a press the running cart's pause check is to see: the open pause
  // menu and the stopped console read their buttons themselves.
  if (sampled && kb.unseen[0][K3_BUTTON_PAUSE]) kb.pause_pressed = 1;
  for (auto &player : kb.looked)
    for (int32_t &l : player) l = 0;
  kb.frames_ended = 0;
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
  cbuttons &s = kb.b;
  // A new press the cart has not looked at through both btn and btnp is
  // kept for it while its frame goes on, and through the first frame after
  // (the cart may look at the top of its frame); a cart that left a whole
  // frame without looking has it no more.
  int32_t carried[KUVO3_PLAYERS][KUVO3_BUTTONS] = {};
  int32_t looked[KUVO3_PLAYERS][KUVO3_BUTTONS] = {};
  constexpr int32_t both = K3_LOOKED_HELD | K3_LOOKED_PRESSED;
  for (int p = 0; p < KUVO3_PLAYERS; p++) {
    for (int b = 0; b < KUVO3_BUTTONS; b++) {
      const int32_t u = kb.unseen[p][b];
      if (u && (kb.looked[p][b] & both) != both && u + kb.frames_ended <= 2) {
        carried[p][b] = u + kb.frames_ended;
        looked[p][b] = kb.looked[p][b];
      }
    }
  }
  update_buttons();
  bool pause_carried = false;
  for (int p = 0; p < KUVO3_PLAYERS; p++) {
    for (int b = 0; b < KUVO3_BUTTONS; b++) {
      if (!carried[p][b] || kb.unseen[p][b]) continue;
      // For this update only: what the next update compares with stays
      // what was sampled. btnp has it until it looks, btn with it (a press
      // is held) and until btn looks too.
      if (!(looked[p][b] & K3_LOOKED_PRESSED)) {
        s.pressed[p][b] = 1;
        if (p == 0 && b == K3_BUTTON_PAUSE) pause_carried = true;
      }
      s.held[p][b] = 1;
      kb.unseen[p][b] = carried[p][b];
      kb.looked[p][b] = looked[p][b];
    }
  }
  if (pause_carried && !k3_input.pause_menu_open) kb.pause_pressed = 1;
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

void k3_buttons_looked(int b, int p, int what) {
  cstate_buttons &kb = pstate.buttons;
  if (b < 0) {
    for (auto &player : kb.looked)
      for (int32_t &l : player) l |= what;
  } else if (valid(b, p)) {
    kb.looked[p][b] |= what;
  }
}

void k3_buttons_frame_ended() {
  if (pstate.buttons.frames_ended < 2) pstate.buttons.frames_ended++;
}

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
      s.repeat_timer[p][b] = delay;
      pstate.buttons.unseen[p][b] = 0;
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
