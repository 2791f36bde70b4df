// Scripts whose results are the console's own, where the stock interpreter
// legitimately differs: number text, overflow, division by zero, negative
// modulo, the console operators and events, the for-loop wrap guard, error
// texts without position and the library functions' console behaviour.
#include <gtest/gtest.h>

#include <string>

#include "lang/lconsole.h"
#include "lang/lua.h"
#include "tests/lang/vm/vm_util.h"

namespace {

// One console-specific script: name is the test name, src runs through out_of, and out is the
// exact expected output. emit separates values with tabs and ends with a newline.
struct Golden {
  const char *name;
  const char *src;
  const char *out;
};

// Results follow 16-bit wrapping and saturation. 100 * 400 is 40000, which wraps to 40000 - 65536
// = -25536, and 2 ^ 15 = 32768 wraps to -32768. Index chains of 99 __index hops still resolve, and
// 0x8000 reads as -32768.
const Golden kGolden[] = {
    {"overflow_wraps", "emit(32767 + 1, -32768 - 1, 2 ^ 15, 100 * 400)", "-32768\t32767\t-32768\t-25536\n"},
    {"division_by_zero_saturates", "local z = 0 emit(1 / z, -1 / z, z / z)", "32768\t-32768\t32768\n"},
    {"modulo_takes_divisor_sign_of_console", "emit(7 % -3, -7 % 3, 5.5 % -2, 5 % 0)", "1\t2\t1.5\t5\n"},
    {"integer_division", "local z = 0 emit(1 \\ z, -1 \\ z, -7 \\ 2, 7 \\ 2, 7.5 \\ 2)", "32767\t-32768\t-4\t3\t3\n"},
    {"shifts", "local one, n = 1, -1 emit(one << 32, one << n, one << 256, 1 >> 1, -16 >> 2, -1 >>> 31 == 0x.0001)",
     "0\t0\t1\t0.5\t-4\ttrue\n"},
    {"bitwise", "local a, b = 5, 3 emit(a & b, a | b, a ^^ b, ~0 << 16, 0x0.8 & 0xffff.ffff)", "1\t7\t6\t-1\t0.5\n"},
    {"strings_coerce_for_console_operators", "emit(\"3\" & 1, \"0x10\" | 1, ~\"0\" << 16, @\"16\")", "1\t17\t-1\t16\n"},
    {"peeks_read_console_memory", "emit(@0x10, @@0x10, $0x10 == 0x1312.1110, @0x1ff, @@0x1ff)",
     "16\t4368\ttrue\t255\t255\n"},
    {"number_text", "emit(1 / 3 .. \"\", 2 / 3, 0x.0001, -0x.0001, 0x7fff.ffff, 0x8000, 32768, 0b101.1, 0x.08)",
     "0.3333\t0.6667\t0\t-0\t32768\t-32768\t32768\t5.5\t0.0312\n"},
    {"length_is_whole", "local t = {1, 2, 3, 4, 5} emit(#\"abc\", #t, #\"\")", "3\t5\t0\n"},
    {"collation_order", "emit(\"10\" < \"9\", \"a\" < \"B\" or \"a\" >= \"B\")", "true\ttrue\n"},
    {"for_wrap_guard_ends", "local n = 0 for i = 32767, 32767.99, 0.5 do n = n + 1 emit(i) end emit(n)",
     "32767\n32767.5\n2\n"},
    {"for_zero_step_from_zero_runs_never", "local n = 0 for i = 0, 0, 0 do n = n + 1 end emit(n)", "0\n"},
    {"for_negative_bound_saturates", "local n = 0 for i = -32767, -32768, -0.5 do n = n + 1 end emit(n)", "2\n"},
    {"for_descending_to_smallest_ends", "local n = 0 for i = -32766, 0x8000, -1 do n = n + 1 emit(i) end emit(n)",
     "-32766\n-32767\n-32768\n3\n"},
    {"for_from_either_end",
     "local n, m = 0, 0 for i = 0x7fff, 32760, -1 do n = n + 1 end "
     "for i = 0x8000, -32760 do m = m + 1 end emit(n, m)",
     "8\t9\n"},
    {"for_from_the_top_out_of_range", "local n = 0 for i = 0x7fff, 0x7fff.8, -1 do n = n + 1 end emit(n, 'after')",
     "0\tafter\n"},
    {"for_string_bounds_coerce", "local s = 0 for i = \"1\", \"3\" do s = s + i end emit(s)", "6\n"},
    {"peek_event_called_with_zero",
     "local t = setmetatable({}, {__peek = function(a, b) return b end, __peek2 = function() return 2 end, "
     "__peek4 = function(a, b) return 4 + b end, __not = function(a, b) return 'not' .. b end}) "
     "emit(@t, @@t, $t, ~t)",
     "0\t2\t4\tnot0\n"},
    {"binary_console_events",
     "local mt = {} for _, e in __ipairs__({'and', 'or', 'xor', 'shl', 'shr', 'lshr', 'idiv'}) do "
     "mt['__' .. e] = function(a, b) return e end end "
     "local t = setmetatable({}, mt) emit(t & 1, 1 | t, t ^^ t, t << 1, t >> 1, t >>> 1, t \\ 2)",
     "and\tor\txor\tshl\tshr\tlshr\tidiv\n"},
    {"index_hops_99_ok",
     "local t = {} local c = t for i = 1, 99 do local n = {} setmetatable(c, {__index = n}) c = n end "
     "c.v = 1 emit(t.v)",
     "1\n"},
    {"tostring_numbers", "emit(tostring(1 / 4), __tostring__(-2.5), tostring(0x7fff.ffff))", "0.25\t-2.5\t32768\n"},
    {"next_continues_into_hash", "local t = {1, 2, x = 3} local k, v = next(t, 2) emit(k, v, next(t, k))",
     "x\t3\tnil\n"},
    {"ipairs_stops_at_hole", "for i, v in __ipairs__({10, 20, nil, 40}) do emit(i, v) end", "1\t10\n2\t20\n"},
    {"sub_edges", "emit(sub(12345, 2, -2), sub('hello', 0), sub('hello', 5, 2), sub('hello', -100, 100))",
     "234\thello\t\thello\n"},
    {"rawlen_wraps_past_32767", "local s = 'x' for i = 1, 15 do s = s .. s end s = s .. s .. s emit(rawlen(s) < 0)",
     "true\n"},
    {"costatus_dead_after_return", "local co = cocreate(function() end) coresume(co) emit(costatus(co), coresume(co))",
     "dead\tfalse\tcorolib: cannot resume dead coroutine\n"},
    {"coresume_wants_a_coroutine", "emit(coresume(cocreate(function() return coresume(1) end)))",
     "false\ttest:1: bad argument #1 to 'coresume' (coroutine expected)\n"},
    {"yield_from_main_runs_on", "emit(1) yield(5) emit(2)", "1\n2\n"},
};

class GoldenScripts : public ::testing::TestWithParam<Golden> {};

// The script text is attached to a failure so the mismatching case is easy to find.
TEST_P(GoldenScripts, Output) {
  const Golden &g = GetParam();
  EXPECT_EQ(out_of(g.src), g.out) << g.src;
}

INSTANTIATE_TEST_SUITE_P(Console, GoldenScripts, ::testing::ValuesIn(kGolden),
                         [](const ::testing::TestParamInfo<Golden> &i) { return std::string(i.param.name); });

struct ErrorCase {
  const char *name;
  const char *src;
  const char *message;
  int line;
};

// A chain of 100 __index or __newindex hops fails with a loop error, while 99 hops succeed in the
// golden cases. Errors raised by library functions such as assert and sub keep their "test:N:"
// prefix; errors from the interpreter have none.
const ErrorCase kErrors[] = {
    {"table_and_number", "local x = 1\nreturn {} & 1", "attempt to perform arithmetic on a table value", 2},
    {"named_local_operand", "local t = {}\n\nreturn t & 1",
     "attempt to perform arithmetic on local 't' (a table value)", 3},
    {"unary_console_operator", "local t = {}\nreturn @t", "attempt to perform arithmetic on local 't' (a table value)",
     2},
    {"call_nil_global", "\n\nfoo()", "attempt to call global 'foo' (a nil value)", 3},
    {"compare_number_string", "return 10 < \"9\"", "attempt to compare number with string", 1},
    {"compare_two_tables", "return {} <= {}", "attempt to compare two table values", 1},
    {"index_loop_100",
     "local t = {} local c = t for i = 1, 100 do local n = {} setmetatable(c, {__index = n}) c = n end\n"
     "return t.v",
     "loop in gettable", 2},
    {"newindex_loop_100",
     "local t = {} local c = t for i = 1, 100 do local n = {} setmetatable(c, {__newindex = n}) c = n end\nt.v = 1",
     "loop in settable", 2},
    {"for_limit", "for i = 1, {} do end", "'for' limit must be a number", 1},
    {"for_step_string_without_number", "for i = 1, 2, 'x' do end", "'for' step must be a number", 1},
    {"length_of_number", "local n = 5\nreturn #n", "attempt to get length of local 'n' (a number value)", 2},
    {"concat_boolean", "return 'a' .. true", "attempt to concatenate a boolean value", 1},
    {"assert_with_prefix", "\nassert(false)", "test:2: assertion failed!", 2},
    {"assert_number_message", "assert(nil, 5)", "test:1: 5", 1},
    {"assert_table_message", "assert(false, {})", "test:1: bad argument #2 to 'assert' (string expected, got table)",
     1},
    {"bad_argument_number_shown_whole", "local t = {}\nsub('abc', t)",
     "test:2: bad argument #2 to 'sub' (number expected, got table)", 2},
    {"setmetatable_second_argument", "setmetatable({}, 5)",
     "test:1: bad argument #2 to 'setmetatable' (nil or table expected)", 1},
    {"metamethod_recursion_limit", "local t = setmetatable({}, {__index = function(t, k) return t[k] end})\nreturn t.x",
     "C stack overflow", 1},
    {"no_standard_libraries", "return string.len('x')", "attempt to index global 'string' (a nil value)", 1},
    {"no_load", "return load('x')", "attempt to call global 'load' (a nil value)", 1},
    {"yield_across_native_boundary_main_thread",
     "local t = setmetatable({}, {__tostring = function() yield() end})\nreturn tostring(t)",
     "attempt to yield from outside a coroutine", 0},
    {"yield_across_native_boundary_coroutine",
     "local t = setmetatable({}, {__tostring = function() yield() end})\n"
     "local ok, e = coresume(cocreate(function() return tostring(t) end))\nassert(ok, e)",
     "test:3: attempt to yield across a C-call boundary", 3},
};

class ErrorScripts : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorScripts, MessageAndLine) {
  const ErrorCase &e = GetParam();
  k3run_result r = run(e.src);
  // Every case must fail at run time, not while loading.
  EXPECT_EQ(r.status, LUA_ERRRUN);
  EXPECT_EQ(r.error, e.message);
  EXPECT_EQ(r.runtime_line, e.line);
}

INSTANTIATE_TEST_SUITE_P(Console, ErrorScripts, ::testing::ValuesIn(kErrors),
                         [](const ::testing::TestParamInfo<ErrorCase> &i) { return std::string(i.param.name); });

// A zero step from 1 never reaches the end, so only the instruction budget stops the script.
TEST(ForLoop, ZeroStepFromOneRunsUntilTheBudgetEnds) {
  k3run_options opt;
  opt.budget = 50000;
  k3run_result r = run("local n = 0 for i = 1, 1, 0 do n = n + 1 end", opt);
  // Running out of budget is reported as status -1, not as a script error.
  EXPECT_EQ(r.status, -1);
  EXPECT_GE(r.instructions, 50000);
  // The overshoot stays under 1024 instructions past the budget.
  EXPECT_LT(r.instructions, 50000 + 1024);
}

// These record the most recent text handed to the assert hook, and whether the hook was called at
// all.
std::string g_assert_text;
bool g_assert_called = false;

// Stores the hook's text, and "(null)" when none is given, so a null and an empty text can be told
// apart.
void keep_assert(const char *text) {
  g_assert_called = true;
  g_assert_text = text ? text : "(null)";
}

TEST(Assert, HandsItsTextToTheConsole) {
  // The hook table is global, so it is saved here and restored at the end to keep other tests
  // unaffected.
  kuvo3_lang_hooks_t saved = kuvo3_lang_hooks;
  kuvo3_lang_hooks.assert_message = keep_assert;
  struct Case {
    const char *src;
    const char *kept;
  } cases[] = {
      {"assert(false)", ""}, {"assert(nil, 5)", "5"}, {"assert(false, 'boom')", "boom"}, {"assert(false, {})", ""}};
  for (const Case &c : cases) {
    g_assert_called = false;
    g_assert_text = "unset";
    EXPECT_EQ(run(c.src).status, LUA_ERRRUN) << c.src;
    EXPECT_TRUE(g_assert_called) << c.src;
    EXPECT_EQ(g_assert_text, c.kept) << c.src;
  }
  g_assert_called = false;
  // A passing assert returns all its arguments and never calls the hook.
  EXPECT_EQ(out_of("emit(assert(1, 2))"), "1\t2\n");
  EXPECT_FALSE(g_assert_called);
  kuvo3_lang_hooks = saved;
}

TEST(Library, OnlyTheConsoleNamesAreRegistered) {
  // None of the standard library names or globals are registered: each reads as nil.
  EXPECT_EQ(out_of("emit(load, loadstring, dofile, loadfile, string, debug, os, io, package, math, table, "
                   "coroutine, bit32, _G, _VERSION, print, pcall, error, select)"),
            "nil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\n");
  EXPECT_EQ(out_of("emit(type(next), type(__pairs__), type(__ipairs__), type(__trace), type(sub), "
                   "type(cocreate), type(coresume), type(costatus), type(rawequal), type(rawlen), "
                   "type(rawget), type(rawset), type(getmetatable), type(setmetatable), type(tostring), "
                   "type(__tostring__), type(assert), type(type))"),
            "function\tfunction\tfunction\tfunction\tfunction\tfunction\tfunction\tfunction\tfunction\t"
            "function\tfunction\tfunction\tfunction\tfunction\tfunction\tfunction\tfunction\tfunction\n");
}

TEST(Library, TraceLists_Levels) {
  std::string out = out_of("local function f() return __trace('msg') end\nemit(f())");
  // __trace returns the message followed by a traceback whose first frame is test:1.
  EXPECT_EQ(out.rfind("msg\nstack traceback:\n\ttest:1: in ", 0), 0u) << out;
  EXPECT_NE(out.find("main chunk"), std::string::npos) << out;
  // A non-string argument is returned unchanged instead of being given a traceback.
  EXPECT_EQ(out_of("local t = {} emit(__trace(t) == t)"), "true\n");
  std::string deep = out_of(
      "local function r(n) if n == 0 then return __trace() end local s = r(n - 1) return s end\n"
      "emit(r(40))");
  // Forty nested frames are too many to list, so the middle of the traceback is shortened to
  // "...".
  EXPECT_NE(deep.find("\n\t..."), std::string::npos) << deep;
}

}  // namespace

namespace {

TEST(Memory, RefusedGrowthIsAMemoryError) {
  k3run_options opt;
  // Doubling the string 30 times would need about 1 GiB, far past the 1 MiB limit.
  opt.memory_limit = 1u << 20;
  k3run_result r = run("local s = 'y' for i = 1, 30 do s = s .. s end", opt);
  EXPECT_EQ(r.status, LUA_ERRMEM);
  // A refused allocation becomes LUA_ERRMEM with this message, not a crash or a budget stop.
  EXPECT_EQ(r.error, "not enough memory");
}

}  // namespace

namespace {

TEST(GeneratedCode, ConstructorPastTheDirectBatchCountUsesExtraArgument) {
  // More than 511 batches of 50 items: SETLIST takes its batch from EXTRAARG.
  std::string src = "local t = {";
  // 26000 items in batches of 50 make 520 batches. Values repeat modulo 1000, so t[25551] is 551
  // and t[26000] is 0.
  for (int i = 1; i <= 26000; i++) src += std::to_string(i % 1000) + ",";
  src += "} emit(#t, t[1], t[25551], t[26000])";
  EXPECT_EQ(out_of(src), "26000\t1\t551\t0\n");
}

TEST(GeneratedCode, ManyArgumentsThroughVarargs) {
  // 240 arguments pass through varargs into a table, and then back out as extra results.
  std::string src = "local function f(...) local t = {...} return #t, ... end\nlocal n, a, b = f(";
  for (int i = 1; i <= 240; i++) src += std::to_string(i) + (i < 240 ? "," : ")\n");
  // g forwards 200 values to the global select_last, which is defined before g is called.
  src +=
      "local function g(...) return select_last(...) end\n"
      "function select_last(...) local t = {...} return t[#t] end\n"
      "emit(n, a, b, g(";
  for (int i = 1; i <= 200; i++) src += std::to_string(i) + (i < 200 ? "," : "))");
  EXPECT_EQ(out_of(src), "240\t1\t2\t200\n");
}

TEST(GeneratedCode, DeepTailCallsRunInConstantStack) {
  // 30000-deep tail recursion, repeated ten times, must finish and return 'done'.
  EXPECT_EQ(out_of("local function loop(n) if n == 0 then return 'done' end return loop(n - 1) end\n"
                   "local r for i = 1, 10 do r = loop(30000) end emit(r)"),
            "done\n");
}

}  // namespace

namespace {

// Full collections between resumes must not change what a script prints
// (values held only by suspended frames and coroutines stay alive).
TEST(Collector, CollectingAtEveryYieldChangesNothing) {
  // The sum is 1275 twice (2550) plus the text lengths: 9 × 2 for 1–9 and 41 × 3 for 10–50, which
  // gives 2691. The __index function yields from the main thread, and the coroutine stays
  // suspended after its fiftieth yield.
  const char *src =
      "local keep = {}\n"
      "local co = cocreate(function()\n"
      "  for i = 1, 50 do local t = {i, tostring(i) .. 'x', {i}} keep[i] = t yield() end\n"
      "end)\n"
      "for i = 1, 50 do coresume(co) yield() end\n"
      "local s = 0\n"
      "for i = 1, 50 do s = s + keep[i][1] + keep[i][3][1] + #keep[i][2] end\n"
      "local mt = {__index = function(t, k) yield() return k .. '!' end}\n"
      "local p = setmetatable({}, mt)\n"
      "emit(s, p.a .. p.b, costatus(co))";
  k3run_options opt;
  // This run collects fully at every yield, so objects held only by suspended frames must survive.
  opt.collect_each_yield = true;
  k3run_result a = run(src);
  k3run_result b = run(src, opt);
  EXPECT_EQ(a.status, 0) << a.error;
  EXPECT_EQ(b.status, 0) << b.error;
  EXPECT_EQ(a.out, "2691\ta!b!\tsuspended\n");
  EXPECT_EQ(b.out, a.out);
  // 50 yields come from the main loop, and the __index calls add more.
  EXPECT_GT(b.yields, 50);
}

// A constructor with more positional items than array indices: the keys
// traversal reports for the items past 32767 wrap (-32768, -32767, ...)
// and must read back and continue the traversal; up to 65535 items none
// of them collide.
TEST(Tables, ConstructorItemsPast32767ReadBackByTheirTraversalKeys) {
  // Item 32768 (value 768) lands at key 0x8000, which is -32768. Item 32820, the 32819th value,
  // lands at 0x8000 + 51.
  for (int items : {32767, 32768, 32820}) {
    SCOPED_TRACE(items);
    std::string src = "local t = {";
    for (int i = 1; i <= items; i++) src += std::to_string(i % 1000) + ",";
    src +=
        "}\nlocal n, bad, k = 0, 0, nil\n"
        "repeat local v k, v = next(t, k) if k ~= nil then n = n + 1 if t[k] ~= v then bad = bad + 1 end end "
        "until k == nil\n"
        "emit(n, bad, t[32767], t[0x8000], t[0x8000 + 51])";
    k3run_result r = run(src);
    ASSERT_EQ(r.status, 0) << r.error;
    // With 32767 items nothing reaches the wrapped keys. With 32768, only -32768 holds 768, and
    // with 32820, -32717 holds 819.
    std::string tail = items == 32767 ? "nil\tnil" : items == 32768 ? "768\tnil" : "768\t819";
    // A count of 32820 wraps to 32820 - 65536 = -32716.
    int counted = items > 32767 ? items - 65536 : items;  // the count wraps too
    EXPECT_EQ(r.out, std::to_string(counted) + "\t0\t767\t" + tail + "\n");
  }
}

}  // namespace
