// Rewritten carts go through the console's own compiler, which knows the
// dialect's operators that plain Lua lacks.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "console/k3_preprocess.h"
#include "lang/lstate.h"
#include "tests/support/lang_test_util.h"

namespace {

// Compiles text; returns "" on success, else the compiler's message.
std::string compile_error(const std::string &text) {
  // Each call builds a fresh interpreter state, so no globals or errors from one compile carry
  // over to the next; a failed allocation is reported as the text "no state" rather than as a
  // pass.
  lua_State *L = lua_newstate(k3test::plain_alloc, nullptr);
  if (!L) return "no state";
  int status = k3test::compile_text(L, text, "=cart");
  std::string message;
  // The message is copied into a std::string before lua_close because the text it points to lives
  // inside the state; a non-string error value gives "failed", so any failure yields a non-empty
  // result.
  if (status != LUA_OK) message = ttisstring(L->top - 1) ? std::string(svalue(L->top - 1)) : "failed";
  lua_close(L);
  return message;
}

std::string read_fixture(const char *name) {
  std::ifstream f(std::string(K3_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string rewritten(const std::string &source) {
  std::string out;
  // EXPECT rather than ASSERT lets a failed rewrite still return whatever was written, so the
  // following compile check reports the same input a second time.
  EXPECT_EQ(kuvo3_preprocess_text(source, out).status, K3_PREPROCESS_OK);
  return out;
}

TEST(CoreCompileTest, RewrittenCartsCompile) {
  for (const char *name : {"shorthands_run.txt", "shorthands_compile.txt", "shorthands_dialect.txt"}) {
    std::string source = read_fixture(name);
    ASSERT_FALSE(source.empty()) << name;
    EXPECT_EQ(compile_error(rewritten(source)), "") << name;
    // The untouched fixture has to fail, since otherwise a passing rewritten compile would not
    // show that the rewrite was what made it compile.
    EXPECT_NE(compile_error(source), "") << name << " compiles without rewriting";
  }
}

TEST(CoreCompileTest, EachRewrittenDialectLineCompiles) {
  const char *lines[] = {
      "x += 0xFF",
      "x &= 0x0f | y",
      "x |= a << 2",
      "x ^^= y ^^ z",
      "x <<= 1 + n",
      "x >>= 1",
      "x >>>= k",
      "x \\= 3",
      "x += @a + @@b + $c",
      "x -= ~y",
      "x ..= a .. b",
      "x %= 0b110",
      "if (x != 0) y >>= 1",
      "while (x & 1 == 0) x >>>= 1",
      "?x & 0xff",
      "a.b[c] *= d[e] + 1",
      "my_var += 1 other_var -= 2",
  };
  for (const char *line : lines) {
    std::string out = rewritten(line);
    EXPECT_EQ(compile_error(out), "") << line << " -> " << out;
  }
}

// The compiler's error lines are the cart's own lines.
TEST(CoreCompileTest, ErrorLinesPointAtCartLines) {
  std::string source =
      "x += 1 --[[ a comment\n"
      "over two lines ]] y -= 2\n"
      "s = [[a long\n"
      "string]] t ..= s\n"
      "if (x != y) z *= 2 // note\n"
      "?z\n"
      "local = 1\n";
  std::string message = compile_error(rewritten(source));
  // The "=cart" chunk name makes Lua prefix its messages with "cart:", so this looks for the exact
  // line number.
  EXPECT_NE(message.find("cart:7:"), std::string::npos) << message;
}

}  // namespace
