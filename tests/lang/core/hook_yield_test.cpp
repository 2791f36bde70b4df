// The console's budget: a count hook that yields the running thread, on
// the main thread under lua_resume and in coroutines.
#include <cstdlib>
#include <string>
#include <vector>

#include "core_util.h"
#include "lang/lauxlib.h"
#include "lang/lconsole.h"
#include "lang/lstate.h"
#include "lang/lstring.h"
#include "tests/support/lang_test_util.h"

namespace {

using HookYield = CoreState;

void load(lua_State *L, const char *code) {
  k3test::TextReader t(code);
  ASSERT_EQ(lua_load(L, k3test::read_text, &t, "=test", nullptr), LUA_OK) << lua_tostring(L, -1);
}

int g_hook_calls = 0;

void yielding_hook(lua_State *L, lua_Debug *ar) {
  if (ar->event == LUA_HOOKCOUNT) {
    g_hook_calls++;
    lua_yield(L, 0);
  }
}

lua_Number global_number(lua_State *L, const char *name) {
  lua_getglobal(L, name);
  lua_Number n = lua_tonumberx(L, -1, nullptr);
  lua_pop(L, 1);
  return n;
}

// while true do x = x + 1 end: four instructions a round.
const char *kLoop = "x = 0 while true do x = x + 1 end";

TEST_F(HookYield, MainThreadYieldsFromTheHookAndContinues) {
  g_hook_calls = 0;
  load(L, kLoop);
  lua_sethook(L, yielding_hook, LUA_MASKCOUNT, 400);
  ASSERT_EQ(lua_resume(L, nullptr, 0), LUA_YIELD);
  EXPECT_EQ(g_hook_calls, 1);
  lua_Number first = global_number(L, "x");
  EXPECT_GT(first, 0);
  ASSERT_EQ(lua_resume(L, nullptr, 0), LUA_YIELD);
  EXPECT_EQ(g_hook_calls, 2);
  lua_Number second = global_number(L, "x");
  EXPECT_GT(second, first);
  // Without a reset the next slice is as long as the first.
  EXPECT_NEAR(static_cast<double>(second - first) / 65536.0, static_cast<double>(first) / 65536.0, 2.0);
  lua_sethook(L, nullptr, 0, 0);
  lua_reset_call_state_kuvo3(L);
}

TEST_F(HookYield, ResetCounterSkipsOneCountEvent) {
  g_hook_calls = 0;
  load(L, kLoop);
  lua_sethook(L, yielding_hook, LUA_MASKCOUNT, 1024);
  ASSERT_EQ(lua_resume(L, nullptr, 0), LUA_YIELD);
  double first = global_number(L, "x") / 65536.0;
  lua_sethook(L, yielding_hook, LUA_MASKCOUNT, 1024);  // the host refills the budget
  ASSERT_EQ(lua_resume(L, nullptr, 0), LUA_YIELD);
  double second = global_number(L, "x") / 65536.0;
  EXPECT_EQ(g_hook_calls, 2);
  EXPECT_NEAR(second - first, 2 * first, 3.0);  // the first count event called no hook
  lua_sethook(L, nullptr, 0, 0);
  lua_reset_call_state_kuvo3(L);
}

TEST_F(HookYield, SoftYieldRunsTheHookAtTheNextInstruction) {
  g_hook_calls = 0;
  kuvo3_soft_yield_count = 0;
  lua_register(L, "soft", [](lua_State *L) -> int {
    lua_kuvo3_soft_yield(L);
    return 0;
  });
  load(L, "x = 0 soft() x = 1 while true do x = x + 1 end");
  lua_sethook(L, yielding_hook, LUA_MASKCOUNT, 100000);
  ASSERT_EQ(lua_resume(L, nullptr, 0), LUA_YIELD);
  EXPECT_EQ(g_hook_calls, 1);
  EXPECT_EQ(global_number(L, "x"), 0);  // stopped right after the call
  EXPECT_GT(kuvo3_soft_yield_count, 99990);
  int saved = kuvo3_soft_yield_count;
  lua_spend_cpu(L, 10);  // the next charge brings the saved budget back
  EXPECT_EQ(lua_get_cpu(L), saved - 10);
  EXPECT_EQ(kuvo3_soft_yield_count, 0);
  lua_sethook(L, nullptr, 0, 0);
  lua_reset_call_state_kuvo3(L);
}

// The console's allocator asks for an early yield (lua_kuvo3_soft_yield)
// from inside an allocation. Whichever instruction allocated, the hook must
// fire at the very next one, so none of the statements after it runs.
lua_State *g_soft_state = nullptr;
bool g_soft_armed = false;

void *soft_yield_alloc(void *, void *ptr, size_t osize, size_t nsize) {
  (void)osize;
  if (nsize == 0) {
    std::free(ptr);
    return nullptr;
  }
  if (g_soft_armed && g_soft_state != nullptr) {
    g_soft_armed = false;
    lua_kuvo3_soft_yield(g_soft_state);
  }
  return std::realloc(ptr, nsize);
}

TEST(HookYieldAlloc, SoftYieldFromAnyAllocatingInstructionStopsAtTheNextOne) {
  struct Case {
    const char *what;
    const char *statement;  // its first allocation comes from the instruction under test
  };
  const Case cases[] = {
      {"new table", "local t = {}"},
      {"sized table", "local t = {1, 2, 3}"},
      {"closure", "local f = function() return x end"},
      {"concatenation", "local s = 'a' .. x"},
      {"new key", "y = 1"},
      {"call growing the stack", "local function f(...) return ... end f(1, 2, 3, 4, 5, 6, 7, 8)"},
  };
  for (const Case &c : cases) {
    lua_State *L = lua_newstate(soft_yield_alloc, nullptr);
    ASSERT_NE(L, nullptr);
    g_soft_state = L;
    g_hook_calls = 0;
    kuvo3_soft_yield_count = 0;
    lua_register(L, "arm", [](lua_State *) -> int {
      g_soft_armed = true;
      return 0;
    });
    std::string code = std::string("x = 0 arm() ") + c.statement + " x = 1 while true do x = x + 1 end";
    load(L, code.c_str());
    lua_sethook(L, yielding_hook, LUA_MASKCOUNT, 100000);
    ASSERT_EQ(lua_resume(L, nullptr, 0), LUA_YIELD) << c.what;
    EXPECT_EQ(g_hook_calls, 1) << c.what;
    EXPECT_FALSE(g_soft_armed) << c.what << ": nothing allocated";
    EXPECT_EQ(global_number(L, "x"), 0) << c.what << ": ran on past the allocation";
    EXPECT_GT(kuvo3_soft_yield_count, 99900) << c.what;
    lua_sethook(L, nullptr, 0, 0);
    g_soft_state = nullptr;
    g_soft_armed = false;
    lua_close(L);
  }
  kuvo3_soft_yield_count = 0;
}

// The host charges CPU time from inside an instruction (the power operator
// through spend_cpu) or may do so from a callback (a peek): a charge that
// uses up the budget must make the hook fire at the very next instruction.
lua_State *g_charge_state = nullptr;

void charge_all(int) {
  if (g_charge_state) lua_spend_cpu(g_charge_state, 1000000);
}

int32_t peek_charging(int32_t) {
  charge_all(0);
  return 0;
}

// Runs "x = 2 <st> x = 1 ..." with every charge spending the budget: the
// hook must fire once, right after st, before x is set again. setup, when
// given, runs first without the charging hooks (with a plain setmetatable
// when asked).
void expect_stop_after_charge(const char *st, const std::string &setup, bool charging_peeks,
                              bool with_setmetatable = false) {
  kuvo3_lang_hooks_t saved = kuvo3_lang_hooks;
  lua_State *L = luaL_newstate();
  ASSERT_NE(L, nullptr);
  if (with_setmetatable) {
    lua_pushcfunction(L, [](lua_State *S) {
      lua_settop(S, 2);
      lua_setmetatable(S, 1);
      return 1;
    });
    lua_setglobal(L, "setmetatable");
  }
  if (!setup.empty()) {
    load(L, setup.c_str());
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK) << lua_tostring(L, -1);
  }
  g_charge_state = L;
  g_hook_calls = 0;
  kuvo3_soft_yield_count = 0;
  kuvo3_lang_hooks.spend_cpu = charge_all;
  if (charging_peeks) {
    kuvo3_lang_hooks.peek_1 = peek_charging;
    kuvo3_lang_hooks.peek_2 = peek_charging;
    kuvo3_lang_hooks.peek_4 = peek_charging;
  }
  std::string code = std::string("x = 2 ") + st + " x = 1 while true do x = x + 1 end";
  load(L, code.c_str());
  lua_sethook(L, yielding_hook, LUA_MASKCOUNT, 100000);
  ASSERT_EQ(lua_resume(L, nullptr, 0), LUA_YIELD) << st;
  EXPECT_EQ(g_hook_calls, 1) << st;
  EXPECT_EQ(global_number(L, "x"), 2 << 16) << st << ": ran on past the charge";
  lua_sethook(L, nullptr, 0, 0);
  kuvo3_lang_hooks = saved;
  g_charge_state = nullptr;
  lua_close(L);
}

TEST(HookYieldCharge, ChargeFromInsideAnInstructionStopsAtTheNextOne) {
  const char *statements[] = {"local p = x ^ 0.5", "local v = @x", "local v = @@x", "local v = $x"};
  for (const char *st : statements) expect_stop_after_charge(st, "", true);
}

// The same for the work charged by its size: long strings compared, joined
// or read as a number, and keys looked up along a long hash chain (the
// interpreter's fast path hands such a lookup to its general path, which
// charges), also when the lookup stores a key.
TEST(HookYieldCharge, ASizedChargeStopsAtTheNextInstruction) {
  // Keys of 32 characters that differ only where the string hash does not
  // look: all of them share one chain. The constructor sizes the table
  // first, so each key after the first goes in right behind it and the
  // second one ends the chain.
  std::string keys = "t = {";
  for (int i = 0; i < 20; i++)
    keys += "['" + std::string(1, static_cast<char>('a' + i)) + std::string(31, 'a') + "'] = 1, ";
  std::string setup =
      "s = 'x' for i = 1, 9 do s = s .. s end u = 'x' for i = 1, 9 do u = u .. u end\n"
      "z = '0' for i = 1, 9 do z = z .. z end n = '0.' .. z\n" +
      keys + "} miss = 'z" + std::string(31, 'a') + "' far = 'b" + std::string(31, 'a') + "'";
  const char *statements[] = {"local a = s < u",  "local a = s <= u",    "local a = s == u",  "local a = s .. u",
                              "local v = n + 0",  "for i = n, 0 do end", "local v = t[miss]", "t[miss] = 1",
                              "local v = t[far]", "t[far] = 2"};
  for (const char *st : statements) expect_stop_after_charge(st, setup, false);
}

// A method call whose object lacks the method looks up "__index" in its
// metatable: along a long chain that lookup is charged too, also from the
// interpreter's method-call fast path.
TEST(HookYieldCharge, AMethodCallThroughALongIndexChainStopsAtTheNextInstruction) {
  // The metatable's 20 keys fill 32 slots and share "__index"'s main
  // position; "__index" goes in second, so it ends the chain.
  const unsigned int seed = 0x1234567u;
  const unsigned int mp = luaS_hash("__index", 7, seed) % 32;
  std::vector<std::string> fill;
  for (int i = 0; fill.size() < 19; i++) {
    std::string k = "k" + std::to_string(i);
    if (luaS_hash(k.c_str(), k.size(), seed) % 32 == mp) fill.push_back(k);
  }
  std::string mt = "mt = {" + fill[0] + " = 1, __index = {f = function() end}";
  for (size_t i = 1; i < fill.size(); i++) mt += ", " + fill[i] + " = 1";
  luaE_set_fixed_seed(seed);
  expect_stop_after_charge("o:f()", mt + "} o = setmetatable({}, mt)", false, true);
  luaE_set_fixed_seed(0);
}

TEST_F(HookYield, OutsideResumeTheYieldIsAnError) {
  g_hook_calls = 0;
  load(L, kLoop);
  lua_sethook(L, yielding_hook, LUA_MASKCOUNT, 100);
  EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(L, -1), "attempt to yield from outside a coroutine");
  lua_pop(L, 1);
  lua_sethook(L, nullptr, 0, 0);
}

TEST_F(HookYield, CoroutinesInheritTheBudget) {
  g_hook_calls = 0;
  lua_sethook(L, yielding_hook, LUA_MASKCOUNT, 300);
  lua_State *co = lua_newthread(L);
  load(co, kLoop);
  EXPECT_EQ(lua_resume(co, L, 0), LUA_YIELD);
  EXPECT_EQ(g_hook_calls, 1);
  EXPECT_EQ(lua_status(co), LUA_YIELD);
  EXPECT_EQ(lua_resume(co, L, 0), LUA_YIELD);
  EXPECT_EQ(g_hook_calls, 2);
  lua_sethook(L, nullptr, 0, 0);
}

TEST_F(HookYield, RuntimeErrorsCarryNoPositionAndRecordTheLine) {
  kuvo3_runtime_line = 0;
  load(L, "local a = 1\nlocal b = 2\nlocal t = nil\nreturn t.x");
  EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(L, -1), "attempt to index local 't' (a nil value)");
  EXPECT_EQ(kuvo3_runtime_line, 4);
  lua_pop(L, 1);
  load(L, "\n\nundefined_function()");
  EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(L, -1), "attempt to call global 'undefined_function' (a nil value)");
  EXPECT_EQ(kuvo3_runtime_line, 3);
  lua_pop(L, 1);
}

}  // namespace
