// Carts run through the update hook with the console's own bindings: the
// main loop the epilogue builds, 30 and 60 frames a second, frames that
// overrun their budget (held, the rate halved and raised again), the
// resource monitor's records and the stopped console.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "cart/ccart.h"
#include "cart/k3_cart_items.h"
#include "console/cstate.h"
#include "console/exec/k3_exec.h"
#include "console/k3_console_hooks.h"
#include "console/exec/k3_frame_rate.h"
#include "console/exec/k3_program.h"
#include "console/storage/k3_storage.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_hooks.h"
#include "framework/input/vusk_keys.h"
#include "lang/lauxlib.h"
#include "lang/lua.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"
#include "shell/k3_shell_wiring.h"
#include "console/exec/k3_run_chain.h"
#include "tests/shell/app/shell_fixture.h"
#include "tests/support/test_files.h"

namespace {

using k3shelltest::update_after;

class CartFrames : public k3shelltest::ShellTest {
protected:
  void SetUp() override {
    ShellTest::SetUp();
    saved_control = app.host_framerate_control;
    saved_input = vusk_hooks.input;
  }
  void TearDown() override {
    pstate.run.reset_glitch = 0;  // a glitch under way keeps the program from stopping
    if (pstate.run.run_mode == 1) suspend_program(0);
    app.host_framerate_control = saved_control;
    vusk_hooks.input = saved_input;  // a test's fake pointer goes with it
    ShellTest::TearDown();
  }

  // Loads code as the working cart and starts it with the next update.
  void start(const char *code) { ASSERT_TRUE(k3shelltest::start_cart(code)); }

  // A number global of the cart (its integer part).
  int global(const char *name) {
    if (!L0) return -99999;
    lua_getglobal(L0, name);
    int v = static_cast<int>(lua_tointeger(L0, -1));
    lua_pop(L0, 1);
    return v;
  }

  // Console frames run by one update after ms.
  int frames_after(int ms) {
    int before = pstate.counters.boot_frame;
    update_after(ms);
    return pstate.counters.boot_frame - before;
  }

  int saved_control = 1;
  vusk_input_hooks_table saved_input{};
};

// Frames of this test's carts take less than the clock's millisecond; the
// frame-rate control decides only on frames whose marks span time, so the
// test lets each finished frame take one.
void frame_took_a_millisecond() {
  cstate_frame_rate &fr = pstate.frame_rate;
  if (fr.time_marks[2] <= fr.time_marks[0]) fr.time_marks[2] = fr.time_marks[0] + 1;
}

struct RateCase {
  const char *code;
  int host_ms;         // one host frame
  int fps;             // the cart's rate
  int console_frames;  // console frames in 60 host frames
};

TEST_F(CartFrames, ThirtyAndSixtyFramesASecond) {
  const RateCase cases[] = {
      {"u=0 d=0 function _update() u+=1 end function _draw() d+=1 end", 33, 30, 59},
      {"u=0 d=0 function _update() u+=1 end function _draw() d+=1 end", 16, 30, 28},
      {"u=0 d=0 function _update60() u+=1 end function _draw() d+=1 end", 16, 60, 57},
      // The debt is clamped to two frames before they run, so a 30 Hz host
      // gives a 60 fps cart one and two frames in turn.
      {"u=0 d=0 function _update60() u+=1 end function _draw() d+=1 end", 33, 60, 90},
  };
  app.host_framerate_control = 0;  // the host's measured rate does not count
  for (const RateCase &c : cases) {
    SCOPED_TRACE(c.code + std::string(" every ") + std::to_string(c.host_ms) + " ms");
    start(c.code);
    // The program's first pass sets the rate.
    for (int guard = 0; guard < 4 && frames_after(c.host_ms) == 0; guard++) {
    }
    EXPECT_EQ(pstate.frame_rate.fps_current, c.fps);
    EXPECT_EQ(pstate.frame_rate.fps_target, c.fps);
    int u0 = global("u"), d0 = global("d"), ticks0 = pstate.counters.ticks;
    int frames = 0;
    for (int i = 0; i < 60; i++) frames += frames_after(c.host_ms);
    EXPECT_NEAR(frames, c.console_frames, 1);
    // One update and one draw a frame; time() counts sixtieths of a second.
    EXPECT_EQ(global("u") - u0, frames);
    EXPECT_EQ(global("d") - d0, frames);
    EXPECT_EQ(pstate.counters.ticks - ticks0, frames * 60 / c.fps);
  }
}

// A frame whose update runs past the budget is held (not presented) until
// the cart flips; the control then halves the rate, runs two updates a frame
// and raises the rate again once frames are light.
TEST_F(CartFrames, OverrunningFrameIsHeldTheRateHalvedAndRaisedAgain) {
  struct Case {
    const char *code;
    int rate, halved;
  } cases[] = {
      {"u=0 d=0 heavy=1 function _update() u+=1 if heavy>0 then heavy=0 "
       "for j=1,10 do for i=1,30000 do end end end end function _draw() d+=1 end",
       30, 15},
      {"u=0 d=0 heavy=1 function _update60() u+=1 if heavy>0 then heavy=0 "
       "for j=1,5 do for i=1,30000 do end end end end function _draw() d+=1 end",
       60, 30},
  };
  app.host_framerate_control = 0;  // the host's measured rate does not count
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    start(c.code);
    int host_ms = 1000 / c.rate;
    int held_frames = 0, halved_frames = 0, updates_at_half = 0, draws_at_half = 0;
    bool back = false;
    for (int i = 0; i < 40 && !back; i++) {
      int fps = pstate.frame_rate.fps_current;
      int u = global("u"), d = global("d");
      int n = frames_after(host_ms);
      frame_took_a_millisecond();
      if (n == 0) continue;
      if (pstate.run.holdframe) {
        held_frames++;
        EXPECT_EQ(global("d"), d) << "a held frame draws nothing";
      }
      if (fps == c.halved && pstate.frame_rate.fps_current == c.halved) {
        halved_frames++;
        updates_at_half += global("u") - u;
        draws_at_half += global("d") - d;
      }
      back = halved_frames > 0 && pstate.frame_rate.fps_current == c.rate;
    }
    EXPECT_GE(held_frames, 1);
    EXPECT_GE(halved_frames, 1);
    EXPECT_EQ(updates_at_half, 2 * draws_at_half) << "two updates a frame at half the rate";
    EXPECT_TRUE(back) << "back to " << c.rate;
    EXPECT_EQ(pstate.frame_rate.fps_target, c.rate);
    // Light frames from here on: one update and one draw each, nothing held.
    int u = global("u"), d = global("d"), frames = 0;
    for (int i = 0; i < 20; i++) {
      frames += frames_after(host_ms);
      frame_took_a_millisecond();
      EXPECT_EQ(pstate.run.holdframe, 0);
    }
    EXPECT_EQ(pstate.frame_rate.fps_current, c.rate);
    EXPECT_EQ(global("u") - u, frames);
    EXPECT_EQ(global("d") - d, frames);
  }
}

// flip() leaves two records a frame at 30 frames a second; the host frames
// that ran no console frame are counted in them.
TEST_F(CartFrames, MonitorRecordsCountSkippedHostFrames) {
  start("function _update() end function _draw() end");
  frames_after(33);
  for (auto &r : k3_resource_ring) r = cresourcerecord{};
  int first = k3_resource_index;
  int frames = 0, skipped = 0;
  for (int i = 0; i < 30; i++) {
    int n = frames_after(i % 3 == 2 ? 16 : 17);
    frames += n;
    skipped += n == 0;
  }
  ASSERT_GT(skipped, 10);
  EXPECT_EQ((k3_resource_index - first + K3_RESOURCE_RECORDS) % K3_RESOURCE_RECORDS, 2 * frames);
  int counted = 0;
  for (const cresourcerecord &r : k3_resource_ring) counted += r.skipped_frames;
  EXPECT_EQ(counted, skipped);
}

// A program stopped while its frame was held leaves nothing to the next run.
TEST_F(CartFrames, HeldFrameOfAStoppedCartDoesNotHalveTheNext) {
  app.host_framerate_control = 0;
  start("function _update() for j=1,10 do for i=1,30000 do end end end");
  while (frames_after(34) == 0) {
  }
  ASSERT_EQ(pstate.run.holdframe, 1);
  pstate.run.pending_action = 2;  // stop
  frames_after(34);
  ASSERT_EQ(pstate.run.run_mode, 0);

  start("u=0 function _update() u+=1 end function _draw() end");
  int frames = 0;
  for (int i = 0; i < 10; i++) {
    frames += frames_after(34);
    frame_took_a_millisecond();
    EXPECT_EQ(pstate.frame_rate.fps_current, 30);
  }
  EXPECT_EQ(global("u"), frames);
}

// A cart that stops on a button press (here a runtime error) leaves the
// console on its stopped screen: that press must not also end the player,
// which would close it before the error can be read. A new press does.
TEST_F(CartFrames, PressThatStopsTheCartDoesNotEndThePlayer) {
  const int z_key = 29;  // player 0's O button
  start("function _update() if btnp(4) then error_here() end end");
  frames_after(34);
  k3shelltest::set_key(z_key, 1);
  for (int i = 0; i < 4 && pstate.run.run_mode == 1; i++) frames_after(34);
  ASSERT_EQ(pstate.run.run_mode, 0) << "the press stops the cart";
  for (int i = 0; i < 3; i++) frames_after(34);
  EXPECT_EQ(vusk_quit, 0) << "still held: not a press on the stopped screen";
  k3shelltest::set_key(z_key, 0);
  frames_after(34);
  frames_after(34);
  k3shelltest::set_key(z_key, 1);
  frames_after(34);
  frames_after(34);
  k3shelltest::set_key(z_key, 0);
  EXPECT_EQ(vusk_quit, 1) << "a new press ends the player";
}

// Our embedded carts, run as they are in data.pod, with globals set between
// frames to put them in the state a test needs.
class OurCarts : public CartFrames {
protected:
  void run_embedded(const char *file) {
    reset_run_chain();
    boot_embedded_cart();  // mounts the embedded carts
    pstate.run.pending_action = 0;
    ASSERT_EQ(load_working_cart(file), 0);
    pstate.run.run_mode = 0;
    pstate.run.pending_action = 1;
    update_after(0);
    k3_exec_shell.frame_debt = 0;
    ASSERT_EQ(pstate.run.run_mode, 1);
    frames_after(34);
  }
  void set(const char *code) { ASSERT_EQ(luaL_dostring(L0, code), 0) << code; }
  double number(const char *name) {
    lua_getglobal(L0, name);
    const double v = lua_tonumberx(L0, -1, nullptr) / 65536.0;
    lua_pop(L0, 1);
    return v;
  }
};

// Star Harvest's menu leaves a breadcrumb whose label the pause menu shows
// whole (it keeps 16 characters).
TEST_F(OurCarts, StarHarvestsBreadcrumbFitsThePauseMenu) {
  run_embedded("harvest.k3");
  set("tt=30 sel=2 pressed_go=function() return true end");
  for (int i = 0; i < 4 && strcmp(pstate.paths.cart_filename, "snake.k3") != 0; i++) frames_after(34);
  ASSERT_STREQ(pstate.paths.cart_filename, "snake.k3");
  ASSERT_NE(get_run_chain_label(), nullptr);
  EXPECT_STREQ(get_run_chain_label(), "back to harvest");
  EXPECT_LE(strlen(get_run_chain_label()), 16u);
  reset_run_chain();
}

// Bricks: a ball landing on the bat's centre still leaves with some
// horizontal speed, so it cannot bounce straight up and down for ever.
TEST_F(OurCarts, BricksBatNeverSendsTheBallStraightUp) {
  run_embedded("bricks.k3");
  const struct {
    const char *setup;
    int sign;
  } cases[] = {
      {"stuck=false padx=52 bx=64 by=101 bdx=0 bdy=1.4", 1},      // dead centre, no speed before
      {"stuck=false padx=52 bx=64 by=101 bdx=-0.8 bdy=1.4", -1},  // dead centre, going left
      {"stuck=false padx=52 bx=65 by=101 bdx=0.8 bdy=1.4", 1},    // just right of centre
      {"stuck=false padx=52 bx=63 by=101 bdx=0.8 bdy=1.4", -1},   // just left of centre
  };
  for (const auto &c : cases) {
    set(c.setup);
    for (int i = 0; i < 3 && number("bdy") > 0; i++) frames_after(17);
    ASSERT_LT(number("bdy"), 0) << c.setup;
    EXPECT_GE(number("bdx") * c.sign, 0.39) << c.setup;
  }
}

// load() with a label leaves a breadcrumb; following it loads the cart that
// was left and runs it with the parameter it had, after the load delay.
TEST_F(CartFrames, BreadcrumbLeadsBackToTheCartThatLoaded) {
  reset_run_chain();
  boot_embedded_cart();  // mounts the embedded carts
  pstate.run.pending_action = 0;
  ASSERT_EQ(load_working_cart("harvest.k3"), 0);
  snprintf(pstate.cart_data.param_next, sizeof pstate.cart_data.param_next, "level 2");
  start("function _update() load('snake.k3', 'back to harvest', 'from harvest') end");
  for (int i = 0; i < 4 && strcmp(pstate.paths.cart_filename, "snake.k3") != 0; i++) frames_after(34);
  ASSERT_STREQ(pstate.paths.cart_filename, "snake.k3");
  frames_after(34);  // the run starts
  EXPECT_EQ(pstate.run.run_mode, 1);
  EXPECT_STREQ(pstate.cart_data.param_current, "from harvest");
  ASSERT_NE(get_run_chain_label(), nullptr);
  EXPECT_STREQ(get_run_chain_label(), "back to harvest");
  EXPECT_STREQ(get_run_chain_filename(), "harvest.k3");

  app.pause_page = 1;
  shell_extcmd("breadcrumb");
  EXPECT_EQ(app.pause_page, 0);
  EXPECT_EQ(get_run_chain_label(), nullptr);
  EXPECT_EQ(pstate.run.pending_action, 1);
  EXPECT_EQ(pstate.run.disk_counter, 20);
  EXPECT_STREQ(pstate.paths.cart_filename, "harvest.k3");
  EXPECT_NE(strstr(k3_working_cart()->code, "star harvest"), nullptr);
  frames_after(0);
  EXPECT_EQ(pstate.run.run_mode, 1);
  EXPECT_STREQ(pstate.cart_data.param_current, "level 2");
  // Twenty frames of load delay, then the cart's own frames.
  int waited = 0;
  for (; waited < 40 && pstate.run.disk_counter > 0; waited++) frames_after(34);
  EXPECT_GE(waited, 19);
  EXPECT_LE(waited, 21);
}

// A cart that does not compile, started from a running cart, reports its
// syntax error and nothing more: the run it replaced must not stay running
// over a state with no program (the next frame reported "attempt to call a
// nil value"). The console text is read on standard output, where -x prints
// it; the loads themselves run as in the player (a labelled load() starts
// the cart, as the head cart's menu does).
TEST_F(CartFrames, CartThatDoesNotCompileStartedFromACartReportsOnlyItsSyntaxError) {
  struct {
    const char *name;
    const char *code;
  } cases[] = {
      {"load with a label", "function _update() load('snake.k3', 'back to harvest') end"},
      {"load then run()", "function _update() load('snake.k3') run() end"},
  };
  k3test::TempDir root;
  k3test::write_file(root.file("snake.k3"),
                     "kuvo-3 cartridge // https://kuvo3.example/\nversion 19\n__lua__\n"
                     "function _init() end\nfunction _update() end\nfunction _draw() cls()\n"
                     "circfill(64,64,20,8\nend\n");
  struct restore {
    std::string root = pstate.paths.carts_root;
    int exec_mode = pstate.resources.exec_mode;
    ~restore() {
      snprintf(pstate.paths.carts_root, sizeof pstate.paths.carts_root, "%s", root.c_str());
      pstate.resources.exec_mode = exec_mode;
      kuvo3_exit_status = 0;
      vusk_quit = 0;
    }
  } saved;
  snprintf(pstate.paths.carts_root, sizeof pstate.paths.carts_root, "%s/", root.path().c_str());
  boot_embedded_cart();  // snake.k3 is a name a running cart may load
  pstate.run.pending_action = 0;
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    reset_run_chain();
    pstate.run.disk_counter = pstate.run.disk_counter_2 = 0;  // the last case's load delay
    start(c.code);
    for (int i = 0; i < 4 && pstate.run.pending_action != 1; i++) frames_after(34);
    ASSERT_EQ(pstate.run.pending_action, 1);
    pstate.resources.exec_mode = 1;
    testing::internal::CaptureStdout();
    // Past the load delay, when a cart that had started would run.
    for (int i = 0; i < 40 && (i < 2 || pstate.run.run_mode == 1); i++) frames_after(34);
    std::string out = testing::internal::GetCapturedStdout();
    pstate.resources.exec_mode = saved.exec_mode;
    EXPECT_EQ(pstate.run.run_mode, 0);
    EXPECT_NE(out.find("syntax error line 4 (tab 0)\ncircfill(64,64,20,8\nunclosed ("), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
    EXPECT_EQ(out.find("nil value"), std::string::npos) << out;
    kuvo3_exit_status = 0;
    vusk_quit = 0;
  }
}

// The frame loop notes what the mouse did since the last frame where the
// cart's stat(37) reads it: bit 0 x moved, 1 y moved, 2 buttons changed.
int pointer_x, pointer_y, pointer_buttons;

TEST_F(CartFrames, MouseChangesReachStat37) {
  // The cases below move the pointer from here; a run before this one (or a
  // repeat of it) left it at its last case.
  pointer_x = pointer_y = 10;
  pointer_buttons = 0;
  vusk_hooks.input.get_pointer = [](int *x, int *y) {
    *x = pointer_x;
    *y = pointer_y;
    return pointer_buttons;
  };
  vusk_hooks.input.get_window_size = [](int *w, int *h) { *w = *h = 128; };
  vusk_hooks.input.get_dest_rect = [](int *x, int *y, int *w, int *h) {
    *x = *y = 0;
    *w = *h = 128;
  };
  start("m=-1 function _update() m=stat(37) end function _draw() end");
  auto one_frame = [&] {
    for (int guard = 0; guard < 4 && frames_after(34) == 0; guard++) {
    }
    return global("m");
  };
  one_frame();
  EXPECT_EQ(one_frame(), 0) << "nothing moved";
  struct Case {
    int x, y, buttons, want;
  } cases[] = {{20, 10, 0, 1}, {20, 30, 0, 2}, {20, 30, 1, 4}, {40, 50, 1, 3}, {40, 50, 1, 0}, {41, 50, 0, 5}};
  for (const Case &c : cases) {
    pointer_x = c.x;
    pointer_y = c.y;
    pointer_buttons = c.buttons;
    EXPECT_EQ(one_frame(), c.want) << c.x << "," << c.y << " buttons " << c.buttons;
  }
  suspend_program(0);
}

}  // namespace
