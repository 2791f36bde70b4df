#include "tests/shell/app/shell_fixture.h"

#include <SDL.h>
#include <stdio.h>
#include <string.h>

#include "cart/ccart.h"
#include "cart/k3_cart_items.h"
#include "console/cstate.h"
#include "console/exec/k3_program.h"
#include "console/k3_console_hooks.h"
#include "console/exec/k3_exec.h"
#include "lang/lua.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_signals.h"
#include "framework/input/vusk_keys.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"

namespace k3shelltest {

int64_t fake_now = 100000;

namespace {
int64_t fake_clock() { return fake_now; }
char arg0[] = "test_shell_app";
char arg1[] = "-headless";
char *args[] = {arg0, arg1, nullptr};
bool started = false;
}  // namespace

void start_application() {
  if (started) return;
  started = true;
  kuvo3_shell_clock = fake_clock;
  // The console's clock is the same one: what it bounds per second of real
  // time (file work, a frame's backstop, the rate's drops) counts the
  // milliseconds the tests give, however slowly a loaded host runs them.
  k3_console_hooks.frame_rate.time_ms = fake_clock;
  vusk_process.argc = 2;
  vusk_process.argv = args;
  vusk_main_init(2, args);
}

void update_after(int ms) {
  fake_now += ms;
  vusk_state.skip_frame = 0;
  vusk_main_update();
}

bool start_cart(const char *code) {
  ccart *w = k3_working_cart();
  if (!w) return false;
  snprintf(w->code, CCART_CODE_SIZE, "%s", code);
  split_code_to_tabs();
  pstate.run.run_mode = 0;
  pstate.run.pending_action = 1;
  update_after(0);
  k3_exec_shell.frame_debt = 0;
  return pstate.run.run_mode == 1;
}

void PumpedShellTest::SetUp() {
  ShellTest::SetUp();
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  saved_sleep_ = cconfig.foreground_sleep_ms;
  cconfig.foreground_sleep_ms = 0;
}

void PumpedShellTest::TearDown() {
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
  cconfig.foreground_sleep_ms = saved_sleep_;
  app.pause_page = CAPP_PAUSE_CLOSED;
  pstate.run.reset_glitch = 0;  // a glitch under way keeps the program from stopping
  if (pstate.run.run_mode == 1) suspend_program(0);
  ShellTest::TearDown();
}

void SixtyHertzHost::SetUp() {
  PumpedShellTest::SetUp();
  saved_control_ = app.host_framerate_control;
  app.host_framerate_control = 0;
  saved_input_ = vusk_hooks.input;
}

void SixtyHertzHost::TearDown() {
  app.host_framerate_control = saved_control_;
  vusk_hooks.input = saved_input_;  // a test's fake pointer goes with it
  PumpedShellTest::TearDown();
}

void SixtyHertzHost::host_frame(int ms) {
  static constexpr int steps[3] = {16, 17, 17};
  pstate.frame_rate.fps_current = fps;
  pstate.frame_rate.fps_target = target;
  vusk_handle_messages();
  update_after(ms >= 0 ? ms : steps[step_++ % 3]);
}

void set_key(int s, bool down) { vuskkey[s] = event_vuskkey[s] = down ? 1 : 0; }

long cart_global(const char *name) {
  if (!L0) return -1;
  lua_getglobal(L0, name);
  long v = lua_isnumber(L0, -1) ? static_cast<long>(lua_tointeger(L0, -1)) : -1;
  lua_pop(L0, 1);
  return v;
}

void reset_shell() {
  vusk_keys_init();
  while (vusk_keypressed()) vusk_readkey();
  vuskkey_buffer_pos = 0;

  // A press left from a test's last frame would end the player at the next
  // update of the stopped console.
  cstate_reset_buttons(&pstate);
  for (int32_t &m : pstate.buttons.b.extra_input) m = -1;
  // The frame loop remembers where the pointer was; make that where it is
  // now, so that a cart's first stat(37) does not report a test's fake
  // pointer moving back.
  process_devkit_mouse_activity();
  pstate.buttons.mouse_change = 0;
  cstate_reset_run(&pstate);
  pstate.frame_rate.fps_current = pstate.frame_rate.fps_target = 30;
  app.pause_page = CAPP_PAUSE_CLOSED;
  app.overlay = CAPP_OVERLAY_NONE;
  vusk_state.paused = 0;
  vusk_quit = 0;
  vusk_quit_signal = 0;

  // Without this the first update of a test would count every millisecond
  // since the last test's update, or since the clock's zero.
  k3_exec_shell.frame_debt = 0;
  update_after(0);
  k3_exec_shell.frame_debt = 0;
  vusk_quit = 0;
}

}  // namespace k3shelltest
