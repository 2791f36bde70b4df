// The frame budget: when the count hook yields a cart, what API charges and
// refunds do to the counters, and that a cart that never yields by itself
// still gives the console back every frame.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "exec_fixture.h"

namespace exec_test {
namespace {

// The budget counts instructions and charges; the console's clock stands
// still here, so the one-second backstop for frames that run too long in
// host time never ends one early however slowly the host runs the cart.
class Budget : public ExecTest {
protected:
  void SetUp() override {
    ExecTest::SetUp();
    saved_time_ms = k3_console_hooks.frame_rate.time_ms;
    k3_console_hooks.frame_rate.time_ms = []() -> int64_t { return 5000; };
  }
  void TearDown() override {
    k3_console_hooks.frame_rate.time_ms = saved_time_ms;
    ExecTest::TearDown();
  }
  int64_t (*saved_time_ms)() = nullptr;
};

TEST_F(Budget, FrameBudgetIsIntegerDivisionOfTheSecond) {
  struct Case {
    int fps, budget;
  } cases[] = {{30, 139810}, {60, 69905}, {15, 279620}, {0, 0x400000}, {-3, 0x400000}, {1, 0x400000}};
  for (const Case &c : cases) {
    pstate.frame_rate.fps_current = c.fps;
    EXPECT_EQ(k3_frame_budget(), c.budget) << c.fps << " fps";
  }
}

// A loop that calls nothing is yielded at the first hook that reaches the
// budget: the 137th at 30 fps (140288 cycles), the 69th at 60 (70656).
TEST_F(Budget, CallFreeLoopYieldsAtTheHookThatReachesTheBudget) {
  struct Case {
    const char *code;
    int fps;
    int hooks;
  } cases[] = {{"while true do end", 30, 137}, {"_set_fps(60) while true do end", 60, 69}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    start(c.code);
    ASSERT_EQ(pstate.run.run_mode, 1);
    for (int frame = 1; frame <= 3; frame++) {
      frames(1);
      EXPECT_EQ(pstate.run.run_mode, 1) << "frame " << frame;
      EXPECT_EQ(pstate.frame_rate.fps_current, c.fps);
      EXPECT_EQ(pstate.counters.cpu_frame, frame * c.hooks * K3_HOOK_COUNT) << "frame " << frame;
      EXPECT_EQ(pstate.counters.cpu_since_yield, 0);
    }
  }
}

// Cycles charged by a binding count toward the budget: the first hook after
// the charges pass it yields, long before the instructions alone would.
TEST_F(Budget, ChargesCountTowardTheBudget) {
  start("while true do spend(1024) end");
  frames(1);
  EXPECT_EQ(pstate.run.run_mode, 1);
  const cstate_counters &c = pstate.counters;
  EXPECT_EQ(c.cpu_api % 1024, 0);
  EXPECT_GE(c.cpu_frame, k3_frame_budget());
  EXPECT_EQ((c.cpu_frame - c.cpu_api) % K3_HOOK_COUNT, 0) << "the rest is whole hooks";
  EXPECT_LE(c.cpu_frame - c.cpu_api, 2 * K3_HOOK_COUNT);
}

// Charges of k eighths of a frame's budget (the cart's numbers are too small
// for the cycles themselves), through spend_cpu and spend_cpu_size.
int t_charge(lua_State *L) {
  spend_cpu(static_cast<int>(lua_tointeger(L, 1) * k3_frame_budget() / 8));
  return 0;
}
int t_charge_size(lua_State *L) {
  spend_cpu_size(lua_tointeger(L, 1) * k3_frame_budget() / 8);
  return 0;
}

// A charge ends its frame when it spends the budget, and the next frame has
// a whole budget again, however far past it the charge went. Only a size
// charge owes the frames after it what one call charged beyond a whole
// budget: they pass without the cart.
TEST_F(Budget, AChargeCostsTheRestOfItsFrameASizeChargeOwesWhatIsBeyondABudget) {
  struct Case {
    const char *binding;
    int eighths;      // of a budget, a call
    int calls;        // in 12 frames
    int owed;         // budgets owed after them
  } cases[] = {
      {"charge", 40, 12, 0},
      {"charge", 4, 24, 0},
      {"charge_size", 4, 24, 0},
      {"charge_size", 8, 12, 0},
      // Five budgets a call: frames 1, 6 and 11, each followed by four
      // without the cart; frame 12 pays one of the last four.
      {"charge_size", 40, 3, 3},
  };
  for (const Case &c : cases) {
    std::string code = "n=0 while true do n+=1 " + std::string(c.binding) + "(" + std::to_string(c.eighths) + ") end";
    SCOPED_TRACE(code);
    start(code.c_str());
    lua_register(L0, "charge", t_charge);
    lua_register(L0, "charge_size", t_charge_size);
    frames(12);
    ASSERT_EQ(pstate.run.run_mode, 1);
    lua_getglobal(L0, "n");
    EXPECT_EQ(lua_tointeger(L0, -1), c.calls);
    lua_pop(L0, 1);
    EXPECT_EQ(pstate.counters.cpu_owed, c.owed * k3_frame_budget());
  }
}

TEST_F(Budget, SpendAndRefundCounters) {
  reset_lua_machine();
  ASSERT_NE(L0, nullptr);
  cstate_counters &c = pstate.counters;
  lua_sethook(L0, instruction_limiter, LUA_MASKCOUNT, K3_HOOK_COUNT);

  spend_cpu(0);
  EXPECT_EQ(c.cpu_frame, 1);
  spend_cpu(-5);
  EXPECT_EQ(c.cpu_frame, 2);
  EXPECT_EQ(c.cpu_api, 2);
  EXPECT_EQ(c.cpu_since_yield, 2);

  refund_cpu(-16);
  EXPECT_EQ(c.cpu_frame, -14);
  EXPECT_EQ(c.cpu_refunded, 16);
  EXPECT_EQ(c.cpu_api, 2) << "a refund is not API work";
  instruction_limiter(L0, nullptr);
  EXPECT_EQ(c.cpu_refunded, 0) << "the next hook clears the refunded count";
  EXPECT_EQ(c.cpu_frame, -14 + K3_HOOK_COUNT);

  // A remainder of 1024 or more goes to the core in units of 1024.
  c.cpu_remainder = 0;
  lua_sethook(L0, instruction_limiter, LUA_MASKCOUNT, K3_HOOK_COUNT);
  spend_cpu(3000);
  EXPECT_EQ(lua_get_cpu(L0), K3_HOOK_COUNT - 2);
  EXPECT_EQ(c.cpu_remainder, 3000 & 1023);
  refund_cpu(2000);
  EXPECT_EQ(lua_get_cpu(L0), K3_HOOK_COUNT - 4);
  EXPECT_EQ(c.cpu_remainder, (952 + 2000) & 1023);

  // More than the counter holds leaves it at 1: the hook runs next.
  spend_cpu(2000 * 1024);
  EXPECT_EQ(lua_get_cpu(L0), 1);

  // spend_cpu_0 gives nothing back when told so, and never counts a refund.
  int32_t frame = c.cpu_frame;
  spend_cpu_0(-100, 1);
  EXPECT_EQ(c.cpu_frame, frame);
  spend_cpu_0(-100, 0);
  EXPECT_EQ(c.cpu_frame, frame - 100);
  EXPECT_EQ(c.cpu_refunded, -2000);
}

// spend_cpu_times(n, times) ends where `times` calls of spend_cpu(n) do. Where
// there are few enough calls to make, they are the reference. Past that the
// calls would leave every counter saturated, the hook count at 1 and the
// remainder at the low bits of the start plus the whole sum (which unsigned
// arithmetic keeps whatever the sum); on the way no sum of a counter and the
// charge may overflow.
TEST_F(Budget, ManyEqualChargesEndWhereTheCallsOneByOneWould) {
  reset_lua_machine();
  ASSERT_NE(L0, nullptr);
  struct Case {
    const char *name;
    int n;
    int64_t times;
    int32_t remainder, since_yield, frame, api;
    bool soft_yield;  // a soft yield pending in the language core
  };
  constexpr int64_t too_many = 100000;  // rows with more calls than this are not made one by one
  const Case cases[] = {
      {"a scroll's charge", 0x10000, 300, 0, 0, 0, 0, false},
      {"a charge of 0 costs 1", 0, 5000, 1000, 5, 5, 5, true},
      {"the largest charge, counters near their ends", INT_MAX, 5, 1023, INT32_MAX - 3, INT32_MAX - 2, INT32_MAX - 1,
       true},
      {"the largest charge, counters far below zero", INT_MAX, 4, INT32_MIN + 5, INT32_MIN + 7, INT32_MIN + 9, 0,
       false},
      {"a scroll's charge 2^40 times, counters far below zero", 0x10000, int64_t{1} << 40, INT32_MIN + 5, INT32_MIN + 7,
       INT32_MIN + 9, 0, false},
      // The charge times the count reaches the top of 64 bits.
      {"the largest charge 2^32 + 2 times, counters at their ends", INT_MAX, (int64_t{1} << 32) + 2, 1023, INT32_MAX,
       INT32_MAX, INT32_MAX, false},
      {"the largest charge, the most times", INT_MAX, INT64_MAX, 1000, 5, 5, 5, true},
      {"a charge of 1, the most times", 1, INT64_MAX, 3, 0, 0, 0, false},
  };
  auto prepare = [](const Case &k) { set_charge_state(k.remainder, k.since_yield, k.frame, k.api, k.soft_yield); };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    prepare(k);
    ChargeState expected;
    if (k.times <= too_many) {
      for (int64_t i = 0; i < k.times; i++) spend_cpu(k.n);
      expected = charge_state();
    } else {
      const uint64_t sum = static_cast<uint64_t>(std::max(k.n, 1)) * static_cast<uint64_t>(k.times);
      expected.remainder = static_cast<int32_t>((static_cast<uint64_t>(k.remainder) + sum) & 1023);
      expected.since_yield = expected.frame = expected.api = INT32_MAX;
      expected.hook = 1;
    }
    prepare(k);
    spend_cpu_times(k.n, k.times);
    expect_charge_state(charge_state(), expected);
  }
}

TEST_F(Budget, WithoutAStateOnlyTheRefundedCountMoves) {
  ASSERT_EQ(L0, nullptr);
  spend_cpu(500);
  refund_cpu(-16);
  EXPECT_EQ(pstate.counters.cpu_frame, 0);
  EXPECT_EQ(pstate.counters.cpu_api, 0);
  EXPECT_EQ(pstate.counters.cpu_refunded, 16);
}

// _set_fps is a plain global: a cart that sets 0 frames a second must not
// divide by zero anywhere.
TEST_F(Budget, ZeroFrameRateFromACartIsHarmless) {
  start("_set_fps(0) while true do end");
  frames(2);
  EXPECT_EQ(pstate.run.run_mode, 1);
  EXPECT_EQ(pstate.counters.cpu_frame, 2 * 4096 * K3_HOOK_COUNT);
}

// A coroutine that uses up the budget is yielded back to its resumer, and
// the cart's main thread then yields at its own next hook, so a cart that
// resumes an endless coroutine forever still ends every frame.
TEST_F(Budget, CoroutinesRunUnderTheSameBudget) {
  start("local co = cocreate(function() while true do end end) while true do coresume(co) end");
  frames(3);
  EXPECT_EQ(pstate.run.run_mode, 1);
  EXPECT_LT(pstate.counters.cpu_frame, 3 * K3_CPU_PER_SECOND);
}

TEST_F(Budget, MainLoopRunsFrameByFrame) {
  start(
      "function _init() emit('init') end\n"
      "function _update() emit('update') end\n"
      "function _draw() emit('draw') end\n");
  ASSERT_EQ(pstate.run.run_mode, 1);
  frames(1);
  EXPECT_EQ(record.emitted, (std::vector<std::string>{"init", "update", "draw"}));
  frames(2);
  EXPECT_EQ(record.emitted.size(), 7u);
  EXPECT_EQ(record.flips, 3);
  EXPECT_EQ(pstate.run.main_loop_exists, 2);
  EXPECT_EQ(pstate.frame_rate.fps_current, 30);
}

TEST_F(Budget, Update60SetsSixtyFramesASecond) {
  start("function _update60() emit('u') end");
  frames(2);
  EXPECT_EQ(pstate.frame_rate.fps_target, 60);
  EXPECT_EQ(record.emitted.size(), 2u);
}

TEST_F(Budget, ProgramThatEndsStopsTheCart) {
  start("emit('once')");
  frames(1);
  EXPECT_EQ(record.emitted, std::vector<std::string>{"once"});
  EXPECT_EQ(pstate.run.run_mode, 0);
  EXPECT_EQ(k3_exec_shell.program_ended, 1);
  EXPECT_EQ(vusk_quit, 1) << "exec mode ends the program after a cart stops";
  frames(1);
  EXPECT_EQ(record.emitted.size(), 1u);
}

}  // namespace
}  // namespace exec_test
