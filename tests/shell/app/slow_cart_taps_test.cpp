// Taps of the keys reach a cart exactly once however its frames end: a
// flip, the instruction budget, a drawing or print charge that overruns it,
// or the cart's own frame loop; at 15, 30 and 60 frames a second, with the
// tap down and up within one pump of the events, across a pump, or held
// longer than a frame, at every phase of the cart's frame. The pause key,
// the player's own keys and the right-click key in such frames. The taps go
// through the real event pump. (The frames on which btn and btnp show a
// press, for keys, a controller and the mouse: button_frames_test.cpp.)
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <tuple>
#include <vector>

#include "cart/ccart.h"
#include "cart/k3_cart_items.h"
#include "console/cstate.h"
#include "console/exec/k3_exec.h"
#include "console/exec/k3_program.h"
#include "console/k3_console_hooks.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_main.h"
#include "framework/platform/vusk_events.h"
#include "framework/platform/vusk_joystick.h"
#include "lang/lua.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"
#include "shell/k3_shell_wiring.h"
#include "tests/shell/app/shell_fixture.h"

namespace {

using k3shelltest::cart_global;
using k3shelltest::update_after;

// What makes the cart's frame overrun its budget.
enum class Load {
  none,
  drawing,
  scrolls,
  instructions,
  heavy_update,
  heavy_update_read_last,
  own_loop,
  own_loop_left_first,
  own_loop_btn_first
};

struct SlowCase {
  const char *what;
  Load load;
  int fps;
};

void PrintTo(const SlowCase &c, std::ostream *os) { *os << c.what; }

// Counts, for each of player 0's buttons 0-5, the frames on which btnp is
// true, those on which btnp is true but btn is not (bad), and those on
// which btn goes down without btnp (lone): btn and btnp answer from one
// button update, so a new press shows in both at once.
std::string cart_code(Load load, int fps) {
  std::string count =
      "for b=0,5 do local h,p=btn(b),btnp(b) if p then n[b]+=1 if not h then bad+=1 end end "
      "if h and not was[b] and not p then lone+=1 end was[b]=h end ";
  std::string heavy;
  switch (load) {
    case Load::none: break;
    case Load::drawing: heavy = "for i=1,300 do rectfill(0,0,127,127,i%16) end "; break;
    case Load::scrolls:
      heavy = "cursor(0,0) print(\"\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\") ";
      break;
    // Past a whole budget at 15 frames a second; in the update, the update.
    case Load::instructions:
    case Load::heavy_update: heavy = "for j=1,10 do for i=1,30000 do end end "; break;
    // Several budgets: the frame spans console frames that look at the
    // buttons between two of its updates.
    case Load::heavy_update_read_last: heavy = "for j=1,40 do for i=1,30000 do end end "; break;
    case Load::own_loop:
    case Load::own_loop_left_first:
    case Load::own_loop_btn_first: heavy = "for i=1,300 do rectfill(0,0,127,127,i%16) end "; break;
  }
  std::string setup = "n={[0]=0,0,0,0,0,0} was={} bad=0 lone=0 ";
  if (load == Load::own_loop) return setup + "while true do " + count + heavy + "flip() end";
  // As most games do: the arrows first, the other buttons later in the frame.
  if (load == Load::own_loop_left_first)
    return setup + "while true do if btn(0) then end " + heavy +
           "for b=1,5 do if btnp(b) then n[b]+=1 if not btn(b) then bad+=1 end end end " + heavy + "flip() end";
  // Hold to charge on btn at the top of the frame, fire on btnp later.
  if (load == Load::own_loop_btn_first)
    return setup + "while true do for b=0,5 do if btn(b) then end end " + heavy + count + heavy + "flip() end";
  const char *update = fps == 60 ? "_update60" : "_update";
  // At 15 frames a second the main loop runs the update twice a frame, and
  // samples the buttons between the two.
  if (load == Load::heavy_update) return setup + "function " + update + "() " + count + heavy + "end";
  if (load == Load::heavy_update_read_last) return setup + "function " + update + "() " + heavy + count + "end";
  return setup + "function " + update + "() " + count + "end function _draw() " + heavy + "end";
}

class SlowCartHost : public k3shelltest::SixtyHertzHost {
protected:
  void start(const std::string &code) { ASSERT_TRUE(k3shelltest::start_cart(code.c_str())); }

  void push_key(Uint32 type, int scancode, int mods = 0) {
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
    e.key.keysym.sym = keycode_of(static_cast<SDL_Scancode>(scancode));
    e.key.keysym.mod = static_cast<Uint16>(mods);
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  }

  // What the key types on a US layout; SDL has no key map without video.
  static SDL_Keycode keycode_of(SDL_Scancode s) {
    if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z) return 'a' + (s - SDL_SCANCODE_A);
    if (s == SDL_SCANCODE_RETURN) return SDLK_RETURN;
    return SDL_SCANCODE_TO_KEYCODE(s);
  }

  long count(int b) {
    if (!L0) return -1;
    lua_getglobal(L0, "n");
    lua_rawgeti(L0, -1, b);
    long v = lua_isnumber(L0, -1) ? static_cast<long>(lua_tointeger(L0, -1)) : -1;
    lua_pop(L0, 2);
    return v;
  }

};

class SlowCartTaps : public SlowCartHost, public ::testing::WithParamInterface<SlowCase> {};

// Player 0's buttons 0-5 by their first default key.
constexpr SDL_Scancode button_keys[6] = {SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT, SDL_SCANCODE_UP,
                                         SDL_SCANCODE_DOWN, SDL_SCANCODE_Z,     SDL_SCANCODE_X};

// Six buttons are tapped in one round, each a host frame after the one
// before, so that one round puts a tap at six phases of the cart's frame;
// a second round shifts them by six more, past the longest frame here
// (two console frames at 15 a second, eight host frames). A round waits
// until the cart has had time to see every tap before the next.
TEST_P(SlowCartTaps, EveryTapCountsOnce) {
  const SlowCase &c = GetParam();
  fps = c.fps;
  target = c.load == Load::none ? c.fps : 2 * c.fps;
  start(cart_code(c.load, c.fps));
  for (int i = 0; i < 12; i++) host_frame();
  ASSERT_EQ(pstate.run.run_mode, 1) << "the cart stopped";
  for (int b = 0; b < 6; b++) ASSERT_EQ(count(b), 0);

  // Host frames a key stays down: 0 is down and up within one pump.
  const int durations[] = {0, 1, 6};
  for (int held : durations) {
    for (int shift : {0, 6}) {
      SCOPED_TRACE("held " + std::to_string(held) + " host frames, shifted by " + std::to_string(shift));
      for (int i = 0; i < shift; i++) host_frame();
      long before[6];
      for (int b = 0; b < 6; b++) before[b] = count(b);
      // Frame t: button b goes down at t == b, up at t == b + held.
      for (int t = 0; t < 6 + held + 1; t++) {
        for (int b = 0; b < 6; b++) {
          if (t == b) push_key(SDL_KEYDOWN, button_keys[b]);
          if (t == b + held) push_key(SDL_KEYUP, button_keys[b]);
        }
        host_frame();
      }
      // Long enough for two of the slowest frames (those of several
      // budgets are a few times longer).
      const int wait = c.load == Load::heavy_update_read_last ? 100 : 20;
      for (int i = 0; i < wait; i++) host_frame();
      // A cart that only looks at button 0 through btn counts the others.
      for (int b = c.load == Load::own_loop_left_first ? 1 : 0; b < 6; b++)
        EXPECT_EQ(count(b) - before[b], 1) << "button " << b;
      ASSERT_EQ(pstate.run.run_mode, 1) << "the cart stopped";
    }
  }
  EXPECT_EQ(cart_global("bad"), 0) << "btnp true on a frame where btn is not";
  EXPECT_EQ(cart_global("lone"), 0) << "btn went down on a frame where btnp is not true";
}

const SlowCase slow_cases[] = {
    {"within_budget_30", Load::none, 30},
    {"within_budget_60", Load::none, 60},
    {"drawing_15", Load::drawing, 15},
    {"drawing_30", Load::drawing, 30},
    {"drawing_60", Load::drawing, 60},
    {"scrolls_15", Load::scrolls, 15},
    {"scrolls_30", Load::scrolls, 30},
    {"scrolls_60", Load::scrolls, 60},
    {"instructions_15", Load::instructions, 15},
    {"instructions_30", Load::instructions, 30},
    {"instructions_60", Load::instructions, 60},
    {"heavy_update_15", Load::heavy_update, 15},
    {"heavy_update_30", Load::heavy_update, 30},
    {"heavy_update_read_last_15", Load::heavy_update_read_last, 15},
    {"heavy_update_read_last_30", Load::heavy_update_read_last, 30},
    {"heavy_update_read_last_60", Load::heavy_update_read_last, 60},
    {"own_loop_15", Load::own_loop, 15},
    {"own_loop_30", Load::own_loop, 30},
    {"own_loop_60", Load::own_loop, 60},
    {"own_loop_left_first_15", Load::own_loop_left_first, 15},
    {"own_loop_left_first_30", Load::own_loop_left_first, 30},
    {"own_loop_btn_first_15", Load::own_loop_btn_first, 15},
    {"own_loop_btn_first_30", Load::own_loop_btn_first, 30},
};

INSTANTIATE_TEST_SUITE_P(Table, SlowCartTaps, ::testing::ValuesIn(slow_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// The pause key tapped (down and up within one pump) at each phase of an
// overrunning frame opens the pause menu, once.
class SlowCartPause : public SlowCartTaps {};

TEST_P(SlowCartPause, TapOpensTheMenu) {
  const SlowCase &c = GetParam();
  fps = c.fps;
  target = 2 * c.fps;
  start(cart_code(c.load, c.fps));
  for (int i = 0; i < 12; i++) host_frame();
  for (int phase = 0; phase < 8; phase++) {
    SCOPED_TRACE("phase " + std::to_string(phase));
    for (int i = 0; i < phase; i++) host_frame();
    push_key(SDL_KEYDOWN, SDL_SCANCODE_P);
    push_key(SDL_KEYUP, SDL_SCANCODE_P);
    int opened_after = -1;
    for (int i = 0; i < 20 && opened_after < 0; i++) {
      host_frame();
      if (app.pause_page != CAPP_PAUSE_CLOSED) opened_after = i;
    }
    EXPECT_GE(opened_after, 0) << "the menu did not open";
    ASSERT_EQ(pstate.run.run_mode, 1) << "the cart stopped";
    // Shown for a few frames, then closed as its Escape closes it; the cart
    // runs on without a second opening.
    for (int i = 0; i < 3; i++) host_frame();
    app.pause_page = CAPP_PAUSE_CLOSED;
    for (int i = 0; i < 12; i++) {
      host_frame();
      EXPECT_EQ(app.pause_page, CAPP_PAUSE_CLOSED) << "opened twice";
    }
    app.pause_page = CAPP_PAUSE_CLOSED;
  }
}

const SlowCase pause_cases[] = {
    {"drawing_15", Load::drawing, 15},       {"scrolls_15", Load::scrolls, 15},
    {"instructions_15", Load::instructions, 15}, {"drawing_30", Load::drawing, 30},
    {"own_loop_30", Load::own_loop, 30},     {"scrolls_60", Load::scrolls, 60},
    {"heavy_update_15", Load::heavy_update, 15},
    {"heavy_update_read_last_30", Load::heavy_update_read_last, 30},
};

INSTANTIATE_TEST_SUITE_P(Table, SlowCartPause, ::testing::ValuesIn(pause_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// The player's own keys inside a cart's long frame, where the buttons are
// not updated for seconds: a modifier tapped alone and let go before the
// next key goes down makes no combination with it; held with the key, it
// does, once. Each pump's events go in whole (down and up alike).
struct ShortcutCase {
  const char *what;
  std::vector<std::vector<std::pair<SDL_Scancode, int>>> pumps;  // key (its down, then its up), modifier bits
  int restarts, toggles, mutes;
};

void PrintTo(const ShortcutCase &c, std::ostream *os) { *os << c.what; }

int fullscreen_toggles;
std::vector<int> quit_requests;

// A host whose platform actions are counted: full-screen toggles and quit
// requests.
class ShortcutHost : public SlowCartHost {
protected:
  void SetUp() override {
    SlowCartHost::SetUp();
    saved_platform = vusk_hooks.platform;
    vusk_hooks.platform.toggle_fullscreen = [] { fullscreen_toggles++; };
    vusk_hooks.platform.quit = [](int status) { quit_requests.push_back(status); };
    fullscreen_toggles = 0;
    quit_requests.clear();
    // No chord was typed lately: the program is younger than the chord
    // debounce, and a stamp of 0 would hold the first chord.
    vusk_events.last_ctrl_keypress_t = -100000;
  }
  void TearDown() override {
    vusk_hooks.platform = saved_platform;
    SlowCartHost::TearDown();
  }
public:
  // Events of one poll as a real keyboard makes them: each key event
  // carries the modifiers down at it, a letter typed without Ctrl or Alt
  // its text after its key-down, and SDL's modifier state is left as the
  // poll leaves it.
  enum Kind { DOWN, UP, TYPED };
  struct Ev {
    Kind kind;
    SDL_Scancode key;
  };
  void push_poll(const std::vector<Ev> &events) {
    for (const Ev &e : events) {
      const int bit = modifier_bit(e.key);
      if (e.kind == DOWN) mods_down |= bit;
      if (e.kind == UP) mods_down &= ~bit;
      if (e.kind == TYPED) {
        SDL_Event t{};
        t.type = SDL_TEXTINPUT;
        t.text.text[0] = static_cast<char>(keycode_of(e.key));
        ASSERT_EQ(SDL_PushEvent(&t), 1) << SDL_GetError();
      } else {
        push_key(e.kind == DOWN ? SDL_KEYDOWN : SDL_KEYUP, e.key, mods_down);
      }
    }
    SDL_SetModState(static_cast<SDL_Keymod>(mods_down));
  }
  static int modifier_bit(SDL_Scancode s) {
    return s == SDL_SCANCODE_LCTRL ? KMOD_LCTRL : s == SDL_SCANCODE_LALT ? KMOD_LALT : 0;
  }

protected:
  int mods_down = 0;
  // A key down and up within one pump, with the text a plain letter types;
  // a modifier stays down until the pump's other keys are let go.
  void push_pump(const std::vector<std::pair<SDL_Scancode, int>> &keys) {
    std::vector<std::pair<SDL_Scancode, int>> held;
    for (auto [key, mods] : keys) {
      if (key == SDL_SCANCODE_LCTRL || key == SDL_SCANCODE_LALT) {
        push_key(SDL_KEYDOWN, key, mods);
        held.push_back({key, mods});
      } else {
        push_tap(key, mods);
      }
    }
    for (auto it = held.rbegin(); it != held.rend(); ++it) push_key(SDL_KEYUP, it->first, 0);
  }
  void push_tap(SDL_Scancode s, int mods) {
    push_key(SDL_KEYDOWN, s, mods);
    const SDL_Keycode k = keycode_of(s);
    if (!(mods & (KMOD_CTRL | KMOD_ALT)) && k >= 'a' && k <= 'z') {
      SDL_Event e{};
      e.type = SDL_TEXTINPUT;
      e.text.text[0] = static_cast<char>(k);
      ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    push_key(SDL_KEYUP, s, mods);
  }
  vusk_platform_actions_table saved_platform{};
};

class SlowCartShortcuts : public ShortcutHost, public ::testing::WithParamInterface<ShortcutCase> {};

TEST_P(SlowCartShortcuts, OnlyKeysDownTogetherCombine) {
  const ShortcutCase &c = GetParam();
  fps = 30;
  target = 60;
  // Seconds a frame, however the host frames fall.
  start("function _update() for j=1,400 do for i=1,30000 do end end end");
  for (int i = 0; i < 4; i++) host_frame();
  ASSERT_EQ(pstate.run.run_mode, 1);
  const int saved_volume = cconfig.sound_volume;
  const int sound = 256;
  shell_set_sound_volume(sound);
  int mutes = 0;
  int restarts = 0;
  for (const auto &pump : c.pumps) {
    const int64_t reloaded = app.quick_reload_time = k3shelltest::fake_now - 1000;
    push_pump(pump);
    // Enough host frames for a console frame to read the typed codes.
    for (int i = 0; i < 6; i++) {
      host_frame();
      if (cconfig.sound_volume != (mutes % 2 ? 0 : sound)) mutes++;
    }
    if (app.quick_reload_time != reloaded) restarts++;
    ASSERT_EQ(pstate.run.run_mode, 1) << "the cart stopped";
  }
  EXPECT_EQ(restarts, c.restarts);
  EXPECT_EQ(fullscreen_toggles, c.toggles);
  EXPECT_EQ(mutes, c.mutes);
  EXPECT_TRUE(quit_requests.empty());
  shell_set_sound_volume(saved_volume);
}

constexpr int CTRL = KMOD_LCTRL, ALT = KMOD_LALT;

const ShortcutCase shortcut_cases[] = {
    {"ctrl_tapped_then_r_restarts_nothing",
     {{{SDL_SCANCODE_LCTRL, CTRL}}, {{SDL_SCANCODE_R, 0}}, {{SDL_SCANCODE_LCTRL, CTRL}}, {{SDL_SCANCODE_R, 0}}},
     0, 0, 0},
    {"ctrl_held_with_r_restarts_once", {{{SDL_SCANCODE_LCTRL, CTRL}, {SDL_SCANCODE_R, CTRL}}}, 1, 0, 0},
    {"ctrl_tapped_then_m_mutes_nothing", {{{SDL_SCANCODE_LCTRL, CTRL}}, {{SDL_SCANCODE_M, 0}}}, 0, 0, 0},
    {"ctrl_held_with_m_mutes_once", {{{SDL_SCANCODE_LCTRL, CTRL}, {SDL_SCANCODE_M, CTRL}}}, 0, 0, 1},
    {"ctrl_tapped_then_q_quits_nothing", {{{SDL_SCANCODE_LCTRL, CTRL}}, {{SDL_SCANCODE_Q, 0}}}, 0, 0, 0},
    {"alt_tapped_then_enter_toggles_nothing", {{{SDL_SCANCODE_LALT, ALT}}, {{SDL_SCANCODE_RETURN, 0}}}, 0, 0, 0},
    {"alt_held_with_enter_toggles_once", {{{SDL_SCANCODE_LALT, ALT}, {SDL_SCANCODE_RETURN, ALT}}}, 0, 1, 0},
    {"f11_then_an_arrow_toggles_once", {{{SDL_SCANCODE_F11, 0}}, {{SDL_SCANCODE_LEFT, 0}}}, 0, 1, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, SlowCartShortcuts, ::testing::ValuesIn(shortcut_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// Ctrl combinations through the real event pump, with a whole sequence of
// key events in one poll: a key combines with Ctrl only when Ctrl was down
// at the key's own event, whatever the poll's order or the modifier state
// once it is read. The M of a Ctrl+M is the player's, not the cart's X; an
// M let go before Ctrl went down is the cart's. In a cart that keeps up
// and in one inside a long frame.
struct PollCase {
  const char *what;
  std::vector<std::vector<ShortcutHost::Ev>> polls;
  int mutes, restarts, quits, captures;
  int x_presses;  // the cart's btnp(5); -1 not asked (the cart restarts)
};

void PrintTo(const PollCase &c, std::ostream *os) { *os << c.what; }

class PollChords : public ShortcutHost, public ::testing::WithParamInterface<std::tuple<PollCase, bool>> {};

TEST_P(PollChords, KeysCombineOnlyWhenDownTogether) {
  const auto &[c, slow] = GetParam();
  fps = 30;
  target = slow ? 60 : 30;
  start(slow ? "x=0 function _update() for j=1,10 do for i=1,30000 do end end if btnp(5) then x+=1 end end"
             : "x=0 function _update() if btnp(5) then x+=1 end end");
  for (int i = 0; i < 6; i++) host_frame();
  ASSERT_EQ(pstate.run.run_mode, 1);
  const int saved_volume = cconfig.sound_volume;
  const int sound = 256;
  shell_set_sound_volume(sound);
  app.message[0] = 0;
  const int64_t reloaded = app.quick_reload_time = k3shelltest::fake_now - 1000;
  int mutes = 0, captures = 0;
  for (const auto &poll : c.polls) {
    push_poll(poll);
    // The poll's events all come in the first host frame; then enough for
    // the slow cart to end its frame and read its buttons.
    for (int i = 0; i < 12; i++) {
      host_frame();
      if (cconfig.sound_volume != (mutes % 2 ? 0 : sound)) mutes++;
      if (strstr(app.message, "screenshot")) {
        captures++;
        app.message[0] = 0;
      }
    }
  }
  SDL_SetModState(KMOD_NONE);
  EXPECT_EQ(mutes, c.mutes);
  EXPECT_EQ(app.quick_reload_time != reloaded ? 1 : 0, c.restarts);
  EXPECT_EQ(static_cast<int>(quit_requests.size()), c.quits);
  EXPECT_EQ(captures, c.captures);
  if (c.x_presses >= 0) {
    EXPECT_EQ(cart_global("x"), c.x_presses) << "the cart's X";
  }
  shell_set_sound_volume(saved_volume);
}

using E = ShortcutHost::Ev;
constexpr auto D = ShortcutHost::DOWN, U = ShortcutHost::UP, T = ShortcutHost::TYPED;
constexpr SDL_Scancode KC = SDL_SCANCODE_LCTRL, KM = SDL_SCANCODE_M, KR = SDL_SCANCODE_R, KQ = SDL_SCANCODE_Q,
                       K6 = SDL_SCANCODE_6;

const PollCase poll_cases[] = {
    {"ctrl_down_up_then_m", {{{D, KC}, {U, KC}, {D, KM}, {T, KM}, {U, KM}}}, 0, 0, 0, 0, 1},
    {"ctrl_held_with_m", {{{D, KC}, {D, KM}, {U, KM}, {U, KC}}}, 1, 0, 0, 0, 0},
    {"ctrl_held_with_m_let_go_a_poll_later", {{{D, KC}, {D, KM}}, {{U, KM}, {U, KC}}}, 1, 0, 0, 0, 0},
    {"m_then_ctrl", {{{D, KM}, {T, KM}, {U, KM}, {D, KC}}, {{U, KC}}}, 0, 0, 0, 0, 1},
    {"ctrl_down_up_then_r", {{{D, KC}, {U, KC}, {D, KR}, {T, KR}, {U, KR}}}, 0, 0, 0, 0, 0},
    {"ctrl_held_with_r", {{{D, KC}, {D, KR}, {U, KR}, {U, KC}}}, 0, 1, 0, 0, -1},
    {"r_typed_then_ctrl", {{{D, KR}, {T, KR}, {U, KR}, {D, KC}}, {{U, KC}}}, 0, 0, 0, 0, 0},
    {"q_typed_then_ctrl", {{{D, KQ}, {T, KQ}, {U, KQ}, {D, KC}}, {{U, KC}}}, 0, 0, 0, 0, 0},
    // The text of a key typed before Ctrl went down comes after Ctrl's key-down.
    {"r_then_ctrl_then_its_text", {{{D, KR}, {D, KC}, {T, KR}, {U, KR}}, {{U, KC}}}, 0, 0, 0, 0, 0},
    {"q_then_ctrl_then_its_text", {{{D, KQ}, {D, KC}, {T, KQ}, {U, KQ}}, {{U, KC}}}, 0, 0, 0, 0, 0},
    {"ctrl_down_up_then_6", {{{D, KC}, {U, KC}, {D, K6}, {T, K6}, {U, K6}}}, 0, 0, 0, 0, 0},
    {"ctrl_held_with_6", {{{D, KC}, {D, K6}, {U, K6}, {U, KC}}}, 0, 0, 0, 1, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, PollChords, ::testing::Combine(::testing::ValuesIn(poll_cases), ::testing::Bool()),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param).what) +
                                  (std::get<1>(info.param) ? "_long_frame" : "_fast");
                         });

// Pointer and controller stand-ins: nothing is down when read, so only a
// press kept from its event can be seen.
int fake_pointer(int *x, int *y) {
  *x = *y = 64;
  return 0;
}

// The pointer stands in the middle of a 128x128 window whose buttons read
// up, so that only clicks kept from their events are seen.
void use_fake_pointer() {
  vusk_hooks.input.get_pointer = fake_pointer;
  vusk_hooks.input.get_window_size = [](int *w, int *h) { *w = *h = 128; };
  vusk_hooks.input.get_dest_rect = [](int *x, int *y, int *w, int *h) {
    *x = *y = 0;
    *w = *h = 128;
  };
}

// A left click, down and up, into SDL's queue.
void push_left_click() {
  for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
    SDL_Event e{};
    e.type = type;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  }
}

// The right-click key (left Alt here) makes a right click only of a click
// made while it is down: tapped before or after the click, in the same
// poll or the one before, it makes none, though both reach the cart's next
// read together. Through the real pump, no console frame between the polls.
TEST_F(SlowCartTaps, RightClickKeyCombinesOnlyWithAClickItIsHeldWith) {
  use_fake_pointer();
  const int saved_rmb = cconfig.rmb_key;
  cconfig.rmb_key = SDL_SCANCODE_LALT;
  start("poke(0x5f2d,1) l=0 r=0 was=0 function _update() local m=stat(34) "
        "if m&1==1 and was&1==0 then l+=1 end if m&2==2 and was&2==0 then r+=1 end was=m end");
  for (int i = 0; i < 6; i++) host_frame();
  enum Step { ALT_DOWN, ALT_UP, CLICK, POLL };  // POLL: the events so far are read
  struct Case {
    const char *what;
    std::vector<Step> steps;
    int lefts, rights;
  } cases[] = {
      {"alt_tapped_then_click", {ALT_DOWN, ALT_UP, CLICK}, 1, 0},
      {"click_then_alt_tapped", {CLICK, ALT_DOWN, ALT_UP}, 1, 0},
      {"alt_tapped_a_poll_before_the_click", {ALT_DOWN, ALT_UP, POLL, CLICK}, 1, 0},
      {"alt_held_with_the_click", {ALT_DOWN, CLICK, ALT_UP}, 0, 1},
      {"alt_held_from_a_poll_before", {ALT_DOWN, POLL, CLICK, POLL, ALT_UP}, 0, 1},
  };
  int mods = 0;
  auto push_alt = [&](bool down) {
    mods = down ? KMOD_LALT : 0;
    push_key(down ? SDL_KEYDOWN : SDL_KEYUP, SDL_SCANCODE_LALT, mods);
  };
  auto poll = [&] {
    SDL_SetModState(static_cast<SDL_Keymod>(mods));
    k3_exec_shell.frame_debt = 0;
    vusk_handle_messages();
    update_after(5);
    ASSERT_LT(k3_exec_shell.frame_debt, 0x10000) << "no console frame may run between the polls";
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const long lefts = cart_global("l"), rights = cart_global("r");
    for (Step st : c.steps) {
      if (st == ALT_DOWN || st == ALT_UP) push_alt(st == ALT_DOWN);
      if (st == POLL) poll();
      if (st == CLICK) push_left_click();
    }
    poll();
    for (int i = 0; i < 10; i++) host_frame();
    EXPECT_EQ(cart_global("l") - lefts, c.lefts);
    EXPECT_EQ(cart_global("r") - rights, c.rights);
  }
  SDL_SetModState(KMOD_NONE);
  cconfig.rmb_key = saved_rmb;
}

}  // namespace
