// Lexer: every token of the dialect, name bytes, numerals, line counting
// and the exact lexical error messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compile_harness.h"
#include "lang/llex.h"

namespace {

// Renders tokens on one line. Names, strings and numerals get a kind prefix before their text, and
// other tokens appear in printable form. EOS and anything after it are left out.
std::string show(const std::vector<LexedToken> &toks) {
  std::string s;
  for (const LexedToken &t : toks) {
    if (t.token == TK_EOS) break;
    if (!s.empty()) s += " ";
    if (t.token == TK_NAME) s += "name:" + t.text;
    else if (t.token == TK_STRING) s += "str:" + t.text;
    else if (t.token == TK_NUMBER) s += "num:" + t.text;
    else s += t.text;
  }
  return s;
}

struct TokenCase {
  const char *src;
  const char *tokens;
};

class LexerTokens : public ::testing::TestWithParam<TokenCase> {};

TEST_P(LexerTokens, ReadsTheExpectedTokens) {
  CompileHarness h;
  std::vector<LexedToken> toks;
  // lex must finish with status 0. The message is printed if a lexical error stops it.
  ASSERT_EQ(h.lex(GetParam().src, &toks), 0) << h.message();
  EXPECT_EQ(show(toks), GetParam().tokens) << "source: " << GetParam().src;
}

// The longest match wins: >>= splits into '>>' '=', >>>> into '>>>' '>', ^^^ into '^^' '^', and
// @@@ into '@@' '@'. '!', '?' and '`' lex as single tokens, even though the parser later rejects
// '!'.
INSTANTIATE_TEST_SUITE_P(
    ConsoleOperators, LexerTokens,
    ::testing::Values(TokenCase{"a<<b", "name:a '<<' name:b"}, TokenCase{"a>>b", "name:a '>>' name:b"},
                      TokenCase{"a>>>b", "name:a '>>>' name:b"}, TokenCase{"a^^b", "name:a '^^' name:b"},
                      TokenCase{"@@a", "'@@' name:a"}, TokenCase{"a>>=b", "name:a '>>' '=' name:b"},
                      TokenCase{"a<<=b", "name:a '<<' '=' name:b"}, TokenCase{"a>>>=b", "name:a '>>>' '=' name:b"},
                      TokenCase{"a>>>>b", "name:a '>>>' '>' name:b"}, TokenCase{"a^b", "name:a '^' name:b"},
                      TokenCase{"a^^^b", "name:a '^^' '^' name:b"}, TokenCase{"@@@a", "'@@' '@' name:a"},
                      TokenCase{"~a ~= b", "'~' name:a '~=' name:b"},
                      TokenCase{"a&b|c\\d", "name:a '&' name:b '|' name:c '\\' name:d"},
                      TokenCase{"@a $b", "'@' name:a '$' name:b"},
                      TokenCase{"a<=b>=c==d", "name:a '<=' name:b '>=' name:c '==' name:d"},
                      TokenCase{"a<b>c", "name:a '<' name:b '>' name:c"},
                      TokenCase{"::l:: a..b ...", "'::' name:l '::' name:a '..' name:b '...'"},
                      TokenCase{"a.b:c", "name:a '.' name:b ':' name:c"}, TokenCase{"!?`", "'!' '?' '`'"}));

// Reserved words match only whole and with exact case, so And, _end, end_ and END are names.
INSTANTIATE_TEST_SUITE_P(
    ReservedWords, LexerTokens,
    ::testing::Values(TokenCase{"and break do else elseif end false for function goto if",
                                "'and' 'break' 'do' 'else' 'elseif' 'end' 'false' 'for' 'function' 'goto' 'if'"},
                      TokenCase{"in local nil not or repeat return then true until while",
                                "'in' 'local' 'nil' 'not' 'or' 'repeat' 'return' 'then' 'true' 'until' 'while'"},
                      TokenCase{"And _end end_ END", "name:And name:_end name:end_ name:END"}));

// Bytes 0x1e, 0x1f and 0x80 to 0xff are name characters. They may start a name, and digits may
// follow them. Such a byte right after a digit ends the numeral and starts a name, whereas a
// letter there makes the numeral malformed (12abc).
INSTANTIATE_TEST_SUITE_P(NameBytes, LexerTokens,
                         ::testing::Values(TokenCase{"\x1e"
                                                     "a",
                                                     "name:\x1e"
                                                     "a"},
                                           TokenCase{"a\x1f", "name:a\x1f"}, TokenCase{"\x80\xff", "name:\x80\xff"},
                                           TokenCase{"x\x9a"
                                                     "1=2",
                                                     "name:x\x9a"
                                                     "1 '=' num:0x00020000"},
                                           TokenCase{"\xe0+\x1f", "name:\xe0 '+' name:\x1f"},
                                           TokenCase{"a\xff", "name:a\xff"},
                                           TokenCase{"_9\x1e\x1f\x80", "name:_9\x1e\x1f\x80"},
                                           TokenCase{"1\x80", "num:0x00010000 name:\x80"}));

// Values keep 16 fraction bits, so 0x1.8 is 0x00018000. Binary numerals may have fractions.
// Fraction bits past 16 are dropped, as with 0x1.23456, 2E-1 and 0.00001. Hex 0x8000 and 0xffff
// keep their bits, but decimal 32768 clamps to 0x7fffffff. "1 ..2" needs its space, and "a.5" is a
// name followed by .5.
INSTANTIATE_TEST_SUITE_P(
    Numerals, LexerTokens,
    ::testing::Values(TokenCase{"0b1010", "num:0x000a0000"}, TokenCase{"0b101.1", "num:0x00058000"},
                      TokenCase{"0B11", "num:0x00030000"}, TokenCase{"0x10", "num:0x00100000"},
                      TokenCase{"0x1.8", "num:0x00018000"}, TokenCase{"0xffff", "num:0xffff0000"},
                      TokenCase{"0x7fff.ffff", "num:0x7fffffff"}, TokenCase{"0x1.23456", "num:0x00012345"},
                      TokenCase{"0x8000", "num:0x80000000"}, TokenCase{"1e3", "num:0x03e80000"},
                      TokenCase{"2E-1", "num:0x00003333"}, TokenCase{".5", "num:0x00008000"},
                      TokenCase{"3.", "num:0x00030000"}, TokenCase{"32768", "num:0x7fffffff"},
                      TokenCase{"0.00001", "num:0x00000000"}, TokenCase{"1 ..2", "num:0x00010000 '..' num:0x00020000"},
                      TokenCase{"a.5", "name:a num:0x00008000"}));

// Decimal escapes take up to three digits and \x takes two hex digits. \z skips whitespace
// including line breaks, and a backslash before a line break keeps a newline. A long bracket drops
// its first line break and turns \r\n or \n\r into one \n. A closer of another level is content.
// "--[" without a second bracket is a line comment.
INSTANTIATE_TEST_SUITE_P(Strings, LexerTokens,
                         ::testing::Values(TokenCase{"'a\\65\\x41\\066'", "str:aAAB"},
                                           TokenCase{"\"\\a\\b\\f\\n\\r\\t\\v\\\\\\\"\\'\"", "str:\a\b\f\n\r\t\v\\\"'"},
                                           TokenCase{"'x\\z  \n\t y'", "str:xy"}, TokenCase{"'a\\\nb'", "str:a\nb"},
                                           TokenCase{"[[\nab]]", "str:ab"},
                                           TokenCase{"[==[a]]b]=]c]==]", "str:a]]b]=]c"},
                                           TokenCase{"[[a\r\nb\n\rc]]", "str:a\nb\nc"}, TokenCase{"[=[]=]", "str:"},
                                           TokenCase{"--[[ comment ]] a", "name:a"},
                                           TokenCase{"--[==[ ]] ]==] a -- rest", "name:a"},
                                           TokenCase{"-- line\na - b", "name:a '-' name:b"},
                                           TokenCase{"--[ not long\na", "name:a"}, TokenCase{"[a]", "'[' name:a ']'"}));

// Line numbers of the tokens after the line breaks.
struct LineCase {
  const char *src;
  // Expected line of the last token before EOS.
  int last_line;
};

class LexerLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(LexerLines, CountsLineBreaks) {
  CompileHarness h;
  std::vector<LexedToken> toks;
  ASSERT_EQ(h.lex(GetParam().src, &toks), 0) << h.message();
  ASSERT_GE(toks.size(), 2u);
  // size() - 2 skips the EOS entry.
  EXPECT_EQ(toks[toks.size() - 2].line, GetParam().last_line) << "source: " << GetParam().src;
}

// \r\n and \n\r each count as one break, but \n\n and \r\r count as two. Breaks skipped by \z,
// those inside long strings and comments, and an escaped break inside a quoted string all count.
INSTANTIATE_TEST_SUITE_P(Breaks, LexerLines,
                         ::testing::Values(LineCase{"a\nb", 2}, LineCase{"a\rb", 2}, LineCase{"a\r\nb", 2},
                                           LineCase{"a\n\rb", 2}, LineCase{"a\n\nb", 3}, LineCase{"a\r\rb", 3},
                                           LineCase{"a\r\n\r\nb", 3}, LineCase{"a\n\r\n\rb", 3},
                                           LineCase{"a\r\n\nb", 3}, LineCase{"'x\\z\n\n' b", 3},
                                           LineCase{"'x\\z\r\n\r\n' b", 3}, LineCase{"[[\n\n]] b", 3},
                                           LineCase{"--[[\r\n\r\n]] b", 3}, LineCase{"'a\\\r\nb' c", 2}));

struct ErrorCase {
  const char *src;
  const char *message;
};

class LexerErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(LexerErrors, GiveTheExactMessage) {
  CompileHarness h;
  // error() returns "" for text that compiles, so such a case fails with an empty message.
  EXPECT_EQ(h.error(GetParam().src), GetParam().message) << "source: " << GetParam().src;
}

// Messages give the chunk name "test", the line and the text read so far. '\x4'' includes the
// closing quote read in place of a second hex digit, and a line break ends an unfinished string at
// '"ab'. A long bracket of another level never closes. The last five errors come from the parser,
// since <<, >>>, ^^, @@ and ! all lex.
INSTANTIATE_TEST_SUITE_P(Messages, LexerErrors,
                         ::testing::Values(ErrorCase{"x = 0b12", "test:1: malformed number near '0b12'"},
                                           ErrorCase{"x = 12abc", "test:1: malformed number near '12abc'"},
                                           ErrorCase{"x = 0x1p4", "test:1: malformed number near '0x1p4'"},
                                           ErrorCase{"x = 0x", "test:1: malformed number near '0x'"},
                                           ErrorCase{"x = 1b", "test:1: malformed number near '1b'"},
                                           ErrorCase{"x = 3..4", "test:1: malformed number near '3..4'"},
                                           ErrorCase{"x = 1..2", "test:1: malformed number near '1..2'"},
                                           ErrorCase{"x = 1e", "test:1: malformed number near '1e'"},
                                           ErrorCase{"x = \"abc", "test:1: unfinished string near <eof>"},
                                           ErrorCase{"x = \"ab\ncd\"", "test:1: unfinished string near '\"ab'"},
                                           ErrorCase{"x = 'ab\\", "test:1: unfinished string near <eof>"},
                                           ErrorCase{"x = '\\q'", "test:1: invalid escape sequence near '\\q'"},
                                           ErrorCase{"x = '\\xg1'", "test:1: hexadecimal digit expected near '\\xg'"},
                                           ErrorCase{"x = '\\x4'", "test:1: hexadecimal digit expected near '\\x4''"},
                                           ErrorCase{"x = '\\x", "test:1: hexadecimal digit expected near '\\x'"},
                                           ErrorCase{"x = '\\300'", "test:1: decimal escape too large near '\\300'"},
                                           ErrorCase{"x = '\\256'", "test:1: decimal escape too large near '\\256'"},
                                           ErrorCase{"x = [==[ abc", "test:1: unfinished long string near <eof>"},
                                           ErrorCase{"x = [==[ abc ]=]", "test:1: unfinished long string near <eof>"},
                                           ErrorCase{"--[[ abc", "test:1: unfinished long comment near <eof>"},
                                           ErrorCase{"x = [= abc", "test:1: invalid long string delimiter near '[='"},
                                           ErrorCase{"\n\n\n\n\n\n\n\n\n\n\nx = 0b2",
                                                     "test:12: malformed number near '0b2'"},
                                           ErrorCase{"x = a << << b", "test:1: unexpected symbol near '<<'"},
                                           ErrorCase{"x = >>> 1", "test:1: unexpected symbol near '>>>'"},
                                           ErrorCase{"x = ^^a", "test:1: unexpected symbol near '^^'"},
                                           ErrorCase{"x = a @@ b", "test:1: unexpected symbol near '@@'"},
                                           ErrorCase{"x = !a", "test:1: unexpected symbol near '!'"}));

TEST(LexerStrings, EmbeddedZeroBytesAreKept) {
  CompileHarness h;
  std::vector<LexedToken> toks;
  ASSERT_EQ(h.lex("'a\\0b' \"\\x00\"", &toks), 0) << h.message();
  // Two strings plus EOS. The texts are compared with explicit lengths, so the zero bytes count.
  ASSERT_EQ(toks.size(), 3u);
  EXPECT_EQ(toks[0].text, std::string("a\0b", 3));
  EXPECT_EQ(toks[1].text, std::string("\0", 1));
}

TEST(LexerBuffer, LongTokensGrowTheBuffer) {
  CompileHarness h;
  std::string name(100000, 'n');
  std::string text(70000, 'x');
  std::vector<LexedToken> toks;
  // A 100000-byte name and 70000-byte quoted and long strings must come back whole.
  ASSERT_EQ(h.lex(name + " '" + text + "' [[" + text + "]]", &toks), 0) << h.message();
  ASSERT_EQ(toks.size(), 4u);
  EXPECT_EQ(toks[0].text, name);
  EXPECT_EQ(toks[1].text, text);
  EXPECT_EQ(toks[2].text, text);
}

}  // namespace
