// Number text, number reading, the operation routine and the formatter.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "core_util.h"
#include "lang/lconsole.h"
#include "tests/support/printed_number_text.h"

namespace {

// Scales a real to a 16.16 fixed raw value and truncates, e.g. F(1.5) = 0x18000 and F(-2) =
// 0xfffe0000.
constexpr int32_t F(double v) { return static_cast<int32_t>(v * 65536.0); }
// Reinterprets an unsigned bit pattern as the signed raw value, so R(0x80000000) is INT32_MIN.
constexpr int32_t R(uint32_t raw) { return static_cast<int32_t>(raw); }

std::string text_of(int32_t raw) {
  char buff[LUA_NUMBER_TEXT_SIZE];
  // The returned length must match the terminated text in the buffer, or the check fails.
  int n = kuvo3_fixed_to_string(buff, raw);
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(buff));
  return buff;
}

// Among them: exact ties round to the even digit (0x800, 0x2800), values
// that round to zero keep their sign, and "0.9999" holds until the five
// digits start with 9999 (0xfff9, 0xfffa).
TEST(NumberText, Table) {
  const struct {
    uint32_t raw;
    const char *text;
  } cases[] = {
      {0x10000, "1"},          {0x8000, "0.5"},        {0x1999, "0.1"},    {0x5555, "0.3333"},
      {0xffff, "1"},           {0x7fffffff, "32768"},  {1, "0"},           {0xffffffff, "-0"},
      {0xbb8, "0.0458"},       {0x80000000, "-32768"}, {0x800, "0.0312"},  {0, "0"},
      {0xfffff800, "-0.0312"}, {0xffff8000, "-0.5"},   {0xa0000, "10"},    {0x7fff0000, "32767"},
      {0x28000, "2.5"},        {0xfff60000, "-10"},    {0x2800, "0.1562"}, {0xffffd800, "-0.1562"},
      {0x1800, "0.0938"},      {0xfffffffc, "-0"},     {0xffff0001, "-1"}, {0x80000001, "-32768"},
      {0xfff9, "0.9999"},      {0xfffa, "1"},
  };
  // The raw value is printed in hex on failure, matching the table's notation.
  for (const auto &c : cases) EXPECT_EQ(text_of(R(c.raw)), c.text) << std::hex << c.raw;
}

std::string printed_text(int32_t raw) {
  char text[LUA_NUMBER_TEXT_SIZE];
  // The reference text is built from the length the helper returns, not from a terminator.
  int l = k3test::printed_number_text(text, raw);
  return std::string(text, static_cast<size_t>(l));
}

// The writer's text and length, or a note of the first difference.
bool same_as_printed(int32_t raw, std::string *why) {
  char buff[LUA_NUMBER_TEXT_SIZE];
  int n = kuvo3_fixed_to_string(buff, raw);
  std::string want = printed_text(raw);
  // Passes only when the count is nonnegative, equals the reference length, agrees with strlen of
  // the buffer and the bytes match; otherwise the note records the raw value in hex, the written
  // text, its count and the reference text.
  if (n >= 0 && static_cast<size_t>(n) == want.size() && std::strlen(buff) == want.size() && want == buff) return true;
  char note[128];
  std::snprintf(note, sizeof(note), "raw 0x%08x: wrote \"%s\" (%d), printed \"%s\"", static_cast<uint32_t>(raw), buff,
                n, want.c_str());
  *why = note;
  return false;
}

TEST(NumberText, EveryFractionMatchesThePrintedText) {
  // The whole part goes into the high half through an unsigned shift, so negative wholes stay
  // defined: whole -1 with f 0x8000 gives 0xffff8000, which is -0.5; the list includes both range
  // ends.
  for (int32_t whole : {0, -1, 1, 12, -300, 255, -7, 32767, -32768}) {
    for (uint32_t f = 0; f < 0x10000; f++) {
      int32_t raw = static_cast<int32_t>((static_cast<uint32_t>(whole) << 16) | f);
      std::string why;
      ASSERT_TRUE(same_as_printed(raw, &why)) << why;
    }
  }
}

TEST(NumberText, DrawnValuesMatchThePrintedText) {
  // A fixed seed makes the million drawn raw values the same on every run, and the first mismatch
  // stops the test.
  std::mt19937 draw(20240613u);
  for (int i = 0; i < 1000000; i++) {
    int32_t raw = static_cast<int32_t>(static_cast<uint32_t>(draw()));
    std::string why;
    ASSERT_TRUE(same_as_printed(raw, &why)) << why;
  }
}

// Every raw value, on every core; a few minutes. Run by hand with
//   test_lang_core --gtest_also_run_disabled_tests --gtest_filter='*EveryRawValue*'
TEST(NumberText, DISABLED_EveryRawValueMatchesThePrintedText) {
  // Splits the 2^32 raw values into one contiguous slice per worker, computed in 64 bits so the
  // products cannot overflow; with four workers the second slice runs 0x40000000 to 0x80000000.
  // Each thread writes only its own slot of first, and the counter is atomic.
  unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<uint64_t> differences{0};
  std::vector<std::string> first(workers);
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; w++) {
    threads.emplace_back([w, workers, &differences, &first] {
      uint64_t begin = (uint64_t{1} << 32) * w / workers, end = (uint64_t{1} << 32) * (w + 1) / workers;
      for (uint64_t v = begin; v < end; v++) {
        std::string why;
        if (!same_as_printed(static_cast<int32_t>(static_cast<uint32_t>(v)), &why)) {
          differences++;
          if (first[w].empty()) first[w] = why;
        }
      }
    });
  }
  for (auto &t : threads) t.join();
  // Read only after every join, each worker's first difference is reported separately.
  for (const auto &why : first) EXPECT_TRUE(why.empty()) << why;
  EXPECT_EQ(differences.load(), 0u);
}

TEST(NumberText, EveryValueFitsAndReadsBackClose) {
  // Every text is short and reading it back lands within one display step.
  for (int64_t raw = INT32_MIN; raw <= INT32_MAX; raw += 65521) {
    std::string t = text_of(static_cast<int32_t>(raw));
    ASSERT_LT(t.size(), 12u);
    lua_Number back = 0;
    ASSERT_TRUE(luaO_str2d(t.data(), t.size(), &back)) << t;
    // Four decimal places step by 1/10000, about 6.6 raw units, so a tolerance of 8 covers reading
    // any text back.
    EXPECT_LE(std::llabs(static_cast<long long>(back) - raw), 8) << t;
  }
}

// One reading check: the text, whether it must parse, and the raw bits expected when it does.
struct ReadCase {
  const char *text;
  bool ok;
  uint32_t raw;
};

TEST(NumberReading, Table) {
  // The table pins the edges: "0x10000" gives 0 while decimal "32768" and "-40000" saturate at the
  // range ends, hex and binary digits past the sixteen fraction bits are dropped ("0x1.23456"
  // gives 0x12345), surrounding spaces are allowed but a space after the sign or any leftover text
  // fails, and exponents apply only to decimal text.
  const ReadCase cases[] = {
      {"0x10", true, 0x100000},
      {"  0x10  ", true, 0x100000},
      {"-0x10", true, 0x100000},
      {"+0x10", true, 0x100000},
      {"0X1F", true, 0x1f0000},
      {"0x", false, 0},
      {"0x.", false, 0},
      {"0x1.", true, 0x10000},
      {"0x.8", true, 0x8000},
      {"0x1p4", false, 0},
      {"0x1.23456", true, 0x12345},
      {"0xffff", true, 0xffff0000},
      {"0x7fff.ffff", true, 0x7fffffff},
      {"0x10000", true, 0},
      {"0x8000", true, 0x80000000},
      {"0b101.1", true, 0x58000},
      {"0b", false, 0},
      {"1b", false, 0},
      {"0B11", true, 0x30000},
      {"0b0.0000000000000001", true, 1},
      {"0b0.00000000000000011", true, 1},
      {"0b12", false, 0},
      {"32768", true, 0x7fffffff},
      {"-32768", true, 0x80000000},
      {"-40000", true, 0x80000000},
      {"0.00001", true, 0},
      {"1e3", true, 0x3e80000},
      {"1e999", true, 0x7fffffff},
      {"-1e999", true, 0x80000000},
      {"nan", false, 0},
      {"inf", false, 0},
      {"0x1n", false, 0},
      {"INF", false, 0},
      {"", false, 0},
      {"  ", false, 0},
      {"1.5", true, 0x18000},
      {" -2.25 ", true, 0xfffdc000},
      {"12abc", false, 0},
      {"- 0x10", false, 0},
      {"-1x", false, 0},
      {"0x10 z", false, 0},
      {".5", true, 0x8000},
      {"5.", true, 0x50000},
      {"0.1", true, 0x1999},
  };
  for (const auto &c : cases) {
    // out starts nonzero and is checked only when both the table and the parser report success.
    lua_Number out = 12345;
    int ok = luaO_str2d(c.text, std::strlen(c.text), &out);
    EXPECT_EQ(ok != 0, c.ok) << '"' << c.text << '"';
    if (c.ok && ok) {
      EXPECT_EQ(static_cast<uint32_t>(out), c.raw) << '"' << c.text << '"';
    }
  }
}

TEST(NumberReading, LengthBoundsTheText) {
  lua_Number out = 0;
  EXPECT_FALSE(luaO_str2d("5\0", 2, &out));  // an embedded zero is leftover text
  // The length, not a terminator, bounds the text: one character reads just "5", three read "0x1".
  EXPECT_TRUE(luaO_str2d("57", 1, &out));
  EXPECT_EQ(out, F(5));
  EXPECT_TRUE(luaO_str2d("0x12", 3, &out));
  EXPECT_EQ(out, F(1));
  std::string longtext(200, ' ');
  longtext[100] = '7';
  // A '7' in the middle of 200 spaces reads as 7, so spaces are skipped on both sides within the
  // given length.
  EXPECT_TRUE(luaO_str2d(longtext.data(), longtext.size(), &out));
  EXPECT_EQ(out, F(7));
}

struct ArithCase {
  int op;
  int32_t a, b, want;
};

TEST(NumberArith, OperationTable) {
  // Rules shown here: addition and subtraction wrap, division by zero saturates, modulo takes the
  // divisor's sign (-1 mod 3 = 2), shift counts use the floored whole part modulo 256 (32 clears,
  // 256 acts as 0, -1 becomes 255), SHR keeps the sign while LSHR fills zeros, IDIV floors (-7 //
  // 2 = -4), negating INT32_MIN stays INT32_MIN, and unknown operation codes give 0.
  const ArithCase cases[] = {
      {LUA_OPADD, 0x7fffffff, 1, R(0x80000000)},
      {LUA_OPSUB, R(0x80000000), 1, 0x7fffffff},
      {LUA_OPMUL, F(3), F(-2), F(-6)},
      {LUA_OPDIV, F(1), 0, 0x7fffffff},
      {LUA_OPMOD, F(-1), F(3), F(2)},
      {LUA_OPPOW, F(2), F(10), F(1024)},
      {LUA_OPBAND, R(0xff00ff00), 0x0ff00ff0, 0x0f000f00},
      {LUA_OPBOR, 0x0f, 0xf0, 0xff},
      {LUA_OPBXOR, 0xff, 0x0f, 0xf0},
      {LUA_OPSHL, F(1), F(4), F(16)},
      {LUA_OPSHL, F(1), 0, F(1)},
      {LUA_OPSHL, 1, F(31), R(0x80000000)},
      {LUA_OPSHL, F(1), F(32), 0},
      {LUA_OPSHL, F(1), F(256), F(1)},
      {LUA_OPSHL, F(1), F(-1), 0},
      {LUA_OPSHL, 1, F(-255), 2},  // floor(-255) mod 256 = 1
      {LUA_OPSHL, F(1), F(1.5), F(2)},
      {LUA_OPSHL, F(-1), F(1), F(-2)},  // negative values shift without trouble
      {LUA_OPSHR, F(-8), F(1), F(-4)},
      {LUA_OPSHR, -1, F(40), -1},
      {LUA_OPLSHR, -1, F(31), 1},
      {LUA_OPLSHR, -1, F(32), 0},
      {LUA_OPBNOT, 0, 0, -1},
      {LUA_OPIDIV, F(7), F(2), F(3)},
      {LUA_OPIDIV, F(-7), F(2), F(-4)},
      {LUA_OPIDIV, F(1), 0, F(32767)},
      {LUA_OPIDIV, F(-1), 0, F(-32768)},
      {LUA_OPUNM, R(0x80000000), 0, R(0x80000000)},
      {LUA_OPUNM, F(5), 0, F(-5)},
      {18, 5, 5, 0},
      {-1, 5, 5, 0},
  };
  // The operation code is printed so a failing row can be found in the table.
  for (const auto &c : cases) EXPECT_EQ(luaO_arith(c.op, c.a, c.b), c.want) << "op " << c.op;
}

// peek1 returns byte (x >> 16) & 0xff as a whole number, so F(0x5f12) reads 0x12 and gives
// F(0x12); peek2 and peek4 just add 2 and 4 to the raw value.
int32_t peek1(int32_t x) { return static_cast<int32_t>(static_cast<uint32_t>((x >> 16) & 0xff) << 16); }
int32_t peek2(int32_t x) { return x + 2; }
int32_t peek4(int32_t x) { return x + 4; }

TEST(NumberArith, PeeksGoThroughTheConsoleSeam) {
  // The hooks are global, so they are saved here and restored at the end, leaving the defaults for
  // later tests.
  kuvo3_lang_hooks_t saved = kuvo3_lang_hooks;
  EXPECT_EQ(luaO_arith(LUA_OPPEEK, F(0x5f00), 0), 0);  // default reads 0
  kuvo3_lang_hooks.peek_1 = peek1;
  kuvo3_lang_hooks.peek_2 = peek2;
  kuvo3_lang_hooks.peek_4 = peek4;
  EXPECT_EQ(luaO_arith(LUA_OPPEEK, F(0x5f12), 0), F(0x12));
  // The two- and four-byte peeks get the raw argument unchanged: 10 comes back as 12 and 14.
  EXPECT_EQ(luaO_arith(LUA_OPPEEK2, 10, 0), 12);
  EXPECT_EQ(luaO_arith(LUA_OPPEEK4, 10, 0), 14);
  kuvo3_lang_hooks = saved;
}

TEST(NumberHelpers, SizeCodesAndLogs) {
  // Sizes below 8 encode as themselves.
  for (unsigned x = 0; x < 8; x++) EXPECT_EQ(luaO_int2fb(x), static_cast<int>(x));
  int last = -1;
  for (unsigned x = 0; x < 100000; x += 7) {
    // Over multiples of 7 the encoded size, decoded again, is never smaller than the request and
    // never decreases as the request grows.
    int back = luaO_fb2int(luaO_int2fb(x));
    EXPECT_GE(back, static_cast<int>(x));  // rounds up, never down
    EXPECT_GE(back, last);
    last = back;
  }
  // 50 comes back as 52, the next size the encoding can hold.
  EXPECT_EQ(luaO_fb2int(luaO_int2fb(50)), 52);
  // ceillog2 gives the smallest k with 2^k at least x, so 256 gives 8 and 257 gives 9.
  EXPECT_EQ(luaO_ceillog2(1), 0);
  EXPECT_EQ(luaO_ceillog2(2), 1);
  EXPECT_EQ(luaO_ceillog2(3), 2);
  EXPECT_EQ(luaO_ceillog2(256), 8);
  EXPECT_EQ(luaO_ceillog2(257), 9);
  EXPECT_EQ(luaO_ceillog2(0x40000000u), 30);
  // Hex digits are read in either case.
  EXPECT_EQ(luaO_hexavalue('a'), 10);
  EXPECT_EQ(luaO_hexavalue('F'), 15);
  EXPECT_EQ(luaO_hexavalue('7'), 7);
}

std::string chunkid(const std::string &src) {
  char out[LUA_IDSIZE];
  luaO_chunkid(out, src.c_str(), LUA_IDSIZE);
  return out;
}

TEST(NumberHelpers, ChunkIdentifiers) {
  // Names starting with '=' are copied as they are and cut to fit the buffer, so 70 characters
  // keep 59.
  EXPECT_EQ(chunkid("=stdin"), "stdin");
  EXPECT_EQ(chunkid("=" + std::string(70, 'a')), std::string(59, 'a'));
  EXPECT_EQ(chunkid("@file.lua"), "file.lua");
  std::string longname = std::string(30, 'x') + std::string(40, 'y');
  // Names starting with '@' keep their tail behind "...", three dots plus 56 characters.
  EXPECT_EQ(chunkid("@" + longname), "..." + longname.substr(longname.size() - 56));
  // Any other source is shown quoted inside [string "..."], shortened with "..." when it is too
  // long.
  EXPECT_EQ(chunkid("x = 1"), "[string \"x = 1\"]");
  EXPECT_EQ(chunkid(std::string(44, 'c')), "[string \"" + std::string(44, 'c') + "\"]");
  EXPECT_EQ(chunkid(std::string(45, 'c')), "[string \"" + std::string(45, 'c') + "...\"]");
  // A source text stops at its first newline, which is marked with "...".
  EXPECT_EQ(chunkid("a = 1\nb = 2"), "[string \"a = 1...\"]");
}

using Formatter = CoreState;

TEST_F(Formatter, DirectivesTakeRawNumbers) {
  int status = run_protected(L, [](lua_State *L) {
    // %d and %f both take raw fixed values (12 << 16 prints 12, 0x8000 prints 0.5), and a null %s
    // prints "(null)".
    luaO_pushfstring(L, "n=%d f=%f s=%s c=%c %% null=%s", 12 << 16, 0x8000, "txt", 'Z', static_cast<char *>(nullptr));
  });
  ASSERT_EQ(status, LUA_OK);
  EXPECT_EQ(top_text(L), "n=12 f=0.5 s=txt c=Z % null=(null)");
  status = run_protected(L, [](lua_State *L) { luaO_pushfstring(L, "%d", 12); });
  ASSERT_EQ(status, LUA_OK);
  EXPECT_EQ(top_text(L), "0.0002");  // an unshifted count prints as a fraction
  // %p prints the pointer in hex.
  status = run_protected(L, [](lua_State *L) { luaO_pushfstring(L, "%p", reinterpret_cast<void *>(0x10)); });
  ASSERT_EQ(status, LUA_OK);
  EXPECT_EQ(top_text(L), "0x10");
}

TEST_F(Formatter, InvalidDirectiveRaises) {
  // An unknown directive raises a runtime error, caught by the protected run, whose message names
  // the directive.
  int status = run_protected(L, [](lua_State *L) { luaO_pushfstring(L, "bad %x here", 5); });
  EXPECT_EQ(status, LUA_ERRRUN);
  EXPECT_EQ(top_text(L), "invalid option '%x' to 'lua_pushfstring'");
}

}  // namespace
