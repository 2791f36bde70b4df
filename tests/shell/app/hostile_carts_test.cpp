// Hostile and buggy carts run through the real shell, headless and in exec
// mode as `kuvo3_dyn -x` runs them: none of them may freeze the player, and a
// cart that errs stops with its report.
//
// To add a case, add a row to the table in HostileCarts.NoneFreezesThePlayer:
// the cart's code, then optionally a global the cart bumps before each unit of
// work with the most it may grow in one console frame, and the text its stop
// report must hold (null: the cart must still be running after its frames).
// Every row is checked for: each update returns, the instructions a console
// frame runs (counted by the count hook, API charges aside) stay within one
// budget and one hook's worth, and the CPU counters do not wrap. Checks
// particular to one kind of fault (memory, files, the log) go in the row's
// optional `check`, run after the frames with what the player printed.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "console/cstate.h"
#include "console/exec/k3_exec.h"
#include "console/k3_console_hooks.h"
#include "console/exec/k3_program.h"
#include "console/k3_runtime_error.h"
#include "cart/ccart.h"
#include "cart/k3_cart_items.h"
#include "framework/core/vusk_folders.h"
#include "framework/core/vusk_main.h"
#include "lang/lua.h"
#include "shell/k3_shell.h"
#include "shell/k3_shell_wiring.h"
#include "tests/shell/app/shell_fixture.h"

namespace {

using k3shelltest::update_after;

struct HostileCart {
  const char *name;
  const char *code;
  const char *counter = nullptr;                    // a global bumped before each unit of work
  int most_per_frame = 0;                           // the most the counter may grow in a console frame
  const char *report = nullptr;                     // the cart must stop, and the report hold this
  void (*check)(const std::string &out) = nullptr;  // anything more, after the frames
};

class HostileCarts : public k3shelltest::ShellTest {
protected:
  void SetUp() override {
    ShellTest::SetUp();
    saved_exec_mode = pstate.resources.exec_mode;
    pstate.resources.exec_mode = 1;  // reports go to standard output, as with -x
  }
  void TearDown() override {
    pstate.run.reset_glitch = 0;
    if (pstate.run.run_mode == 1) suspend_program(0);
    pstate.resources.exec_mode = saved_exec_mode;
    kuvo3_exit_status = 0;
    ShellTest::TearDown();
  }

  // One update after ms; what it printed on standard output.
  static std::string update(int ms) {
    testing::internal::CaptureStdout();
    update_after(ms);
    return testing::internal::GetCapturedStdout();
  }

  void start(const char *code, std::string &out) {
    ccart *w = k3_working_cart();
    ASSERT_NE(w, nullptr);
    snprintf(w->code, CCART_CODE_SIZE, "%s", code);
    split_code_to_tabs();
    pstate.run.run_mode = 0;
    pstate.run.pending_action = 1;
    // A reload from a new file holds the cart for the disk's delay; one
    // row's delay is not the next row's.
    pstate.run.disk_counter = pstate.run.disk_counter_2 = 0;
    out += update(0);
    k3_exec_shell.frame_debt = 0;
  }

  // A number global of the cart (its integer part); 0 when not a number.
  long global(const char *name) {
    if (!L0 || pstate.run.run_mode != 1) return 0;
    lua_getglobal(L0, name);
    long v = lua_isnumber(L0, -1) ? static_cast<long>(lua_tointeger(L0, -1)) : 0;
    lua_pop(L0, 1);
    return v;
  }

  int saved_exec_mode = 0;
};

// Instructions the count hook charged: the frame's cycles less its API
// charges. A main-thread flip zeroes both, and ends the frame.
int64_t hook_cycles() {
  const cstate_counters &c = pstate.counters;
  return static_cast<int64_t>(c.cpu_frame) - c.cpu_api;
}

// "s..s..s" with n copies: one expression, so one allocation of the total.
std::string concat_of(int n) {
  std::string e = "s";
  for (int i = 1; i < n; i++) e += "..s";
  return e;
}

// The most this process has held resident, in KiB.
long peak_resident_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// log.txt as it is now, with any count of repeats written out.
std::string log_text() {
  vusk_debug("(log read by a test)\n");
  char path[VUSK_PATH_MAX];
  vusk_prefix_with_appdata_path("log.txt", path);
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The log is the process's: where it stood when the current row started, so
// that a row's check sees only what its cart wrote, whatever ran before.
size_t row_log_start = 0;

// The part of the log text written since the current row started (all of it
// if the log was rotated since).
std::string since_row_start(const std::string &log) {
  return row_log_start <= log.size() ? log.substr(row_log_start) : log;
}

TEST_F(HostileCarts, NoneFreezesThePlayer) {
  static const std::string sixty_long_strings = "s='x' for i=1,24 do s=s..s end t=" + concat_of(60);
  static const std::string one_huge_request = "s='x' for i=1,20 do s=s..s end t=" + concat_of(164);
  // The flip lets the collector take the doubling's garbage, so that the
  // refusal comes while the cart is well under the soft limit.
  static const std::string caught_refusal = "s='x' for i=1,20 do s=s..s end flip() c=cocreate(function() return " +
                                            concat_of(164) + " end) coresume(c) printh('carried on')";
  // key(i): 32 characters that differ only where the string hash does not
  // look, so that all the keys share one hash chain.
  static const std::string colliding_keys =
      "function key(i) local k='' for d=1,4 do local c=i%16 i=(i-c)/16 k=k..sub('abcdefghijklmnop',c+1,c+1)..'a' end "
      "return k..'aaaaaaaaaaaaaaaaaaaaaaaa' end tb={} for i=1,400 do tb[key(i)]=i end ";
  static const std::string chain_lookups = colliding_keys + "miss=key(999) n=0 while true do n+=1 local v=tb[miss] end";
  static const std::string chain_strings = colliding_keys + "n=0 while true do n+=1 local k=key(1000+n) end";
  const HostileCart cases[] = {
      // Sized work in the language: long strings compared and hash chains
      // walked are charged by their size, so that a frame holds few of them.
      {"compare of two long strings in a loop",
       "s='x' for i=1,19 do s=s..s end u='x' for i=1,19 do u=u..u end n=0 while true do n+=1 local a=s<u local b=s<=u "
       "end",
       "n", 12},
      {"equality of two long strings in a loop",
       "s='x' for i=1,18 do s=s..s end u='x' for i=1,18 do u=u..u end n=0 while true do n+=1 local a=s==u end", "n",
       40},
      {"lookups along one long hash chain", chain_lookups.c_str(), "n", 400},
      {"strings made along one long hash chain", chain_strings.c_str(), "n", 300},
      {"flip in a coroutine", "c=cocreate(function() while true do flip() end end) while true do coresume(c) end"},
      {"coroutines two deep",
       "function nest(d) if d==0 then while true do end end local c=cocreate(function() nest(d-1) end) "
       "while true do coresume(c) end end nest(2)"},
      {"coroutines three deep",
       "function nest(d) if d==0 then while true do end end local c=cocreate(function() nest(d-1) end) "
       "while true do coresume(c) end end nest(3)"},
      {"coroutines 150 deep, each resuming in a loop",
       "function nest(d) if d==0 then while true do end end local c=cocreate(function() nest(d-1) end) "
       "while true do coresume(c) end end nest(150)"},
      {"SPI exchanges with a huge count", "while true do serial(0x100,0,0x7fff,32767) end"},
      {"LED strip writes with a huge count", "while true do serial(0x400,0,0x7fff,0x7fff) end"},
      {"serial charges from a coroutine",
       "c=cocreate(function() while true do serial(0x808,0,0x7fff,32767) end end) while true do coresume(c) end"},
      // File work: each call touching a file charges enough that a frame
      // holds only a few of them.
      {"cstore in a loop", "n=0 while true do n+=1 cstore(0,0,1,'hostile.k3') end", "n", 2},
      {"cstore of its own file in a loop", "n=0 while true do n+=1 cstore(0,0,1) end", "n", 2},
      {"reload from a file in a loop", "n=0 while true do n+=1 reload(0,0,1,'hostile.k3') end", "n", 18},
      {"printh to a file in a loop", "n=0 while true do n+=1 printh('x','hostile_log') end", "n", 18},
      {"save in a loop", "n=0 while true do n+=1 save('hostile_save') end", "n", 2},
      {"screenshots in a loop", "n=0 while true do n+=1 extcmd('screen') end", "n", 2},
      {"print of many line breaks", "s='\\n' for i=1,15 do s=s..s end while true do print(s) cpu=stat(1) end", nullptr,
       0, nullptr,
       [](const std::string &) {
         lua_getglobal(L0, "cpu");
         EXPECT_GT(lua_tonumber(L0, -1), 0) << "stat(1) of an overrun frame";
         lua_pop(L0, 1);
       }},
      // The resumer must not run on: "carried on" would reach the output.
      {"binding error in a coroutine", "c=cocreate(function() poke(0x8000,1) end) coresume(c) printh('carried on')",
       nullptr, 0, "bad memory access",
       [](const std::string &out) {
         EXPECT_EQ(out.find("carried on"), std::string::npos) << out;
         EXPECT_EQ(kuvo3_exit_status, 1) << "-x ends with a failure";
       }},
      {"binding error two coroutines deep",
       "c=cocreate(function() local d=cocreate(function() poke(0x8000,1) end) coresume(d) printh('carried on') end) "
       "coresume(c) printh('carried on')",
       nullptr, 0, "bad memory access",
       [](const std::string &out) { EXPECT_EQ(out.find("carried on"), std::string::npos) << out; }},
      // Memory: the hard limit counts the block asked for, so no single
      // request passes it, and a refusal always ends the cart as out of
      // memory (60 copies of a 16 MiB string reached about 1 GB resident).
      {"one concatenation of 60 long strings", sixty_long_strings.c_str(), nullptr, 0, "out of memory",
       [](const std::string &) { EXPECT_LT(peak_resident_kib(), 512L * 1024); }},
      // What the program holds is small once the request is refused: this
      // one ended with status 1 and no word.
      {"one request far past the limit", one_huge_request.c_str(), nullptr, 0, "out of memory",
       [](const std::string &) { EXPECT_EQ(kuvo3_exit_status, 1) << "-x ends with a failure"; }},
      {"a coroutine catches a refused allocation", caught_refusal.c_str(), nullptr, 0, "out of memory",
       [](const std::string &out) { EXPECT_EQ(out.find("carried on"), std::string::npos) << out; }},
      // The log: the same line on every call is counted, not written again.
      {"the same log line on every call", "n=0 while true do n+=1 reload(0,0,0,'hostile_missing.k3') end", "n", 18,
       nullptr,
       [](const std::string &) {
         std::string whole = log_text(), log = since_row_start(whole);
         size_t lines = 0;
         for (size_t at = 0; (at = log.find("hostile_missing.k3\n", at)) != std::string::npos; at++) lines++;
         EXPECT_LE(lines, 2u) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
         EXPECT_NE(log.find("(last line repeated"), std::string::npos);
         EXPECT_LE(static_cast<int64_t>(whole.size()), vusk_log_limit);
       }},
      {"assert message kept from a caught assert",
       "c=cocreate(function() assert(false,'old assert') end) coresume(c)\n"
       "function _update() setmetatable(1,2) end",
       nullptr, 0, "bad argument",
       [](const std::string &out) { EXPECT_EQ(out.find("old assert"), std::string::npos) << out; }},
  };
  for (const HostileCart &c : cases) {
    SCOPED_TRACE(c.name);
    kuvo3_exit_status = 0;
    row_log_start = log_text().size();
    std::string out;
    start(c.code, out);
    const int budget = k3_frame_budget();
    long count = c.counter ? global(c.counter) : 0;
    for (int frame = 0; frame < 4 && pstate.run.run_mode == 1; frame++) {
      int64_t before = hook_cycles();
      int frames_before = pstate.counters.boot_frame;
      out += update(34);
      int frames = pstate.counters.boot_frame - frames_before;
      int64_t after = hook_cycles();
      int64_t ran = after >= before ? after - before : after;
      EXPECT_LE(ran, static_cast<int64_t>(frames) * (budget + K3_HOOK_COUNT)) << "frame " << frame;
      const cstate_counters &k = pstate.counters;
      // Refunds take a little back; an overflow would wrap far below.
      EXPECT_GT(k.cpu_frame, -budget);
      EXPECT_GT(k.cpu_since_yield, -budget);
      EXPECT_GE(k.cpu_api, 0);
      if (c.counter && pstate.run.run_mode == 1) {
        long now = global(c.counter);
        EXPECT_LE(now - count, static_cast<long>(frames) * c.most_per_frame) << "frame " << frame;
        count = now;
      }
    }
    if (c.report) {
      EXPECT_EQ(pstate.run.run_mode, 0) << out;
      EXPECT_NE(out.find(c.report), std::string::npos) << out;
    } else {
      EXPECT_EQ(pstate.run.run_mode, 1) << out;
    }
    if (c.check) c.check(out);
    if (pstate.run.run_mode == 1) suspend_program(0);
    kuvo3_exit_status = 0;
    vusk_quit = 0;
  }
}

}  // namespace

namespace {

// A late host runs two console frames in one update, and the shell acts on a
// pending stop only at its next update: the second frame must not resume a
// cart that stopped or erred, or the code after the stop runs (under load
// `-x` of an erring coroutine printed "carried on" and ended with status 0).
// Nor may the resumer of a coroutine that stopped run on.
TEST_F(HostileCarts, AStoppedCartIsNotResumedByASecondFrameOfTheSameUpdate) {
  struct {
    const char *name;
    const char *code;
    const char *report;  // the error report; null for a plain stop
  } cases[] = {
      {"binding error", "poke(0x8000,1) printh('carried on')", "bad memory access"},
      {"binding error in a coroutine", "c=cocreate(function() poke(0x8000,1) end) coresume(c) printh('carried on')",
       "bad memory access"},
      {"stop", "stop() printh('carried on')", nullptr},
      // A coroutine's stop() ends the program, not just the coroutine.
      {"stop in a coroutine", "c=cocreate(function() stop() end) coresume(c) printh('carried on')", nullptr},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    kuvo3_exit_status = 0;
    k3_exec_shell.frame_debt = 0;  // a stop ends the frames of its update with time still owed
    std::string out;
    start(c.code, out);
    int frames_before = pstate.counters.boot_frame;
    out += update(70);  // two frames owed
    ASSERT_EQ(pstate.counters.boot_frame - frames_before, 2);
    out += update(34);
    EXPECT_EQ(out.find("carried on"), std::string::npos) << out;
    EXPECT_EQ(pstate.run.run_mode, 0) << out;
    if (c.report) {
      EXPECT_NE(out.find(c.report), std::string::npos) << out;
      EXPECT_EQ(kuvo3_exit_status, 1);
    }
    if (pstate.run.run_mode == 1) suspend_program(0);
    kuvo3_exit_status = 0;
    vusk_quit = 0;
  }
}

}  // namespace
