// Code generator: the instructions each console operator, folding case,
// comparison and constructor compiles to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compile_harness.h"
#include "lang/lopcodes.h"
#include "lang/lstate.h"
#include "proto_dump.h"

namespace {

// Joins listing lines with "; " so that a whole listing compares as one string. An empty vector
// gives "". The first line gets no separator because s is still empty when it is added.
std::string join(const std::vector<std::string> &v) {
  std::string s;
  for (const std::string &line : v) s += (s.empty() ? "" : "; ") + line;
  return s;
}

// A source text and its expected main-function code, in join() form, without the final RETURN that
// CompileHarness::code drops.
struct CodeCase {
  const char *src;
  const char *code;
};

class Listings : public ::testing::TestWithParam<CodeCase> {};

// Each case gets a fresh harness, so no constants carry over between cases. A compile error
// becomes a single "compile error: ..." line, so the failure shows the message.
TEST_P(Listings, CompileToTheExpectedCode) {
  CompileHarness h;
  EXPECT_EQ(join(h.code(GetParam().src)), GetParam().code) << "source: " << GetParam().src;
}

// Console operators compile to K3 instructions with destination, left and right operands. Unary
// ones (~, @, @@, $) put 0 in the third slot. A constant operand sits in the instruction itself
// and keeps its side: 1 ^^ a gives K3BXOR r0 1 r0. With locals the result goes straight to the
// local's register. In the last case the two peeks need temporaries r1 and r2 before ADD writes
// r0.
INSTANTIATE_TEST_SUITE_P(
    ConsoleOperators, Listings,
    ::testing::Values(CodeCase{"x = a & b",
                               "GETTABUP r0 u0 \"a\"; GETTABUP r1 u0 \"b\"; K3BAND r0 r0 r1; SETTABUP u0 \"x\" r0"},
                      CodeCase{"x = a | 1", "GETTABUP r0 u0 \"a\"; K3BOR r0 r0 1; SETTABUP u0 \"x\" r0"},
                      CodeCase{"x = 1 ^^ a", "GETTABUP r0 u0 \"a\"; K3BXOR r0 1 r0; SETTABUP u0 \"x\" r0"},
                      CodeCase{"x = a << 2", "GETTABUP r0 u0 \"a\"; K3SHL r0 r0 2; SETTABUP u0 \"x\" r0"},
                      CodeCase{"x = a >> 2", "GETTABUP r0 u0 \"a\"; K3SHR r0 r0 2; SETTABUP u0 \"x\" r0"},
                      CodeCase{"x = a >>> 2", "GETTABUP r0 u0 \"a\"; K3LSHR r0 r0 2; SETTABUP u0 \"x\" r0"},
                      CodeCase{"x = a \\ 2", "GETTABUP r0 u0 \"a\"; K3IDIV r0 r0 2; SETTABUP u0 \"x\" r0"},
                      CodeCase{"x = ~a", "GETTABUP r0 u0 \"a\"; K3BNOT r0 r0 0; SETTABUP u0 \"x\" r0"},
                      CodeCase{"x = @a", "GETTABUP r0 u0 \"a\"; K3PEEK r0 r0 0; SETTABUP u0 \"x\" r0"},
                      CodeCase{"x = @@a", "GETTABUP r0 u0 \"a\"; K3PEEK2 r0 r0 0; SETTABUP u0 \"x\" r0"},
                      CodeCase{"x = $a", "GETTABUP r0 u0 \"a\"; K3PEEK4 r0 r0 0; SETTABUP u0 \"x\" r0"},
                      CodeCase{"local a, b; a = a & b", "LOADNIL r0 1; K3BAND r0 r0 r1"},
                      CodeCase{"local a; a = ~a", "LOADNIL r0 0; K3BNOT r0 r0 0"},
                      CodeCase{"local a; a = @a + $a", "LOADNIL r0 0; K3PEEK r1 r0 0; K3PEEK4 r2 r0 0; ADD r0 r1 r2"}));

INSTANTIATE_TEST_SUITE_P(
    Folding, Listings,
    ::testing::Values(
        CodeCase{"x = 3 \\ 0", "SETTABUP u0 \"x\" 32767"}, CodeCase{"x = -3 \\ 0", "SETTABUP u0 \"x\" -32768"},
        CodeCase{"x = 7 \\ 2", "SETTABUP u0 \"x\" 3"}, CodeCase{"x = -7 \\ 2", "SETTABUP u0 \"x\" -4"},
        CodeCase{"x = 3 / 0", "DIV r0 3 0; SETTABUP u0 \"x\" r0"},
        CodeCase{"x = 3 % 0", "MOD r0 3 0; SETTABUP u0 \"x\" r0"}, CodeCase{"x = 3 / 2", "SETTABUP u0 \"x\" 1.5"},
        CodeCase{"x = 7 % -3", "SETTABUP u0 \"x\" 1"}, CodeCase{"x = 1 << 4", "SETTABUP u0 \"x\" 16"},
        CodeCase{"x = 1 << 32", "SETTABUP u0 \"x\" 0"}, CodeCase{"x = 1 << 256", "SETTABUP u0 \"x\" 1"},
        CodeCase{"x = 256 >> 4", "SETTABUP u0 \"x\" 16"}, CodeCase{"x = -256 >> 4", "SETTABUP u0 \"x\" -16"},
        CodeCase{"x = 256 >>> 4", "SETTABUP u0 \"x\" 16"}, CodeCase{"x = 7 & 3 | 8 ^^ 1", "SETTABUP u0 \"x\" 11"},
        CodeCase{"x = 1 | 2 ^^ 3 & 4", "SETTABUP u0 \"x\" 3"}, CodeCase{"x = 0x8000", "SETTABUP u0 \"x\" -32768"},
        CodeCase{"x = -0x8000", "SETTABUP u0 \"x\" -32768"}, CodeCase{"x = 32767 + 1", "SETTABUP u0 \"x\" -32768"},
        CodeCase{"x = 2 ^ 3", "SETTABUP u0 \"x\" 8"}, CodeCase{"x = 2 ^ -1", "SETTABUP u0 \"x\" 0.5"},
        CodeCase{"x = -2 ^ 2", "SETTABUP u0 \"x\" -4"}, CodeCase{"x = not 1", "SETTABUP u0 \"x\" false"},
        CodeCase{"x = not nil", "SETTABUP u0 \"x\" true"},
        CodeCase{"x = ~5", "LOADK r0 5; K3BNOT r0 r0 0; SETTABUP u0 \"x\" r0"},
        CodeCase{"x = @0x5f00", "LOADK r0 24320; K3PEEK r0 r0 0; SETTABUP u0 \"x\" r0"},
        CodeCase{"x = @@1 + 1", "LOADK r0 1; K3PEEK2 r0 r0 0; ADD r0 r0 1; SETTABUP u0 \"x\" r0"},
        CodeCase{"x = $(2 * 3)", "LOADK r0 6; K3PEEK4 r0 r0 0; SETTABUP u0 \"x\" r0"},
        CodeCase{"x = #5", "LOADK r0 5; LEN r0 r0; SETTABUP u0 \"x\" r0"},
        CodeCase{"x = #\"abc\"", "LOADK r0 \"abc\"; LEN r0 r0; SETTABUP u0 \"x\" r0"},
        CodeCase{"x = (1 \\ 0) / 0", "DIV r0 32767 0; SETTABUP u0 \"x\" r0"},
        CodeCase{"x = 1 + (a and 2)",
                 "GETTABUP r0 u0 \"a\"; TEST r0 0; JMP 0 ->4; LOADK r0 2; ADD r0 1 r0; SETTABUP u0 \"x\" r0"}));

INSTANTIATE_TEST_SUITE_P(
    Priorities, Listings,
    ::testing::Values(
        // (a+b)<<1
        CodeCase{"x = a+b<<1",
                 "GETTABUP r0 u0 \"a\"; GETTABUP r1 u0 \"b\"; ADD r0 r0 r1; K3SHL r0 r0 1; SETTABUP u0 \"x\" r0"},
        // a|(b^^(c&d))
        CodeCase{"x = a|b^^c&d",
                 "GETTABUP r0 u0 \"a\"; GETTABUP r1 u0 \"b\"; GETTABUP r2 u0 \"c\"; GETTABUP r3 u0 \"d\"; "
                 "K3BAND r2 r2 r3; K3BXOR r1 r1 r2; K3BOR r0 r0 r1; SETTABUP u0 \"x\" r0"},
        // ((a&b)^^c)|d
        CodeCase{"x = a&b^^c|d",
                 "GETTABUP r0 u0 \"a\"; GETTABUP r1 u0 \"b\"; K3BAND r0 r0 r1; GETTABUP r1 u0 \"c\"; "
                 "K3BXOR r0 r0 r1; GETTABUP r1 u0 \"d\"; K3BOR r0 r0 r1; SETTABUP u0 \"x\" r0"},
        // (@a)+1
        CodeCase{"x = @a+1", "GETTABUP r0 u0 \"a\"; K3PEEK r0 r0 0; ADD r0 r0 1; SETTABUP u0 \"x\" r0"},
        // @(a+1)
        CodeCase{"x = @(a+1)", "GETTABUP r0 u0 \"a\"; ADD r0 r0 1; K3PEEK r0 r0 0; SETTABUP u0 \"x\" r0"},
        // -(x^2)
        CodeCase{"x = -x^2", "GETTABUP r0 u0 \"x\"; POW r0 r0 2; UNM r0 r0; SETTABUP u0 \"x\" r0"},
        // ~(a^2), (~a)*2
        CodeCase{"x = ~a^2", "GETTABUP r0 u0 \"a\"; POW r0 r0 2; K3BNOT r0 r0 0; SETTABUP u0 \"x\" r0"},
        CodeCase{"x = ~a*2", "GETTABUP r0 u0 \"a\"; K3BNOT r0 r0 0; MUL r0 r0 2; SETTABUP u0 \"x\" r0"},
        // (a..b)<<1
        CodeCase{"x = a..b<<1",
                 "GETTABUP r0 u0 \"a\"; GETTABUP r1 u0 \"b\"; CONCAT r0 r0 r1; K3SHL r0 r0 1; SETTABUP u0 \"x\" r0"},
        // b>>>(1..c)
        CodeCase{"a = b >>> 1 .. c",
                 "GETTABUP r0 u0 \"b\"; LOADK r1 1; GETTABUP r2 u0 \"c\"; CONCAT r1 r1 r2; K3LSHR r0 r0 r1; SETTABUP "
                 "u0 \"a\" r0"},
        // (a&b)==c
        CodeCase{
            "x = a&b==c",
            "GETTABUP r0 u0 \"a\"; GETTABUP r1 u0 \"b\"; K3BAND r0 r0 r1; GETTABUP r1 u0 \"c\"; EQ 1 r0 r1; JMP 0 ->7; "
            "LOADBOOL r0 0 1; LOADBOOL r0 1 0; SETTABUP u0 \"x\" r0"},
        // (a\b)*c and a-(b\c)... \ binds like *
        CodeCase{"x = a\\b*c",
                 "GETTABUP r0 u0 \"a\"; GETTABUP r1 u0 \"b\"; K3IDIV r0 r0 r1; GETTABUP r1 u0 \"c\"; MUL r0 r0 r1; "
                 "SETTABUP u0 \"x\" r0"},
        CodeCase{"x = a-b\\c",
                 "GETTABUP r0 u0 \"a\"; GETTABUP r1 u0 \"b\"; GETTABUP r2 u0 \"c\"; K3IDIV r1 r1 r2; SUB r0 r0 r1; "
                 "SETTABUP u0 \"x\" r0"},
        // shifts are left associative: (a<<b)>>c
        CodeCase{"x = a<<b>>c",
                 "GETTABUP r0 u0 \"a\"; GETTABUP r1 u0 \"b\"; K3SHL r0 r0 r1; GETTABUP r1 u0 \"c\"; K3SHR r0 r0 r1; "
                 "SETTABUP u0 \"x\" r0"}));

// A comparison used as a value becomes a test, a JMP and two LOADBOOLs. For a == b with equal
// values, EQ does not skip the JMP to 4, and LOADBOOL r2 1 0 stores true. Otherwise EQ skips the
// JMP, and LOADBOOL r2 0 1 stores false and skips the next instruction. ~= flips the A flag. > and
// >= reuse LT and LE with swapped operands, so a >= 1 becomes LE 1 1 r0. In the if, the body is
// reached only when EQ skips the JMP, that is, when a differs from 2.
INSTANTIATE_TEST_SUITE_P(
    Comparisons, Listings,
    ::testing::Values(
        CodeCase{"local a, b; x = a == b",
                 "LOADNIL r0 1; EQ 1 r0 r1; JMP 0 ->4; LOADBOOL r2 0 1; LOADBOOL r2 1 0; SETTABUP u0 \"x\" r2"},
        CodeCase{"local a, b; x = a ~= b",
                 "LOADNIL r0 1; EQ 0 r0 r1; JMP 0 ->4; LOADBOOL r2 0 1; LOADBOOL r2 1 0; SETTABUP u0 \"x\" r2"},
        CodeCase{"local a, b; x = a < b",
                 "LOADNIL r0 1; LT 1 r0 r1; JMP 0 ->4; LOADBOOL r2 0 1; LOADBOOL r2 1 0; SETTABUP u0 \"x\" r2"},
        CodeCase{"local a, b; x = a > b",
                 "LOADNIL r0 1; LT 1 r1 r0; JMP 0 ->4; LOADBOOL r2 0 1; LOADBOOL r2 1 0; SETTABUP u0 \"x\" r2"},
        CodeCase{"local a, b; x = a <= b",
                 "LOADNIL r0 1; LE 1 r0 r1; JMP 0 ->4; LOADBOOL r2 0 1; LOADBOOL r2 1 0; SETTABUP u0 \"x\" r2"},
        CodeCase{"local a, b; x = a >= b",
                 "LOADNIL r0 1; LE 1 r1 r0; JMP 0 ->4; LOADBOOL r2 0 1; LOADBOOL r2 1 0; SETTABUP u0 \"x\" r2"},
        CodeCase{"local a; x = a >= 1",
                 "LOADNIL r0 0; LE 1 1 r0; JMP 0 ->4; LOADBOOL r1 0 1; LOADBOOL r1 1 0; SETTABUP u0 \"x\" r1"},
        CodeCase{"local a; if a ~= 2 then a = 3 end", "LOADNIL r0 0; EQ 1 r0 2; JMP 0 ->4; LOADK r0 3"}));

// The start, limit and step go into three consecutive registers from r0, with a step of 1 loaded
// when none is written. With an empty body, FORPREP and FORLOOP both target index 4, the FORLOOP
// itself.
INSTANTIATE_TEST_SUITE_P(
    ForLoops, Listings,
    ::testing::Values(
        CodeCase{"for i = 1, 3 do end", "LOADK r0 1; LOADK r1 3; LOADK r2 1; FORPREP r0 ->4; FORLOOP r0 ->4"},
        CodeCase{"for i = 1, 3, 0.5 do end", "LOADK r0 1; LOADK r1 3; LOADK r2 0.5; FORPREP r0 ->4; FORLOOP r0 ->4"}));

// The constant table of the main function, shown by value.
std::string constants(const Proto *f) {
  std::string s;
  // Entries are separated by single spaces in table order, so the expected strings also show
  // first-use order and sharing.
  for (int i = 0; i < f->sizek; i++) s += (i ? " " : "") + k3_dump_constant(&f->k[i]);
  return s;
}

// When the four-zero-byte string sits between them, the expected table lists 0 twice, and in the
// second compile the string twice. Without the string, 0, 0 and 0.0 share one entry.
TEST(Constants, ZeroAndTheFourByteZeroStringStayApart) {
  CompileHarness h;
  ASSERT_EQ(h.compile("local a, b, c = 0, \"\\0\\0\\0\\0\", 0"), 0) << h.message();
  EXPECT_EQ(constants(h.proto()), "0 \"\\000\\000\\000\\000\" 0");
  ASSERT_EQ(h.compile("local b, a, c = \"\\0\\0\\0\\0\", 0, \"\\0\\0\\0\\0\""), 0) << h.message();
  EXPECT_EQ(constants(h.proto()), "\"\\000\\000\\000\\000\" 0 \"\\000\\000\\000\\000\"");
  ASSERT_EQ(h.compile("local a, b, c = 0, 0, 0.0"), 0) << h.message();
  EXPECT_EQ(constants(h.proto()), "0");
}

TEST(Constants, EqualValuesShareOneEntry) {
  CompileHarness h;
  ASSERT_EQ(h.compile("local a, b, c, d, e, f = 1, 'x', 1, 'x', 1.5, 1.5 g = true h = true i = nil j = nil"), 0);
  // Repeated 1, 'x', 1.5, true and nil each take one entry. Global names enter in order of first
  // use, so "g" precedes the true it is assigned.
  EXPECT_EQ(constants(h.proto()), "1 \"x\" 1.5 \"g\" true \"h\" \"i\" nil \"j\"");
  std::string long_text(60, 'q');
  ASSERT_EQ(h.compile("a = '" + long_text + "' b = '" + long_text + "'"), 0);
  // Three entries: "a", the 60-byte text once, and "b".
  EXPECT_EQ(h.proto()->sizek, 3);
}

// 300 statements of two instructions each, so code[599] is the last store. One "a" constant serves
// all 600 operands. k3_dump_code keeps the final RETURN, unlike CompileHarness::code.
TEST(Constants, AGlobalNamedThreeHundredTimesIsOneConstant) {
  CompileHarness h;
  std::string src;
  for (int i = 0; i < 300; i++) src += "a = a ";
  ASSERT_EQ(h.compile(src), 0) << h.message();
  EXPECT_EQ(h.proto()->sizek, 1);
  std::vector<std::string> code = k3_dump_code(h.proto());
  EXPECT_EQ(code[0], "GETTABUP r0 u0 \"a\"");
  EXPECT_EQ(code[599], "SETTABUP u0 \"a\" r0");
}

// t is a local, so 'c0' to 'c255' fill constant indices 0 to 255 and "x" lands at 256. The
// expected tail loads every later constant into a register with LOADK instead of using it as an
// operand. nil and true use LOADNIL and LOADBOOL.
TEST(Constants, PastTwoHundredFiftyFiveTheyAreLoadedIntoRegisters) {
  CompileHarness h;
  std::string src = "local t = {";
  for (int i = 0; i < 256; i++) src += "'c" + std::to_string(i) + "',";
  src += "} x = y + 1 z = nil w = true";
  ASSERT_EQ(h.compile(src), 0) << h.message();
  std::vector<std::string> code = k3_dump_code(h.proto());
  // Scans backward for the last SETLIST. 256 items in batches of 50 leave 6 items in batch 6 (250
  // + 6).
  size_t at = code.size() - 1;
  while (at > 0 && code[at].rfind("SETLIST", 0) != 0) at--;
  ASSERT_EQ(code[at], "SETLIST r0 6 6");
  // Everything after that SETLIST except the final RETURN.
  std::vector<std::string> tail(code.begin() + at + 1, code.end() - 1);
  EXPECT_EQ(join(tail),
            "LOADK r1 \"x\"; LOADK r2 \"y\"; GETTABUP r2 u0 r2; LOADK r3 1; ADD r2 r2 r3; SETTABUP u0 r1 r2; "
            "LOADK r1 \"z\"; LOADNIL r2 0; SETTABUP u0 r1 r2; LOADK r1 \"w\"; LOADBOOL r2 1 0; SETTABUP u0 r1 r2");
}

// "t" takes index 0, so string s_i sits at index i + 1 and "s262143" lands at 262144. The checks
// expect the last LOADK to address 262143 and every index from 262144 on to go through LOADKX.
TEST(Constants, LoadkxPastTheLoadkLimit) {
  CompileHarness h;
  const int n = 262150;
  std::string src = "t = {";
  src.reserve(n * 10);
  for (int i = 0; i < n; i++) src += "'s" + std::to_string(i) + "',";
  src += "}";
  ASSERT_EQ(h.compile(src), 0) << h.message();
  const Proto *f = h.proto();
  ASSERT_EQ(f->sizek, n + 1);  // "t" and the strings
  int loadkx = 0;
  for (int pc = 0; pc < f->sizecode; pc++) {
    Instruction i = f->code[pc];
    if (GET_OPCODE(i) == OP_LOADK) {
      // Every LOADK's index must fit its Bx field.
      EXPECT_LE(GETARG_Bx(i), MAXARG_Bx);
    }
    if (GET_OPCODE(i) != OP_LOADKX) continue;
    // A LOADKX carries its index in the EXTRAARG that must follow it.
    ASSERT_LT(pc + 1, f->sizecode);
    Instruction extra = f->code[pc + 1];
    ASSERT_EQ(GET_OPCODE(extra), OP_EXTRAARG);
    // The first LOADKX marks the boundary: index 262144 in its EXTRAARG, right after a LOADK of
    // 262143.
    if (loadkx == 0) {
      EXPECT_EQ(GETARG_Ax(extra), 262144);
      EXPECT_EQ(k3_dump_constant(&f->k[262144]), "\"s262143\"");
      EXPECT_EQ(GET_OPCODE(f->code[pc - 1]), OP_LOADK);
      EXPECT_EQ(GETARG_Bx(f->code[pc - 1]), 262143);
    }
    loadkx++;
  }
  // Indices 262144 through 262150 use LOADKX: 262151 - 262144 = 7 loads.
  EXPECT_EQ(loadkx, n + 1 - 262144);
}

// SETLIST instructions of a constructor, with their EXTRAARG batch numbers.
std::vector<std::string> setlists(const Proto *f) {
  std::vector<std::string> out;
  for (int pc = 0; pc < f->sizecode; pc++) {
    std::string line = k3_dump_readable(f, pc);
    // EXTRAARG lines are kept so that batch numbers too large for SETLIST's own field show up.
    if (line.rfind("SETLIST", 0) == 0 || line.rfind("EXTRAARG", 0) == 0) out.push_back(line);
  }
  return out;
}

// Builds "t = {" with n items of "1,", then last, if given, after the trailing comma. items(2,
// "f()") gives "t = {1,1,f()}".
std::string items(int n, const char *last = nullptr) {
  std::string s = "t = {";
  for (int i = 0; i < n; i++) s += "1,";
  if (last) s += last;
  return s + "}";
}

// 120 items go out as 50, 50 and 20 in batches 1 to 3. NEWTABLE's array hint is 120 in luaO_int2fb
// encoding.
TEST(Constructors, ItemsAreStoredInBatchesOfFifty) {
  CompileHarness h;
  ASSERT_EQ(h.compile(items(120)), 0);
  EXPECT_EQ(join(setlists(h.proto())), "SETLIST r0 50 1; SETLIST r0 50 2; SETLIST r0 20 3");
  std::vector<std::string> code = k3_dump_code(h.proto());
  EXPECT_EQ(code[0], "NEWTABLE r0 " + std::to_string(luaO_int2fb(120)) + " 0");
  ASSERT_EQ(h.compile(items(50)), 0);
  EXPECT_EQ(join(setlists(h.proto())), "SETLIST r0 50 1");
  ASSERT_EQ(h.compile(items(51)), 0);
  // Exactly 50 items need one batch; 51 spill one item into batch 2.
  EXPECT_EQ(join(setlists(h.proto())), "SETLIST r0 50 1; SETLIST r0 1 2");
}

TEST(Constructors, AnOpenLastItemStoresEverything) {
  CompileHarness h;
  // An open last item gets count 0 in its CALL or VARARG and in SETLIST, so every value it
  // produces is stored, and NEWTABLE gets no size hint.
  EXPECT_EQ(join(h.code("t = {f()}")),
            "NEWTABLE r0 0 0; GETTABUP r1 u0 \"f\"; CALL r1 1 0; SETLIST r0 0 1; SETTABUP u0 \"t\" r0");
  EXPECT_EQ(join(h.code("t = {...}")), "NEWTABLE r0 0 0; VARARG r1 0; SETLIST r0 0 1; SETTABUP u0 \"t\" r0");
  // Parentheses cut the call to one value (CALL C 2), so SETLIST and NEWTABLE count 1.
  EXPECT_EQ(join(h.code("t = {(f())}")),
            "NEWTABLE r0 1 0; GETTABUP r1 u0 \"f\"; CALL r1 1 2; SETLIST r0 1 1; SETTABUP u0 \"t\" r0");
  ASSERT_EQ(h.compile(items(100, "f()")), 0);
  // After 100 fixed items, the open call still forms its own third batch with count 0.
  EXPECT_EQ(join(setlists(h.proto())), "SETLIST r0 50 1; SETLIST r0 50 2; SETLIST r0 0 3");
}

// 512 * 50 + 1 = 25601 items make 513 batches. Batches up to 511 carry their number in SETLIST.
// From batch 512 on, that field is 0 and an EXTRAARG holding the number follows, so the list holds
// 511 + 2 * 2 = 515 lines.
TEST(Constructors, PastFiveHundredElevenBatchesTheBatchMovesToExtraarg) {
  CompileHarness h;
  ASSERT_EQ(h.compile(items(512 * 50 + 1)), 0);
  std::vector<std::string> s = setlists(h.proto());
  ASSERT_EQ(s.size(), 511u + 4);
  EXPECT_EQ(s[510], "SETLIST r0 50 511");
  EXPECT_EQ(s[511], "SETLIST r0 50 0");
  EXPECT_EQ(s[512], "EXTRAARG 512");
  EXPECT_EQ(s[513], "SETLIST r0 1 0");
  EXPECT_EQ(s[514], "EXTRAARG 513");
  // Adding f() leaves one 1 plus the open call in batch 513, so its count is 0.
  ASSERT_EQ(h.compile(items(512 * 50 + 1, "f()")), 0);
  s = setlists(h.proto());
  ASSERT_EQ(s.size(), 511u + 4);
  EXPECT_EQ(s[513], "SETLIST r0 0 0");
  EXPECT_EQ(s[514], "EXTRAARG 513");
}

TEST(Lines, OperatorsTakeTheLineOfTheirOperator) {
  CompileHarness h;
  // The text parses as (a << b) & c. Each operator instruction takes the line of its operator
  // token, 2 and 4, not the line of an operand.
  ASSERT_EQ(h.compile("x = a\n<<\nb\n&\nc"), 0);
  const Proto *f = h.proto();
  std::vector<std::string> code = k3_dump_code(f);
  ASSERT_EQ(code[2], "K3SHL r0 r0 r1");
  EXPECT_EQ(f->lineinfo[2], 2);
  ASSERT_EQ(code[4], "K3BAND r0 r0 r1");
  EXPECT_EQ(f->lineinfo[4], 4);
}

TEST(Functions, NestedPrototypesAndMethods) {
  CompileHarness h;
  ASSERT_EQ(h.compile("local up = 1\nfunction o:m(a, ...)\n  return self, a & up, ...\nend"), 0);
  const Proto *f = h.proto();
  ASSERT_EQ(f->sizep, 1);
  const Proto *m = f->p[0];
  EXPECT_EQ(m->numparams, 2);
  EXPECT_EQ(m->is_vararg, 1);
  EXPECT_EQ(m->linedefined, 2);
  EXPECT_EQ(m->lastlinedefined, 4);
  ASSERT_GE(m->sizelocvars, 2);
  EXPECT_STREQ(getstr(m->locvars[0].varname), "self");
  // self is copied to the first free register r2 and up comes through upvalue 0. & reads a from
  // r1, and VARARG and RETURN with count 0 pass every extra value. RETURN r0 1 is the implicit
  // final return.
  EXPECT_EQ(join(k3_dump_code(m)),
            "MOVE r2 r0; GETUPVAL r3 u0; K3BAND r3 r1 r3; VARARG r4 0; RETURN r2 0; RETURN r0 1");
}

}  // namespace

namespace {

// A token read just after a function's 'end' belongs to the enclosing
// function; a long name there must survive the collections of the compile.
TEST(Collector, ALongNameRightAfterAFunctionEndSurvives) {
  CompileHarness h;
  // Each line defines an empty function, then calls a global whose name (over forty bytes) is read
  // right after that function's end, with a string argument. Every such constant must still end in
  // "_end", and all 300 must be found.
  h.collect_eagerly();
  std::string src;
  const int n = 300;
  for (int i = 0; i < n; i++) {
    std::string name = "long_global_name_well_past_forty_bytes_" + std::to_string(i) + "_end";
    // the string argument read after the name is a collection point
    src += "function f" + std::to_string(i) + "() end " + name + " 'arg" + std::to_string(i) + "'\n";
  }
  ASSERT_EQ(h.compile(src), 0) << h.message();
  const Proto *f = h.proto();
  int found = 0;
  for (int k = 0; k < f->sizek; k++) {
    std::string c = k3_dump_constant(&f->k[k]);
    if (c.rfind("\"long_global_name_well_past_forty_bytes_", 0) == 0) {
      EXPECT_EQ(c.substr(c.size() - 5), "_end\"");
      found++;
    }
  }
  EXPECT_EQ(found, n);
}

}  // namespace
