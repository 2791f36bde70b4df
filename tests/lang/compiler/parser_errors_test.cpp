// Syntax errors: exact messages, code-tab line references, limits and the
// line of the statement being compiled.
#include <gtest/gtest.h>

#include <string>

#include "compile_harness.h"
#include "lang/lconsole.h"
#include "lang/lua.h"

namespace {

// One parameter of SyntaxErrors: a source text and the whole message h.error must return for it;
// an empty message means the source must compile without error.
struct ErrorCase {
  const char *src;
  const char *message;
};

class SyntaxErrors : public ::testing::TestWithParam<ErrorCase> {};

// The comparison covers the whole string: chunk name, line, message and the "near" token, with the
// source printed on failure.
TEST_P(SyntaxErrors, GiveTheExactMessage) {
  CompileHarness h;
  EXPECT_EQ(h.error(GetParam().src), GetParam().message) << "source: " << GetParam().src;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, SyntaxErrors,
    ::testing::Values(
        ErrorCase{"x = }", "test:1: unexpected symbol near '}'"},
        ErrorCase{"f(", "test:1: unexpected symbol near <eof>"},
        ErrorCase{"x = 1 +", "test:1: unexpected symbol near <eof>"},
        ErrorCase{"local function end", "test:1: <name> expected near 'end'"},
        ErrorCase{"function f() x = ... end", "test:1: cannot use '...' outside a vararg function near '...'"},
        ErrorCase{"for a b", "test:1: '=' or 'in' expected near 'b'"},
        ErrorCase{"for a", "test:1: '=' or 'in' expected near <eof>"},
        ErrorCase{"x", "test:1: syntax error near <eof>"}, ErrorCase{"x.y", "test:1: syntax error near <eof>"},
        ErrorCase{"x = 1 x", "test:1: syntax error near <eof>"}, ErrorCase{"f() = 1", "test:1: syntax error near '='"},
        ErrorCase{"return return", "test:1: unexpected symbol near 'return'"},
        ErrorCase{"a:b", "test:1: function arguments expected near <eof>"},
        ErrorCase{"x = a:b.c()", "test:1: function arguments expected near '.'"},
        ErrorCase{"function f(a,1) end", "test:1: <name> or '...' expected near '1'"},
        ErrorCase{"function a.b:c.d() end", "test:1: '(' expected near '.'"},
        ErrorCase{"local a.b = 1", "test:1: unexpected symbol near '.'"},
        ErrorCase{"a, b", "test:1: '=' expected near <eof>"},
        ErrorCase{"x = 3 = 4", "test:1: unexpected symbol near '='"},
        ErrorCase{"::x", "test:1: '::' expected near <eof>"}, ErrorCase{"::1::", "test:1: <name> expected near '1'"},
        ErrorCase{"x = {1, 2", "test:1: '}' expected near <eof>"},
        ErrorCase{"x = {\n1,\n2", "test:3: '}' expected (to close '{' at line 1 (tab 0)) near <eof>"},
        ErrorCase{"if x then\n\n y()", "test:3: 'end' expected (to close 'if' at line 1 (tab 0)) near <eof>"},
        ErrorCase{"f = function()\n\n y()",
                  "test:3: 'end' expected (to close 'function' at line 1 (tab 0)) near <eof>"},
        ErrorCase{"while x do\n y() until", "test:2: 'end' expected (to close 'while' at line 1 (tab 0)) near 'until'"},
        ErrorCase{"repeat\n x()", "test:2: 'until' expected (to close 'repeat' at line 1 (tab 0)) near <eof>"},
        ErrorCase{"if x y()", "test:1: 'then' expected near 'y'"},
        ErrorCase{"x = (1", "test:1: ')' expected near <eof>"},
        ErrorCase{"f(1\n", "test:2: ')' expected (to close '(' at line 1 (tab 0)) near <eof>"},
        ErrorCase{"x = a[1", "test:1: ']' expected near <eof>"},
        ErrorCase{"do end end", "test:1: <eof> expected near 'end'"},
        ErrorCase{"x = a ~ b", "test:1: unexpected symbol near '~'"},
        ErrorCase{"x = a $ b", "test:1: unexpected symbol near '$'"},
        ErrorCase{"x = a << b >>", "test:1: unexpected symbol near <eof>"},
        ErrorCase{"goto foo", "test:1: no visible label 'foo' for <goto> at line 1 (tab 0)"},
        ErrorCase{"do goto foo end ::foo::", ""},
        ErrorCase{"do ::a:: ::a:: end", "test:1: label 'a' already defined on line 1 (tab 0)"},
        ErrorCase{"::a:: do ::a:: end", ""}, ErrorCase{"break", "test:1: <break> at line 1 not inside a loop"},
        ErrorCase{"if x then break end", "test:1: <break> at line 1 not inside a loop"},
        ErrorCase{"do local x goto l; local y ::l:: print(y) end",
                  "test:1: <goto l> at line 1 (tab 0) jumps into the scope of local 'y'"},
        ErrorCase{"do local x goto l; local y ::l:: end", ""}, ErrorCase{"goto l local x ::l:: ;; ::m::", ""},
        ErrorCase{"goto l local x ::l:: print(x)",
                  "test:1: <goto l> at line 1 (tab 0) jumps into the scope of local 'x'"},
        ErrorCase{"\n\n\nlocal f = function()\n goto nowhere\nend",
                  "test:6: no visible label 'nowhere' for <goto> at line 5 (tab 0)"}));

// The console maps lines of the whole text to lines within its code tabs.
int tab_of_ten(int chunk_line, int *tab) {
  *tab = (chunk_line - 1) / 10;
  return (chunk_line - 1) % 10 + 1;
}

class TabLines : public ::testing::Test {
protected:
  // The hook is global, so TearDown clears it again and later tests see plain chunk lines with tab
  // 0.
  void SetUp() override { kuvo3_lang_hooks.find_tab_line = tab_of_ten; }
  void TearDown() override { kuvo3_lang_hooks.find_tab_line = nullptr; }
  // n newlines, so text placed after lines(n) starts on chunk line n+1.
  static std::string lines(int n) { return std::string(n, '\n'); }
};

TEST_F(TabLines, MissingEndNamesTheTabLineOfTheOpening) {
  CompileHarness h;
  // opened on line 27 of the text: line 7 of tab 2
  EXPECT_EQ(h.error(lines(26) + "function f()\n x = 1\n"),
            "test:29: 'end' expected (to close 'function' at line 7 (tab 2)) near <eof>");
}

TEST_F(TabLines, GotoAndLabelMessagesNameTheTab) {
  CompileHarness h;
  EXPECT_EQ(h.error(lines(14) + "goto nowhere"), "test:15: no visible label 'nowhere' for <goto> at line 5 (tab 1)");
  EXPECT_EQ(h.error(lines(30) + "do ::a::\n::a:: end"), "test:32: label 'a' already defined on line 1 (tab 3)");
  EXPECT_EQ(h.error(lines(11) + "do goto l local y ::l:: y() end"),
            "test:12: <goto l> at line 2 (tab 1) jumps into the scope of local 'y'");
  EXPECT_EQ(h.error(lines(12) + "break"), "test:13: <break> at line 3 not inside a loop");
}

TEST_F(TabLines, LimitsInsideAFunctionNameItsTabLine) {
  CompileHarness h;
  std::string src = lines(22) + "function f()\n local a0";
  for (int i = 1; i <= 200; i++) src += ", a" + std::to_string(i);
  src += "\nend";
  EXPECT_EQ(h.error(src), "test:25: too many local variables (limit is 200) in function at line 3 (tab 2) near 'end'");
}

// n opening and n closing parentheses around 1, so each level adds one nested expression.
std::string parens(int n) { return "x = " + std::string(n, '(') + "1" + std::string(n, ')'); }

TEST(Limits, NestingPastTwoHundredCLevels) {
  CompileHarness h;
  // 201 levels exceed the limit and 190 do not; the 200 nested do blocks are checked only for the
  // limit phrase, not for a whole message.
  EXPECT_EQ(h.error(parens(201)), "test:1: too many C levels (limit is 200) in main function near '('");
  EXPECT_EQ(h.error(parens(190)), "");
  std::string deep = "x = 1";
  for (int i = 0; i < 200; i++) deep = "do " + deep + " end";
  EXPECT_NE(h.error(deep).find("too many C levels (limit is 200) in main function"), std::string::npos);
}

TEST(Limits, MultipleAssignmentTargetsCountAsCLevels) {
  CompileHarness h;
  std::string src = "a0";
  for (int i = 1; i < 220; i++) src += ", a" + std::to_string(i);
  // 220 targets a0 to a219 in one multiple assignment are enough to pass the C-level limit.
  EXPECT_NE(h.error(src + " = 1").find("too many C levels (limit is 200) in main function"), std::string::npos);
}

TEST(Limits, LocalsUpvaluesAndRegisters) {
  CompileHarness h;
  std::string locals = "local a0";
  for (int i = 1; i < 200; i++) locals += ", a" + std::to_string(i);
  // a0 to a199 are exactly 200 locals, the limit itself, and compile.
  EXPECT_EQ(h.error(locals), "");
  EXPECT_EQ(h.error(locals + ", a200"), "test:1: too many local variables (limit is 200) in main function near <eof>");

  // 256 upvalues: 150 + 106 locals of two enclosing functions
  std::string up = "local b0";
  for (int i = 1; i < 150; i++) up += ", b" + std::to_string(i);
  up += "\nfunction g()\nlocal c0";
  for (int i = 1; i < 106; i++) up += ", c" + std::to_string(i);
  up += "\nfunction h()\nreturn b0";
  for (int i = 1; i < 150; i++) up += " + b" + std::to_string(i);
  for (int i = 0; i < 106; i++) up += " + c" + std::to_string(i);
  up += "\nend end";
  EXPECT_EQ(h.error(up), "test:6: too many upvalues (limit is 255) in function at line 4 (tab 0) near 'end'");

  std::string regs = "f(";
  for (int i = 0; i < 260; i++) regs += std::string(i ? "," : "") + "{}";
  // 260 table constructors passed as arguments each take a register, and the error is raised at a
  // '{'.
  EXPECT_EQ(h.error(regs + ")"), "test:1: function or expression too complex near '{'");
}

TEST(Limits, JumpsTooLongForTheirField) {
  CompileHarness h;
  std::string body;
  for (int i = 0; i < 131072; i++) body += "x=1 ";
  // 131072 statements make the loop body too long for the backward jump, while the first 131000
  // statements (4 characters each) still fit.
  EXPECT_EQ(h.error("local x while x do " + body + "end"), "test:1: control structure too long near 'end'");
  EXPECT_EQ(h.error("local x while x do " + body.substr(0, 4 * 131000) + "end"), "");
}

TEST(StatementLine, ASyntaxErrorLeavesTheLineOfItsStatement) {
  CompileHarness h;
  kuvo3_last_line_number = -1;
  EXPECT_NE(h.error("x = 1\nf(a,\n b,\n )"), "");
  EXPECT_EQ(kuvo3_last_line_number, 2);
  EXPECT_NE(h.error("x = 1\ny = 2\n\nz ="), "");
  EXPECT_EQ(kuvo3_last_line_number, 4);
  EXPECT_EQ(h.error("a = 1\nb = 2"), "");
  EXPECT_EQ(kuvo3_last_line_number, 2);
  // Reset so that later tests do not see this test's value.
  kuvo3_last_line_number = -1;
}

}  // namespace
