// Arithmetic, bit, text and memory bindings: results of edge cases, and
// bad arguments that read as 0 instead of raising.
#include "binding_fixture.h"
#include "console/bindings/k3_bind_printh.h"
#include "lang/lconsole.h"

namespace {

using k3test::BindingTest;

// Pairs a snippet with the text that one() must give for it: plain numbers, quoted text, "raw:"
// hex for a raw 16.16 value, or "(n results)" when the snippet returns other than a single value.
struct Case {
  const char *code;
  const char *want;
};

// Bad or missing arguments read as 0, so flr() gives 0 and sgn(nil) gives 1. abs(-32768) gives raw
// 0x7fffffff instead of wrapping back to -32768, while ceil(0x7fff.0001) does wrap. Shift amounts
// -256, -255 and -224 act as 0, 1 and 32, as their low eight bits would.
TEST_F(BindingTest, MathAndBitResults) {
  const Case cases[] = {
      {"return flr(-0.5)", "-1"},
      {"return flr(2.75)", "2"},
      {"return flr()", "0"},
      {"return flr('3.5')", "3"},
      {"return flr({})", "0"},
      {"return ceil(-0.5)", "0"},
      {"return ceil(2.25)", "3"},
      {"return ceil(0x7fff.0001)", "-32768"},  // wraps rather than overflowing
      {"return sgn(0)", "1"},
      {"return sgn(-0.01)", "-1"},
      {"return sgn(nil)", "1"},
      {"return abs(-32768)", "raw:0x7fffffff"},
      {"return abs(-3)", "3"},
      {"return min(3)", "0"},
      {"return min(-2, 5)", "-2"},
      {"return max(-2)", "0"},
      {"return max(true, 7)", "7"},
      {"return mid(1,2,3)", "2"},
      {"return mid(1,3,2)", "2"},
      {"return mid(2,1,3)", "2"},
      {"return mid(2,3,1)", "2"},
      {"return mid(3,1,2)", "2"},
      {"return mid(3,2,1)", "2"},
      {"return mid(7)", "0"},
      {"return sin(0.25)", "-1"},
      {"return cos(0)", "1"},
      {"return sqrt(16)", "4"},
      {"return sqrt(-4)", "0"},
      {"return band(0x0f0f, 0x00ff)", "15"},
      {"return bor(0x0f00, 0x00f0)", "4080"},
      {"return bxor(3, 5)", "6"},
      {"return bnot(0)", "raw:0xffffffff"},
      {"return shl(1, 32)", "0"},
      {"return shl(1, 4)", "16"},
      {"return shl(1, -256)", "1"},
      {"return shl(1, -255)", "2"},
      {"return shl(1, -224)", "0"},  // amount 32
      {"return shr(-1, 40)", "raw:0xffffffff"},
      {"return shr(-16, 2)", "-4"},
      {"return shr(16, 33)", "0"},
      {"return lshr(-1, 16)", "raw:0x0000ffff"},
      {"return lshr(-1, 32)", "0"},
      {"return rotl(1, 16)", "raw:0x00000001"},
      {"return rotl(0x8000, 1)", "raw:0x00000001"},
      {"return rotr(1, 1)", "raw:0x00008000"},
      {"return rotr(1, 33)", "raw:0x00008000"},
      {"return rotr(1, 0)", "1"},
      {"return rnd(0)", "0"},
      {"return rnd({})", "0"},
  };
  // Each case runs through one(), so the snippets share the fixture's language state in array
  // order.
  for (const Case &c : cases) EXPECT_EQ(one(c.code), c.want) << c.code;
}

// The same seed must give the same three values, and seed 8 must give a sequence that differs from
// seed 7's.
TEST_F(BindingTest, RandomNumbersFollowTheSeed) {
  std::vector<std::string> a = run("srand(7) return rnd(), rnd(100), rnd(-1)");
  std::vector<std::string> b = run("srand(7) return rnd(), rnd(100), rnd(-1)");
  EXPECT_EQ(a, b);
  ASSERT_EQ(a.size(), 3u);
  // rnd() with no argument stays in [0, 1).
  EXPECT_EQ(one("srand(7) local x = rnd() return x >= 0 and x < 1"), "true");
  // Compares the whole vector, so this passes if any one of the three values differs.
  EXPECT_NE(run("srand(8) return rnd(), rnd(100), rnd(-1)"), a);
}

// tonum returns no value at all for text it cannot read, for booleans and for no argument. __tostr
// with a second argument of true or 1 gives the hex 16.16 form, e.g. -1 gives 0xffff.0000. chr
// takes its code modulo 256, so 65 + 256 gives "A". ord reads a number as its text: 42 becomes
// "42", whose first byte '4' is 52.
TEST_F(BindingTest, TextConversions) {
  const Case cases[] = {
      {"return tonum('-0x10')", "-16"},
      {"return tonum('0x10')", "16"},
      {"return tonum(' 12.5 ')", "raw:0x000c8000"},
      {"return tonum(3)", "3"},
      {"return tonum('-3')", "-3"},
      {"return tonum('-0')", "0"},
      {"return tonum('abc')", "(0 results)"},
      {"return tonum(true)", "(0 results)"},
      {"return tonum()", "(0 results)"},
      {"return __tostr('x')", "\"x\""},
      {"return __tostr(1.5)", "\"1.5\""},
      {"return __tostr(-1, true)", "\"0xffff.0000\""},
      {"return __tostr(1.5, 1)", "\"0x0001.8000\""},
      {"return __tostr(true)", "\"true\""},
      {"return __tostr(false)", "\"false\""},
      {"return __tostr(nil)", "\"[nil]\""},
      {"return __tostr({})", "\"[table]\""},
      {"return __tostr(print)", "\"[nil]\""},
      {"return __tostr(flr)", "\"[function]\""},
      {"return chr(65)", "\"A\""},
      {"return chr(65 + 256)", "\"A\""},
      {"return #chr(0)", "1"},
      {"return ord(chr(200))", "200"},
      {"return ord('abc', 3)", "99"},
      {"return ord('abc', nil)", "97"},
      {"return ord('a', 2)", "(0 results)"},
      {"return ord('abc', 0)", "(0 results)"},
      {"return ord('abc', -1)", "(0 results)"},
      {"return ord(42)", "52"},
      {"return ord({})", "(0 results)"},
      {"return sub('hello', 2, 3)", "\"el\""},
  };
  for (const Case &c : cases) EXPECT_EQ(one(c.code), c.want) << c.code;
}

// poke keeps the low byte (300 & 255 = 44) and addresses wrap at 16 bits, so 0x4300 + 0x10000
// reads 0x4300. A memset with a negative length or a length of 0x8000 leaves the byte untouched.
// reload returns the byte count for a cart read, and 0 for the names starting "__", holding "../"
// or 600 characters long.
TEST_F(BindingTest, MemoryReadsAndWrites) {
  // The "(2 results)" entries check only the count; the bytes themselves are checked after the
  // loop.
  const Case cases[] = {
      {"poke(0x4300, 0xff) poke(0x4301, 0xff) return peek2(0x4300)", "-1"},
      {"poke4(0x4300, 1.5) return peek4(0x4300)", "raw:0x00018000"},
      {"poke4(0x4300, 1.5) return peek(0x4301), peek(0x4302)", "(2 results)"},
      {"poke2(0x4300, -2) return peek(0x4300), peek(0x4301)", "(2 results)"},
      {"poke(0x4300, 300) return peek(0x4300)", "44"},
      {"poke(0x4300, 'x') return peek(0x4300)", "0"},
      {"poke(0x4300, 7) return peek(0x4300 + 0x10000)", "7"},
      {"return peek(0x8000)", "0"},
      {"return peek()", "0"},
      {"memset(0x4300, 9, 4) return peek4(0x4300)", "raw:0x09090909"},
      {"memset(0x4500, 9, -4) return peek(0x4500)", "0"},
      {"memset(0x4500, 9, 0x8000) return peek(0x4500)", "0"},
      {"poke(0x4300, 5) memcpy(0x4400, 0x4300, 1) return peek(0x4400)", "5"},
      {"return reload(0x4300, 0, 10)", "10"},
      {"return reload(0, 0, 4, '__x')", "0"},
      {"return reload(0, 0, 4, '../x')", "0"},
      {"return reload(0, 0, 4, long_name())", "0"},
      {"return cstore(0, 0, 4, '../x')", "0"},
  };
  // Defines the 600-character name that the long_name() case passes to reload.
  run("function long_name() local s = '' for i = 1, 600 do s = s .. 'a' end return s end");
  for (const Case &c : cases) EXPECT_EQ(one(c.code), c.want) << c.code;
  // 1.5 is raw 0x00018000, stored low byte first: 0x4301 holds 0x80 (128) and 0x4302 holds 0x01.
  EXPECT_EQ(run("poke4(0x4300, 1.5) return peek(0x4301), peek(0x4302)"), (std::vector<std::string>{"128", "1"}));
  // -2 as 16 bits is 0xfffe, low byte first: 254 then 255.
  EXPECT_EQ(run("poke2(0x4300, -2) return peek(0x4300), peek(0x4301)"), (std::vector<std::string>{"254", "255"}));
}

// A poke at 0x8000 does not return 5: the run yields, the error text is set and pending action 4
// is left for the console to act on.
TEST_F(BindingTest, BadMemoryAccessStopsTheCart) {
  EXPECT_EQ(run("poke(0x8000, 1) return 5"), (std::vector<std::string>{"yield"}));
  EXPECT_STREQ(kuvo3_error_string, "bad memory access");
  EXPECT_EQ(pstate.run.pending_action, 4);
}

// The cases imply 8 cycles a byte for a cart reload (100 bytes give 800, capped at 4096 bytes),
// about half a cycle a byte for memcpy (101 gives 51) and a quarter for memset (101 gives 25).
TEST_F(BindingTest, Costs) {
  struct Cost {
    const char *code;
    int32_t cycles;
  } costs[] = {
      {"sqrt(4)", 6},
      {"rnd()", 4},
      {"chr(1)", 2},
      {"ord('a')", 1},
      {"ord(long)", 3},
      {"memcpy(0x4300, 0x4400, 101)", 51},
      {"memset(0x4300, 0, 101)", 25},
      {"reload(0x4300, 0, 100)", 800},
      {"reload(0x4300, 0, 5000)", 4096 * 8},
      {"reload()", 0x8000},
      // Touching a file costs at least a fixed charge, so that a loop of
      // them does bounded file work a frame.
      {"reload(0x4300, 0, 10, 'costs.k3')", K3_FILE_READ_CPU},
      {"reload(0x4300, 0, 4096, 'costs.k3')", 4096 * 8},
      {"cstore(0, 0, 10)", K3_FILE_WRITE_CPU},
      {"cstore(0, 0, 5000)", 4096 * 64},
      {"cstore()", 0x40000},
      {"stat(5)", 16},
      {"btn(0)", 4},
      {"btn()", 0},
      {"flr(1) abs(1) sgn(1) min(1,2) sin(1) time()", 0},
      // Work that grows with the text is charged by its size: tonum a cycle
      // per 16 bytes read, each byte once (short numbers free, a part of 16
      // past the first 256 bytes a whole cycle), printh to standard output
      // or the clipboard a cycle a byte written with the line end (a glyph
      // is written as its UTF-8 bytes).
      {"tonum('123.5')", 0},
      {"tonum(text15)", 0},
      {"tonum(text16)", 1},
      {"tonum(text255)", 15},
      {"tonum(text256)", 16},
      {"tonum(text257)", 17},
      {"tonum(long)", (600 + 15) / 16},
      {"tonum(long_number)", 1024 / 16},
      {"tonum(text512k)", (512 << 10) / 16},
      // Arithmetic on a text reads it as a number too, past the same free
      // length.
      {"local x = long_number + 0", (1024 - 256) / 16},
      {"__printh('')", 1},
      {"__printh(long, '@clip')", 601},
      {"__printh(glyphs, '@clip')", 100 * 3 + 1},
  };
  // The language core's charges for work sized by its operands (a text
  // read as a number) count as they do for a cart.
  const kuvo3_lang_hooks_t saved_hooks = kuvo3_lang_hooks;
  // Routes the language core's size charges into the binding counters for these cases; the hooks
  // saved above are restored once the loop ends.
  kuvo3_lang_hooks.spend_cpu_size = spend_cpu_size;
  // long is 600 bytes, so tonum(long) charges (600 + 15) / 16 = 38 and printh to the clipboard
  // charges 600 plus 1 for the line end.
  run("long = '' for i = 1, 600 do long = long .. 'a' end");
  run("long_number = '' for i = 1, 1024 do long_number = long_number .. '1' end");
  // text512k doubles '1' nineteen times, giving 2^19 bytes, or 512K.
  run("function digits(n) local s = '' for i = 1, n do s = s .. '1' end return s end "
      "text15, text16, text255, text256, text257 = digits(15), digits(16), digits(255), digits(256), digits(257) "
      "text512k = '1' for i = 1, 19 do text512k = text512k .. text512k end");
  // Each chr(127) is written as three UTF-8 bytes, so the printh case charges 100 * 3 + 1.
  run("glyphs = '' for i = 1, 100 do glyphs = glyphs .. chr(127) end");
  // Each snippet's cost is measured alone by cpu_after, so setting up the globals above is not
  // counted.
  for (const Cost &c : costs) EXPECT_EQ(cpu_after(c.code), c.cycles) << c.code;
  kuvo3_lang_hooks = saved_hooks;
  // The '@clip' cases above left text there, so it is cleared before the next test.
  k3_printh_reset();  // the clipboard text is the process's
}

}  // namespace

namespace {

using k3test::BindingTest;

// Some calls give cycles back when called with exactly their argument count.
TEST_F(BindingTest, RefundsForExactArgumentCounts) {
  // Starts cpu_frame at a fixed 1000 and returns how far the snippet moved it, so a refund shows
  // up as a smaller result.
  auto frame_cost = [this](const std::string &code) {
    pstate.counters.cpu_frame = 1000;
    run(code);
    return pstate.counters.cpu_frame - 1000;
  };
  const struct {
    const char *exact, *other;
    int32_t difference;
  } cases[] = {
      {"poke(0x4300, 1)", "poke(0x4300, 1, 0)", 2},
      {"peek(0x4300)", "peek(0x4300, 0)", 1},
      {"peek2(0x4300)", "peek2(0x4300, 0)", 1},
      {"peek4(0x4300)", "peek4(0x4300, 0)", 1},
      {"poke2(0x4300, 1)", "poke2(0x4300, 1, 0)", 2},
      {"poke4(0x4300, 1)", "poke4(0x4300, 1, 0)", 2},
      {"flr(1)", "flr(1, 0)", 1},
      {"ceil(1)", "ceil(1, 0)", 1},
      {"band(1, 2)", "band(1, 2, 3)", 2},
      {"bor(1, 2)", "bor(1)", 2},
      {"bxor(1, 2)", "bxor(1, 2, 3)", 2},
      {"bnot(1)", "bnot(1, 2)", 1},
      {"shl(1, 2)", "shl(1, 2, 3)", 2},
      {"shr(1, 2)", "shr(1, 2, 3)", 2},
      {"lshr(1, 2)", "lshr(1, 2, 3)", 2},
      {"rotl(1, 2)", "rotl(1, 2, 3)", 2},
      {"rotr(1, 2)", "rotr(1, 2, 3)", 2},
  };
  // The other form differs in argument count either way (bor(1) has fewer), and its cost minus the
  // exact form's cost is the refund.
  for (const auto &c : cases) EXPECT_EQ(frame_cost(c.other) - frame_cost(c.exact), c.difference) << c.exact;

  // __refund_cpu__(-5) adds 5 to cpu_refunded only while refunds are enabled; the second call,
  // made with them off, must leave the total at 5.
  pstate.counters.refund_enabled = 1;
  pstate.counters.cpu_refunded = 0;
  run("__refund_cpu__(-5)");
  EXPECT_EQ(pstate.counters.cpu_refunded, 5);
  // Left off again so that later tests see refunds disabled.
  pstate.counters.refund_enabled = 0;
  run("__refund_cpu__(-5)");
  EXPECT_EQ(pstate.counters.cpu_refunded, 5);
}

}  // namespace
