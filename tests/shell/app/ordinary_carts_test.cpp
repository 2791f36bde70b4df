// Ordinary carts run through the real shell in exec mode, as `kuvo3_dyn -x`
// runs them, keep the frames, costs and file results the console gives
// them: the defences against hostile carts must leave them alone. Each row
// is a cart, the updates it gets and what its globals read afterwards.
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cart/cart_text.h"
#include "cart/ccart.h"
#include "cart/k3_cart_items.h"
#include "console/cstate.h"
#include "console/exec/k3_exec.h"
#include "console/exec/k3_program.h"
#include "console/k3_console_hooks.h"
#include "console/storage/k3_file_quota.h"
#include "console/storage/k3_storage.h"
#include "framework/core/vusk_folders.h"
#include "framework/core/vusk_main.h"
#include "lang/lua.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"
#include "tests/shell/app/shell_fixture.h"
#include "tests/support/test_files.h"

namespace {

using k3shelltest::cart_global;
using k3shelltest::update_after;

struct OrdinaryCart {
  const char *name;
  const char *code;
  int updates;  // updates of ms each after the start
  int ms;
  const char *global;  // a global of the cart, and what it must read
  long expected;
  void (*check)() = nullptr;    // anything more
  void (*prepare)() = nullptr;  // before the cart starts
};

std::string cstore_file(const char *name) {
  char path[VUSK_PATH_MAX];
  kuvo3_prefix_with_cstore_path(name, "", path);
  return path;
}

// A small text cart in the cstore folder.
void plant_cstore_cart(const char *name) {
  std::filesystem::create_directories(std::filesystem::path(cstore_file(name)).parent_path());
  std::ofstream(cstore_file(name), std::ios::binary) << KUVO3_CART_HEADER_LINE << "version 8\n__lua__\nx=1\n";
}

// 40 updates of 17 ms from the start at 60 frames a second: the updates the
// cart gets.
constexpr int N_AT_60 = 39;

std::string carts_file(const char *name) {
  return std::string(pstate.paths.carts_root) + pstate.paths.current_folder + name;
}

// Counts the times a file of the carts folder was written whole: closed
// after writing, or a finished temporary renamed over it. Opens are watched
// too, so that no two of those events come in a row: the kernel would merge
// them into one.
std::optional<k3test::FileWrites> log_writes;
void count_writes_of_the_log() {
  log_writes.emplace(std::vector<std::string>{carts_file("")}, IN_CLOSE_WRITE | IN_MOVED_TO, IN_OPEN);
}
int writes_of_the_log() {
  const int n = log_writes->count([](std::string_view name) { return name == "ordinary_log.k3l"; });
  log_writes.reset();
  return n;
}

class OrdinaryCarts : public k3shelltest::ShellTest {
protected:
  void SetUp() override {
    ShellTest::SetUp();
    saved_exec_mode = pstate.resources.exec_mode;
    pstate.resources.exec_mode = 1;
    saved_control = app.host_framerate_control;
    app.host_framerate_control = 0;  // the host's measured rate does not count
    // Bounds per second of real time count the frames' milliseconds.
    saved_time_ms = k3_console_hooks.frame_rate.time_ms;
    k3_console_hooks.frame_rate.time_ms = []() -> int64_t { return k3shelltest::fake_now; };
  }
  void TearDown() override {
    if (pstate.run.run_mode == 1) suspend_program(0);
    pstate.resources.exec_mode = saved_exec_mode;
    app.host_framerate_control = saved_control;
    k3_console_hooks.frame_rate.time_ms = saved_time_ms;
    k3_file_quota_reset();
    kuvo3_exit_status = 0;
    vusk_quit = 0;
    ShellTest::TearDown();
  }

  void run(const OrdinaryCart &c) {
    ccart *w = k3_working_cart();
    ASSERT_NE(w, nullptr);
    snprintf(w->code, CCART_CODE_SIZE, "%s", c.code);
    split_code_to_tabs();
    pstate.run.run_mode = 0;
    pstate.run.pending_action = 1;
    pstate.run.disk_counter = pstate.run.disk_counter_2 = 0;
    testing::internal::CaptureStdout();
    update_after(0);
    k3_exec_shell.frame_debt = 0;
    for (int i = 0; i < c.updates && pstate.run.run_mode == 1; i++) update_after(c.ms);
    testing::internal::GetCapturedStdout();
  }

  int saved_exec_mode = 0;
  int saved_control = 1;
  int64_t (*saved_time_ms)() = nullptr;
};

// 40 lines printed at the bottom scroll the screen 40 times, 0x10000 cycles
// each: far past a frame's budget, which the frame's end renews.
#define FORTY_LINES "s='a' for i=2,40 do s=s..'\\na' end cursor(0,122) "

TEST_F(OrdinaryCarts, KeepTheirFramesCostsAndFileResults) {
  const OrdinaryCart cases[] = {
      // The print costs the rest of its frame; the flip comes in the next.
      {"a long print at the bottom in a flip() loop", FORTY_LINES "n=0 while true do n+=1 print(s) flip() end", 20, 34,
       "n", 10},
      // The same print in _update: its frame is held, so the rate is halved
      // (two updates a frame at 15 frames a second), and nothing more.
      {"a long print at the bottom in _update", FORTY_LINES "n=0 function _update() n+=1 print(s) end", 20, 34, "n",
       7},
      // Three seconds of time() from the top of the screen: 20 prints move
      // down, then each is a scroll and three of them spend a frame.
      {"prints while t()<3", "n=0 while t()<3 do print('x') n+=1 end while true do flip() end", 100, 34, "n", 287,
       nullptr, [] { pstate.draw.ds.cursor_x = pstate.draw.ds.cursor_y = 0; }},
      // 180 reads a second from a file the cart stored, at 60 frames a
      // second: their charges pace them, and every one is served, even with
      // nothing left of what may come at once (the second before read all
      // it could).
      {"three reloads a frame at 60 frames a second",
       "cstore(0,0,16,'ordinary_read.k3') ok=0 bad=0 function _update60() for i=1,3 do "
       "if reload(0,0,16,'ordinary_read.k3')==16 then ok+=1 else bad+=1 end end end",
       40, 17, "bad", 0, [] { EXPECT_GE(cart_global("ok"), 3 * 38); },
       [] {
         for (int i = 0; i < 100000 && k3_file_work_allowed(K3_FILE_WORK_READ); i++) {
         }
       }},
      // A log written over every frame at 60 frames a second: every one is
      // written, even with nothing left of what may come at once.
      {"a printh overwrite every frame at 60 frames a second",
       "n=0 function _update60() n+=1 printh('frame '..n,'ordinary_log',true) end", 40, 17, "n", N_AT_60,
       [] {
         EXPECT_EQ(writes_of_the_log(), N_AT_60);
         std::ifstream in(carts_file("ordinary_log.k3l"), std::ios::binary);
         EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "frame " + std::to_string(N_AT_60) + "\n");
         std::filesystem::remove(carts_file("ordinary_log.k3l"));
       },
       [] {
         for (int i = 0; i < 100000 && k3_file_work_allowed(K3_FILE_WORK_APPEND); i++) {
         }
         std::filesystem::remove(carts_file("ordinary_log.k3l"));
         count_writes_of_the_log();
       }},
      // Once the bytes the player may add are spent, a file already there is
      // still written over (it adds no file); a new one is not.
      {"cstore over a file after the bytes are spent",
       "r=cstore(0,0,16,'ordinary_over.k3') r2=cstore(0,0,16,'ordinary_over.k3') "
       "new=cstore(0,0,16,'ordinary_new.k3') done=1 while true do flip() end",
       4, 34, "r", 16,
       [] {
         EXPECT_EQ(cart_global("r2"), 16);
         EXPECT_EQ(cart_global("new"), 0) << "a new file still waits for room";
         EXPECT_FALSE(std::filesystem::exists(cstore_file("ordinary_new.k3")));
       },
       [] {
         plant_cstore_cart("ordinary_over.k3");
         std::filesystem::remove(cstore_file("ordinary_new.k3"));
         k3_disk_added(K3_DISK_ADDED_MAX + (1 << 20), 0);  // and more than comes back in the row's time
       }},
  };
  for (const OrdinaryCart &c : cases) {
    SCOPED_TRACE(c.name);
    k3_file_quota_reset();
    if (c.prepare) c.prepare();
    run(c);
    EXPECT_EQ(pstate.run.run_mode, 1);
    EXPECT_EQ(cart_global(c.global), c.expected);
    if (c.check) c.check();
    if (pstate.run.run_mode == 1) suspend_program(0);
    kuvo3_exit_status = 0;
    vusk_quit = 0;  // a stop in exec mode ends the player
  }
}

}  // namespace
