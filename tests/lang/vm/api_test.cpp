// The embedding API's number conventions, references, loading, protected
// calls and coroutines driven from native code, and the CPU accounting of
// the interpreter: instruction costs, free console opcodes, hook yields and
// soft yields.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lang/lauxlib.h"
#include "lang/lconsole.h"
#include "lang/lua.h"
#include "lang/lualib.h"
#include "tests/support/lang_test_util.h"
#include "tests/support/test_files.h"

namespace {

// Shifts n left 16 bits through an unsigned type, so negative n also shifts without overflow,
// giving the raw value of a whole number: W(3) is 0x30000 and W(-1) is -65536. The API calls below
// pass and return these raw values.
constexpr int32_t W(int n) { return static_cast<int32_t>(static_cast<uint32_t>(n) << 16); }

// Each test gets a fresh state with the core functions registered. The process-wide kuvo3 counters
// that tests assert on are reset around it.
class Api : public ::testing::Test {
protected:
  // Both globals outlive any one state, so they are cleared before a new state is made. Otherwise
  // a test could read a line or count left by the previous test.
  void SetUp() override {
    kuvo3_runtime_line = 0;
    kuvo3_soft_yield_count = 0;
    L = lua_newstate(k3test::plain_alloc, nullptr);
    // If the allocator fails, SetUp stops here and the test body never runs on a null state.
    ASSERT_NE(L, nullptr);
    kuvo3_register_core_functions(L);
  }
  void TearDown() override {
    lua_close(L);
    // Tests such as SpendCpuRestoresASoftYieldAndNeverDropsBelowOne store a count directly, so it
    // is cleared again after the state is gone.
    kuvo3_soft_yield_count = 0;
  }
  // Compiles src and leaves the function on the stack.
  void load(const char *src) {
    // The "=api" chunk name is why argument errors below read "api:1: ...". On failure the
    // assertion prints the load message and returns from load only, not from the calling test.
    int st = luaL_loadbufferx(L, src, std::strlen(src), "=api", nullptr);
    ASSERT_EQ(st, LUA_OK) << lua_tostring(L, -1);
  }
  // Runs src with one result and returns that result's text. It returns "(not text)" when the
  // result does not convert, and "ERROR: " plus the message when the protected call fails. The top
  // slot is popped in both cases.
  std::string run_text(const char *src) {
    load(src);
    int st = lua_pcall(L, 0, 1, 0);
    // lua_tostring turns a number result into a string in place, so "12" comes back from a numeric
    // result.
    std::string s = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(not text)";
    lua_pop(L, 1);
    return st == LUA_OK ? s : "ERROR: " + s;
  }
  lua_State *L = nullptr;
};

TEST_F(Api, NumberConventions) {
  lua_pushinteger(L, 3);
  // lua_pushinteger stores the raw 3, which is 3/65536. Reading it back as an integer floors to 0.
  EXPECT_EQ(lua_tointeger(L, -1), 0);  // 3/65536
  EXPECT_EQ(lua_tonumber(L, -1), 3);
  // lua_pushunsigned takes a whole number and stores 3 << 16. lua_tointeger then gives 3 back and
  // lua_tonumber the raw W(3).
  lua_pushunsigned(L, 3);
  EXPECT_EQ(lua_tointeger(L, -1), 3);
  EXPECT_EQ(lua_tonumber(L, -1), W(3));
  // -W(1) / 2 is raw -32768, which is -0.5. Flooring gives -1, not 0.
  lua_pushnumber(L, -W(1) / 2);
  EXPECT_EQ(lua_tointeger(L, -1), -1);  // toward minus infinity
  lua_pushstring(L, "2.75");
  int isnum = 0;
  // The string converts to 2.75 and the integer read floors it to 2. The conversion succeeds, so
  // isnum is set to 1.
  EXPECT_EQ(lua_tointegerx(L, -1, &isnum), 2);
  EXPECT_EQ(isnum, 1);
  lua_pushstring(L, "0x10");
  // Hex text 16 converts to the raw value 16 << 16.
  EXPECT_EQ(lua_tonumber(L, -1), 0x100000);
  lua_pushstring(L, "nan");
  // Text that is not a number yields 0 and clears isnum.
  EXPECT_EQ(lua_tonumberx(L, -1, &isnum), 0);
  EXPECT_EQ(isnum, 0);
  // W(1) / 3 is raw 21845, and its text is rounded to four decimals.
  lua_pushnumber(L, W(1) / 3);
  EXPECT_STREQ(lua_tostring(L, -1), "0.3333");
  EXPECT_EQ(lua_type(L, -1), LUA_TSTRING);  // converted in place
  lua_settop(L, 0);
  // %d takes a raw number, so W(12) prints as the whole value 12.
  lua_pushfstring(L, "%d items at %s", W(12), "x");
  EXPECT_STREQ(lua_tostring(L, -1), "12 items at x");
}

TEST_F(Api, LengthsAndTraversalKeys) {
  load("return {5, 6, 7}");
  lua_call(L, 0, 1);
  EXPECT_EQ(lua_rawlen(L, -1), 3u);
  // lua_len pushes the length as a raw number, W(3). luaL_len returns the whole count 3.
  lua_len(L, -1);
  EXPECT_EQ(lua_tonumber(L, -1), W(3));
  lua_pop(L, 1);
  EXPECT_EQ(luaL_len(L, -1), 3);
  lua_pushnil(L);
  int32_t keys[3] = {};
  int n = 0;
  // Traversal keys come back as raw numbers, so the first key 1 reads as 0x10000. Each pass pops
  // only the value and keeps the key for the next lua_next.
  while (lua_next(L, -2)) {
    keys[n++] = lua_tonumber(L, -2);
    lua_pop(L, 1);
  }
  ASSERT_EQ(n, 3);
  EXPECT_EQ(keys[0], 0x10000);
  EXPECT_EQ(keys[1], 0x20000);
  // lua_rawgeti here reads the second item with the whole index 2.
  lua_rawgeti(L, -1, 2);
  EXPECT_EQ(lua_tonumber(L, -1), W(6));
}

TEST_F(Api, RawsetiOnAFreshTableNeedsShiftedIndex) {
  // The console fills fresh tables this way (whole index k as k << 16).
  lua_createtable(L, 0, 0);
  lua_pushstring(L, "a");
  // W(1) is 65536, the raw form of key 1, so the script's t[1] finds "a".
  lua_rawseti(L, -2, W(1));
  lua_setglobal(L, "t");
  EXPECT_EQ(run_text("return t[1]"), "a");
}

TEST_F(Api, ArithUsesConsoleOperationNumbers) {
  struct Case {
    int op;
    int32_t a, b, want;
  } cases[] = {{LUA_OPADD, W(2), W(3), W(5)},    {LUA_OPIDIV, W(-7), W(2), W(-4)},
               {LUA_OPBAND, W(5), W(3), W(1)},   {LUA_OPSHL, W(1), W(4), W(16)},
               {LUA_OPBNOT, 0, 0, -1},           {LUA_OPUNM, W(4), 0, W(-4)},
               {LUA_OPDIV, W(1), 0, 0x7fffffff}, {99, W(1), W(1), 0}};
  for (const Case &c : cases) {
    lua_pushnumber(L, c.a);
    // Only LUA_OPUNM gets a single operand. Every other case, LUA_OPBNOT included, pushes b as
    // well.
    if (c.op != LUA_OPUNM) lua_pushnumber(L, c.b);
    lua_arith(L, c.op);
    EXPECT_EQ(lua_tonumber(L, -1), c.want) << "op " << c.op;
    // Clears the result and any operand left behind, so each case starts from an empty stack.
    lua_settop(L, 0);
  }
  // Strings coerce; tables go through their metamethod.
  lua_pushstring(L, "6");
  lua_pushnumber(L, W(3));
  lua_arith(L, LUA_OPBXOR);
  EXPECT_EQ(lua_tonumber(L, -1), W(5));
  // The left operand is a table whose metatable has __shr, so lua_arith calls it and leaves its
  // string result on top.
  load("return setmetatable({}, {__shr = function(a, b) return 'shr' end})");
  lua_call(L, 0, 1);
  lua_pushnumber(L, W(1));
  lua_arith(L, LUA_OPSHR);
  EXPECT_STREQ(lua_tostring(L, -1), "shr");
}

TEST_F(Api, CompareAndCollector) {
  lua_pushnumber(L, W(1));
  lua_pushnumber(L, W(2));
  EXPECT_EQ(lua_compare(L, 1, 2, LUA_OPLT), 1);
  EXPECT_EQ(lua_compare(L, 2, 1, LUA_OPLE), 0);
  // An invalid index makes the comparison return 0 instead of raising an error.
  EXPECT_EQ(lua_compare(L, 1, 5, LUA_OPEQ), 0);  // index 5 is not valid
  lua_gc(L, LUA_GCSTOP, 0);
  EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING, 0), 0);
  lua_gc(L, LUA_GCRESTART, 0);
  EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING, 0), 1);
  // An option number the collector does not know returns -1.
  EXPECT_EQ(lua_gc(L, 77, 0), -1);
  EXPECT_EQ(lua_gc(L, LUA_GCCOLLECT, 0), 0);
}

TEST_F(Api, LoadModes) {
  const char *src = "return 1";
  // Mode "b" accepts only binary chunks, so text is refused with LUA_ERRSYNTAX and the message is
  // pushed.
  EXPECT_EQ(luaL_loadbufferx(L, src, std::strlen(src), "=m", "b"), LUA_ERRSYNTAX);
  EXPECT_STREQ(lua_tostring(L, -1), "attempt to load a text chunk (mode is 'b')");
  lua_pop(L, 1);
  EXPECT_EQ(luaL_loadstring(L, "x ="), LUA_ERRSYNTAX);
  lua_pop(L, 1);
  EXPECT_EQ(luaL_loadstring(L, "return 2"), LUA_OK);
  lua_call(L, 0, 1);
  // The chunk returns whole 2, which lua_tointeger reads back as 2.
  EXPECT_EQ(lua_tointeger(L, -1), 2);
}

// luaL_checkinteger floors argument 2 (2.5 becomes 2) and raises the argument error for
// non-numbers. The result is pushed back as a whole number.
int checks_integer(lua_State *L) {
  lua_pushunsigned(L, static_cast<lua_Unsigned>(luaL_checkinteger(L, 2)));
  return 1;
}

TEST_F(Api, ArgumentErrorShowsWholeArgumentNumber) {
  lua_register(L, "needint", checks_integer);
  // The text of a whole-number result is "2", with no fraction.
  EXPECT_EQ(run_text("return needint(1, 2.5)"), "2");
  EXPECT_EQ(run_text("return needint(1, {})"),
            "ERROR: api:1: bad argument #2 to 'needint' (number expected, got table)");
  // Argument errors from native functions also record the script line in kuvo3_runtime_line.
  EXPECT_EQ(kuvo3_runtime_line, 1);
}

TEST_F(Api, RuntimeErrorsCarryNoPrefixAndRecordTheLine) {
  // Errors raised by the interpreter itself carry no "api:3:" prefix. The line is available only
  // through kuvo3_runtime_line.
  EXPECT_EQ(run_text("local a = 1\nlocal b = nil\nreturn a + b"),
            "ERROR: attempt to perform arithmetic on local 'b' (a nil value)");
  EXPECT_EQ(kuvo3_runtime_line, 3);
}

TEST_F(Api, ReferencesRoundTripAndReuse) {
  lua_newtable(L);
  int t = lua_gettop(L);
  int refs[40];
  // On an empty table, luaL_ref hands out 1, 2, 3, ... in order, and each call pops the value it
  // stores.
  for (int i = 0; i < 40; i++) {
    lua_pushunsigned(L, static_cast<lua_Unsigned>(i * 10));
    refs[i] = luaL_ref(L, t);
    EXPECT_EQ(refs[i], i + 1);
  }
  for (int i = 0; i < 40; i++) {
    // A reference is read back with the whole key pushed as unsigned, matching how luaL_ref stored
    // it.
    lua_pushunsigned(L, static_cast<lua_Unsigned>(refs[i]));
    lua_rawget(L, t);
    EXPECT_EQ(lua_tointeger(L, -1), i * 10);
    lua_pop(L, 1);
  }
  luaL_unref(L, t, refs[5]);
  luaL_unref(L, t, refs[9]);
  lua_pushstring(L, "again");
  // Freed references are reused last-in first-out: 10 (refs[9]) comes back before 6 (refs[5]), and
  // only after that does a fresh 41 appear.
  EXPECT_EQ(luaL_ref(L, t), refs[9]);  // last freed comes back first
  lua_pushstring(L, "more");
  EXPECT_EQ(luaL_ref(L, t), refs[5]);
  lua_pushstring(L, "new");
  EXPECT_EQ(luaL_ref(L, t), 41);
  lua_pushnil(L);
  // A nil value gets LUA_REFNIL and takes no slot.
  EXPECT_EQ(luaL_ref(L, t), LUA_REFNIL);
  // Every luaL_ref popped its value, so only the table remains.
  EXPECT_EQ(lua_gettop(L), t);
}

TEST_F(Api, BuffersGrowPastTheInlineSpace) {
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  // 3000 characters exceed the buffer's inline space, so the buffer has to move its contents to a
  // larger block.
  for (int i = 0; i < 3000; i++) luaL_addchar(&b, static_cast<char>('a' + i % 26));
  luaL_addstring(&b, "!");
  luaL_pushresult(&b);
  size_t len;
  const char *s = lua_tolstring(L, -1, &len);
  EXPECT_EQ(len, 3001u);
  // 2999 % 26 is 9, so that position holds 'j'.
  EXPECT_EQ(s[2999], 'a' + 2999 % 26);
  // After luaL_pushresult only the finished string is on the stack.
  EXPECT_EQ(lua_gettop(L), 1);
  EXPECT_STREQ(luaL_gsub(L, "a-b-c", "-", "+"), "a+b+c");
}

TEST_F(Api, ProtectedCallRestoresTheStack) {
  lua_pushnumber(L, 7);
  load("local x = nil; return x.y");
  // With no message handler the function is replaced by the error message. The 7 below it is
  // untouched, so the top is 2.
  EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
  EXPECT_EQ(lua_gettop(L), 2);
  EXPECT_EQ(lua_tonumber(L, 1), 7);
}

// Coroutines through the API.

int native_yield(lua_State *L) { return lua_yield(L, lua_gettop(L)); }

// The coroutine gets whole 10. nyield yields a + 1 = 11 with everything on its stack, and resuming
// with 4 makes b = 4, so the result is 8.
TEST_F(Api, CoroutineResumedFromNativeCode) {
  lua_register(L, "nyield", native_yield);
  lua_State *co = lua_newthread(L);
  const char *src = "local a = ... local b = nyield(a + 1) return b * 2";
  ASSERT_EQ(luaL_loadbufferx(co, src, std::strlen(src), "=co", nullptr), LUA_OK);
  lua_pushunsigned(co, 10);
  EXPECT_EQ(lua_resume(co, L, 1), LUA_YIELD);
  ASSERT_EQ(lua_gettop(co), 1);
  EXPECT_EQ(lua_tointeger(co, -1), 11);
  // Removing the yielded 11 leaves only the 4 pushed next as nyield's return value.
  lua_pop(co, 1);
  lua_pushunsigned(co, 4);
  EXPECT_EQ(lua_resume(co, L, 1), LUA_OK);
  EXPECT_EQ(lua_tointeger(co, -1), 8);
}

TEST_F(Api, DeadCoroutineKeepsItsStatus) {
  lua_State *co = lua_newthread(L);
  const char *src = "local t = nil return t.x";
  ASSERT_EQ(luaL_loadbufferx(co, src, std::strlen(src), "=co", nullptr), LUA_OK);
  EXPECT_EQ(lua_resume(co, L, 0), LUA_ERRRUN);
  // After a failed resume the thread keeps LUA_ERRRUN, and a later resume is refused with the
  // dead-coroutine message.
  EXPECT_EQ(lua_status(co), LUA_ERRRUN);
  EXPECT_EQ(lua_resume(co, L, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(co, -1), "cannot resume dead coroutine");
  EXPECT_EQ(lua_status(co), LUA_ERRRUN);
}

// CPU accounting.

void no_hook(lua_State *, lua_Debug *) {}

// Instructions charged for running src once on the main thread.
int cost_of(lua_State *L, const char *src) {
  // The load runs before the hook is set, so compiling is not charged.
  int st = luaL_loadbufferx(L, src, std::strlen(src), "=cost", nullptr);
  EXPECT_EQ(st, LUA_OK);
  const int budget = 1000000;
  lua_sethook(L, no_hook, LUA_MASKCOUNT, budget);
  EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
  // lua_get_cpu returns what is left of the count, so the charge is the budget minus the
  // remainder.
  int used = budget - lua_get_cpu(L);
  // Removing the hook keeps the next cost_of, or later test code, from starting with a partly used
  // count.
  lua_sethook(L, nullptr, 0, 0);
  return used;
}

TEST_F(Api, CostOfALoopOfKnownLength) {
  // 3 loads, FORPREP, 101 FORLOOPs, RETURN.
  EXPECT_EQ(cost_of(L, "for i = 1, 100 do end"), 106);
  // Each pass adds one ADD.
  EXPECT_EQ(cost_of(L, "local x = 0 for i = 1, 100 do x = x + i end"), 207);
}

TEST_F(Api, ConsoleOperatorsAreFree) {
  // The base source is the same first line used below, so any difference comes only from the added
  // statements.
  int base = cost_of(L, "local a, b, c = 5, 3\n");
  std::string free_ops = "local a, b, c = 5, 3\n";
  const char *ops[] = {"c = a & b",   "c = a | b", "c = a ^^ b", "c = a << b", "c = a >> b",
                       "c = a >>> b", "c = ~a",    "c = @a",     "c = @@a",    "c = $a"};
  for (const char *op : ops) free_ops += std::string(op) + "\n";
  EXPECT_EQ(cost_of(L, free_ops.c_str()), base);
  // Two integer divisions cost one instruction each, unlike the console operators above.
  EXPECT_EQ(cost_of(L, "local a, b, c = 5, 3\nc = a \\ b\nc = a \\ b\n"), base + 2);
  // Ordinary addition and unary minus are each charged once.
  EXPECT_EQ(cost_of(L, "local a, b, c = 5, 3\nc = a + b\nc = -a\n"), base + 2);
}

TEST_F(Api, JumpAfterATestIsPartOfTheTest) {
  int base = cost_of(L, "local a, b = 1, 2\n");
  // Each if is a comparison and its jump: charged once.
  EXPECT_EQ(cost_of(L, "local a, b = 1, 2\nif a < b then end\nif a == b then end\nif a then end\n"), base + 3);
}

// These counters are shared by counting_hook and the tests. Tests reset them because the values
// carry across tests.
int g_hook_calls = 0;
// When nonzero, the hook yields on every call whose number is a multiple of this value. With 3 it
// yields on the third call.
int g_yield_on_call = 0;

// Only count events are counted. Yielding from inside the hook with no values returns control to
// the resume caller.
void counting_hook(lua_State *L, lua_Debug *ar) {
  if (ar->event != LUA_HOOKCOUNT) return;
  g_hook_calls++;
  if (g_yield_on_call != 0 && g_hook_calls % g_yield_on_call == 0) lua_yield(L, 0);
}

int g_side_effects = 0;
// The return value is the number of calls so far, so t[i] equals i only if each call ran exactly
// once.
int side_effect(lua_State *L) {
  g_side_effects++;
  lua_pushunsigned(L, static_cast<lua_Unsigned>(g_side_effects));
  return 1;
}

TEST_F(Api, HookYieldOnTheMainThreadRepeatsTheInstructionOnce) {
  lua_register(L, "f", side_effect);
  load("t = {} for i = 1, 200 do t[i] = f() end");
  g_hook_calls = 0;
  g_side_effects = 0;
  g_yield_on_call = 1;  // every hook call yields
  int resumes = 0;
  int st;
  do {
    // The hook is set again before each resume so every run gets a fresh count of 7.
    lua_sethook(L, counting_hook, LUA_MASKCOUNT, 7);
    st = lua_resume(L, nullptr, 0);
    resumes++;
  } while (st == LUA_YIELD && resumes < 10000);
  g_yield_on_call = 0;
  lua_sethook(L, nullptr, 0, 0);
  ASSERT_EQ(st, LUA_OK);
  EXPECT_GT(resumes, 50);
  // Exactly 200 calls, and a sum of 20100 (200 × 201 / 2), show that no call of f was repeated or
  // skipped across the many yields.
  EXPECT_EQ(g_side_effects, 200);
  EXPECT_EQ(run_text("local s = 0 for i = 1, #t do s = s + t[i] end return #t .. ':' .. s"), "200:20100");
}

TEST_F(Api, FirstCountEventAfterAHookYieldCallsNoHook) {
  load("local x = 0 while true do x = x + 1 end");
  g_hook_calls = 0;
  g_yield_on_call = 1;
  lua_sethook(L, counting_hook, LUA_MASKCOUNT, 100);
  EXPECT_EQ(lua_resume(L, nullptr, 0), LUA_YIELD);
  EXPECT_EQ(g_hook_calls, 1);
  g_yield_on_call = 2;  // yield again at the next hook call
  // The hook is set again with a fresh count of 100 before the second resume.
  lua_sethook(L, counting_hook, LUA_MASKCOUNT, 100);
  EXPECT_EQ(lua_resume(L, nullptr, 0), LUA_YIELD);
  EXPECT_EQ(g_hook_calls, 2);
  // Two counts of 100 ran: the first count event only cleared the mark.
  EXPECT_EQ(lua_get_cpu(L), 1);
  g_yield_on_call = 0;
}

int soft(lua_State *L) {
  // Calls lua_kuvo3_soft_yield and returns no values.
  lua_kuvo3_soft_yield(L);
  return 0;
}

int spend(lua_State *L) {
  // Charges argument 1, floored to a whole number, and returns the remaining count as a raw
  // number.
  lua_spend_cpu(L, static_cast<int>(lua_tointeger(L, 1)));
  lua_pushinteger(L, lua_get_cpu(L));
  return 1;
}

TEST_F(Api, SoftYieldFiresTheHookAtTheNextInstruction) {
  lua_register(L, "soft", soft);
  load("soft() local a = 1 local b = 2 local c = 3");
  g_hook_calls = 0;
  g_yield_on_call = 0;
  // The script runs far fewer than 1000 instructions, so any hook call must come from the soft
  // yield. g_yield_on_call is 0, so the hook does not yield and the call completes.
  lua_sethook(L, counting_hook, LUA_MASKCOUNT, 1000);
  EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
  EXPECT_EQ(g_hook_calls, 1);
  EXPECT_NE(kuvo3_soft_yield_count, 0);
  lua_sethook(L, nullptr, 0, 0);
}

TEST_F(Api, SpendCpuRestoresASoftYieldAndNeverDropsBelowOne) {
  lua_register(L, "spend", spend);
  lua_sethook(L, counting_hook, LUA_MASKCOUNT, 1000);
  kuvo3_soft_yield_count = 500;
  lua_spend_cpu(L, 100);
  // 400 is the stored 500 minus the 100 spent, not 1000 minus 100. The stored count is then
  // cleared.
  EXPECT_EQ(lua_get_cpu(L), 400);
  EXPECT_EQ(kuvo3_soft_yield_count, 0);
  lua_spend_cpu(L, 5000);
  // Spending more than is left clamps the count to 1 instead of going to zero or below.
  EXPECT_EQ(lua_get_cpu(L), 1);
  lua_sethook(L, nullptr, 0, 0);
}

TEST_F(Api, CoroutinesInheritTheCountHook) {
  // The coroutine's loop never ends by itself, so coresume returns only because a hook call
  // yielded the coroutine.
  load("local co = cocreate(function() local x = 0 while true do x = x + 1 end end) coresume(co)");
  g_hook_calls = 0;
  g_yield_on_call = 3;
  lua_sethook(L, counting_hook, LUA_MASKCOUNT, 1000);
  lua_State *main = L;
  EXPECT_EQ(lua_resume(main, nullptr, 0), LUA_OK);  // the coroutine yielded to coresume
  // The third hook call yielded, and no further calls happened before the main chunk finished.
  EXPECT_EQ(g_hook_calls, 3);
  g_yield_on_call = 0;
  lua_sethook(L, nullptr, 0, 0);
}

TEST_F(Api, ResetCallStateAfterAFailedRun) {
  load("local t = nil return t.x");
  EXPECT_EQ(lua_resume(L, nullptr, 0), LUA_ERRRUN);
  // After a failed resume the main thread is reset and emptied, so lua_status is LUA_OK again and
  // the same state can resume a new chunk.
  lua_reset_call_state_kuvo3(L);
  lua_settop(L, 0);
  EXPECT_EQ(lua_status(L), LUA_OK);
  load("return 5");
  EXPECT_EQ(lua_resume(L, nullptr, 0), LUA_OK);
  EXPECT_EQ(lua_tointeger(L, -1), 5);
}

}  // namespace

namespace {

// Accumulates the lines reported by line_hook as space-separated text.
std::string g_lines;

void line_hook(lua_State *, lua_Debug *ar) {
  // Only line events are recorded. Count and call events are ignored.
  if (ar->event == LUA_HOOKLINE) g_lines += std::to_string(ar->currentline) + " ";
}

TEST_F(Api, LineHookSeesEachNewLineAndJumpsBack) {
  load("local x = 1\nfor i = 1, 2 do\n  x = x + i\nend\nreturn x");
  g_lines.clear();
  lua_sethook(L, line_hook, LUA_MASKLINE, 0);
  EXPECT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
  lua_sethook(L, nullptr, 0, 0);
  EXPECT_EQ(g_lines, "1 2 3 2 3 2 5 ");
}

}  // namespace

namespace {

int two(lua_State *L) {
  // Pushes the whole number 2.
  lua_pushunsigned(L, 2);
  return 1;
}

int upcount(lua_State *L) {
  // The upvalue holds a whole count. It is incremented and copied back into the upvalue, so the
  // count persists: 10 becomes 11, then 12.
  lua_Integer n = lua_tointeger(L, lua_upvalueindex(1)) + 1;
  lua_pushunsigned(L, static_cast<lua_Unsigned>(n));
  lua_copy(L, -1, lua_upvalueindex(1));
  return 1;
}

TEST_F(Api, StackManipulation) {
  for (unsigned i = 1; i <= 5; i++) lua_pushunsigned(L, i);
  lua_insert(L, 1);   // 5 1 2 3 4
  lua_remove(L, 2);   // 5 2 3 4
  lua_replace(L, 3);  // 5 2 4
  lua_copy(L, 1, 2);  // 5 5 4
  ASSERT_EQ(lua_gettop(L), 3);
  EXPECT_EQ(lua_tointeger(L, 1), 5);
  EXPECT_EQ(lua_tointeger(L, 2), 5);
  EXPECT_EQ(lua_tointeger(L, 3), 4);
  EXPECT_EQ(lua_absindex(L, -1), 3);
  // An acceptable index past the top has type LUA_TNONE.
  EXPECT_EQ(lua_type(L, 9), LUA_TNONE);
  EXPECT_STREQ(lua_typename(L, LUA_TNONE), "no value");
  // Growing the stack fills the new slots with nil.
  lua_settop(L, 5);
  EXPECT_TRUE(lua_isnil(L, 5));
  // lua_newthread also pushes the thread onto L.
  lua_State *co = lua_newthread(L);
  lua_pushunsigned(L, 7);
  lua_xmove(L, co, 1);
  EXPECT_EQ(lua_tointeger(co, -1), 7);
  EXPECT_TRUE(lua_checkstack(L, 5000));
  // A request beyond the stack limit returns false instead of raising.
  EXPECT_FALSE(lua_checkstack(L, 2000000));
}

TEST_F(Api, ClosuresUpvaluesAndRegistration) {
  lua_pushunsigned(L, 10);
  lua_pushcclosure(L, upcount, 1);
  lua_setglobal(L, "inc");
  EXPECT_EQ(run_text("inc() return inc()"), "12");
  load("local a, b = 1, 2 return function() return a + b end");
  lua_call(L, 0, 1);
  // lua_getupvalue pushes the value and returns the upvalue's name.
  EXPECT_STREQ(lua_getupvalue(L, -1, 1), "a");
  EXPECT_EQ(lua_tointeger(L, -1), 1);
  lua_pop(L, 1);
  lua_pushunsigned(L, 40);
  // lua_setupvalue pops 40 into b and returns its name.
  EXPECT_STREQ(lua_setupvalue(L, -2, 2), "b");
  // There is no third upvalue, so nothing is pushed and the result is null.
  EXPECT_EQ(lua_getupvalue(L, -1, 3), nullptr);
  // A copy is called so the closure stays on the stack for the checks below: 1 + 40 = 41.
  lua_pushvalue(L, -1);
  lua_call(L, 0, 1);
  EXPECT_EQ(lua_tointeger(L, -1), 41);
  lua_pop(L, 1);
  EXPECT_NE(lua_upvalueid(L, -1, 1), lua_upvalueid(L, -1, 2));
  // Upvalue 1 now shares b's cell, so both read 40 and the call returns 80.
  lua_upvaluejoin(L, -1, 1, -1, 2);
  EXPECT_EQ(lua_upvalueid(L, -1, 1), lua_upvalueid(L, -1, 2));
  lua_call(L, 0, 1);
  EXPECT_EQ(lua_tointeger(L, -1), 80);
  lua_settop(L, 0);
  const luaL_Reg fns[] = {{"two", two}, {nullptr, nullptr}};
  lua_newtable(L);
  luaL_setfuncs(L, fns, 0);
  lua_setglobal(L, "lib");
  EXPECT_EQ(run_text("return lib.two()"), "2");
  // The stack was emptied and run_text popped its result, so index 1 holds no C function.
  EXPECT_EQ(lua_iscfunction(L, 1), 0);
}

TEST_F(Api, UserdataTypesAndMetafields) {
  EXPECT_EQ(luaL_newmetatable(L, "thing"), 1);
  lua_pushstring(L, "a thing");
  lua_setfield(L, -2, "__name_text");
  lua_pop(L, 1);
  EXPECT_EQ(luaL_newmetatable(L, "thing"), 0);
  lua_pop(L, 1);
  // The block is filled so the userdata holds known bytes. luaL_checkudata below must return this
  // same pointer.
  void *p = lua_newuserdata(L, 16);
  std::memset(p, 0xab, 16);
  luaL_setmetatable(L, "thing");
  EXPECT_EQ(luaL_checkudata(L, -1, "thing"), p);
  EXPECT_EQ(luaL_testudata(L, -1, "other"), nullptr);
  // For userdata, lua_rawlen is the plain byte size, not a shifted number.
  EXPECT_EQ(lua_rawlen(L, -1), 16u);
  EXPECT_EQ(lua_touserdata(L, -1), lua_topointer(L, -1));
  EXPECT_EQ(luaL_getmetafield(L, -1, "__name_text"), 1);
  EXPECT_STREQ(lua_tostring(L, -1), "a thing");
  lua_pop(L, 1);
  lua_newtable(L);
  // lua_setuservalue pops the table. lua_getuservalue then pushes it back.
  lua_setuservalue(L, -2);
  lua_getuservalue(L, -1);
  EXPECT_TRUE(lua_istable(L, -1));
  lua_settop(L, 0);
  // The first call creates the table and returns 0. The second finds it and returns 1, and each
  // call pushes the table.
  EXPECT_EQ(luaL_getsubtable(L, LUA_REGISTRYINDEX, "_SUB"), 0);
  EXPECT_EQ(luaL_getsubtable(L, LUA_REGISTRYINDEX, "_SUB"), 1);
  lua_settop(L, 0);
  load("return setmetatable({}, {__tostring = function() return 'custom' end}), true, nil, 2.5");
  lua_call(L, 0, 4);
  // luaL_tolstring uses __tostring when the value has one. Number text follows the console format,
  // so 2.5 prints as "2.5".
  EXPECT_STREQ(luaL_tolstring(L, 1, nullptr), "custom");
  EXPECT_STREQ(luaL_tolstring(L, 2, nullptr), "true");
  EXPECT_STREQ(luaL_tolstring(L, 3, nullptr), "nil");
  EXPECT_STREQ(luaL_tolstring(L, 4, nullptr), "2.5");
}

int pick(lua_State *L) {
  static const char *const opts[] = {"one", "two", nullptr};
  // With the default "two", a missing argument selects index 1 and "one" selects 0. The index is
  // pushed as a whole number.
  lua_pushunsigned(L, static_cast<lua_Unsigned>(luaL_checkoption(L, 1, "two", opts)));
  return 1;
}

TEST_F(Api, CheckOption) {
  lua_register(L, "pick", pick);
  // The two results concatenate as "0" .. "1".
  EXPECT_EQ(run_text("return pick('one') .. pick()"), "01");
  EXPECT_EQ(run_text("return pick('three')"), "ERROR: api:1: bad argument #1 to 'pick' (invalid option 'three')");
}

}  // namespace

namespace {

TEST_F(Api, GenericForStepCostsOnlyItsCall) {
  // One more item: one more constant load and one more TFORCALL; the
  // TFORLOOP run with it and the native iterator cost nothing.
  int three = cost_of(L, "local t = {1, 2, 3} for k, v in next, t do end");
  int four = cost_of(L, "local t = {1, 2, 3, 4} for k, v in next, t do end");
  // Adding one item changes the cost by exactly 2.
  EXPECT_EQ(four - three, 2);
}

}  // namespace

#include <unistd.h>

namespace {

TEST_F(Api, LoadFileSkipsMarkAndExecLine) {
  const k3test::TempDir dir;
  const std::string path = dir.file("script.lua");
  // The file starts with a mark and a '#' line before the code. The error in y.z is on the third
  // line.
  k3test::write_file(path, "\xEF\xBB\xBF#!/usr/bin/k3run\nlocal x = 4\nreturn x * 2, y.z");
  ASSERT_EQ(luaL_loadfile(L, path.c_str()), LUA_OK) << lua_tostring(L, -1);
  EXPECT_EQ(lua_pcall(L, 0, 1, 0), LUA_ERRRUN);
  EXPECT_EQ(kuvo3_runtime_line, 3);  // the skipped line still counts
  lua_pop(L, 1);
  // With the file removed, loading fails with LUA_ERRFILE. The error from the earlier call was
  // popped, so only the "cannot open" message is on the stack.
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(luaL_loadfile(L, path.c_str()), LUA_ERRFILE);
  EXPECT_EQ(std::string(lua_tostring(L, -1)).rfind("cannot open ", 0), 0u);
  EXPECT_EQ(lua_gettop(L), 1);
}

}  // namespace
