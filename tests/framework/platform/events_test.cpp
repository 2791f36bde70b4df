// Key, auto-repeat, typed-code and global-key rules, driven by synthetic
// keyboard snapshots and events at chosen times.
#include <SDL.h>
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_config.h"
#include "framework/platform/vusk_events.h"
#include "framework/input/vusk_keys.h"
#include "framework/core/vusk_main.h"

namespace {

// The named scancodes are SDL's: the key arrays are indexed by what SDL
// reports, and config files store these numbers.
static_assert(VUSK_SC_A == +SDL_SCANCODE_A && VUSK_SC_Z == +SDL_SCANCODE_Z);
static_assert(VUSK_SC_1 == +SDL_SCANCODE_1 && VUSK_SC_0 == +SDL_SCANCODE_0);
static_assert(VUSK_SC_RETURN == +SDL_SCANCODE_RETURN && VUSK_SC_ESCAPE == +SDL_SCANCODE_ESCAPE);
static_assert(VUSK_SC_BACKSPACE == +SDL_SCANCODE_BACKSPACE && VUSK_SC_TAB == +SDL_SCANCODE_TAB);
static_assert(VUSK_SC_F1 == +SDL_SCANCODE_F1 && VUSK_SC_F12 == +SDL_SCANCODE_F12);
static_assert(VUSK_SC_INSERT == +SDL_SCANCODE_INSERT && VUSK_SC_HOME == +SDL_SCANCODE_HOME);
static_assert(VUSK_SC_PAGE_UP == +SDL_SCANCODE_PAGEUP && VUSK_SC_DELETE == +SDL_SCANCODE_DELETE);
static_assert(VUSK_SC_END == +SDL_SCANCODE_END && VUSK_SC_PAGE_DOWN == +SDL_SCANCODE_PAGEDOWN);
static_assert(VUSK_SC_RIGHT == +SDL_SCANCODE_RIGHT && VUSK_SC_LEFT == +SDL_SCANCODE_LEFT);
static_assert(VUSK_SC_DOWN == +SDL_SCANCODE_DOWN && VUSK_SC_UP == +SDL_SCANCODE_UP);
static_assert(VUSK_SC_KP1 == +SDL_SCANCODE_KP_1 && VUSK_SC_KP9 == +SDL_SCANCODE_KP_9);
static_assert(VUSK_SC_LCTRL == +SDL_SCANCODE_LCTRL && VUSK_SC_LSHIFT == +SDL_SCANCODE_LSHIFT);
static_assert(VUSK_SC_LALT == +SDL_SCANCODE_LALT && VUSK_SC_LGUI == +SDL_SCANCODE_LGUI);
static_assert(VUSK_SC_RCTRL == +SDL_SCANCODE_RCTRL && VUSK_SC_RSHIFT == +SDL_SCANCODE_RSHIFT);
static_assert(VUSK_SC_RALT == +SDL_SCANCODE_RALT && VUSK_SC_RGUI == +SDL_SCANCODE_RGUI);

int toggles = 0;
std::vector<int> quits;
std::vector<int> sleeps;
unsigned second_id = 0;
int raises = 0;

void count_toggle() { toggles++; }
void record_quit(int status) { quits.push_back(status); }
void record_sleep(int ms) { sleeps.push_back(ms); }
unsigned second_window() { return second_id; }
void count_raise() { raises++; }

class KeyRules : public ::testing::Test {
protected:
  void SetUp() override {
    fresh_keys();
    saved_ = vusk_hooks.platform;
    vusk_hooks.platform = {count_toggle, record_quit, record_sleep, second_window, count_raise};
    toggles = 0;
    quits.clear();
    sleeps.clear();
    second_id = 0;
    raises = 0;
  }
  void TearDown() override { vusk_hooks.platform = saved_; }

  // No key down, nothing queued, no time remembered.
  void fresh_keys() {
    vusk_config_default();
    vusk_keys_init();
    vuskkey_buffer_pos = 0;
    vusk_events.next_press_t = 0;
    vusk_events.last_ctrl_keypress_t = -1000;
    vusk_events.last_inactive_time = -1000;
    vusk_events.system_active = 1;
    memset(state_, 0, sizeof state_);
  }

  // One pump call with the held keys in state_ and the given events.
  void frame(int64_t now, int mods = 0, const std::vector<SDL_Event> &events = {}) {
    vusk_pump_frame f;
    vusk_pump_keyboard(&f, state_, SDL_NUM_SCANCODES, mods, now);
    for (const SDL_Event &e : events) vusk_pump_event(&f, &e, mods, now);
    vusk_pump_finish(&f, mods, now);
    if (reads_every_frame_) vusk_presses_read();
  }

  // The application reads the keys after every pump unless a test says
  // otherwise.
  bool reads_every_frame_ = true;

  static SDL_Event key(int scancode, int keycode, int mods) {
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = (SDL_Scancode)scancode;
    e.key.keysym.sym = keycode;
    e.key.keysym.mod = (Uint16)mods;
    return e;
  }
  static SDL_Event text(const char *t) {
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_TEXTINPUT;
    strcpy(e.text.text, t);
    return e;
  }
  static SDL_Event window(int what, unsigned id = 1) {
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_WINDOWEVENT;
    e.window.event = (Uint8)what;
    e.window.windowID = id;
    return e;
  }

  std::vector<int> queue() const { return std::vector<int>(vuskkey_buffer, vuskkey_buffer + vuskkey_buffer_pos); }

  unsigned char state_[SDL_NUM_SCANCODES];

private:
  vusk_platform_actions_table saved_;
};

TEST_F(KeyRules, HeldKeyRepeatsAfterHalfASecondEvery80ms) {
  frame(1000);
  state_[SDL_SCANCODE_A] = 1;
  // The repeat delay is counted from the second frame the key is down (the
  // previous-frame copy is read before it is refreshed).
  struct Step {
    int now, want;
  } steps[] = {{2000, 3}, {2016, 1}, {2400, 1}, {2515, 1}, {2516, 3},
               {2532, 1}, {2595, 1}, {2596, 3}, {2612, 1}, {2676, 3}};
  for (const Step &s : steps) {
    frame(s.now);
    EXPECT_EQ(vusk_get_key_state(SDL_SCANCODE_A), s.want) << "at " << s.now;
  }
}

// The clock is 64-bit: a player left running past 24.8 days (2^31 ms) and
// 49.7 days (2^32 ms) keeps its timings. Each start puts a boundary between
// the press and the first repeat, or between two repeats.
constexpr int64_t CLOCK_STARTS[] = {0, (int64_t{1} << 31) - 1200, (int64_t{1} << 31) - 1550, (int64_t{1} << 32) - 1200,
                                    (int64_t{1} << 32) - 1550};

TEST_F(KeyRules, RepeatDelayAndStepHoldAcrossTheClockBoundaries) {
  for (int64_t start : CLOCK_STARTS) {
    fresh_keys();
    frame(start);
    state_[SDL_SCANCODE_A] = 1;
    struct Step {
      int at, want;
    } steps[] = {{1000, 3}, {1016, 1}, {1400, 1}, {1515, 1}, {1516, 3}, {1532, 1},
                 {1595, 1}, {1596, 3}, {1612, 1}, {1675, 1}, {1676, 3}, {1692, 1}};
    for (const Step &s : steps) {
      frame(start + s.at);
      EXPECT_EQ(vusk_get_key_state(SDL_SCANCODE_A), s.want) << "start " << start << " + " << s.at;
    }
  }
}

TEST_F(KeyRules, ChordDebounceAndFocusTabHoldAcrossTheClockBoundaries) {
  for (int64_t boundary : {int64_t{1} << 31, int64_t{1} << 32}) {
    fresh_keys();
    frame(boundary - 10, KMOD_LCTRL, {key(SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL)});
    frame(boundary + 10, KMOD_LCTRL, {key(SDL_SCANCODE_V, SDLK_v, KMOD_LCTRL)});
    frame(boundary + 60, KMOD_LCTRL, {key(SDL_SCANCODE_0, SDLK_0, KMOD_LCTRL)});
    EXPECT_EQ(queue(), (std::vector<int>{'c', -1, '0'})) << "boundary " << boundary;
    vuskkey_buffer_pos = 0;
    frame(boundary + 100, 0, {window(SDL_WINDOWEVENT_FOCUS_LOST)});
    frame(boundary + 200, 0, {window(SDL_WINDOWEVENT_FOCUS_GAINED)});
    frame(boundary + 230, 0, {key(SDL_SCANCODE_TAB, SDLK_TAB, 0)});
    frame(boundary + 300, 0, {key(SDL_SCANCODE_TAB, SDLK_TAB, 0)});
    EXPECT_EQ(queue(), (std::vector<int>{-1, 9})) << "boundary " << boundary;
  }
}

// The pump stamps what it records with the framework's clock, the hook a
// test can set.
int64_t clock_past_two_wraps() { return (int64_t{1} << 32) + 7; }

TEST_F(KeyRules, PumpReadsTheFrameworkClock) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  auto saved = vusk_hooks.get_ticks;
  vusk_hooks.get_ticks = clock_past_two_wraps;
  SDL_Event e;
  memset(&e, 0, sizeof e);
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_LEFT;
  SDL_PushEvent(&e);
  e.type = SDL_MOUSEBUTTONUP;
  SDL_PushEvent(&e);
  vusk_handle_system_messages();
  vusk_hooks.get_ticks = saved;
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
  EXPECT_EQ(vusk_state.last_mouse_button, SDL_BUTTON_LEFT);
  EXPECT_EQ(vusk_state.last_mouse_button_time, clock_past_two_wraps());
}

TEST_F(KeyRules, PressAndReleaseBetweenFramesStillReadsDownOnce) {
  frame(1000);
  vusk_pump_frame f;
  vusk_pump_keyboard(&f, state_, SDL_NUM_SCANCODES, 0, 1016);
  SDL_Event e = key(SDL_SCANCODE_B, SDLK_b, 0);
  vusk_pump_event(&f, &e, 0, 1016);
  vusk_pump_finish(&f, 0, 1016);
  EXPECT_EQ(vusk_get_key_state(SDL_SCANCODE_B), 3);
  vusk_presses_read();  // the application's frame read it
  frame(1032);
  EXPECT_EQ(vusk_get_key_state(SDL_SCANCODE_B), 0);
}

TEST_F(KeyRules, KeyWithoutCodeQueuesMinusOne) {
  state_[SDL_SCANCODE_Z] = 1;
  frame(1000);
  EXPECT_EQ(queue(), std::vector<int>{-1});
  frame(1016);  // held, no new press
  EXPECT_EQ(queue(), std::vector<int>{-1});
}

TEST_F(KeyRules, TypedLetterComesFromTheTextEvent) {
  state_[SDL_SCANCODE_A] = 1;
  frame(1000, 0, {key(SDL_SCANCODE_A, SDLK_a, 0), text("a")});
  EXPECT_EQ(queue(), std::vector<int>{97});
}

TEST_F(KeyRules, LongerTextsAreIgnored) {
  frame(1000, 0, {text("\xc3\xa9")});
  EXPECT_TRUE(queue().empty());
}

TEST_F(KeyRules, EmulatedTextUsesUsLayout) {
  cconfig.emulate_textinput = 1;
  frame(1000, KMOD_LSHIFT,
        {key(SDL_SCANCODE_2, SDLK_2, KMOD_LSHIFT), key(SDL_SCANCODE_SLASH, SDLK_SLASH, KMOD_LSHIFT)});
  // The key went down without a code first, then the characters follow.
  EXPECT_EQ(queue(), (std::vector<int>{-1, '@', '?'}));
  vuskkey_buffer_pos = 0;
  frame(1100, 0, {key(SDL_SCANCODE_Q, SDLK_q, 0), key(SDL_SCANCODE_2, SDLK_2, 0), key(SDL_SCANCODE_F1, SDLK_F1, 0)});
  EXPECT_EQ(queue(), (std::vector<int>{-1, 'q', '2'}));
  EXPECT_EQ(vusk_emulated_char(SDLK_QUOTE, 1), '"');
  EXPECT_EQ(vusk_emulated_char(SDLK_0, 1), ')');
  EXPECT_EQ(vusk_emulated_char(SDLK_SPACE, 1), ' ');
}

TEST_F(KeyRules, ControlCodesAndChords) {
  frame(1000, 0,
        {key(SDL_SCANCODE_RETURN, SDLK_RETURN, 0), key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0),
         key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0), key(SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 0)});
  EXPECT_EQ(queue(), (std::vector<int>{13, 8, 27, 13}));
  vuskkey_buffer_pos = 0;
  frame(2000, KMOD_LCTRL, {key(SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL)});
  EXPECT_EQ(queue(), std::vector<int>{'c'});
  EXPECT_NE(vusk_get_key_state(SDL_SCANCODE_C), 0);
  // A second chord 20 ms later is a bounce (only "a key went down" is
  // left of it); 70 ms later it counts.
  frame(2020, KMOD_LCTRL, {key(SDL_SCANCODE_V, SDLK_v, KMOD_LCTRL)});
  EXPECT_EQ(queue(), (std::vector<int>{'c', -1}));
  frame(2090, KMOD_LCTRL, {key(SDL_SCANCODE_0, SDLK_0, KMOD_LCTRL)});
  EXPECT_EQ(queue(), (std::vector<int>{'c', -1, '0'}));
  EXPECT_NE(vusk_get_key_state(SDL_SCANCODE_0), 0);
}

TEST_F(KeyRules, AltGrIsNotControl) {
  frame(1000, KMOD_RALT | KMOD_LCTRL, {key(SDL_SCANCODE_E, SDLK_e, KMOD_RALT | KMOD_LCTRL)});
  EXPECT_EQ(vuskkey[224], 0);
  EXPECT_EQ(vuskkey[228], 0);
  EXPECT_NE(vuskkey[230], 0);
}

TEST_F(KeyRules, TabRightAfterRegainingFocusIsDropped) {
  frame(1000, 0, {window(SDL_WINDOWEVENT_FOCUS_LOST)});
  EXPECT_EQ(vusk_events.system_active, 0);
  frame(2000, 0, {window(SDL_WINDOWEVENT_FOCUS_GAINED)});
  EXPECT_EQ(vusk_events.system_active, 1);
  frame(2030, 0, {key(SDL_SCANCODE_TAB, SDLK_TAB, 0)});
  EXPECT_EQ(queue(), std::vector<int>{-1});
  vuskkey_buffer_pos = 0;
  frame(2100, 0, {key(SDL_SCANCODE_TAB, SDLK_TAB, 0)});
  EXPECT_EQ(queue(), std::vector<int>{9});
  vuskkey_buffer_pos = 0;
  frame(2200, KMOD_LALT, {key(SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LALT)});
  EXPECT_EQ(queue(), std::vector<int>{-1});
}

TEST_F(KeyRules, AltReturnTogglesOncePerPress) {
  state_[SDL_SCANCODE_RETURN] = 1;
  frame(1000, KMOD_LALT, {key(SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT)});
  frame(1600, KMOD_LALT, {key(SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT)});
  EXPECT_EQ(toggles, 1);
  EXPECT_EQ(vusk_get_key_state(SDL_SCANCODE_RETURN), 0);  // blocked while held
  state_[SDL_SCANCODE_RETURN] = 0;
  frame(1700, KMOD_LALT);
  state_[SDL_SCANCODE_RETURN] = 1;
  frame(1800, KMOD_LALT, {key(SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT)});
  EXPECT_EQ(toggles, 2);
}

// The global keys, whether the code comes from a typed key, a text event or
// the "a key went down" -1 that a key without a code leaves.
struct GlobalKeyCase {
  const char *what;
  std::vector<int> held;  // scancodes down in the snapshot
  int mods;
  bool typed_x;  // a text event "x" in the same frame
  int want_toggles, want_quits;
  std::vector<int> want_queue;
  bool want_stamp;  // a typed code (not the -1 mark) met the queue rules
};

class GlobalKeys : public KeyRules, public ::testing::WithParamInterface<GlobalKeyCase> {};

TEST_P(GlobalKeys, OneFrame) {
  const GlobalKeyCase &c = GetParam();
  std::vector<SDL_Event> events;
  for (int s : c.held) {
    state_[s] = 1;
    const int k = s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z ? 'a' + (s - SDL_SCANCODE_A) : SDL_SCANCODE_TO_KEYCODE(s);
    events.push_back(key(s, k, c.mods));
  }
  if (c.typed_x) events.push_back(text("x"));
  frame(1000, c.mods, events);
  EXPECT_EQ(toggles, c.want_toggles);
  EXPECT_EQ(!quits.empty(), c.want_quits != 0);
  for (int q : quits) EXPECT_EQ(q, 0);
  // A real quit does not come back, so what the frame queues after it is moot.
  if (quits.empty()) {
    EXPECT_EQ(queue(), c.want_queue);
  }
  EXPECT_EQ(vusk_events.last_ctrl_keypress_t, c.want_stamp ? 1000 : -1000)
      << "every typed code that meets the queue rules stamps the time, the -1 mark does not";
}

const GlobalKeyCase global_key_cases[] = {
    {"f11_alone_toggles_and_queues_nothing", {SDL_SCANCODE_F11}, 0, false, 1, 0, {}, false},
    {"f11_with_a_typed_code_toggles_once", {SDL_SCANCODE_F11}, 0, true, 1, 0, {}, true},
    {"alt_f4_alone_quits", {SDL_SCANCODE_F4}, KMOD_LALT, false, 0, 1, {}, false},
    {"alt_f4_with_a_typed_code_quits", {SDL_SCANCODE_F4}, KMOD_LALT, true, 0, 1, {}, true},
    {"f4_without_alt_is_a_key", {SDL_SCANCODE_F4}, 0, false, 0, 0, {-1}, false},
    {"ctrl_q_quits", {SDL_SCANCODE_Q}, KMOD_LCTRL, false, 0, 1, {}, true},
    {"plain_key_without_code", {SDL_SCANCODE_Z}, 0, false, 0, 0, {-1}, false},
};

INSTANTIATE_TEST_SUITE_P(Table, GlobalKeys, ::testing::ValuesIn(global_key_cases),
                         [](const auto &info) { return std::string(info.param.what); });

TEST_F(KeyRules, HeldF11TogglesOncePerPress) {
  state_[SDL_SCANCODE_F11] = 1;
  frame(1000, 0, {key(SDL_SCANCODE_F11, SDLK_F11, 0)});
  // Held on: blocked, so neither auto-repeat nor later frames toggle again.
  for (int t = 1016; t < 2000; t += 16) frame(t);
  EXPECT_EQ(toggles, 1);
  EXPECT_TRUE(queue().empty());
  state_[SDL_SCANCODE_F11] = 0;
  frame(2000);
  state_[SDL_SCANCODE_F11] = 1;
  frame(2100, 0, {key(SDL_SCANCODE_F11, SDLK_F11, 0)});
  EXPECT_EQ(toggles, 2);
}

// Ctrl and the letter of a chord sent together reach the pump a frame
// apart: Ctrl alone leaves the -1 mark, and the chord that follows within
// the debounce time must still act.
TEST_F(KeyRules, ChordRightAfterCtrlWentDownCounts) {
  state_[SDL_SCANCODE_LCTRL] = 1;
  frame(1000, KMOD_LCTRL, {key(SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL)});
  EXPECT_EQ(queue(), std::vector<int>{-1});
  frame(1010, KMOD_LCTRL, {key(SDL_SCANCODE_R, SDLK_r, KMOD_LCTRL)});
  EXPECT_EQ(queue(), (std::vector<int>{-1, 'r'}));
  frame(1100, KMOD_LCTRL, {key(SDL_SCANCODE_Q, SDLK_q, KMOD_LCTRL)});
  EXPECT_EQ(quits, std::vector<int>{0});
}

// A press the application has not read yet (vusk_presses_read) is kept for
// the cart: vusk_get_kept_key_state reads it down (1) until the read,
// however many pumps pass, while vusk_get_key_state, which the player's own
// keys go by, reads what is down. A key held past a read is not lengthened,
// a blocked key is not kept, and a key that went down under Ctrl is marked
// as the player's combination; Ctrl tapped alone before it is not.
struct KeyWant {
  int code;
  int real, kept;  // vusk_get_key_state, vusk_get_kept_key_state
  int chord = -1;  // vusk_key_went_down_as_chord; -1 not asked
};

struct KeptStep {
  int now;
  std::vector<int> held;                     // scancodes down in the snapshot
  int mods;                                  // SDL modifier bits, snapshot and events alike
  std::vector<std::pair<int, int>> presses;  // key-down events: scancode, key code
  bool read;                                 // the application read the keys after this pump
  std::vector<KeyWant> want;                 // after this pump
};

struct KeptCase {
  const char *what;
  std::vector<KeptStep> steps;
};

void PrintTo(const KeptCase &c, std::ostream *os) { *os << c.what; }

class KeptPresses : public KeyRules, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(KeptPresses, Steps) {
  reads_every_frame_ = false;
  for (const KeptStep &st : GetParam().steps) {
    memset(state_, 0, sizeof state_);
    for (int s : st.held) state_[s] = 1;
    std::vector<SDL_Event> events;
    for (auto [s, k] : st.presses) events.push_back(key(s, k, st.mods));
    frame(st.now, st.mods, events);
    for (const KeyWant &w : st.want) {
      EXPECT_EQ(vusk_get_key_state(w.code), w.real) << "key " << w.code << " at " << st.now;
      EXPECT_EQ(vusk_get_kept_key_state(w.code), w.kept) << "kept key " << w.code << " at " << st.now;
      if (w.chord >= 0) {
        EXPECT_EQ(vusk_key_went_down_as_chord(w.code), w.chord) << "key " << w.code << " at " << st.now;
      }
    }
    if (st.read) vusk_presses_read();
  }
}

constexpr int Z = SDL_SCANCODE_Z, R = SDL_SCANCODE_R, A = SDL_SCANCODE_A, RET = SDL_SCANCODE_RETURN,
              CTRL = SDL_SCANCODE_LCTRL, ALT = SDL_SCANCODE_LALT;

const KeptCase kept_cases[] = {
    {"tap_is_kept_for_the_cart_until_read",
     {{1000, {}, 0, {{Z, SDLK_z}}, false, {{Z, 3, 3}}},
      {1005, {}, 0, {}, false, {{Z, 0, 1}}},
      {1010, {}, 0, {}, true, {{Z, 0, 1}}},
      {1015, {}, 0, {}, true, {{Z, 0, 0}}}}},
    {"hold_released_after_a_read_is_not_lengthened_a_tap_is",
     {{1000, {Z}, 0, {{Z, SDLK_z}}, true, {{Z, 3, 3}}},
      {1005, {Z}, 0, {}, false, {{Z, 1, 1}}},
      {1010, {}, 0, {}, false, {{Z, 0, 0}}},
      {1015, {}, 0, {{Z, SDLK_z}}, false, {{Z, 3, 3}}},
      {1020, {}, 0, {}, false, {{Z, 0, 1}}}}},
    {"ctrl_held_with_a_tapped_letter_makes_a_combination",
     {{1000, {CTRL}, KMOD_LCTRL, {{CTRL, SDLK_LCTRL}}, true, {{CTRL, 3, 3}}},
      {1005, {CTRL}, KMOD_LCTRL, {{R, SDLK_r}}, false, {{R, 3, 3, 1}, {CTRL, 1, 1}}},
      {1010, {}, 0, {}, false, {{R, 0, 1, 1}, {CTRL, 0, 0}, {VUSK_KEY_CTRL, 0, 0}}},
      {1015, {}, 0, {}, true, {{R, 0, 1, 1}}},
      {1020, {}, 0, {}, true, {{R, 0, 0, 0}, {CTRL, 0, 0}}}}},
    {"ctrl_tapped_alone_makes_no_combination_of_a_later_key",
     {{1000, {CTRL}, KMOD_LCTRL, {{CTRL, SDLK_LCTRL}}, false, {{CTRL, 3, 3}}},
      {1005, {}, 0, {}, false, {{CTRL, 0, 1}, {VUSK_KEY_CTRL, 0, 1}}},
      {1300, {}, 0, {{R, SDLK_r}}, false, {{R, 3, 3, 0}, {VUSK_KEY_CTRL, 0, 1}}},
      {1305, {}, 0, {}, true, {{R, 0, 1, 0}, {CTRL, 0, 1}}},
      {1310, {}, 0, {}, false, {{R, 0, 0}, {CTRL, 0, 0}}}}},
    {"ctrl_without_a_new_key_is_not_kept",
     {{1000, {CTRL}, KMOD_LCTRL, {{CTRL, SDLK_LCTRL}}, true, {{CTRL, 3, 3}}},
      {1005, {}, 0, {{Z, SDLK_z}}, false, {{Z, 3, 3, 0}, {CTRL, 0, 0}}},
      {1010, {}, 0, {}, true, {{Z, 0, 1}, {CTRL, 0, 0}}}}},
    {"blocked_return_is_not_kept",
     {{1000, {ALT}, KMOD_LALT, {{RET, SDLK_RETURN}}, false, {{RET, 0, 0}}},
      {1005, {}, 0, {}, false, {{RET, 0, 0}, {ALT, 0, 1}}},
      {1010, {}, 0, {}, true, {{RET, 0, 0}}}}},
    {"kept_key_is_no_new_press_at_a_repeat_step",
     {{1000, {A}, 0, {{A, SDLK_a}}, true, {{A, 3, 3}}},
      {1100, {A}, 0, {}, true, {{A, 1, 1}}},
      {1590, {A}, 0, {{Z, SDLK_z}}, false, {{Z, 3, 3}}},
      {1600, {A}, 0, {}, true, {{A, 3, 3}, {Z, 0, 1}}}}},
};

INSTANTIATE_TEST_SUITE_P(Table, KeptPresses, ::testing::ValuesIn(kept_cases),
                         [](const auto &info) { return std::string(info.param.what); });

TEST_F(KeyRules, QuitRequestEndsWithStatusZero) {
  SDL_Event q;
  memset(&q, 0, sizeof q);
  q.type = SDL_QUIT;
  frame(3000, 0, {q});
  EXPECT_EQ(quits, (std::vector<int>{0}));
}

TEST_F(KeyRules, QueueHoldsAtMost32Codes) {
  std::vector<SDL_Event> many;
  for (int i = 0; i < 40; i++) many.push_back(text("k"));
  frame(1000, 0, many);
  EXPECT_EQ(vuskkey_buffer_pos, 32);
}

TEST_F(KeyRules, MouseClickAndWheelRecords) {
  SDL_Event down, up, wheel;
  memset(&down, 0, sizeof down);
  down.type = SDL_MOUSEBUTTONDOWN;
  down.button.button = SDL_BUTTON_RIGHT;
  up = down;
  up.type = SDL_MOUSEBUTTONUP;
  memset(&wheel, 0, sizeof wheel);
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.y = 2;
  vusk_state.last_mouse_button = 0;
  vusk_state.mouse_wheel_y = 1;
  frame(1000, 0, {up});  // a release without a press in the same frame
  EXPECT_EQ(vusk_state.last_mouse_button, 0);
  frame(1234, 0, {down, up, wheel});
  EXPECT_EQ(vusk_state.last_mouse_button, SDL_BUTTON_RIGHT);
  EXPECT_EQ(vusk_state.last_mouse_button_time, 1234);
  EXPECT_EQ(vusk_state.mouse_wheel_y, 3);
  EXPECT_EQ(vusk_state.mouse_wheel_y_copy, 3);
  // The GUI hands the sums on and clears them; the copies keep the total.
  vusk_state.mouse_wheel_y = 0;
  wheel.wheel.y = -1;
  wheel.wheel.x = 4;
  frame(1300, 0, {wheel});
  EXPECT_EQ(vusk_state.mouse_wheel_y, -1);
  EXPECT_EQ(vusk_state.mouse_wheel_y_copy, -1);
  EXPECT_EQ(vusk_state.mouse_wheel_x_copy, vusk_state.mouse_wheel_x);
}

TEST_F(KeyRules, SecondWindowNeverTakesTheProgramOutOfFocus) {
  second_id = 7;
  frame(1000, 0, {window(SDL_WINDOWEVENT_FOCUS_LOST, 7), window(SDL_WINDOWEVENT_HIDDEN, 7)});
  EXPECT_EQ(vusk_events.system_active, 1);
  EXPECT_EQ(raises, 0);
  frame(1100, 0, {window(SDL_WINDOWEVENT_FOCUS_LOST, 1)});
  EXPECT_EQ(vusk_events.system_active, 0);
  // The second window getting the focus hands it back to the main window.
  frame(1200, 0, {window(SDL_WINDOWEVENT_FOCUS_GAINED, 7)});
  EXPECT_EQ(vusk_events.system_active, 1);
  EXPECT_EQ(vusk_events.last_inactive_time, 1200);
  EXPECT_EQ(raises, 1);
  frame(1300, 0, {window(SDL_WINDOWEVENT_FOCUS_GAINED, 1)});
  EXPECT_EQ(raises, 1);
}

TEST_F(KeyRules, PumpSleepsWithoutAWindow) {
  // No SDL subsystem is started here, as in a headless run: the pump still
  // paces the loop.
  cconfig.foreground_sleep_ms = 7;
  cconfig.background_sleep_ms = 33;
  vusk_handle_system_messages();
  vusk_events.system_active = 0;
  vusk_handle_system_messages();
  EXPECT_EQ(sleeps, (std::vector<int>{7, 33}));
  cconfig.framebuffer = 1;
  vusk_handle_system_messages();
  cconfig.framebuffer = 0;
  cconfig.background_sleep_ms = 500;
  vusk_handle_system_messages();
  cconfig.background_sleep_ms = -3;
  vusk_handle_system_messages();
  EXPECT_EQ(sleeps, (std::vector<int>{7, 33, 7, 200, 0}));
  EXPECT_EQ(vusk_pump_sleep_ms(1), 7);
}

TEST_F(KeyRules, WindowCloseAsksTheLoopToStop) {
  vusk_quit = 0;
  frame(1000, 0, {window(SDL_WINDOWEVENT_CLOSE)});
  EXPECT_EQ(vusk_quit, 1);
  EXPECT_TRUE(quits.empty());
  vusk_quit = 0;
}

// A program may pump before its attach step, or never attach: a null slot
// does nothing. Every event and key below reaches one of the slots.
TEST_F(KeyRules, NullSlotsDoNothing) {
  vusk_hooks.platform = {};
  SDL_Event q;
  memset(&q, 0, sizeof q);
  q.type = SDL_QUIT;
  vusk_handle_system_messages();  // the pump's sleep
  state_[VUSK_SC_F11] = 1;
  frame(1000, 0, {q, window(SDL_WINDOWEVENT_FOCUS_GAINED, 7)});
  state_[VUSK_SC_F11] = 0;
  frame(1100);
  frame(1200, KMOD_LALT, {key(SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT)});
  frame(1300, KMOD_LCTRL, {key(SDL_SCANCODE_Q, 'q', KMOD_LCTRL)});
  EXPECT_EQ(toggles + raises, 0);
  EXPECT_TRUE(quits.empty() && sleeps.empty());
  EXPECT_EQ(vusk_events.system_active, 1);
}

TEST(QuitPath, DefaultQuitRunsTheExitSequenceWithStatusZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(vusk_hooks.platform.quit(0), ::testing::ExitedWithCode(0), "");
}

}  // namespace
