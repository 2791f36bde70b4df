// Keys pressed and released within one pump of the event queue, in a host
// frame that runs no console frame (the host loop runs faster than 30
// frames a second): the pause menu's keys and the Ctrl shortcuts still see
// them once, in the next console frame (the cart's buttons: see
// button_frames_test.cpp).
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <utility>
#include <vector>

#include "cart/ccart.h"
#include "cart/k3_cart_items.h"
#include "console/cstate.h"
#include "console/exec/k3_exec.h"
#include "console/exec/k3_program.h"
#include "console/k3_console_hooks.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_main.h"
#include "lang/lua.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"
#include "shell/menu/k3_pause_menu.h"
#include "framework/platform/vusk_events.h"
#include "tests/shell/app/shell_fixture.h"

namespace {

using k3shelltest::cart_global;
using k3shelltest::fake_now;
using k3shelltest::update_after;

struct TapCase {
  const char *what;
  bool menu_open;                         // the pause menu open on its first entry
  std::vector<std::pair<int, int>> keys;  // scancode, key code: down in this order, up in reverse
  int mods;                               // the modifier bits the events carry
  bool (*done)();                         // what the tap did, seen after a few console frames
};

void PrintTo(const TapCase &c, std::ostream *os) { *os << c.what; }

int64_t reload_time_before;

const TapCase tap_cases[] = {
    {"pause_key_opens_the_menu", false, {{SDL_SCANCODE_P, SDLK_p}}, 0,
     [] { return app.pause_page == CAPP_PAUSE_MAIN; }},
    {"o_button_closes_the_menu", true, {{SDL_SCANCODE_Z, SDLK_z}}, 0,
     [] { return app.pause_page == CAPP_PAUSE_CLOSED && cart_global("n") == 0; }},
    {"ctrl_r_restarts_the_cart", false, {{SDL_SCANCODE_LCTRL, SDLK_LCTRL}, {SDL_SCANCODE_R, SDLK_r}}, KMOD_LCTRL,
     [] { return app.quick_reload_time > reload_time_before; }},
};

class QuickTaps : public k3shelltest::PumpedShellTest, public ::testing::WithParamInterface<TapCase> {
protected:
  void SetUp() override {
    PumpedShellTest::SetUp();
    // No chord was typed lately: run on its own, the program is younger
    // than the chord debounce, and a stamp of 0 would hold the first chord.
    vusk_events.last_ctrl_keypress_t = -100000;
  }
  // One pass of the host loop: the event pump, then the update after ms.
  void host_frame(int ms) {
    vusk_handle_messages();
    update_after(ms);
  }

  void push_key(Uint32 type, int scancode, int keycode, int mods) {
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
    e.key.keysym.sym = keycode;
    e.key.keysym.mod = static_cast<Uint16>(mods);
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  }
};

TEST_P(QuickTaps, PressAndReleaseWithinOnePump) {
  const TapCase &c = GetParam();
  ccart *w = k3_working_cart();
  ASSERT_NE(w, nullptr);
  snprintf(w->code, CCART_CODE_SIZE, "n=0\nfunction _update() if btnp(4) then n+=1 end end\n");
  split_code_to_tabs();
  pstate.run.run_mode = 0;
  pstate.run.pending_action = 1;
  update_after(0);
  ASSERT_EQ(pstate.run.run_mode, 1);
  for (int i = 0; i < 4; i++) host_frame(34);
  if (c.menu_open) {
    app.pause_page = CAPP_PAUSE_MAIN;
    build_paused_menu();
    app.pause_selection = 0;
    for (int i = 0; i < 3; i++) host_frame(34);
    ASSERT_EQ(app.pause_page, CAPP_PAUSE_MAIN);
  }
  reload_time_before = app.quick_reload_time = fake_now - 1000;
  ASSERT_EQ(cart_global("n"), 0);

  // Each console frame is owed afresh: the pump that takes the tap runs none.
  k3_exec_shell.frame_debt = 0;
  for (auto [s, k] : c.keys) push_key(SDL_KEYDOWN, s, k, c.mods);
  for (auto it = c.keys.rbegin(); it != c.keys.rend(); ++it) push_key(SDL_KEYUP, it->first, it->second, c.mods);
  host_frame(5);
  ASSERT_GT(k3_exec_shell.frame_debt, 0);
  ASSERT_LT(k3_exec_shell.frame_debt, 0x10000) << "the tap's own host frame must run no console frame";
  ASSERT_FALSE(c.done());

  // 100 ms of 10 ms host frames: three console frames.
  for (int i = 0; i < 10; i++) host_frame(10);
  EXPECT_TRUE(c.done()) << "n = " << cart_global("n") << ", pause page " << app.pause_page;
}

INSTANTIATE_TEST_SUITE_P(Table, QuickTaps, ::testing::ValuesIn(tap_cases),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace
