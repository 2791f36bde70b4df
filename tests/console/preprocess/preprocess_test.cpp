/*
 * Tests kuvo3_preprocess_text, which turns the dialect's shorthands into plain Lua: compound
 * assignments, "!=", "?" for print, "!" for self, and one-line if/while without then/do. Table
 * cases go through pp, which checks the status, reruns the same source in the literal mode
 * switched by k3_preprocess_set_literal, and requires identical text. check_table also requires
 * the number of '\n' to be unchanged, which keeps compiler line numbers pointing at cart lines.
 * Other tests cover the line-length cap, the output limit, the char-buffer entry point
 * kuvo3_preprocess, and the masked substring search pstrstr.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "console/k3_preprocess.h"
#include "console/k3_tokenize.h"

namespace {

// Passing compare_with_plain as false skips the second, literal-mode pass; the 10000-statement
// test does this.
std::string pp(std::string_view source, bool compare_with_plain = true) {
  std::string out;
  k3_preprocess_result r = kuvo3_preprocess_text(source, out);
  EXPECT_EQ(r.status, K3_PREPROCESS_OK) << source;
  // On success the reported line is 0; error tests expect the 1-based source line instead.
  EXPECT_EQ(r.line, 0);
  if (!compare_with_plain) return out;
  // The plain way (search the whole line and rebuild its mask after every
  // rewrite) must give the same text as the in-place bookkeeping.
  k3_preprocess_set_literal(true);
  std::string plain;
  kuvo3_preprocess_text(source, plain);
  k3_preprocess_set_literal(false);
  EXPECT_EQ(plain, out) << source;
  return out;
}

// Only '\n' is counted: "\r\n" input loses its '\r' in the output, yet the counts still match.
size_t newlines(std::string_view s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

struct rewrite_case {
  const char *source;
  const char *rewritten;
};

void check_table(const std::vector<rewrite_case> &cases) {
  for (const rewrite_case &c : cases) {
    std::string out = pp(c.source);
    EXPECT_EQ(out, c.rewritten) << "source: " << c.source;
    // Equal newline counts are what let a compiler error on output line N name cart line N.
    EXPECT_EQ(newlines(out), newlines(c.source)) << "source: " << c.source;
  }
}

TEST(PreprocessTest, EachCompoundAssignment) {
  // The pattern traced on "x+=1": the left side is copied, then " = x + (", then the right side
  // including its own leading blank, then ") ", giving "x = x + (1) ". Blanks between the left
  // side and the operator are dropped, while indentation before it is kept.
  check_table({
      {"x += 1", "x = x + ( 1) "},
      {"x -= 1", "x = x - ( 1) "},
      {"x *= 2", "x = x * ( 2) "},
      {"x /= 2", "x = x / ( 2) "},
      {"x %= 3", "x = x % ( 3) "},
      {"x \\= 2", "x = x \\ ( 2) "},
      {"x &= 0xf0", "x = x & ( 0xf0) "},
      {"x |= 1 << n", "x = x | ( 1 << n) "},
      {"x ^^= y", "x = x ^^ ( y) "},
      {"x <<= 2", "x = x << ( 2) "},
      {"x >>>= 1", "x = x >>> ( 1) "},
      {"x >>= 2", "x = x >> ( 2) "},
      {"x ^= 2", "x = x ^ ( 2) "},
      {"s ..= t", "s = s .. ( t) "},
      {"x+=1", "x = x + (1) "},
      {"x    += 1", "x = x + ( 1) "},   // blanks before the operator go
      {"x\t+= 1", "x = x + ( 1) "},     // tabs too
      {"  x += 1", "  x = x + ( 1) "},  // indentation stays
  });
}

// The left side is copied whole, including nested brackets and strings that hold "]" or "+=";
// "\x80" counts as a name byte. In "if (c) x += 1" the one-line if is also wrapped, with the
// assignment inside then...end.
TEST(PreprocessTest, LeftSides) {
  check_table({
      {"a.b[i] *= 2 + f(3)", "a.b[i] = a.b[i] * ( 2 + f(3)) "},
      {"a[i] += b[j] * 2", "a[i] = a[i] + ( b[j] * 2) "},
      {"a[b[i]].c[j+1] -= 1", "a[b[i]].c[j+1] = a[b[i]].c[j+1] - ( 1) "},
      {"my_var += 1", "my_var = my_var + ( 1) "},  // underscore belongs to the name
      {"_x2 += 1", "_x2 = _x2 + ( 1) "},
      {"\x80pos += 1", "\x80pos = \x80pos + ( 1) "},     // console glyph names
      {"t[\"]\"] += 1", "t[\"]\"] = t[\"]\"] + ( 1) "},  // a bracket in a string is no bracket
      {"t[\"+=\"] += 1", "t[\"+=\"] = t[\"+=\"] + ( 1) "},
      {"if (c) x += 1", "if (c) then  x = x + ( 1)  end "},
      {"a=1 b+=2", "a=1 b = b + (2) "},
  });
}

// The right side ends where a second operand would begin a new statement, at an unmatched ')' or
// at "end". For example, "x += 1 y = 2" gives "x = x + ( 1)  y = 2": the ") " is added and the
// blank before y stays, making two blanks. An unclosed "(" runs to the end of the line, and a
// trailing comment is removed.
TEST(PreprocessTest, RightSides) {
  check_table({
      {"x += 0xFF", "x = x + ( 0xFF) "},  // upper-case hex digits stay in the number
      {"x += 1e3", "x = x + ( 1e3) "},
      {"x += -1", "x = x + ( -1) "},
      {"x -= a - 1", "x = x - ( a - 1) "},
      {"x += 1 y = 2", "x = x + ( 1)  y = 2"},  // a second operand starts a statement
      {"x += f(a, b) y += 1", "x = x + ( f(a, b))  y = y + ( 1) "},
      {"x += t.a:b(c)[d]", "x = x + ( t.a:b(c)[d]) "},
      {"x += #t", "x = x + ( #t) "},
      {"x += c and 1 or 0", "x = x + ( c and 1 or 0) "},  // the whole expression
      {"x += a << 1", "x = x + ( a << 1) "},
      {"x &= a | b", "x = x & ( a | b) "},
      {"s ..= a .. b", "s = s .. ( a .. b) "},
      {"x += f{1, 2}", "x = x + ( f{1, 2}) "},
      {"x += @a + $b", "x = x + ( @a + $b) "},
      {"x += not y", "x = x + ( not y) "},
      {"f(x += 1)", "f(x = x + ( 1)) "},  // a ')' right after the operand stays
      {"(x += 1 )", "(x = x + ( 1 ) )"},
      {"x += 1 end", "x = x + ( 1)  end"},
      {"x += (1", "x = x + ( (1) "},  // an unclosed group runs to the end
      {"x += y -- note", "x = x + ( y) "},
  });
}

// A one-line if gets " then " and " end " only when a statement follows the closing ')' and no
// "then" token appears later on the line; "then" inside a word, in a string or in a comment does
// not count. "if" must be a separate word ("diff", "elseif" are left alone), and "while" gets "do"
// in the same way.
TEST(PreprocessTest, OtherShorthands) {
  check_table({
      {"if (a != b) print(1)", "if (a ~= b) then  print(1) end "},
      {"x = a != b and c != d", "x = a ~= b and c ~= d"},
      {"?x", "print(x)"},
      {"  ?x, 1", "  print(x, 1)"},
      {"?\"a += 1\"", "print(\"a += 1\")"},
      {"x = !.y", "x =self.y"},
      {"return !.x", "return self.x"},  // the keyword keeps its blank
      {"!:f()", "self:f()"},
      {"if(x) y()", "if(x) then  y() end "},
      {"if (a) return", "if (a) then  return end "},
      {"if (x) y = 1 else y = 2", "if (x) then  y = 1 else y = 2 end "},
      {"if (f(a)) g()", "if (f(a)) then  g() end "},
      {"else if(c) x()", "else if(c) then  x() end "},
      {"if (a) and (b) then", "if (a) and (b) then"},
      {"if (a) or b then", "if (a) or b then"},
      {"if (a) then x() end", "if (a) then x() end"},
      {"if (a) x() -- then", "if (a) then  x() end "},
      {"if (a) s = \"then\"", "if (a) then  s = \"then\" end "},
      {"if (a) nothen()", "if (a) nothen()"},  // "then" inside a word blocks it
      {"elseif(x) y()", "elseif(x) y()"},
      {"diff(a) b()", "diff(a) b()"},
      {"if (a", "if (a"},
      {"if (a) == b then", "if (a) == b then"},
      {"if (a)", "if (a)"},
      {"while (i < 10) i += 1", "while (i < 10) do  i = i + ( 1)  end "},
      {"while(x) x -= 1", "while(x) do  x = x - ( 1)  end "},
      {"while (not done) step()", "while (not done) step()"},  // "do" inside "done"
      {"while (a) do x() end", "while (a) do x() end"},
      {"while (a) if (b) c()", "while (a) do  if (b) then  c() end  end "},
  });
}

// Comments are removed together with the blanks before them, so "y = 1 -- x += 1" becomes "y = 1",
// while text inside every kind of string is left as it is.
TEST(PreprocessTest, StringsAndCommentsAreNotRewritten) {
  check_table({
      {"s = \"a += 1\"", "s = \"a += 1\""},
      {"s = 'a != b'", "s = 'a != b'"},
      {"s = \"?x\"", "s = \"?x\""},
      {"s = \"if (a) b()\"", "s = \"if (a) b()\""},
      {"s = [[x += 1]]", "s = [[x += 1]]"},
      {"s = [==[x += 1 ]] y -= 2]==]", "s = [==[x += 1 ]] y -= 2]==]"},
      {"s = \"\\\"x += 1\"", "s = \"\\\"x += 1\""},
      {"s = \"!\"", "s = \"!\""},
      {"-- x += 1", ""},
      {"// x += 1", ""},
      {"y = 1 -- x += 1", "y = 1"},
      {"y = 1 // x += 1", "y = 1"},
      {"s ..= \"+=\" .. t", "s = s .. ( \"+=\" .. t) "},
  });
}

TEST(PreprocessTest, MultiLineConstructs) {
  check_table({
      // A comment over three lines leaves three line breaks.
      {"a = 1 --[[ one\ntwo\nthree ]] b = 2\nc = 3", "a = 1 b = 2\n\n\nc = 3"},
      {"--[[\nx += 1\n]]\ny += 1\n", "\n\n\ny = y + ( 1) \n"},
      // A long string keeps its line breaks in place.
      {"x ..= [[a\nb]]\ny += 1", "x = x .. ( [[a\nb]]) \ny = y + ( 1) "},
      {"s = [[\nx += 1\n]] t += 1", "s = [[\nx += 1\n]] t = t + ( 1) "},
      {"s = 'a\\\nb' x += 1", "s = 'a\\\nb' x = x + ( 1) "},
      // A left side that holds a line break is not copied.
      {"t[ [[a\nb]] ] += 1", "t[ [[a\nb]] ] += 1"},
      {"if (a)\n  b()\nend", "if (a)\n  b()\nend"},
      {"x += 1\r\ny += 2\r\n", "x = x + ( 1) \ny = y + ( 2) \n"},
      {"\n\n?x\n", "\n\nprint(x)\n"},
      {"a = 1\n\n\n", "a = 1\n\n\n"},
  });
}

TEST(PreprocessTest, KeepsLineCountsOfWholeCarts) {
  const char *cart =
      "function _init()\n"
      "  score = 0 -- points\n"
      "  --[[ disabled\n"
      "  score += 100\n"
      "  ]]\n"
      "  t = {x=1, y=[[two\nlines]]}\n"
      "end\n"
      "function _update()\n"
      "  if (btn(0)) t.x -= 1\n"
      "  if (btn(1)) t.x += 1\n"
      "  while (t.x > 127) t.x -= 128\n"
      "  score += t.x * 2 // double\n"
      "  ?score\n"
      "end\n";
  std::string out = pp(cart);
  EXPECT_EQ(newlines(out), newlines(cart));
  // Line 13 of the cart is still line 13.
  size_t pos = 0;
  for (int i = 1; i < 13; i++) pos = out.find('\n', pos) + 1;
  EXPECT_EQ(out.substr(pos, out.find('\n', pos) - pos), "  score = score + ( t.x * 2) ");
}

TEST(PreprocessTest, RewritesVeryLongLines) {
  std::string line;
  // 10000 copies of "x+=1 " give 50000 bytes on one line; every copy must become "x = x + (1) ",
  // and no "+=" may remain.
  for (int i = 0; i < 10000; i++) line += "x+=1 ";
  std::string out = pp(line, false);
  EXPECT_EQ(newlines(out), 0u);
  EXPECT_EQ(out.find("+="), std::string::npos);
  size_t count = 0;
  for (size_t p = 0; (p = out.find("x = x + (1) ", p)) != std::string::npos; p++) count++;
  EXPECT_EQ(count, 10000u);
}

TEST(PreprocessTest, NestedLeftSidesStopAtTheCap) {
  // Each level doubles the text: a clear error instead of endless growth.
  std::string line = "b";
  // Each level puts the previous text inside "a[...+=1]", so rewriting the outer left side copies
  // the inner one too; 40 levels would double the text 40 times, and the preprocessor must stop at
  // the cap instead.
  for (int i = 0; i < 40; i++) line = "a[" + line + "+=1]";
  line += "+=1\nnext_line()";
  std::string out = "kept";
  k3_preprocess_result r = kuvo3_preprocess_text(line, out);
  EXPECT_EQ(r.status, K3_PREPROCESS_LINE_TOO_LONG);
  EXPECT_EQ(r.line, 1);
  // On error the output string is left exactly as it was before the call, with nothing partly
  // appended.
  EXPECT_EQ(out, "kept");
  EXPECT_STREQ(kuvo3_preprocess_message(r.status), "line too long after preprocessing");
}

TEST(PreprocessTest, ErrorNamesTheSourceLine) {
  std::string line = "b";
  for (int i = 0; i < 40; i++) line = "a[" + line + "+=1]";
  std::string source = "x = [[\n\n]]\n-- c\n--[[\n]]\n" + line + "+=1\n";
  std::string out;
  k3_preprocess_result r = kuvo3_preprocess_text(source, out);
  EXPECT_EQ(r.status, K3_PREPROCESS_LINE_TOO_LONG);
  EXPECT_EQ(r.line, 7);
}

TEST(PreprocessTest, OutputLimit) {
  std::string out = "prelude ";
  k3_preprocess_result r = kuvo3_preprocess_text("x += 1\ny += 2\n", out, 20);
  EXPECT_EQ(r.status, K3_PREPROCESS_OUTPUT_FULL);
  EXPECT_EQ(r.line, 2);
  EXPECT_EQ(out, "prelude ");
  r = kuvo3_preprocess_text("x += 1\ny += 2\n", out, 28);
  EXPECT_EQ(r.status, K3_PREPROCESS_OK);
  EXPECT_EQ(out, "prelude x = x + ( 1) \ny = y + ( 2) \n");
}

TEST(PreprocessTest, AppendsToAProgramBuffer) {
  char buffer[64];
  // kuvo3_preprocess appends after the buffer's existing NUL-terminated text, and its size
  // argument includes that text and the terminator.
  strcpy(buffer, "-- head\n");
  EXPECT_EQ(kuvo3_preprocess("x += 1", buffer, sizeof buffer), K3_PREPROCESS_OK);
  EXPECT_STREQ(buffer, "-- head\nx = x + ( 1) ");

  char small[16];
  strcpy(small, "-- head\n");
  int line = -1;
  // 8 bytes of head plus 13 rewritten bytes plus the terminator exceed 16; the buffer is left as
  // it was, and the failing source line is written through the optional pointer.
  EXPECT_EQ(kuvo3_preprocess("x += 1", small, sizeof small, &line), K3_PREPROCESS_OUTPUT_FULL);
  EXPECT_STREQ(small, "-- head\n");
  EXPECT_EQ(line, 1);
  EXPECT_STREQ(kuvo3_preprocess_message(K3_PREPROCESS_OUTPUT_FULL), "program too large after preprocessing");

  // Exactly full: the text and its terminator fit.
  char exact[14] = "ab";
  // 2 + 11 bytes of text plus the terminator make exactly 14, the buffer size.
  EXPECT_EQ(kuvo3_preprocess("x = 1 y = 2", exact, sizeof exact), K3_PREPROCESS_OK);
  EXPECT_STREQ(exact, "abx = 1 y = 2");

  char unterminated[4] = {'a', 'b', 'c', 'd'};
  // A buffer with no terminator within its size, or a null buffer, is reported as full; a null
  // source is treated as empty and succeeds.
  EXPECT_EQ(kuvo3_preprocess("x", unterminated, sizeof unterminated), K3_PREPROCESS_OUTPUT_FULL);
  EXPECT_EQ(kuvo3_preprocess("x", nullptr, 0), K3_PREPROCESS_OUTPUT_FULL);
  char empty[4] = "";
  EXPECT_EQ(kuvo3_preprocess(nullptr, empty, sizeof empty), K3_PREPROCESS_OK);
  EXPECT_STREQ(empty, "");
}

TEST(PreprocessTest, OddLinesStayInsideTheLine) {
  // Nothing sensible to do; the compiler reports these. The preprocessor
  // stays inside the line, and both ways of rewriting agree on the text.
  const rewrite_case cases[] = {
      {"+= 1", "+= 1"},
      {"  += 1", "  =   + ( 1) "},
      {"(+=1", "( = ( + (1) "},
      {"]+=1", "] = ] + (1) "},
      {"\"x\" += 1", "\"x\" += 1"},
      {"1 += 2", "1 = 1 + ( 2) "},
      {"x +=", "x = x + () "},
      {"x += )", "x = x + ( ) )"},
      {"x += ]", "x = x + ( ]) "},
      {"?", "print()"},
      {"!", "self"},
      {"!=", "~="},
      {"if(", "if("},
      {"while ", "while"},
      {"x ..= ..= ..=", "x = x .. ( = ( .. ( = ( .. ()) )  "},
      {"[[", "[["},
      {"--[[", ""},
      {"'", "'"},
  };
  // These malformed inputs only check that rewriting stays on its own line and that both modes
  // agree, for example "  += 1" copying an empty left side.
  check_table(std::vector<rewrite_case>(std::begin(cases), std::end(cases)));
}

}  // namespace

namespace {

// pstrstr returns the first occurrence of the pattern that the mask does not mark: "\"+=\"+="
// skips the masked one at 0 and finds 4. A marked start is skipped ("aa"/"10" gives 1), an empty
// pattern matches at 0, and a null text gives null.
TEST(Pstrstr, FirstMatchOutsideStrings) {
  struct Case {
    const char *text, *mask, *pattern;
    int want;  // offset, -1 for none
  } cases[] = {
      {"a+=1", "0000", "+=", 1},    {"\"+=\"+=", "111100", "+=", 4},  // the first one is inside a string
      {"\"+=\"", "1111", "+=", -1}, {"x+", "00", "+=", -1},           // cut short by the end
      {"abc", "000", "", 0},        {"", "", "a", -1},
      {"aXa", "010", "a", 0},       {"aa", "10", "a", 1},
  };
  for (const Case &c : cases) {
    std::string mask(c.mask);
    // Converts the readable '0'/'1' mask into the byte values 0 and 1 that pstrstr reads.
    for (char &m : mask) m = m == '1';
    const char *hit = pstrstr(c.text, c.pattern, mask.c_str());
    EXPECT_EQ(hit ? int(hit - c.text) : -1, c.want) << c.text << " / " << c.pattern;
  }
  EXPECT_EQ(pstrstr(nullptr, "a", ""), nullptr);
}

TEST(PreprocessTest, NestedCompoundLeftSidesAreRefusedQuickly) {
  // Found by fuzzing: a line whose left sides nest compound assignments
  // grows past the line limit; it is refused without being rewritten out.
  std::ifstream in(K3_TEST_DATA_DIR "/preprocess_slow_reference.txt", std::ios::binary);
  std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The size check makes the test fail loudly if the fixture file is missing or replaced, rather
  // than passing on other input.
  ASSERT_EQ(source.size(), 190u);
  std::string out = "kept";
  k3_preprocess_result r = kuvo3_preprocess_text(source, out);
  EXPECT_NE(r.status, K3_PREPROCESS_OK);
  EXPECT_EQ(r.line, 1);
  EXPECT_EQ(out, "kept");
}

}  // namespace
