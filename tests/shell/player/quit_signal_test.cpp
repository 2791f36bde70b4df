// SIGTERM and SIGINT end the player whatever the cart does: cleanly when the
// frame can be given up, at once (status 128 + the signal) when a native call
// never returns or a second signal comes.
//
// Each case runs the real player loop headless with -x in a child process,
// with two test-only bindings no shipped player has: _kill(sig) sends the
// process a signal, _stall() is a native call that never returns. The first
// _kill starts a safety net that owes nothing to the player: a thread with
// every signal blocked that SIGKILLs the process five minutes later (far
// beyond any way out on a busy host), so a player that ignores the signal
// or hangs on its way out fails its case (killed by signal 9) instead of
// holding the suite until its timeout.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "console/k3_console_hooks.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_signals.h"
#include "lang/lauxlib.h"
#include "lang/lua.h"
#include "shell/k3_shell.h"
#include "tests/shell/png_cart_version.h"
#include "tests/support/quit_answer.h"
#include "tests/support/test_files.h"

namespace {

int (*register_api)(lua_State *L) = nullptr;

// Sleeps to a fixed deadline whatever interrupts it, then kills the process.
void *safety_net(void *) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += 300;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
  }
  kill(getpid(), SIGKILL);
  return nullptr;
}

// The thread starts with every signal blocked, so the player's handlers
// never run on it and nothing the player does to its signals reaches it.
void start_safety_net() {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_t t;
  if (pthread_create(&t, nullptr, safety_net, nullptr) != 0) _exit(98);
  pthread_detach(t);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

int test_kill(lua_State *L) {
  static bool armed = false;
  if (!armed) start_safety_net();
  armed = true;
  kill(getpid(), static_cast<int>(lua_tointeger(L, 1)));
  return 0;
}

[[noreturn]] int test_stall(lua_State *) {
  for (;;) pause();
}

int register_with_test_bindings(lua_State *L) {
  int r = register_api ? register_api(L) : 0;
  lua_register(L, "_kill", test_kill);
  lua_register(L, "_stall", test_stall);
  return r;
}

// The application's start-up, then the test bindings on every new state
// (the first is made at the first update).
int init_with_test_bindings(int argc, char **argv) {
  int r = vusk_main_init(argc, argv);
  register_api = k3_console_hooks.exec.add_c_functions;
  k3_console_hooks.exec.add_c_functions = register_with_test_bindings;
  return r;
}

// Runs the player on the cart, with answer_seconds for the host loop to
// answer a quit, and ends the process with its status.
[[noreturn]] void run_player(const std::string &home, const std::string &cart, unsigned answer_seconds) {
  vusk_quit_answer_seconds = answer_seconds;
  if (!freopen("/dev/null", "w", stdout)) _exit(99);
  setenv("HOME", home.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  kuvo3_attach_application();
  vusk_hooks.main_init = init_with_test_bindings;
  std::string arg0 = "kuvo3_dyn";
  std::string x = "-x";
  std::string path = cart;
  char *argv[] = {arg0.data(), x.data(), path.data(), nullptr};
  int r = vusk_main(3, argv);
  fflush(nullptr);
  _exit(r ? r : kuvo3_exit_status);
}

TEST(QuitSignal, EndsThePlayerWhateverTheCartDoes) {
  // Where the player ends cleanly it is given longer than its second to
  // answer, so that a busy host's slow frame cannot end it first; the
  // stalled calls keep the player's own second, which ends them.
  constexpr unsigned busy_host = k3test::busy_host_quit_answer_seconds;
  struct {
    const char *name;
    const char *code;
    int status;
    const char *cdata = nullptr;       // the id of cart data the exit sequence writes
    const char *first_word = nullptr;  // and its first word as written
    unsigned answer_seconds = 1;       // for the host loop to answer the quit
  } cases[] = {
      // The frame never returns to the frame loop by itself: trace() catches
      // every failed yield of the budget hook. The signal gives the frame up
      // and the player ends as on a quit.
      {"SIGTERM in a frame held by trace()",
       "__trace=function() while true do end end _kill(15) while true do trace() end", 0, nullptr, nullptr,
       busy_host},
      {"SIGINT in a plain loop", "_kill(2) while true do end", 0, nullptr, nullptr, busy_host},
      // One print of 2^20 line breaks takes as many lines: the call ends,
      // however long a busy host takes over it, and the player ends as on a
      // quit, its cart data written. The flip lets the timed save
      // pass, so that the second word is the exit's to write.
      {"SIGTERM in a loop of prints of 2^20 line breaks",
       "s='\\n' for i=1,20 do s=s..s end cartdata('quit_prints') dset(0,1) flip() dset(0,42) _kill(15) "
       "while true do print(s) end",
       0, "quit_prints", "002a0000", busy_host},
      // A native call that never returns: the watchdog ends the process.
      {"SIGTERM in a stalled native call", "_kill(15) _stall()", 128 + SIGTERM},
      {"SIGINT in a stalled native call", "_kill(2) _stall()", 128 + SIGINT},
      // A second signal does not wait for the watchdog.
      {"SIGTERM then SIGINT in a stalled native call", "_kill(15) _kill(2) _stall()", 128 + SIGINT},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    k3test::TempDir home;
    std::string cart = home.file("cart.k3");
    k3test::write_file(cart, k3shelltest::text_cart(c.code));
    EXPECT_EXIT(run_player(home.path(), cart, c.answer_seconds), testing::ExitedWithCode(c.status), "");
    if (c.cdata) {
      const std::string data = home.file(std::string(".quorvantis/kuvo-3/cdata/") + c.cdata + ".k3d.txt");
      EXPECT_EQ(k3test::read_file(data).substr(0, 8), c.first_word);
    }
  }
}

}  // namespace
