/*
 * Tests the tokenizer behind token counting, editor colouring and the keyword hash. The fixture
 * registers the API name list before each test and clears it afterwards, because that list is
 * global and the hash table is built from it together with the keywords. tokens_of drives a
 * private k3_tokenizer over a string view, while other tests step through the shared global
 * tokenizer (get_first_token, then get_next_token) and read its current token, last significant
 * token, text, line number and colour. The hash table has no probing, so several tests check that
 * the names do not collide and that a collision is reported and stops the program.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console/k3_tokenize.h"

namespace {

// The names the API registration enters in the token counter's list.
const char *const k_registered_api_names[] = {
    "flip",     "camera",   "clip",     "cls",           "folder",        "ls",           "dir",
    "cd",       "mkdir",    "backup",   "install_demos", "install_games", "keyconfig",    "fendle",
    "pset",     "pget",     "color",    "cursor",        "tonum",         "spr",          "sspr",
    "rect",     "rectfill", "circ",     "circfill",      "line",          "tline",        "pal",
    "palt",     "fillp",    "mapdraw",  "map",           "mget",          "mset",         "fget",
    "fset",     "sget",     "sset",     "music",         "sfx",           "peek",         "poke",
    "serial",   "peek2",    "poke2",    "peek4",         "poke4",         "memcpy",       "memset",
    "reload",   "cstore",   "rnd",      "srand",         "flr",           "ceil",         "sgn",
    "abs",      "min",      "max",      "mid",           "cos",           "sin",          "sqrt",
    "atan2",    "band",     "bor",      "bxor",          "bnot",          "shl",          "shr",
    "lshr",     "rotl",     "rotr",     "load",          "save",          "run",          "stop",
    "reboot",   "shutdown", "exit",     "info",          "export",        "import",       "help",
    "time",     "login",    "logout",   "bbsreq",        "scoresub",      "extcmd",       "set_draw_slice",
    "btn",      "btnp",     "cartdata", "dget",          "dset",          "stat",         "sub",
    "chr",      "ord",      "type",     "next",          "setmetatable",  "getmetatable", "rawequal",
    "rawlen",   "rawget",   "rawset",   "assert",        "cocreate",      "coresume",     "yield",
    "costatus", "trace"};

// init_api_function_names empties the list first, so calling this again does not add duplicates on
// top of earlier registrations.
void register_api_names() {
  init_api_function_names();
  for (const char *name : k_registered_api_names) add_api_function_name(name);
}

struct token {
  int code;
  std::string text;
};

// The guard ends the loop if the tokenizer never reaches EOF. Every non-EOF token must move
// forward, EOF must not move at all, and each token's text runs from t.start, so leading blanks
// are not part of it.
std::vector<token> tokens_of(std::string_view s) {
  // Names are classified through the keyword hash table, which has to exist before the first token
  // is read.
  k3_ensure_keyword_hash_table();
  k3_tokenizer t;
  k3_tokenizer_begin(&t, s.data(), s.size());
  std::vector<token> out;
  const char *p = s.data();
  for (int guard = 0; guard < 10000; guard++) {
    const char *q = k3_tokenizer_next(&t, p);
    if (t.tok == K3TOK_EOF) {
      EXPECT_EQ(q, p);
      break;
    }
    EXPECT_GT(q, p) << "no progress in " << s;
    out.push_back({t.tok, std::string(t.start, size_t(q - t.start))});
    p = q;
  }
  return out;
}

std::vector<int> codes_of(std::string_view s) {
  std::vector<int> v;
  for (const token &t : tokens_of(s)) v.push_back(t.code);
  return v;
}

class TokenizerTest : public ::testing::Test {
protected:
  void SetUp() override { register_api_names(); }
  // Clearing the list after each test keeps names added inside one test from reaching the next.
  void TearDown() override { init_api_function_names(); }
};

struct count_case {
  const char *source;
  int tokens;
};

TEST_F(TokenizerTest, CountsTokensOfSources) {
  // Free tokens cost nothing, and a '-' joins the following number only after '=', '(' or
  // "return", not after a name or a number. For example, "x = y -1" counts x, =, y, -, 1 as 5, and
  // "t = {x=1; y=2}" counts 9 because ';' and '}' are free. Newlines and comments are not taken as
  // the previous token, so "=\n-1" is still 2.
  const count_case cases[] = {
      {"x = -1", 3},                        // the sign joins the number after '='
      {"x = y -1", 5},                      // ...but not after a name
      {"local a = {1, 2}", 5},              // local, ',' and '}' are free
      {"print(\"s\")", 3},                  // ')' is free
      {"--[[ one\ntwo ]] name", 1},         // long comment over two lines
      {"t.end", 2},                         // "end" after '.' is a name
      {"-- a\n// b\n  --[[ c\n]]\n\n", 0},  // comments and blanks only
      {"", 0},
      {"local function f(a, b) return a + b end", 9},
      {"=\n-1", 2},      // newlines do not become last_tok
      {"= --c\n-1", 2},  // nor do comments
      {"a\n-1", 3},
      {"x = (-1)", 4},
      {"return -1", 2},
      {"x = a-1", 5},
      {"x = -.5", 3},
      {"x += 0xFF", 3},  // upper-case hex digits stay in the number
      {"x = 0XaBcD.8", 3},
      {"x = 0b1011", 3},
      {"x = 1e3 + 2.5E-2", 5},       // exponents stay in the number
      {"s = \"a\\\"b\" .. 'c'", 5},  // escaped quote inside a string
      {"s = [[ [[ nested ]] ]]", 3},
      {"s = [==[ ]] ]==]", 3},  // long bracket with a level
      {"a >>>= 1 b ^^= 2 c != d", 9},
      {"#include other.k3\nfoo()", 2},  // include lines are free
      {"a:end()", 3},
      {"t = {x=1; y=2}", 9},
      {"f(...)", 3},
      {"?x", 2},
  };
  for (const count_case &c : cases) EXPECT_EQ(count_tokens(c.source), c.tokens) << c.source;
}

TEST_F(TokenizerTest, ClassifiesTokens) {
  EXPECT_EQ(codes_of("a>>>=b"), (std::vector<int>{K3TOK_NAME, K3TOK_COMPOUND, K3TOK_NAME}));
  EXPECT_EQ(codes_of("a^^=b a^^b"),
            (std::vector<int>{K3TOK_NAME, K3TOK_COMPOUND, K3TOK_NAME, K3TOK_NAME, K3TOK_XOR, K3TOK_NAME}));
  EXPECT_EQ(codes_of("<< >> >>> <<= >>= <= >= == != ~= .. ... ="),
            (std::vector<int>{K3TOK_SHL, K3TOK_SHR, K3TOK_LSHR, K3TOK_COMPOUND, K3TOK_COMPOUND, K3TOK_LE, K3TOK_GE,
                              K3TOK_EQ, K3TOK_NE, K3TOK_NE, K3TOK_CONCAT, K3TOK_DOTS, '='}));
  EXPECT_EQ(codes_of("+= -= *= /= %= &= |="), std::vector<int>(7, K3TOK_COMPOUND));
  // Not compound tokens: they read as their characters.
  EXPECT_EQ(codes_of("^= ..="), (std::vector<int>{'^', '=', K3TOK_CONCAT, '='}));
  EXPECT_EQ(
      codes_of("if then else elseif end not and or"),
      (std::vector<int>{K3TOK_IF, K3TOK_THEN, K3TOK_ELSE, K3TOK_ELSEIF, K3TOK_END, K3TOK_NOT, K3TOK_AND, K3TOK_OR}));
  EXPECT_EQ(codes_of("true false nil"), std::vector<int>(3, K3TOK_LITERAL));
  // print and foreach count as API even though they are not in the registered list. A registered
  // name as a prefix is not enough, so "tracer" is a plain name.
  EXPECT_EQ(codes_of("print foreach flip spr trace tracer"),
            (std::vector<int>{K3TOK_API, K3TOK_API, K3TOK_API, K3TOK_API, K3TOK_API, K3TOK_NAME}));
  // Names after '.' or ':' are plain names, keywords too.
  EXPECT_EQ(codes_of("t.if o:print"), (std::vector<int>{K3TOK_NAME, '.', K3TOK_NAME, K3TOK_NAME, ':', K3TOK_NAME}));
  // Name bytes: underscore, 0x1e, 0x1f and 0x80-0xff, digits after the first.
  std::vector<token> names = tokens_of(
      "_a1 \x1e\x1f \x80\xff"
      "9 9a");
  // The five tokens are "_a1", "\x1e\x1f", "\x80\xff9" (a digit continues a name), then "9a" split
  // into the number 9 and the name a.
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0].text, "_a1");
  EXPECT_EQ(names[1].text, "\x1e\x1f");
  EXPECT_EQ(names[2].text,
            "\x80\xff"
            "9");
  EXPECT_EQ(names[3].code, K3TOK_NUMBER);
  EXPECT_EQ(names[4].text, "a");
  // Blanks are spaces, tabs, carriage returns and backspaces; other control
  // bytes are tokens of their own.
  EXPECT_EQ(codes_of(" \t\r\b\f"), std::vector<int>{'\f'});
}

TEST_F(TokenizerTest, ReadsStringsCommentsAndNumbersWhole) {
  struct text_case {
    const char *source;
    int code;
    const char *text;  // the first token's text
  };
  // A short string stops at an unescaped line break or at the end of the text. An unbalanced long
  // string runs to the end of the text, whereas an unbalanced long comment stops at the end of its
  // line. Numbers stop at the first byte that cannot continue them: "0b102" keeps "0b10", and "1e"
  // keeps only "1" because no exponent digit follows.
  const text_case cases[] = {
      {"\"a\\\"b\" x", K3TOK_STRING, "\"a\\\"b\""},
      {"'abc\nx", K3TOK_STRING, "'abc"},         // a string stops at a line break
      {"'a\\\nb' x", K3TOK_STRING, "'a\\\nb'"},  // unless the break is escaped
      {"\"abc", K3TOK_STRING, "\"abc"},          // or at the end
      {"[[ [[x]] ]] y", K3TOK_STRING, "[[ [[x]] ]]"},
      {"[[ open", K3TOK_STRING, "[[ open"},  // unbalanced: to the end of the text
      {"[=[ ]] ]=] y", K3TOK_STRING, "[=[ ]] ]=]"},
      {"[x]", '[', "["},
      {"[=x", '[', "["},
      {"--[[ a\nb ]] c", K3TOK_COMMENT, "--[[ a\nb ]]"},
      {"--[[ open\nnext", K3TOK_COMMENT, "--[[ open"},  // unbalanced: to the end of the line
      {"--[==[ ]] \n ]==] c", K3TOK_COMMENT, "--[==[ ]] \n ]==]"},
      {"-- a += 1\nb", K3TOK_COMMENT, "-- a += 1"},
      {"// a += 1\nb", K3TOK_COMMENT, "// a += 1"},
      {"0xFFee.8g", K3TOK_NUMBER, "0xFFee.8"},
      {"0b102", K3TOK_NUMBER, "0b10"},
      {"1.5.2", K3TOK_NUMBER, "1.5.2"},
      {"1e", K3TOK_NUMBER, "1"},
      {"2e+5x", K3TOK_NUMBER, "2e+5"},
      {"#include a b\nc", K3TOK_INCLUDE, "#include a b"},
      {"#includ", '#', "#"},
      {"#t", '#', "#"},
  };
  for (const text_case &c : cases) {
    std::vector<token> t = tokens_of(c.source);
    ASSERT_FALSE(t.empty()) << c.source;
    EXPECT_EQ(t[0].code, c.code) << c.source;
    EXPECT_EQ(t[0].text, c.text) << c.source;
  }
}

TEST_F(TokenizerTest, SharedTokenizerFollowsTheText) {
  const char *text = "x = 1 -- note\n\ty\n";
  // get_last_token gives the previous significant token and is 0 before any; get_token_ident gives
  // the current token's text.
  const char *p = get_first_token(text);
  EXPECT_EQ(get_token(), K3TOK_NAME);
  EXPECT_STREQ(get_token_ident(), "x");
  EXPECT_EQ(get_last_token(), 0);
  p = get_next_token(p);
  EXPECT_EQ(get_token(), '=');
  p = get_next_token(p);
  EXPECT_EQ(get_token(), K3TOK_NUMBER);
  p = get_next_token(p);
  EXPECT_EQ(get_token(), K3TOK_COMMENT);
  EXPECT_STREQ(get_token_ident(), "-- note");
  p = get_next_token(p);
  EXPECT_EQ(get_token(), K3TOK_NEWLINE);
  EXPECT_EQ(get_last_token(), K3TOK_NUMBER);  // comments are passed over
  p = get_next_token(p);
  EXPECT_EQ(get_token(), K3TOK_NAME);
  EXPECT_STREQ(get_token_ident(), "y");
  EXPECT_EQ(get_last_token(), K3TOK_NUMBER);  // and so are newlines
  p = get_next_token(p);
  // The line number counts newline tokens read so far from 0, so after the second newline of this
  // text it is 2.
  EXPECT_EQ(get_line_num(), 2);
  const char *at_end = get_next_token(p);
  EXPECT_EQ(get_token(), K3TOK_EOF);
  EXPECT_EQ(at_end, p);
  EXPECT_STREQ(get_token_ident(), "");
  // Blanks before the end of the text: the position stays, no text.
  const char *blanks = "a  	 ";
  p = get_first_token(blanks);
  // When only blanks remain, get_next_token returns the position it was given, without stepping
  // over them, and reports EOF with empty text.
  EXPECT_EQ(get_next_token(p), p);
  EXPECT_EQ(get_token(), K3TOK_EOF);
  EXPECT_STREQ(get_token_ident(), "");
}

TEST_F(TokenizerTest, LineNumberCountsNewlineTokensOnly) {
  const char *text = "a\n[[\n]]\n--[[\n]]\nb";
  const char *p = get_first_token(text);
  while (get_token() != K3TOK_EOF) p = get_next_token(p);
  // Only the two newline tokens between lines and the one after the long comment count; breaks
  // inside the long string and the long comment do not, which gives 3.
  EXPECT_EQ(get_line_num(), 3);
}

TEST_F(TokenizerTest, LongTokenIdentIsCut) {
  std::string s = "\"" + std::string(70000, 'a') + "\"";
  get_first_token(s.c_str());
  EXPECT_EQ(get_token(), K3TOK_STRING);
  // A 70002-byte string token has its text cut to 65535 bytes.
  EXPECT_EQ(strlen(get_token_ident()), 65535u);
}

TEST_F(TokenizerTest, FreeTokens) {
  for (int code : std::initializer_list<int>{K3TOK_NEWLINE, K3TOK_EOF, K3TOK_COMMENT, K3TOK_END, K3TOK_LOCAL, int(')'),
                                             int(']'), int('}'), int(','), int('.'), int(':'), int(';'), K3TOK_INCLUDE})
    EXPECT_TRUE(is_free_token(code)) << code;
  for (int code : std::initializer_list<int>{K3TOK_NAME, K3TOK_FUNCTION, K3TOK_API, int('('), int('['), int('{'),
                                             K3TOK_CONCAT, int('='), K3TOK_COMPOUND, K3TOK_STRING, K3TOK_NUMBER})
    EXPECT_FALSE(is_free_token(code)) << code;
}

TEST_F(TokenizerTest, FindsTheEndOfNestedLongBrackets) {
  const char *text = " a [[ b ]] c ]] d";
  // The scan starts as if already inside a long bracket: the inner "[[ b ]]" is matched as a
  // nested pair, and the pointer returned is just past the "]]" after c. A text in which every
  // "]]" is matched gives null.
  const char *end = find_multiline_end(text);
  ASSERT_NE(end, nullptr);
  EXPECT_STREQ(end, " d");
  EXPECT_EQ(find_multiline_end(" [[ ]] "), nullptr);
}

// Every registered API name and keyword must get a slot of its own: the table
// has no probing, so a collision would stop the program at the first count.
TEST_F(TokenizerTest, RegisteredNamesDoNotCollideInTheKeywordHash) {
  char message[128] = "";
  // A successful build returns true and leaves the message alone; each registered name, and the
  // built-in API names, must then classify as K3TOK_API.
  ASSERT_TRUE(k3_build_keyword_hash_table(K3_KEYWORD_HASH_START, message, sizeof message)) << message;
  for (const char *name : k_registered_api_names) EXPECT_EQ(k3_keyword_class(name, strlen(name)), K3TOK_API) << name;
  for (const char *name : {"foreach", "all", "add", "del", "menuitem", "print", "printh", "tostr", "pairs", "ipairs"})
    EXPECT_EQ(k3_keyword_class(name, strlen(name)), K3TOK_API) << name;
  const std::pair<const char *, int> keywords[] = {{"function", K3TOK_FUNCTION},
                                                   {"end", K3TOK_END},
                                                   {"for", K3TOK_FOR},
                                                   {"if", K3TOK_IF},
                                                   {"then", K3TOK_THEN},
                                                   {"else", K3TOK_ELSE},
                                                   {"elseif", K3TOK_ELSEIF},
                                                   {"while", K3TOK_WHILE},
                                                   {"do", K3TOK_DO},
                                                   {"in", K3TOK_IN},
                                                   {"local", K3TOK_LOCAL},
                                                   {"return", K3TOK_RETURN},
                                                   {"repeat", K3TOK_REPEAT},
                                                   {"until", K3TOK_UNTIL},
                                                   {"goto", K3TOK_GOTO},
                                                   {"break", K3TOK_BREAK},
                                                   {"not", K3TOK_NOT},
                                                   {"and", K3TOK_AND},
                                                   {"or", K3TOK_OR},
                                                   {"true", K3TOK_LITERAL},
                                                   {"false", K3TOK_LITERAL},
                                                   {"nil", K3TOK_LITERAL}};
  for (const auto &[name, code] : keywords) EXPECT_EQ(k3_keyword_class(name, strlen(name)), code);
  EXPECT_EQ(k3_keyword_class("camera2", 7), K3TOK_NAME);
  // Names not in the table, and names longer than any table entry, classify as plain names.
  EXPECT_EQ(k3_keyword_class("a_name_far_too_long", 19), K3TOK_NAME);
}

// Two names that land in one slot, found by search so the test does not
// depend on a hand-picked pair.
std::pair<std::string, std::string> colliding_pair() {
  // seen maps each hash slot to the first free four-letter "q" name that landed there; slots
  // already taken by keywords or API names are skipped. The search covers 17576 candidates and
  // returns an empty pair only if no two of them share a free slot, which the callers assert
  // against.
  std::vector<std::string> seen(K3_KEYWORD_HASH_SIZE);
  k3_build_keyword_hash_table(K3_KEYWORD_HASH_START, nullptr, 0);
  for (char a = 'a'; a <= 'z'; a++)
    for (char b = 'a'; b <= 'z'; b++)
      for (char c = 'a'; c <= 'z'; c++) {
        std::string name = {'q', a, b, c};
        int h = k3_keyword_hash(K3_KEYWORD_HASH_START, name.data(), name.size());
        if (keyword_hash_table[h].name[0]) continue;
        if (!seen[h].empty()) return {seen[h], name};
        seen[h] = name;
      }
  return {};
}

TEST_F(TokenizerTest, ReportsACollision) {
  auto [first, second] = colliding_pair();
  ASSERT_FALSE(first.empty());
  add_api_function_name(first.c_str());
  add_api_function_name(second.c_str());
  char message[128] = "";
  EXPECT_FALSE(k3_build_keyword_hash_table(K3_KEYWORD_HASH_START, message, sizeof message));
  // The message names both colliding names in the order they were added and ends with a newline.
  EXPECT_EQ(std::string(message), "keyword hash collision: " + first + " " + second + "\n");
}

TEST_F(TokenizerTest, SameNameTwiceIsNoCollision) {
  add_api_function_name("flip");
  add_api_function_name("print");
  // A name already in the table, added again, lands in its own slot and is not reported as a
  // collision.
  EXPECT_TRUE(k3_build_keyword_hash_table(K3_KEYWORD_HASH_START, nullptr, 0));
}

TEST_F(TokenizerTest, ApiNameListKeepsShortNamesOnly) {
  init_api_function_names();
  add_api_function_name("a_sixteen_chars_");
  add_api_function_name("");
  add_api_function_name(nullptr);
  // A 16-byte name, an empty name and a null pointer are all ignored.
  EXPECT_EQ(api_function_names, 0);
  for (int i = 0; i < K3_MAX_API_NAMES + 10; i++) add_api_function_name("n");
  // The same name may be added repeatedly, but the count stops at K3_MAX_API_NAMES and further
  // adds are dropped.
  EXPECT_EQ(api_function_names, K3_MAX_API_NAMES);
}

TEST_F(TokenizerTest, CollisionStopsTheProgramWithAFailureStatus) {
  auto [first, second] = colliding_pair();
  ASSERT_FALSE(first.empty());
  add_api_function_name(first.c_str());
  add_api_function_name(second.c_str());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // count_tokens builds the table and exits with status 1 when two names collide; the threadsafe
  // style runs the death test in a re-executed child process so the exit does not end this run.
  EXPECT_EXIT(count_tokens("x"), ::testing::ExitedWithCode(1), "");
}

// Arbitrary bytes always end and always move forward.
TEST_F(TokenizerTest, AlwaysAdvancesOnArbitraryBytes) {
  // A fixed seed and linear congruential steps make every run see the same 300 inputs; the first
  // input is 145 bytes long (12345 % 200), and each later length comes from the seed left by the
  // previous round.
  uint32_t seed = 12345;
  for (int round = 0; round < 300; round++) {
    std::string s;
    int len = int(seed % 200);
    for (int i = 0; i < len; i++) {
      seed = seed * 1103515245u + 12345u;
      // The alphabet is built from bytes that begin or end strings, comments, long brackets,
      // numbers, includes and shorthands, so the random inputs hit the tokenizer's edge cases.
      const char alphabet[] = "-[]=\"'\\\n.0x1eE#include?!()+<>^ ab_\x80";
      s.push_back(alphabet[(seed >> 16) % (sizeof alphabet - 1)]);
    }
    size_t total = 0;
    for (const token &t : tokens_of(s)) total += t.text.size();
    // Tokens never overlap, so their texts together can be no longer than the input, and the count
    // is never negative.
    EXPECT_LE(total, s.size());
    EXPECT_GE(count_tokens_n(s.data(), s.size()), 0);
  }
}

}  // namespace

namespace {

TEST(TokenColour, EachClassHasItsEditorColour) {
  // The colours of the tokens of one line, in order.
  struct Case {
    const char *text;
    std::vector<int> colours;
  } cases[] = {
      {"function f(x) end", {14, 7, 7, 7, 7, 14}},
      {"local a=b.c and not d", {14, 7, 7, 7, 7, 6, 14, 14, 7}},
      {"print(\"hi\",12,nil)", {11, 7, 12, 7, 12, 7, 12, 7}},
      {"o:m() -- note", {7, 7, 6, 7, 7, 13}},
      {"#include other.k3", {9}},
      {"x+=true", {7, 7, 12}},
  };
  for (const Case &c : cases) {
    std::vector<int> got;
    for (const char *p = get_first_token(c.text); get_token() != K3TOK_EOF; p = get_next_token(p))
      got.push_back(get_token_color());
    EXPECT_EQ(got, c.colours) << c.text;
  }
}

}  // namespace
