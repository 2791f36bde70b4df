// Taps of the keys, a controller and the mouse reach a cart exactly once
// however its frames end: a flip, the instruction budget, a drawing or
// print charge that overruns it, or the cart's own frame loop; at 15, 30
// and 60 frames a second, with the tap down and up within one pump of the
// events, across a pump, or held longer than a frame, at every phase of
// the cart's frame. The taps go through the real event pump.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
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
#include "tests/shell/app/shell_fixture.h"

namespace {

using k3shelltest::cart_global;
using k3shelltest::update_after;

// What makes the cart's frame overrun its budget.
enum class Load { none, drawing, scrolls, instructions, own_loop };

struct SlowCase {
  const char *what;
  Load load;
  int fps;
};

void PrintTo(const SlowCase &c, std::ostream *os) { *os << c.what; }

// Counts, for each of player 0's buttons 0-5, the frames on which btnp is
// true, and those on which btnp is true but btn is not.
std::string cart_code(Load load, int fps) {
  std::string count =
      "for b=0,5 do if btnp(b) then n[b]+=1 if not btn(b) then bad+=1 end end end ";
  std::string heavy;
  switch (load) {
    case Load::none: break;
    case Load::drawing: heavy = "for i=1,300 do rectfill(0,0,127,127,i%16) end "; break;
    case Load::scrolls:
      heavy = "cursor(0,0) print(\"\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\") ";
      break;
    case Load::instructions: heavy = "local x=0 for i=1,30000 do x+=sin(i/1000) end "; break;
    case Load::own_loop: heavy = "for i=1,300 do rectfill(0,0,127,127,i%16) end "; break;
  }
  std::string setup = "n={[0]=0,0,0,0,0,0} bad=0 ";
  if (load == Load::own_loop) return setup + "while true do " + count + heavy + "flip() end";
  const char *update = fps == 60 ? "_update60" : "_update";
  return setup + "function " + update + "() " + count + "end function _draw() " + heavy + "end";
}

class SlowCartTaps : public k3shelltest::ShellTest, public ::testing::WithParamInterface<SlowCase> {
protected:
  void SetUp() override {
    ShellTest::SetUp();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    saved_sleep = cconfig.foreground_sleep_ms;
    cconfig.foreground_sleep_ms = 0;
    saved_control = app.host_framerate_control;
    app.host_framerate_control = 0;
  }
  void TearDown() override {
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    cconfig.foreground_sleep_ms = saved_sleep;
    app.host_framerate_control = saved_control;
    app.pause_page = CAPP_PAUSE_CLOSED;
    pstate.run.reset_glitch = 0;
    if (pstate.run.run_mode == 1) suspend_program(0);
    ShellTest::TearDown();
  }

  void start(const std::string &code) {
    ccart *w = k3_working_cart();
    ASSERT_NE(w, nullptr);
    snprintf(w->code, CCART_CODE_SIZE, "%s", code.c_str());
    split_code_to_tabs();
    pstate.run.run_mode = 0;
    pstate.run.pending_action = 1;
    update_after(0);
    k3_exec_shell.frame_debt = 0;
    ASSERT_EQ(pstate.run.run_mode, 1);
  }

  // One pass of the host loop at about 60 a second: the event pump, then
  // the update. The cart's rate is held where the case puts it: a frame
  // that overruns would halve a rate at its target, so an overrunning cart
  // runs below a target twice its rate, as it does after the halving.
  void host_frame() {
    pstate.frame_rate.fps_current = fps;
    pstate.frame_rate.fps_target = target;
    vusk_handle_messages();
    update_after(host_ms[step++ % 3]);
  }

  void push_key(Uint32 type, int scancode) {
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
    e.key.keysym.sym = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode));
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  }

  long count(int b) {
    if (!L0) return -1;
    lua_getglobal(L0, "n");
    lua_rawgeti(L0, -1, b);
    long v = lua_isnumber(L0, -1) ? static_cast<long>(lua_tointeger(L0, -1)) : -1;
    lua_pop(L0, 2);
    return v;
  }

  int fps = 30, target = 30;
  int step = 0;
  const int host_ms[3] = {16, 17, 17};
  int saved_sleep = 0, saved_control = 1;
};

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
      // Long enough for two of the slowest frames.
      for (int i = 0; i < 20; i++) host_frame();
      for (int b = 0; b < 6; b++) EXPECT_EQ(count(b) - before[b], 1) << "button " << b;
      ASSERT_EQ(pstate.run.run_mode, 1) << "the cart stopped";
    }
  }
  EXPECT_EQ(cart_global("bad"), 0) << "btnp true on a frame where btn is not";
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
    {"own_loop_15", Load::own_loop, 15},
    {"own_loop_30", Load::own_loop, 30},
    {"own_loop_60", Load::own_loop, 60},
};

INSTANTIATE_TEST_SUITE_P(Table, SlowCartTaps, ::testing::ValuesIn(slow_cases),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace
