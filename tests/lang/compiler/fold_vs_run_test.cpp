// What the code generator folds at compile time must equal what the
// interpreter computes for the same operands at run time, and the console
// operators must run as compiled (operand order, the unary encoding).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lang/lauxlib.h"
#include "lang/lconsole.h"
#include "lang/lua.h"

namespace {

// Owns a state of its own and closes it on destruction. Copying is disabled so the state is closed
// only once.
class Runner {
public:
  Runner() : L_(luaL_newstate()) {}
  ~Runner() { lua_close(L_); }
  Runner(const Runner &) = delete;
  Runner &operator=(const Runner &) = delete;

  // Runs text that returns one number; its raw value, or an error text.
  bool run(const std::string &src, int32_t *raw, std::string *error) {
    // Clearing the stack keeps results of earlier runs from piling up.
    lua_settop(L_, 0);
    if (luaL_loadstring(L_, src.c_str()) != LUA_OK || lua_pcall(L_, 0, 1, 0) != LUA_OK) {
      const char *msg = lua_tolstring(L_, -1, nullptr);
      *error = msg ? msg : "?";
      return false;
    }
    // raw receives the number as the interpreter holds it. The cases below compare it with values
    // such as 8 << 16, so 1 reads as 65536.
    int isnum = 0;
    *raw = lua_tonumberx(L_, -1, &isnum);
    if (!isnum) *error = "not a number";
    return isnum != 0;
  }

private:
  lua_State *L_;
};

// Twenty operand texts in decimal, hex and binary, including 32767, -32768, negative values and
// the smallest fractions. Each is paired with each.
const char *const kValues[] = {"0",        "1",         "-1",  "2.5",      "-7",  "3",          "32767",
                               "-32768",   "16",        "31",  "32",       "256", "-256",       "0.5",
                               "0x0.0001", "-0x0.0001", "100", "0b1010.1", "-2",  "0x7fff.ffff"};

const char *const kBinary[] = {"+", "-", "*", "/", "%", "^", "&", "|", "^^", "<<", ">>", ">>>", "\\"};

// For every operator and operand pair, the first text parenthesizes literals so the compiler folds
// them, while the second puts the operands in locals so the interpreter computes the result. Both
// must run without error, including / and % by zero, and give identical raw values.
TEST(FoldVsRun, BinaryOperatorsFoldToTheRunTimeResult) {
  Runner r;
  int compared = 0;
  for (const char *op : kBinary) {
    for (const char *a : kValues) {
      for (const char *b : kValues) {
        std::string folded = std::string("return (") + a + ") " + op + " (" + b + ")";
        std::string at_run = std::string("local a, b = ") + a + ", " + b + " return a " + op + " b";
        int32_t x = 0, y = 0;
        std::string ex, ey;
        ASSERT_TRUE(r.run(folded, &x, &ex)) << folded << ": " << ex;
        ASSERT_TRUE(r.run(at_run, &y, &ey)) << at_run << ": " << ey;
        EXPECT_EQ(x, y) << a << " " << op << " " << b;
        compared++;
      }
    }
  }
  // 13 operators by 20 left by 20 right operands is 5200.
  EXPECT_EQ(compared, 13 * 20 * 20);
}

// Compares the folded -(literal) with the run-time -a for every value in kValues.
TEST(FoldVsRun, UnaryMinusFoldsLikeTheInterpreter) {
  Runner r;
  for (const char *a : kValues) {
    int32_t x = 0, y = 0;
    std::string e;
    ASSERT_TRUE(r.run(std::string("return -(") + a + ")", &x, &e)) << e;
    ASSERT_TRUE(r.run(std::string("local a = ") + a + " return -a", &y, &e)) << e;
    EXPECT_EQ(x, y) << a;
  }
}

// Each peek records that it ran; its value depends on the address, so
// that @(a+1) and (@a)+1 differ.
int peeks[3];
// peek_1 and peek_2 use only the low byte of the address and peek_4 uses all of it. Each bumps its
// own counter.
int32_t peek_1(int32_t addr) {
  peeks[0]++;
  return (addr & 0xff) * 7;
}
int32_t peek_2(int32_t addr) {
  peeks[1]++;
  return (addr & 0xff) * 7;
}
int32_t peek_4(int32_t addr) {
  peeks[2]++;
  return addr * 7;
}

TEST(ConsoleOperatorsRun, AsCompiled) {
  kuvo3_lang_hooks.peek_1 = peek_1;
  kuvo3_lang_hooks.peek_2 = peek_2;
  kuvo3_lang_hooks.peek_4 = peek_4;
  struct Case {
    const char *src;
    int32_t raw;
  } cases[] = {
      {"local a, b = 3, 1 return a+b<<1", 8 << 16},
      {"local a, b, c, d = 1, 2, 3, 4 return a|b^^c&d", 3 << 16},
      {"local a = 5 return (@a+1) - @a", 1 << 16},
      {"local a = 5 return @@a - @@a + 2", 2 << 16},
      {"local a = 5 return $a - $a + 3", 3 << 16},
      {"local a = 5 return ~a", ~(5 << 16)},
      {"local a = 0 return ~a", -1},
      {"local a, b = 7, 2 return -a \\ b", -4 << 16},
      {"local a, b = 1, 0 return a \\ b", 32767 << 16},
      {"local b, c = 256, 2 return b >>> 1 .. c", 4096},  // 256 >>> "12"
      {"local a, b = 2, 3 return a^b^2", 512 << 16},
      {"local a = 3 return -a^2", -9 * 65536},
      {"local t = {} for i = 1, 120 do t[i] = i end return #t", 120 << 16},
      {"local t = {1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,"
       "31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52} return t[51] + #t",
       (51 + 52) << 16},
      {"local s = 0 for i = 1, 3 do if i == 2 then goto continue end s = s + i ::continue:: end return s", 4 << 16},
      {"local a, b = nil, 5 return (a and 1 or b) + (b and 2 or 3)", 7 << 16},
  };
  Runner r;
  peeks[0] = peeks[1] = peeks[2] = 0;
  for (const Case &c : cases) {
    int32_t raw = 0;
    std::string e;
    ASSERT_TRUE(r.run(c.src, &raw, &e)) << c.src << ": " << e;
    EXPECT_EQ(raw, c.raw) << c.src;
  }
  // Three cases each read twice with a single width. The @(a+1) case runs after this check, so it
  // is not counted.
  EXPECT_EQ(peeks[0], 2);
  EXPECT_EQ(peeks[1], 2);
  EXPECT_EQ(peeks[2], 2);
  int32_t raw = 0;
  std::string e;
  ASSERT_TRUE(r.run("local a = 5 return @(a+1) - @a", &raw, &e)) << e;
  // If @(a+1) were grouped as (@a)+1, the difference would be exactly 1 << 16.
  EXPECT_NE(raw, 1 << 16);
  // The hooks are cleared so later tests in the process do not reach these functions.
  kuvo3_lang_hooks.peek_1 = nullptr;
  kuvo3_lang_hooks.peek_2 = nullptr;
  kuvo3_lang_hooks.peek_4 = nullptr;
}

}  // namespace
