// Program assembly and the error reports a cart's author sees: limits,
// syntax and runtime errors located by tab and line, tracebacks, command
// words, and the prelude's library functions.
#include "console/k3_tokenize.h"
#include "exec_fixture.h"

namespace exec_test {
namespace {

using Program = ExecTest;

int count_lines(const char *s) {
  int n = 0;
  for (; *s; s++) n += *s == '\n';
  return n;
}

TEST_F(Program, PreludeIsTwoLinesSoCartCodeStartsOnLineThree) {
  EXPECT_EQ(count_lines(k3_prelude), 2);
  EXPECT_EQ(std::strncmp(k3_prelude, "-- kuvo-3 header\n\tdo ", 21), 0);
  start("emit('x')");
  const char *text = k3_program_text();
  EXPECT_EQ(std::string(get_nth_line_raw(text, 3)), "emit('x')");
  EXPECT_EQ(std::string(get_nth_line_raw(text, 4)), "\t_end_of_program = 1");
}

// Pairs cart code with the start of the report it should print; a null report means only the
// stopped state is checked.
struct ErrorCase {
  const char *code;
  const char *report;
};

TEST_F(Program, SyntaxErrorsNameTheCartLineAndTab) {
  const ErrorCase cases[] = {
      {"x = = 1", "syntax error line 1 (tab 0)\nx = = 1\nunexpected symbol near '='\n"},
      {"a=1\nb=2\nc=3\n-->8\nx = = 1", "syntax error line 1 (tab 1)\nx = = 1\nunexpected symbol near '='\n"},
      {"a=1\n-->8\nb=2\n-->8\n\n\nfunction f(\n", "syntax error line 3 (tab 2)\nfunction f(\n"},
      {"function f()\n  x=1\n", nullptr},
  };
  for (const ErrorCase &c : cases) {
    SCOPED_TRACE(c.code);
    std::string text = start(c.code);
    // A syntax error never enters run mode and still marks the program as ended.
    EXPECT_EQ(pstate.run.run_mode, 0);
    EXPECT_EQ(k3_exec_shell.program_ended, 1);
    if (c.report) {
      // Only the report's prefix is compared, so anything printed after it is free.
      EXPECT_EQ(text.substr(0, std::strlen(c.report)), c.report);
    }
  }
}

TEST_F(Program, UnclosedBlockIsReportedAsUnclosed) {
  std::string text = start("x=1\nfunction f()\n  x=1\n");
  EXPECT_NE(text.find("unclosed function"), std::string::npos) << text;
}

TEST_F(Program, RuntimeErrorsNameTheCartLineAndTab) {
  std::string text = start("a=1\n-->8\nb=2\nlocal t=nil\nx=t.y\n");
  EXPECT_EQ(text, "");
  text = frames(1);
  EXPECT_EQ(pstate.run.run_mode, 0);
  // The 33 characters are the 27 of the header line plus the 6 of the code line "x=t.y\n".
  EXPECT_EQ(text.substr(0, 33), "runtime error line 3 tab 1\nx=t.y\n");
  EXPECT_NE(text.find("attempt to index"), std::string::npos) << text;
  EXPECT_NE(text.find("at line 3 (tab 1)"), std::string::npos) << text;
}

// Each frame of the traceback is named "in NAME line N (tab T)"; the console's _mainloop frame and
// the language's own "stack traceback" heading are left out.
TEST_F(Program, TracebackNamesFunctionsByTabLine) {
  start(
      "function inner()\n"
      "  local t=nil return t.x\n"
      "end\n"
      "function outer() inner() end\n"
      "function _update() outer() end\n");
  std::string text = frames(1);
  EXPECT_NE(text.find("runtime error line 2 tab 0"), std::string::npos) << text;
  EXPECT_NE(text.find("in inner line 2 (tab 0)"), std::string::npos) << text;
  EXPECT_NE(text.find("in outer line 4 (tab 0)"), std::string::npos) << text;
  EXPECT_EQ(text.find("_mainloop"), std::string::npos) << text;
  EXPECT_EQ(text.find("stack traceback"), std::string::npos) << text;
}

// Every place a report names ("line N (tab T)", "line N tab T") must be a
// line of the cart's own code: tab T exists and has line N.
void expect_places_in_cart(const std::string &report, const std::string &code) {
  // tab_lines[i] holds how many lines tab i of the cart has.
  std::vector<int> tab_lines;
  size_t start = 0;
  for (;;) {
    size_t sep = code.find("\n-->8\n", start);
    std::string tab = code.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
    // count_lines counts newlines, so one is added for the last line; a trailing newline therefore
    // counts an empty last line too.
    tab_lines.push_back(count_lines(tab.c_str()) + 1);
    if (sep == std::string::npos) break;
    // Skips the 6 characters of "\n-->8\n".
    start = sep + 6;
  }
  // Moving 5 past each "line " finds every place once; a place in neither the "(tab T)" form nor
  // the "tab T" form is skipped.
  for (size_t at = 0; (at = report.find("line ", at)) != std::string::npos; at += 5) {
    int line = 0, tab = 0;
    const char *p = report.c_str() + at + 5;
    if (std::sscanf(p, "%d (tab %d)", &line, &tab) != 2 && std::sscanf(p, "%d tab %d", &line, &tab) != 2) continue;
    EXPECT_GE(tab, 0) << report;
    // ASSERT leaves the function here so tab_lines is never indexed past its end.
    ASSERT_LT(tab, (int)tab_lines.size()) << report;
    EXPECT_GE(line, 1) << report;
    EXPECT_LE(line, tab_lines[tab]) << report;
  }
}

// Errors at the end of a cart's code meet the code the console appends; the
// reports still name only the cart's own lines and never the console's end
// marker or its tokens.
TEST_F(Program, ErrorsAtTheEndOfTheCodeNameOnlyTheCart) {
  // Each error sits where the cart's code meets the appended end marker, so the reports say "near
  // end of code"; "y = 2 +" gets no place at all, and the unclosed function gets the long form
  // with its opening line.
  const ErrorCase syntax[] = {
      {"x = 1\nfoo", "syntax error line 2 (tab 0)\nfoo\nsyntax error near end of code\n"},
      {"x = 1\n-->8\nfoo\n", "syntax error line 1 (tab 1)\nfoo\nsyntax error near end of code\n"},
      {"x = 1\nreturn 1", "syntax error line 2 (tab 0)\nreturn 1\n<eof> expected near end of code\n"},
      {"y = 2 +", "syntax error\nunexpected symbol near end of code\n"},
      {"function", "syntax error line 1 (tab 0)\nfunction\n'(' expected near end of code\n"},
      {"function f()\n  x=1\n", "syntax error\nunclosed function at line 1 (tab 0)\n"},
  };
  for (const ErrorCase &c : syntax) {
    SCOPED_TRACE(c.code);
    std::string text = start(c.code);
    EXPECT_EQ(pstate.run.run_mode, 0);
    EXPECT_EQ(text.substr(0, std::strlen(c.report)), c.report);
    // Both the marker's name and the '=' would come from the appended "_end_of_program = 1" line.
    EXPECT_EQ(text.find("_end_of_program"), std::string::npos) << text;
    EXPECT_EQ(text.find("near '='"), std::string::npos) << text;
    expect_places_in_cart(text, c.code);
  }

  // Errors from _init, from an undefined call in _update, inside a foreach callback in tab 1, and
  // from an _init that is a number and not a function.
  const char *runtime[] = {
      "function _init()\n  local t=nil\n  t.x=1\nend\n",
      "function _update()\n  error_here()\nend",
      "x=1\n-->8\nfunction _draw()\n  foreach({1}, function(v) error_here() end)\nend\n",
      "_init = 5\n",
  };
  for (const char *code : runtime) {
    SCOPED_TRACE(code);
    start(code);
    // Two frames give the callbacks time to run.
    std::string text = frames(2);
    EXPECT_EQ(pstate.run.run_mode, 0);
    EXPECT_NE(text.find("attempt to"), std::string::npos) << text;
    EXPECT_EQ(text.find("line 0"), std::string::npos) << text;
    expect_places_in_cart(text, code);
  }
}

TEST_F(Program, AssertionsAndErrorValues) {
  const ErrorCase cases[] = {
      {"assert(false)", "assertion failed\n"},
      {"assert(1 == 2, 'numbers differ')", "numbers differ\n"},
      {"setmetatable({}, 5)", "bad argument #2 to 'setmetatable' (nil or table expected)\n"},
      {"local t=nil t.x=1", "attempt to index local 't' (a nil value)\n"},
  };
  for (const ErrorCase &c : cases) {
    SCOPED_TRACE(c.code);
    start(c.code);
    std::string text = frames(1);
    EXPECT_EQ(pstate.run.run_mode, 0);
    std::string head = "runtime error line 1 tab 0\n" + std::string(c.code) + "\n";
    ASSERT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(head.size(), std::strlen(c.report)), c.report);
  }
}

// Error values that are not text report no message and never crash.
TEST_F(Program, NonTextErrorValues) {
  reset_lua_machine();
  pstate.run.cart_running = 0;
  // Each kind pushes a table, nil or a boolean as the error value, reports it and pops it again,
  // leaving the stack as it was.
  for (int kind = 0; kind < 3; kind++) {
    if (kind == 0) lua_newtable(L0);
    if (kind == 1) lua_pushnil(L0);
    if (kind == 2) lua_pushboolean(L0, 1);
    testing::internal::CaptureStdout();
    k3_report_runtime_error();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "runtime error\n\n");
    lua_pop(L0, 1);
  }
  testing::internal::CaptureStdout();
  extract_runtime_error(nullptr);
  // With no message there is only the closing newline.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
}

TEST_F(Program, CharacterAndTokenLimits) {
  // Exactly K3_CHAR_LIMIT characters still run.
  std::string fits(K3_CHAR_LIMIT, ' ');
  std::string text = start(fits);
  EXPECT_EQ(text, "");
  EXPECT_EQ(pstate.run.run_mode, 1);

  // 65537 characters do not fit the working cart's code, so the limit is
  // checked through run_program directly.
  reset_lua_machine();
  std::string over(K3_CHAR_LIMIT + 1, ' ');
  pstate.run.run_mode = 0;
  testing::internal::CaptureStdout();
  run_program(over.c_str(), 0);
  text = testing::internal::GetCapturedStdout();
  // The report gives the count against the limit, 65537 against 65536.
  EXPECT_EQ(text, "program exceeds char limit\n65537 / 65536 chars\n\n");
  EXPECT_EQ(pstate.run.run_mode, 0);

  std::string tokens;
  for (int i = 0; i < K3_TOKEN_LIMIT / 2; i++) tokens += "f()\n";  // 2 tokens each ("(" "")" is free)
  // "f()\n" counts as two tokens, so K3_TOKEN_LIMIT / 2 lines reach exactly the limit.
  EXPECT_EQ(count_tokens(tokens.c_str()), K3_TOKEN_LIMIT);
  text = start(tokens);
  EXPECT_EQ(text, "");
  // The language memory is charged K3_TOKEN_OVERHEAD for each token.
  EXPECT_EQ(pstate.lang_memory.memory_overhead, K3_TOKEN_OVERHEAD * K3_TOKEN_LIMIT);
  EXPECT_EQ(count_tokens((tokens + "x").c_str()), K3_TOKEN_LIMIT + 1);
  text = start(tokens + "x");
  // The one extra name makes 8193 tokens, one over the limit.
  EXPECT_EQ(text, "program too large\n8193 / 8192 tokens\n\n");
}

// With 1 as the second argument, "load foo" becomes load("foo") and "cls" becomes cls(), while a
// quoted argument or an unknown word like "lsx" goes through unchanged; none of them starts a
// cart.
TEST_F(Program, CommandWords) {
  reset_lua_machine();
  struct Case {
    const char *code;
    const char *tail;  // what follows the prelude
  } cases[] = {
      {"load foo", " load(\"foo\")\n _end_of_program = 1 \n"},
      {"load \"foo\"", "load \"foo\"\n _end_of_program = 1 \n"},
      {"cls", " cls()\n _end_of_program = 1 \n"},
      {"lsx", "lsx\n _end_of_program = 1 \n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    testing::internal::CaptureStdout();
    run_program(c.code, 1);
    std::string text = testing::internal::GetCapturedStdout();
    std::string program = k3_program_text();
    ASSERT_EQ(program.compare(0, std::strlen(k3_prelude), k3_prelude), 0);
    EXPECT_EQ(program.substr(std::strlen(k3_prelude)), c.tail);
    EXPECT_EQ(pstate.run.cart_running, 0);
  }
}

TEST_F(Program, ConfigFrameStepAndResume) {
  reset_lua_machine();
  // Static so that the captureless lambda, stored as a hook, can write to it.
  static std::string config_text;
  config_text = "-";
  k3_console_hooks.exec.run_config = [](const char *t) { config_text = t; };
  // The hook gets the text after "config", and the program becomes only the end marker.
  run_program("config volume 64", 1);
  EXPECT_EQ(config_text, "volume 64");
  EXPECT_EQ(std::string(k3_program_text()), "\n _end_of_program = 1 \n");
  run_program("config", 1);
  EXPECT_EQ(config_text, "");

  // "." assembles a single step that calls _update; the step sets the byte at 0x5f37 to 1 and cls
  // clears it again.
  run_program(".", 1);
  EXPECT_EQ(std::string(k3_program_text()).rfind("if (_update) then _update()", 0), 0u);
  EXPECT_EQ(kuvo3_peek(&pstate, memory_cart, 0x5f37), 1);
  run_program("cls", 1);
  EXPECT_EQ(kuvo3_peek(&pstate, memory_cart, 0x5f37), 0);

  // resume starts the cart again through _mainloop, in run mode.
  run_program("resume", 1);
  EXPECT_EQ(pstate.run.cart_running, 1);
  EXPECT_EQ(pstate.run.run_mode, 1);
  EXPECT_EQ(std::string(k3_program_text()).rfind("if (_mainloop) then _set_mainloop_exists(2)", 0), 0u);
}

// resume runs a stopped cart's main loop again in the same state, with the
// locals its functions captured.
TEST_F(Program, ResumeContinuesAStoppedCart) {
  // The emitted values go on from 3 after resume, which shows that the captured local n kept its
  // value.
  start("local n=0 function _update() n=n+1 emit(n) end");
  frames(2);
  suspend_program(0);
  EXPECT_EQ(pstate.run.run_mode, 0);
  run_program("resume", 1);
  ASSERT_EQ(pstate.run.run_mode, 1);
  frames(2);
  EXPECT_EQ(record.emitted, (std::vector<std::string>{"1", "2", "3", "4"}));
}

// The prelude's internal names read as nil. del removes the first 2 and returns it, leaving
// {1,3,2}, so #t, t[2] and count are all 3. add on nil emits nothing, and all(nil) and pairs(nil)
// loop zero times.
TEST_F(Program, PreludeLibrary) {
  start(
      "emit(__print, __pairs__, __refund_cpu__, __tostr)\n"
      "local t={} add(t,1) add(t,2) add(t,3) add(t,2)\n"
      "emit(del(t,2), #t, t[2], count(t))\n"
      "emit(add(nil, 1))\n"
      "local n=0 for x in all(nil) do n=n+1 end emit(n)\n"
      "local s=0 for x in all({4,5,6}) do s=s+x end emit(s)\n"
      "foreach({1,2}, function(x) emit('f', x) end)\n"
      "local k=0 for _ in pairs(nil) do k=k+1 end emit(k)\n"
      "emit(\x80, \x81, \x83, \x8b, \x99)\n");
  frames(1);
  std::vector<std::string> expect = {"nil,nil,nil,nil",        "2,3,3,3", "", "0", "15", "f,1", "f,2", "0",
                                     "0.5,23130.5,3,0,21845.5"};
  EXPECT_EQ(record.emitted, expect);
}

TEST_F(Program, SpecialCartIdsGetAnExtraWordWithoutShiftingLines) {
  std::strcpy(pstate.paths.cart_filename, "bbs/carts/19488.k3.png");
  start("x = = 1");
  std::string program = k3_program_text();
  EXPECT_EQ(std::string(get_nth_line_raw(program.c_str(), 3)).rfind(" nd=0 ", 0), 0u);
}

TEST_F(Program, FindTabLine) {
  set_code("a\nb\nc\n-->8\nd\n-->8\ne\nf");
  struct Case {
    int chunk_line, line, tab;
  } cases[] = {{3, 1, 0}, {5, 3, 0}, {6, 4, 0}, {7, 1, 1}, {8, 2, 1}, {9, 1, 2}, {10, 2, 2}, {100, 0, 0}};
  for (const Case &c : cases) {
    int tab = -1;
    EXPECT_EQ(find_tab_line(c.chunk_line, &tab), c.line) << c.chunk_line;
    EXPECT_EQ(tab, c.tab) << c.chunk_line;
  }
}

// The "name:line: " prefix is dropped, and the end marker or '<eof>' becomes "end of code". The
// long form adds the opening place to an unclosed block. With a source line given, "near 'end'"
// becomes "unexpected end of line" for "if x then" but stays as it is for "x = end".
TEST_F(Program, ExtractSyntaxError) {
  struct Case {
    const char *message;
    int long_form;
    const char *line;
    const char *shown;
  } cases[] = {
      {"x:5: '=' expected near '_end_of_program'", 1, nullptr, "'=' expected near end of code\n"},
      {"x:9: 'end' expected (to close 'function' at line 7 (tab 2)) near '<eof>'", 1, nullptr,
       "unclosed function at line 7 (tab 2)\n\n"},
      {"x:9: 'end' expected (to close 'function' at line 7 (tab 2)) near '<eof>'", 0, nullptr, "unclosed function\n"},
      {"[string \"-- kuvo-3 header...\"]:12: malformed number near '3x'", 1, nullptr, "malformed number near '3x'\n"},
      {"no colon here", 1, nullptr, "no colon here\n"},
      {"ends with colon:", 1, nullptr, "\n"},
      {"x:3: unexpected symbol near 'end'", 0, "if x then", "unexpected end of line\n"},
      {"x:3: unexpected symbol near 'end'", 0, "x = end", "unexpected symbol near 'end'\n"},
      {"x:3: unexpected symbol near 'end'", 1, nullptr, "unexpected symbol near 'end'\n"},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStdout();
    extract_syntax_error(c.message, c.long_form, c.line);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.shown) << c.message;
  }
}

// An empty middle tab is kept when merging, but trailing empty tabs add nothing.
TEST_F(Program, TabsMergeAndSplit) {
  set_code("a\n-->8\nb\n-->8\n\n-->8\nc");
  EXPECT_STREQ(tabs[0]->text, "a");
  EXPECT_STREQ(tabs[1]->text, "b");
  EXPECT_STREQ(tabs[2]->text, "");
  EXPECT_STREQ(tabs[3]->text, "c");
  working->code[0] = 0;
  merge_code_from_tabs();
  EXPECT_STREQ(working->code, "a\n-->8\nb\n-->8\n\n-->8\nc");
  tabs[3]->text[0] = 0;
  merge_code_from_tabs();
  EXPECT_STREQ(working->code, "a\n-->8\nb") << "trailing empty tabs add nothing";

  std::string many;
  // With 18 tabs, tabs from index 15 onward stay together in the last tab with their separators,
  // so merging gives the same text back.
  for (int i = 0; i < 18; i++) many += (i ? "\n-->8\n" : "") + std::to_string(i);
  set_code(many);
  EXPECT_STREQ(tabs[14]->text, "14");
  EXPECT_STREQ(tabs[15]->text, "15\n-->8\n16\n-->8\n17");
  merge_code_from_tabs();
  EXPECT_EQ(std::string(working->code), many);
}

// The lid is the run of lowercase letters, digits, '_' and '-' just before ".k3"; without ".k3" it
// is empty, and "My_Game" keeps only "ame".
TEST_F(Program, LidFromFilename) {
  struct Case {
    const char *name, *lid;
  } cases[] = {{"bbs/carts/my_game-3.k3.png", "my_game-3"},
               {"game.k3", "game"},
               {".k3", ""},
               {"carts/My_Game.k3", "ame"},
               {"no extension", ""},
               {"a b.k3", "b"}};
  for (const Case &c : cases) EXPECT_STREQ(get_lid_from_filename(c.name), c.lid) << c.name;
}

// A message is cut to 254 characters, and null clears it.
TEST_F(Program, AssertMessageIsCut) {
  std::string long_text(300, 'm');
  kuvo3_assert_message(long_text.c_str());
  EXPECT_EQ(std::strlen(pstate.text.assert_message), 254u);
  kuvo3_assert_message(nullptr);
  EXPECT_STREQ(pstate.text.assert_message, "");
}

}  // namespace
}  // namespace exec_test
