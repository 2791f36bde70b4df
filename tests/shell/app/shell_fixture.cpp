#include "tests/shell/app/shell_fixture.h"

#include <string.h>

#include "console/cstate.h"
#include "console/exec/k3_exec_hooks.h"
#include "framework/core/vusk_main.h"
#include "framework/input/vusk_keys.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"

namespace k3shelltest {

int fake_now = 100000;

namespace {
int fake_clock() { return fake_now; }
char arg0[] = "test_shell_app";
char arg1[] = "-headless";
char *args[] = {arg0, arg1, nullptr};
bool started = false;
}  // namespace

void start_application() {
  if (started) return;
  started = true;
  kuvo3_shell_clock = fake_clock;
  vusk_argc = 2;
  vusk_argv = args;
  vusk_main_init(2, args);
}

void update_after(int ms) {
  fake_now += ms;
  skip_frame = 0;
  vusk_main_update();
}

void reset_shell() {
  memset(vuskkey, 0, sizeof vuskkey);
  memset(last_vuskkey, 0, sizeof last_vuskkey);
  memset(block_vuskkey, 0, sizeof block_vuskkey);
  while (vusk_keypressed()) vusk_readkey();
  vuskkey_buffer_pos = 0;

  // A press left from a test's last frame would end the player at the next
  // update of the stopped console.
  memset(&pstate.buttons.b, 0, sizeof pstate.buttons.b);
  for (int32_t &m : pstate.buttons.b.extra_input) m = -1;
  pstate.buttons.key_queue_len = 0;

  cstate_run &run = pstate.run;
  run.run_mode = 0;
  run.view = 0;
  run.pending_action = 0;
  run.cart_running = 0;
  run.disk_counter = 0;
  run.disk_counter_2 = 0;
  run.holdframe = 0;
  run.reset_glitch = 0;
  pstate.frame_rate.fps_current = 30;
  pstate.frame_rate.fps_target = 30;
  app.pause_page = 0;
  app.overlay = 0;
  vusk_state.paused = 0;
  vusk_quit = 0;
  kuvo3_quit_requested = 0;

  // Without this the first update of a test would count every millisecond
  // since the last test's update, or since the clock's zero.
  k3_exec_shell.frame_debt = 0;
  update_after(0);
  k3_exec_shell.frame_debt = 0;
  vusk_quit = 0;
}

}  // namespace k3shelltest
