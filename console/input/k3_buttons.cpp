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

// Whether a key of button b of player p is down by `key_down` (a key
// reader), or the button's extra input bit is set.
template <class KeyDown>
bool player_key_by(int b, int p, KeyDown key_down) {
  if (!valid(b, p)) return false;
  if (p < 2 && button_key_answers(b, p, m_is_the_players(), key_down)) return true;
  const int32_t extra = pstate.buttons.b.extra_input[p];
  return extra != -1 && (extra >> b & 1);
}

}  // namespace

int player_key(int b, int p) {
  return player_key_by(b, p, [](int k) { return vusk_get_key_state(k) != 0; });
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

// The same for the cart's state, with each key as its last event left it: a
// key tapped within the last pump is up, its press queued for the cart.
// (Read as pressed until the next pump, it would hold the button through
// every update of a console frame, as the main loop's two at half rate.)
bool cart_button_down(int b, int p) {
  return player_key_by(b, p, [](int k) { return vusk_key_down_at_event(k) != 0; }) || player_button(b, p) > 128;
}

// Which advance of the button state this is: one of the shell's screens
// (plain, no reads tracked), or the cart's at the start of a frame or in
// the middle of one.
enum class advance { plain, start, mid };

// Steps a repeat timer n times, as n updates would: one above 0 is
// lowered, and one that reaches 0 starts over at the interval.
void step_timer(int32_t &t, uint32_t n, int interval) {
  if (t <= 0 || n == 0) return;
  if (n < static_cast<uint32_t>(t)) {
    t -= static_cast<int32_t>(n);
    return;
  }
  const uint32_t rest = n - static_cast<uint32_t>(t);
  t = interval > 0 ? interval - static_cast<int32_t>(rest % static_cast<uint32_t>(interval)) : interval;
}

// What an advance does with a track: keep showing the press shown now,
// show it again, or show the next queued one (when `may_take`: a click
// waits for a frame with the button up after one that showed it down).
enum class took { none, kept, queued };

took take_press(k3_press_track &t, advance kind, bool may_take) {
  if (kind == advance::mid && t.shown && !(t.shown & K3_PRESS_KEPT)) {
    // For a btnp later in the frame.
    t.shown |= K3_PRESS_KEPT;
    return took::kept;
  }
  if (kind == advance::start && t.shown) {
    const int was = t.shown;
    t.shown = 0;
    if (!(was & (K3_PRESS_LOOKED | K3_PRESS_AGAIN))) {
      t.shown = K3_PRESS_SHOWN | K3_PRESS_AGAIN;
      return took::kept;
    }
    // Not read at all through the frame after it showed: the cart is not
    // looking at this button.
    if (!(was & K3_PRESS_LOOKED)) t.queued = 0;
  }
  if (t.queued <= 0 || !may_take) return took::none;
  t.queued--;
  return took::queued;
}

// The mouse buttons for stat(34): a queued click shows as the button down
// on a frame of its own, after one that showed it up (and, to a cart that
// reads them, after it read them up); without one the button shows as it
// is.
void sample_mouse_buttons(cstate_buttons &kb, advance kind) {
  int now = 0;
  vusk_get_mouse(nullptr, nullptr, &now);
  if (kind == advance::start) {
    if (!kb.mouse_read) kb.mouse_observed = 0;
    kb.mouse_read = 0;
  }
  int shown = 0;
  for (int i = 0; i < 3; i++) {
    const int bit = 1 << i;
    k3_press_track &t = kb.clicks[i];
    const bool up_before = !(kb.mouse_buttons & bit) && (kind == advance::plain || !(kb.mouse_observed & bit));
    const took got = take_press(t, kind, up_before);
    if (got == took::queued && kind != advance::plain) t.shown = K3_PRESS_SHOWN;
    if (got != took::none || (!t.queued && (now & bit))) shown |= bit;
  }
  kb.mouse_buttons = shown;
}

// The sample: held from the keys and controllers, with a press taken from
// each button's track (kb.took: 1 a queued press, 2 one kept for the cart).
// For the cart's state this console frame's repeat step is taken already
// (k3_buttons_console_frame).
void sample(advance kind) {
  const bool ticked = kind != advance::plain;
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
      k3_press_track &t = kb.presses[p][b];
      const took got = take_press(t, kind, true);
      kb.took[p][b] = got == took::queued ? 1 : got == took::kept ? 2 : 0;
      const bool down = kind == advance::plain ? button_down(b, p) : cart_button_down(b, p);
      if (!down || got != took::none) s.blocked[p][b] = 0;
      if ((down || got != took::none) && !s.blocked[p][b]) {
        s.held[p][b] = 1;
        // A new press, not one kept for the cart: the repeat starts over,
        // from the console frame the press came in.
        if (!s.previous[p][b] || got == took::queued) {
          s.repeat_timer[p][b] = repeat_delay();
          uint32_t late = kb.console_frames - t.down_at - 1;
          if (got != took::queued || t.queued || kind == advance::plain || late > 0xffff) late = 0;
          step_timer(s.repeat_timer[p][b], late + (ticked ? 1 : 0), repeat_interval());
          kb.repeat_due[p][b] = 0;
        }
      }
    }
  }
  s.wheel_x = vusk_state.mouse_wheel_x;
  s.wheel_y = vusk_state.mouse_wheel_y;
  vusk_state.mouse_wheel_x = 0;
  vusk_state.mouse_wheel_y = 0;
  sample_mouse_buttons(kb, kind);
  // This sample is the one the buttons go by: a key, controller button or
  // mouse button released since is up from the next pump on.
  vusk_presses_read();
}

// One update: sampled first when `sample_first` (a running cart's), else
// after, as the shell's screens have it. The shell's screens, updated once
// a console frame, take a repeat step of their own; the cart's state goes
// by the steps its console frames took (k3_buttons_console_frame).
void update(advance kind, bool sample_first) {
  cstate_buttons &kb = pstate.buttons;
  cbuttons &s = kb.b;
  const bool own_step = kind == advance::plain;
  if (sample_first) sample(kind);
  bool pause_press = false;
  for (int p = 0; p < KUVO3_PLAYERS; p++) {
    for (int b = 0; b < KUVO3_BUTTONS; b++) {
      const bool held = s.held[p][b] && !s.blocked[p][b];
      const bool fresh = held && (!s.previous[p][b] || kb.took[p][b]);
      const bool step = own_step ? s.repeat_timer[p][b] == 1 : kb.repeat_due[p][b] != 0;
      s.pressed[p][b] = fresh || (held && step);
      // A press shown anew waits for the cart's btnp.
      if (s.pressed[p][b] && kb.took[p][b] != 2 && kind != advance::plain) kb.presses[p][b].shown = K3_PRESS_SHOWN;
      if (p == 0 && b == K3_BUTTON_PAUSE) pause_press = fresh && kb.took[p][b] != 2;
      kb.took[p][b] = 0;
      kb.repeat_due[p][b] = 0;
      s.previous[p][b] = s.held[p][b];
    }
  }
  // Only a press the running cart's pause check is to see: the open pause
  // menu and the stopped console read their buttons themselves.
  if (sample_first && pause_press) kb.pause_pressed = 1;
  if (own_step && ram(ADDR_REPEAT_DELAY) != 255) {
    const int interval = repeat_interval();
    for (int p = 0; p < KUVO3_PLAYERS; p++)
      for (int b = 0; b < KUVO3_BUTTONS; b++) step_timer(s.repeat_timer[p][b], 1, interval);
  }
  if (!sample_first) sample(kind);
}

// The cart's state advances: the one place that moves it on.
// Its auto-repeat goes by the console frames alone: the main loop's two
// updates of a frame at half rate, or a cart's own many, take no steps of
// their own.
void advance_cart(advance kind) {
  cstate_buttons &kb = pstate.buttons;
  kb.advanced_frame = kb.frames;
  kb.advanced_console_frame = kb.console_frames;
  kb.start_pending = 0;
  update(kind, true);
}

// The console frame's auto-repeat step for the cart: a step that comes
// while the button is held waits for the next advance, which shows it.
void tick_repeats() {
  cstate_buttons &kb = pstate.buttons;
  cbuttons &s = kb.b;
  if (ram(ADDR_REPEAT_DELAY) == 255) return;
  const int interval = repeat_interval();
  for (int p = 0; p < KUVO3_PLAYERS; p++) {
    for (int b = 0; b < KUVO3_BUTTONS; b++) {
      int32_t &t = s.repeat_timer[p][b];
      if (t == 1 && s.previous[p][b] && !s.blocked[p][b] && cart_button_down(b, p)) kb.repeat_due[p][b] = 1;
      step_timer(t, 1, interval);
    }
  }
}

}  // namespace

void read_buttons() { sample(advance::plain); }

void update_buttons() {
  const bool sample_first =
      pstate.run.run_mode == K3_RUN_RUNNING && pstate.run.cart_running && !k3_input.pause_menu_open;
  update(advance::plain, sample_first);
}

void k3_buttons_console_frame() {
  cstate_buttons &kb = pstate.buttons;
  kb.console_frames++;
  kb.ended_in_slice = 0;
  tick_repeats();
  if (kb.frames != kb.advanced_frame) {
    advance_cart(advance::start);
    kb.start_pending = 1;
  }
}

int k3_buttons_slice_ended() {
  cstate_buttons &kb = pstate.buttons;
  if (kb.ended_in_slice) return 0;
  if (kb.advanced_console_frame != kb.console_frames) read_buttons_between_updates();
  return 1;
}

void k3_buttons_frame_ended(int main_thread) {
  if (!main_thread) return;
  pstate.buttons.frames++;
  pstate.buttons.ended_in_slice = 1;
}

void k3_buttons_cart_update() {
  cstate_buttons &kb = pstate.buttons;
  kb.frames++;
  if (kb.start_pending && kb.advanced_console_frame == kb.console_frames) {
    kb.advanced_frame = kb.frames;
    kb.start_pending = 0;
    return;
  }
  advance_cart(advance::start);
}

namespace {

// The state advances before a read when the cart began a frame since the
// last advance, or its frame has gone on into another console frame.
void advance_for_read() {
  cstate_buttons &kb = pstate.buttons;
  kb.start_pending = 0;
  if (kb.frames != kb.advanced_frame) advance_cart(advance::start);
  else if (kb.console_frames != kb.advanced_console_frame) advance_cart(advance::mid);
}

// btnp reads the press shown; btn looks at it.
void note_read(k3_press_track &t, int pressed) {
  if (pressed) t.shown = 0;
  else if (t.shown) t.shown |= K3_PRESS_LOOKED;
}

}  // namespace

void k3_buttons_read(int b, int p, int pressed) {
  advance_for_read();
  if (valid(b, p)) {
    note_read(pstate.buttons.presses[p][b], pressed);
  } else if (b < 0) {
    for (int q = 0; q < 2; q++)
      for (k3_press_track &t : pstate.buttons.presses[q]) note_read(t, pressed);
  }
}

void k3_buttons_read_mouse(int buttons) {
  advance_for_read();
  // stat(34) is all a cart has of a click.
  cstate_buttons &kb = pstate.buttons;
  for (int i = 0; i < 3; i++)
    if (buttons >> i & 1) note_read(kb.clicks[i], 1);
  if (buttons) {
    kb.mouse_observed = kb.mouse_buttons;
    kb.mouse_read = 1;
  }
}

void k3_buttons_program_started() {
  cstate_buttons &kb = pstate.buttons;
  kb.frames++;
  kb.start_pending = 0;
  kb.ended_in_slice = 0;
}

void read_buttons_between_updates() {
  cstate_buttons &kb = pstate.buttons;
  cbuttons &s = kb.b;
  if (k3_input.glitch_test > 0) return;
  for (int p = 0; p < KUVO3_PLAYERS; p++)
    for (int b = 0; b < KUVO3_BUTTONS; b++)
      if (!cart_button_down(b, p)) s.blocked[p][b] = 0;
  // Down now, or tapped since (queued, which lifted any block).
  const bool pause = cart_button_down(K3_BUTTON_PAUSE, 0) || kb.presses[0][K3_BUTTON_PAUSE].queued > 0;
  if (pause && !s.blocked[0][K3_BUTTON_PAUSE]) kb.pause_pressed = 1;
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

void queue_press(k3_press_track &t) {
  if (t.queued < K3_PRESS_QUEUE) t.queued++;
  t.down_at = pstate.buttons.console_frames;
}

void pressed_anew(int p, int b) {
  queue_press(pstate.buttons.presses[p][b]);
  // Let go since any block, or it would not be pressed anew.
  pstate.buttons.b.blocked[p][b] = 0;
}

}  // namespace

void k3_buttons_input_went_down(int source, int code, int chord) {
  if (source == VUSK_INPUT_KEY) {
    for (int p = 0; p < 2; p++)
      for (int b = 0; b < KUVO3_BUTTONS; b++)
        if (button_key_answers(b, p, chord != 0, [code](int k) { return k == code; }) &&
            !held_by_another(b, p, code, -1))
          pressed_anew(p, b);
  } else if (source == VUSK_INPUT_PAD) {
    const int bit = code & 31;
    const int p = (code >> 5) + k3_input.joystick_index;
    if (p < 0 || p >= KUVO3_PLAYERS) return;
    for (int b = 0; b <= K3_BUTTON_PAUSE; b++)
      if ((controller_bits[b] >> bit & 1) && !held_by_another(b, p, -1, bit)) pressed_anew(p, b);
  } else if (source == VUSK_INPUT_MOUSE) {
    for (int i = 0; i < 3; i++)
      if (code >> i & 1) queue_press(pstate.buttons.clicks[i]);
  }
}

void k3_buttons_attach() { vusk_hooks.input_went_down = k3_buttons_input_went_down; }

int take_pause_press() {
  int p = pstate.buttons.pause_pressed;
  pstate.buttons.pause_pressed = 0;
  return p;
}

void block_buttons() {
  cstate_buttons &kb = pstate.buttons;
  cbuttons &s = kb.b;
  int delay = repeat_delay();
  for (int p = 0; p < KUVO3_PLAYERS; p++) {
    for (int b = 0; b < KUVO3_BUTTONS; b++) {
      s.blocked[p][b] = 1;
      s.held[p][b] = 0;
      s.repeat_timer[p][b] = delay;
      // A press before the block is not one after it.
      kb.presses[p][b] = {};
      kb.took[p][b] = 0;
      kb.repeat_due[p][b] = 0;
    }
  }
  for (k3_press_track &t : kb.clicks) t = {};
  kb.pause_pressed = 0;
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
