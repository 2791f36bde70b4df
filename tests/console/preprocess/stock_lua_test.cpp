// Rewritten carts that use only operators plain Lua 5.2 knows are handed to
// the stock interpreter: they must compile, and the self-checking cart must
// run, which shows that the rewrite keeps both meaning and line numbers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "console/k3_preprocess.h"
#include "tests/support/test_files.h"

namespace {

using k3test::read_file;
using k3test::write_file;

bool have_stock_lua() { return system("lua5.2 -v > /dev/null 2>&1") == 0; }

std::string rewritten(const char *fixture) {
  std::string source = read_file(std::string(K3_TEST_DATA_DIR) + "/" + fixture);
  EXPECT_FALSE(source.empty()) << fixture;
  std::string out;
  EXPECT_EQ(kuvo3_preprocess_text(source, out).status, K3_PREPROCESS_OK);
  return out;
}

// Runs the text with lua5.2, or only compiles it, from a file in dir; returns
// the exit status and fills *output with what it printed.
enum lua_mode { RUN, COMPILE };
int run_lua(const k3test::TempDir &dir, const std::string &name, const std::string &text, lua_mode mode,
            std::string *output) {
  std::string lua = dir.file(name + ".lua");
  std::string log = dir.file(name + ".log");
  write_file(lua, text);
  std::string what = mode == RUN ? "'" + lua + "'" : "-e \"assert(loadfile('" + lua + "'))\"";
  std::string command = "lua5.2 " + what + " > '" + log + "' 2>&1";
  int status = system(command.c_str());
  *output = read_file(log);
  return status;
}

TEST(StockLuaTest, ShorthandCartRunsAndChecksItself) {
  if (!have_stock_lua()) GTEST_SKIP() << "lua5.2 is not installed";
  const k3test::TempDir dir;
  std::string output;
  EXPECT_EQ(run_lua(dir, "shorthands_run", rewritten("shorthands_run.txt"), RUN, &output), 0) << output;
  EXPECT_EQ(output, "printed -3\n");
}

TEST(StockLuaTest, CartInTheUsualStyleCompiles) {
  if (!have_stock_lua()) GTEST_SKIP() << "lua5.2 is not installed";
  std::string text = rewritten("shorthands_compile.txt");
  const k3test::TempDir dir;
  std::string output;
  EXPECT_EQ(run_lua(dir, "shorthands_compile", text, COMPILE, &output), 0) << output;
  // The unrewritten cart does not, or the test would prove nothing.
  std::string source = read_file(std::string(K3_TEST_DATA_DIR) + "/shorthands_compile.txt");
  EXPECT_NE(run_lua(dir, "shorthands_raw", source, COMPILE, &output), 0);
}

// Each shorthand line on its own compiles once rewritten.
TEST(StockLuaTest, EachRewrittenLineCompiles) {
  if (!have_stock_lua()) GTEST_SKIP() << "lua5.2 is not installed";
  const char *lines[] = {
      "x += 1",
      "a.b[i] *= 2 + f(3)",
      "a[i] += b[j] * 2",
      "s ..= t .. [[\nlong\n]]",
      "x -= -1",
      "x /= (y + 1) * 2",
      "x %= #t",
      "x ^= 2",
      "x += c and 1 or 0",
      "x += f(a, b) y -= g{1} z *= 'q'",
      "if (a != b) print(1)",
      "if (a) return",
      "if (x) y = 1 else y = 2",
      "while (i < 10) i += 1",
      "while (a) if (b) c()",
      "?x, y",
      "local t = {} function t:f() return !.x end",
      "my_var += 0xFF",
      "v += 1e3 -- note",
      "t[\"k\"] ..= \"+=\"",
  };
  // One interpreter checks them all: the chunks are separated by zero bytes.
  std::string chunks;
  for (const char *line : lines) {
    std::string out;
    ASSERT_EQ(kuvo3_preprocess_text(line, out).status, K3_PREPROCESS_OK) << line;
    chunks += out;
    chunks += '\0';
  }
  const k3test::TempDir dir;
  std::string data = dir.file("lines.bin");
  write_file(data, chunks);
  std::string checker = "local f = assert(io.open('" + data +
                        "', 'rb'))\n"
                        "local all = f:read('*a')\n"
                        "for chunk in all:gmatch('([^%z]*)%z') do\n"
                        "  local fn, err = load(chunk)\n"
                        "  if not fn then error(chunk .. ' -> ' .. err) end\n"
                        "end\n"
                        "print('checked')\n";
  std::string output;
  EXPECT_EQ(run_lua(dir, "lines", checker, RUN, &output), 0) << output;
  EXPECT_EQ(output, "checked\n");
}

}  // namespace
