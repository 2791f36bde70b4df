#include "console/input/k3_buttons.h"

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

void step_all_timers() {
  if (ram(ADDR_REPEAT_DELAY) == 255) return;
  const int interval = repeat_interval();
  cbuttons &s = pstate.buttons.b;
  for (int p = 0; p < KUVO3_PLAYERS; p++)
    for (int b = 0; b < KUVO3_BUTTONS; b++) step_timer(s.repeat_timer[p][b], 1, interval);
}

// ---------------------------------------------------------------------------
// The shell's screens: one plain update a console frame (read_buttons and
// update_buttons), taking the queued presses as they come.

void sample_plain(bool took[KUVO3_PLAYERS][KUVO3_BUTTONS]) {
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
      took[p][b] = t.queued > 0;
      if (took[p][b]) t.queued--;
      const bool down = button_down(b, p);
      if (!down || took[p][b]) s.blocked[p][b] = 0;
      if ((down || took[p][b]) && !s.blocked[p][b]) {
        s.held[p][b] = 1;
        if (!s.previous[p][b] || took[p][b]) s.repeat_timer[p][b] = repeat_delay();
      }
    }
  }
  s.wheel_x = vusk_state.mouse_wheel_x;
  s.wheel_y = vusk_state.mouse_wheel_y;
  vusk_state.mouse_wheel_x = 0;
  vusk_state.mouse_wheel_y = 0;
  // A queued click shows as the button down on a sample of its own, after
  // one that showed it up; without one the button shows as it is.
  int now = 0;
  vusk_get_mouse(nullptr, nullptr, &now);
  int shown = 0;
  for (int i = 0; i < 3; i++) {
    const int bit = 1 << i;
    k3_press_track &t = kb.clicks[i];
    const bool take = t.queued > 0 && !(kb.mouse_buttons & bit);
    if (take) t.queued--;
    if (take || (!t.queued && (now & bit))) shown |= bit;
  }
  kb.mouse_buttons = shown;
  // This sample is the one the buttons go by: a key, controller button or
  // mouse button released since is up from the next pump on.
  vusk_presses_read();
}

void update_plain(bool sample_first) {
  cbuttons &s = pstate.buttons.b;
  bool took[KUVO3_PLAYERS][KUVO3_BUTTONS] = {};
  if (sample_first) sample_plain(took);
  for (int p = 0; p < KUVO3_PLAYERS; p++) {
    for (int b = 0; b < KUVO3_BUTTONS; b++) {
      const bool held = s.held[p][b] && !s.blocked[p][b];
      const bool fresh = held && (!s.previous[p][b] || took[p][b]);
      s.pressed[p][b] = fresh || (held && s.repeat_timer[p][b] == 1);
      // Only a press the running cart's pause check is to see: the open
      // pause menu and the stopped console read their buttons themselves.
      if (sample_first && p == 0 && b == K3_BUTTON_PAUSE && fresh) pstate.buttons.pause_pressed = 1;
      s.previous[p][b] = s.held[p][b];
    }
  }
  step_all_timers();
  if (!sample_first) sample_plain(took);
}

// ---------------------------------------------------------------------------
// The cart's state.

// An auto-repeat step of the button (repeat_due): due, shown in this
// frame, or shown through a frame's start already.
enum { K3_STEP_DUE = 1, K3_STEP_SHOWN = 2, K3_STEP_CARRIED = 3 };
// k3_press_track.read: the cart read the button since its frame began, and
// read it with btnp.
enum { K3_READ_ANY = 1, K3_READ_BTNP = 2 };
// k3_press_track.keep: the press shown last holds the button at the next
// advance in the middle of its frame, and at the next frame's start when
// it showed after a btnp read of its frame (that frame's btn saw it, the
// next frame's btnp shows it: btn with it).
enum { K3_KEEP_NEXT = 1, K3_KEEP_START = 2 };

// What an advance does with a track's presses, before it shows the next:
// the one btnp took goes (or the repeat step it took, with none waiting);
// at a frame's start one shown through the last frame and the one before
// goes untaken, and so does a repeat step. When the cart read nothing of
// the button in the frame that ended, every press shown or queued goes
// with it; else the next one shown is btnp's through the frame that
// begins.
void settle(k3_press_track &t, int32_t &step, bool start) {
  if (t.taken) {
    if (t.pending > 0) t.pending--;
    else if (step >= K3_STEP_SHOWN) step = 0;  // not one due since
    t.carried = t.taken = 0;
    t.keep &= ~K3_KEEP_START;
    // The next press waiting shows in btn with btnp. Shown in the middle of
    // a frame, after the btnp read that took the one before, it is the next
    // frame's btnp: btn shows it there again.
    if (t.pending > 0) {
      t.seen = 0;
      if (!start) t.keep |= K3_KEEP_START;
    }
  } else if (start && t.pending > 0 && t.carried++) {
    if (!t.read) t.pending = t.queued = 0;
    else t.pending--;
    // The next, shown in the frame that ended, goes at the next start.
    t.carried = t.pending > 0;
    if (t.pending == 0) t.seen = 0;
  }
  if (start && step >= K3_STEP_SHOWN) step = step == K3_STEP_SHOWN ? K3_STEP_CARRIED : 0;
  if (start) t.read = 0;
}

// Shows the next queued press: true when one came.
bool show_next(k3_press_track &t) {
  if (t.queued <= 0) return false;
  t.queued--;
  if (t.pending < K3_PRESS_QUEUE && t.pending++ == 0) t.carried = 0;
  t.seen = 0;
  t.keep = K3_KEEP_NEXT | (t.read & K3_READ_BTNP ? K3_KEEP_START : 0);
  return true;
}

// A button down without a press from the events (the extra input, a
// stick): a press all the same.
void pressed_without_event(k3_press_track &t) {
  t.pending = 1;
  t.carried = t.seen = 0;
}

void advance_buttons(bool start) {
  cstate_buttons &kb = pstate.buttons;
  cbuttons &s = kb.b;
  const bool glitch = k3_input.glitch_test > 0;
  for (int p = 0; p < KUVO3_PLAYERS; p++) {
    for (int b = 0; b < KUVO3_BUTTONS; b++) {
      k3_press_track &t = kb.presses[p][b];
      int32_t &step = kb.repeat_due[p][b];
      settle(t, step, start);
      bool held = false, fresh = false;
      if (glitch) {
        held = b < 6 && vusk_random(2);
        fresh = held && !s.previous[p][b];
      } else {
        // A press that showed at the last advance of this frame holds the
        // button once more, so that btnp later in the frame finds btn with
        // it; a cart that waits on btn sees the release at the advance
        // after.
        const bool kept = start ? (t.keep & K3_KEEP_START) && t.pending > 0 : (t.keep & K3_KEEP_NEXT) != 0;
        t.keep = start ? 0 : t.keep & ~K3_KEEP_NEXT;
        // Kept at a frame's start, it shows in btn until this frame's btn
        // sees it, though the frame reads only in a later console frame.
        if (start && kept) t.seen = 0;
        const bool took = show_next(t);
        const bool down = cart_button_down(b, p);
        if (!down || took) s.blocked[p][b] = 0;
        // A press btnp has yet to take shows in btn too, until a btn read
        // has seen it down.
        held = (down || took || kept || (t.pending > 0 && !t.seen)) && !s.blocked[p][b];
        fresh = took || (held && !s.previous[p][b] && t.pending == 0);
        if (fresh && !took) pressed_without_event(t);
        if (held && (!s.previous[p][b] || took)) {
          // The repeat starts over from the console frame the press came
          // in: a step that fell inside a long frame shows now.
          s.repeat_timer[p][b] = repeat_delay();
          uint32_t late = kb.console_frames - t.down_at - 1;
          if (!took || t.queued || late > 0xffff) late = 0;
          step_timer(s.repeat_timer[p][b], late + 1, repeat_interval());
          step = 0;
        }
      }
      // An auto-repeat step is btnp's, as a press is, until a btnp read
      // takes it, while the button stays held; a press waiting stands for
      // it.
      if (glitch || !held || t.pending > 0) step = 0;
      else if (step == K3_STEP_DUE) step = K3_STEP_SHOWN;
      s.held[p][b] = held;
      s.pressed[p][b] = !s.blocked[p][b] && (glitch ? fresh : t.pending > 0 || step != 0);
      if (p == 0 && b == K3_BUTTON_PAUSE && fresh) kb.pause_pressed = 1;
      s.previous[p][b] = held;
    }
  }
  // The wheel: the steps a read took go, and the new ones add to those
  // still shown.
  if (kb.wheel_taken) {
    s.wheel_x = s.wheel_y = 0;
    kb.wheel_taken = 0;
  }
  s.wheel_x += vusk_state.mouse_wheel_x;
  s.wheel_y += vusk_state.mouse_wheel_y;
  vusk_state.mouse_wheel_x = 0;
  vusk_state.mouse_wheel_y = 0;
}

// The mouse buttons for stat(34): a click is taken as btnp takes a press,
// and shows as the button down on frames of its own, after one that showed
// it up (and, to a cart that reads them, after it read them up); without
// one the button shows as it is.
void advance_clicks(bool start) {
  cstate_buttons &kb = pstate.buttons;
  int now = 0;
  vusk_get_mouse(nullptr, nullptr, &now);
  if (start) {
    if (!kb.mouse_read) kb.mouse_observed = 0;
    kb.mouse_read = 0;
  }
  int shown = 0;
  for (int i = 0; i < 3; i++) {
    const int bit = 1 << i;
    k3_press_track &t = kb.clicks[i];
    int32_t no_step = 0;
    settle(t, no_step, start);
    const bool up_before = !(kb.mouse_buttons & bit) && !(kb.mouse_observed & bit);
    if (t.pending == 0 && up_before) show_next(t);
    if (t.pending > 0 || (!t.queued && (now & bit))) shown |= bit;
  }
  kb.mouse_buttons = shown;
}

// The cart's state advances: the one place that moves it on, at a frame's
// start or in the middle of a frame. Its auto-repeat goes by the console
// frames alone (tick_repeats): the main loop's two updates of a frame at
// half rate, or a cart's own many, take no steps of their own.
void advance_cart(bool start) {
  cstate_buttons &kb = pstate.buttons;
  kb.advanced_at = kb.console_frames;
  advance_buttons(start);
  advance_clicks(start);
  vusk_presses_read();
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
      if (t == 1 && s.previous[p][b] && !s.blocked[p][b] && cart_button_down(b, p)) kb.repeat_due[p][b] = K3_STEP_DUE;
      step_timer(t, 1, interval);
    }
  }
}

enum class advance { none, start, mid };

constexpr int K3_AT_READ = -1;  // a read of the buttons

struct decision {
  advance kind;
  bool pause_check;
};

// When the cart's state advances and when the pause check runs, for each
// point of the cart's run:
// - A frame begins at the cart's first point after the last one ended (or
//   its program started): the state advances. A console frame is such a
//   point, and its advance stands for a main-loop _update_buttons that
//   comes before any read; any other _update_buttons ends the frame and
//   begins the next.
// - A frame reads one state through the console frame it began in and the
//   next: a frame at half rate, the main loop's second _update of a pair,
//   and a coroutine the budget suspended whose resumer ends the frame read
//   what the frame's start showed. A frame still running in its third
//   console frame is waiting on input: from then on it advances at its
//   first read in each console frame, so a wait sees a press or a release
//   within three console frames.
// - The pause check runs at every flip, at the start of a console frame of
//   a cart with no built main loop, and at the end of every slice whose
//   console frame has not had one, whatever ended the slice.
decision decide(int at, bool main_thread) {
  cstate_buttons &kb = pstate.buttons;
  decision d{advance::none, false};
  switch (at) {
    case K3_AT_CONSOLE_FRAME:
      if (!kb.frame_open) {
        d.kind = advance::start;
        kb.frame_open = 1;
        kb.start_stands = 1;
      }
      d.pause_check = pstate.run.main_loop_exists < 2;
      break;
    case K3_AT_READ:
      if (!kb.frame_open) d.kind = advance::start;
      else if (kb.advanced_at != kb.console_frames && kb.console_frames - kb.frame_began >= 2) d.kind = advance::mid;
      kb.frame_open = 1;
      kb.start_stands = 0;
      break;
    case K3_AT_CART_UPDATE:
      if (!(kb.frame_open && kb.start_stands && kb.advanced_at == kb.console_frames)) d.kind = advance::start;
      kb.frame_open = 1;
      kb.start_stands = 0;
      break;
    case K3_AT_FLIP:
    case K3_AT_YIELD:
      if (main_thread) kb.frame_open = kb.start_stands = 0;
      d.pause_check = at == K3_AT_FLIP;
      break;
    case K3_AT_SLICE_END: d.pause_check = kb.pause_checked != kb.console_frames; break;
    case K3_AT_PROGRAM_START: kb.frame_open = kb.start_stands = 0; break;
  }
  return d;
}

int at_point(int at, bool main_thread) {
  if (at == K3_AT_CONSOLE_FRAME) {
    pstate.buttons.console_frames++;
    tick_repeats();
  }
  const decision d = decide(at, main_thread);
  if (d.kind == advance::start) pstate.buttons.frame_began = pstate.buttons.console_frames;
  if (d.kind != advance::none) advance_cart(d.kind == advance::start);
  return d.pause_check;
}

}  // namespace

void read_buttons() {
  bool took[KUVO3_PLAYERS][KUVO3_BUTTONS];
  sample_plain(took);
}

void update_buttons() {
  update_plain(pstate.run.run_mode == K3_RUN_RUNNING && pstate.run.cart_running && !k3_input.pause_menu_open);
}

int k3_buttons_at(k3_button_point at, int main_thread) { return at_point(at, main_thread != 0); }

namespace {

// btnp takes the press (or repeat step) it shows; btn sees the button down.
void note_read(k3_press_track &t, int pressed, int32_t shows) {
  t.read |= pressed ? K3_READ_ANY | K3_READ_BTNP : K3_READ_ANY;
  if (!shows) return;
  if (pressed) t.taken = 1;
  else t.seen = 1;
}

}  // namespace

void k3_buttons_read(int b, int p, int pressed) {
  at_point(K3_AT_READ, true);
  cstate_buttons &kb = pstate.buttons;
  const auto &state = pressed ? kb.b.pressed : kb.b.held;
  if (valid(b, p)) {
    note_read(kb.presses[p][b], pressed, state[p][b]);
  } else if (b < 0) {
    for (int q = 0; q < 2; q++)
      for (int i = 0; i < KUVO3_BUTTONS; i++) note_read(kb.presses[q][i], pressed, state[q][i]);
  }
}

void k3_buttons_read_byte(int i) {
  if (static_cast<unsigned>(i) >= 2 * KUVO3_PLAYERS) return;
  at_point(K3_AT_READ, true);
  if (i >= KUVO3_PLAYERS) return;
  cstate_buttons &kb = pstate.buttons;
  for (int b = 0; b < KUVO3_BUTTONS; b++) note_read(kb.presses[i][b], 0, kb.b.held[i][b]);
}

void k3_buttons_read_mouse(int buttons, int wheel) {
  at_point(K3_AT_READ, true);
  // stat(34) is all a cart has of a click.
  cstate_buttons &kb = pstate.buttons;
  for (int i = 0; i < 3; i++)
    if (buttons >> i & 1) note_read(kb.clicks[i], 1, kb.mouse_buttons >> i & 1);
  if (buttons) {
    kb.mouse_observed = kb.mouse_buttons;
    kb.mouse_read = 1;
  }
  if (wheel) kb.wheel_taken = 1;
}

int take_pause_press() {
  cstate_buttons &kb = pstate.buttons;
  cbuttons &s = kb.b;
  kb.pause_checked = kb.console_frames;
  bool pause = kb.pause_pressed != 0;
  kb.pause_pressed = 0;
  // The open menu and the stopped console read their buttons themselves.
  if (k3_input.pause_menu_open || !pstate.run.cart_running) return pause;
  if (kb.advanced_at == kb.console_frames || k3_input.glitch_test > 0) return pause || s.held[0][K3_BUTTON_PAUSE];
  // No advance in this console frame (a frame that goes on without reading,
  // or ends without): the button as it is, down now or tapped since (its
  // press queued, which lifted any block). Released buttons leave their
  // block; held and pressed stay as the last advance made them, so that
  // btn and btnp answer from one state.
  for (int p = 0; p < KUVO3_PLAYERS; p++)
    for (int b = 0; b < KUVO3_BUTTONS; b++)
      if (!cart_button_down(b, p)) s.blocked[p][b] = 0;
  const bool now = cart_button_down(K3_BUTTON_PAUSE, 0) || kb.presses[0][K3_BUTTON_PAUSE].queued > 0;
  return pause || (now && !s.blocked[0][K3_BUTTON_PAUSE]);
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
