// Precompiled chunks: the writer and the loader round-trip compiled code;
// the loader names the chunk in its header messages and refuses truncated
// and corrupted input without reading past it or allocating ahead of it.
#include <string>

#include "core_util.h"
#include "lang/lauxlib.h"
#include "lang/lualib.h"
#include "lang/lundump.h"
#include "tests/support/lang_test_util.h"

namespace {

using Undump = CoreState;

// Covers number, fractional, string, boolean and nil constants, a vararg function with a loop, an
// upvalue and a returned closure. The chunk returns three values.
const char *kProgram =
    "local t = {1, 2.5, 'three', true, nil}\n"
    "local function f(a, ...) local s = a for i = 1, select('#', ...) do s = s + 1 end return s end\n"
    "local up = 7\n"
    "return f(up, 1, 2) + #t, t[3] .. 'x', function() return up end";

// A lua_Writer that appends each block to the std::string passed as ud; returning 0 lets the dump
// go on.
int to_string(lua_State *, const void *p, size_t sz, void *ud) {
  static_cast<std::string *>(ud)->append(static_cast<const char *>(p), sz);
  return 0;
}

// Compiles src, dumps the resulting function and then pops it, so the stack is left as it was.
std::string dump_of(lua_State *L, const char *src) {
  k3test::TextReader r(src);
  EXPECT_EQ(lua_load(L, k3test::read_text, &r, "=prog", nullptr), LUA_OK) << top_text(L);
  std::string out;
  EXPECT_EQ(lua_dump(L, to_string, &out), 0);
  lua_pop(L, 1);
  return out;
}

// The default name "=chunk" appears as the "chunk:" prefix in the loader messages these tests
// compare.
int load(lua_State *L, const std::string &bytes, const char *name = "=chunk") {
  k3test::TextReader r(bytes);
  return lua_load(L, k3test::read_text, &r, name, nullptr);
}

TEST_F(Undump, DumpedCodeLoadsBackAndRunsTheSame) {
  kuvo3_register_core_functions(L);
  // A stub that returns the number of arguments after the '#' selector in raw form, for example 2
  // << 16 for select('#', 1, 2).
  lua_register(L, "select", [](lua_State *L) -> int {
    lua_pushinteger(L, (lua_gettop(L) - 1) << 16);  // only select('#', ...)
    return 1;
  });
  std::string bin = dump_of(L, kProgram);
  ASSERT_EQ(
      bin.compare(0, LUAC_HEADERSIZE, "\x1bLua\x52\x00\x01\x04\x04\x04\x04\x01\x19\x93\r\n\x1a\n", LUAC_HEADERSIZE), 0);
  ASSERT_EQ(load(L, bin), LUA_OK) << top_text(L);
  ASSERT_EQ(lua_pcall(L, 0, 3, 0), LUA_OK) << top_text(L);
  // f(7, 1, 2) adds one per extra argument and gives 9. #t is 4 because the trailing nil ends the
  // sequence, so the sum is 13 in raw form.
  EXPECT_EQ(lua_tonumberx(L, -3, nullptr), (7 + 2 + 4) << 16);
  EXPECT_STREQ(lua_tostring(L, -2), "threex");
  // Calls the returned closure, now on top, which still reads the upvalue 7 after the round trip.
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
  EXPECT_EQ(lua_tonumberx(L, -1, nullptr), 7 << 16);
  lua_settop(L, 0);
  // Dumping what was loaded gives the same bytes.
  ASSERT_EQ(load(L, bin), LUA_OK);
  std::string again;
  EXPECT_EQ(lua_dump(L, to_string, &again), 0);
  EXPECT_EQ(again, bin);
  lua_settop(L, 0);
  // A native function cannot be dumped; a writer's failure is returned.
  lua_pushcclosure(
      L, [](lua_State *) -> int { return 0; }, 0);
  // lua_dump returns 1 when the value on top is a native function.
  EXPECT_EQ(lua_dump(L, to_string, &again), 1);
  lua_settop(L, 0);
  ASSERT_EQ(load(L, bin), LUA_OK);
  // A writer's nonzero result stops the dump and comes back unchanged as lua_dump's result.
  EXPECT_EQ(lua_dump(
                L, [](lua_State *, const void *, size_t, void *) { return 9; }, nullptr),
            9);
  lua_settop(L, 0);
}

TEST_F(Undump, HeaderMessagesNameTheChunk) {
  std::string bin = dump_of(L, "return 1");
  struct Case {
    int at;  // byte changed (-1: none)
    const char *name;
    const char *message;
  } cases[] = {
      {2, "=chunk", "chunk: not a precompiled chunk"},
      {4, "@file.k3", "file.k3: version mismatch in precompiled chunk"},
      {5, "plain", "plain: version mismatch in precompiled chunk"},
      {8, "\x1bname", "binary string: incompatible precompiled chunk"},
      {11, "=chunk", "chunk: incompatible precompiled chunk"},
      {15, "=chunk", "chunk: corrupted precompiled chunk"},
  };
  // Each case flips one bit of one header byte. The message prefix follows the chunk name: a
  // leading '=' or '@' is dropped, a name starting with the escape byte reads as "binary string",
  // and any other name is used as is.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.at);
    std::string b = bin;
    b[c.at] ^= 0x40;
    EXPECT_EQ(load(L, b, c.name), LUA_ERRSYNTAX);
    EXPECT_EQ(top_text(L), c.message);
    lua_settop(L, 0);
  }
  // Mode "t" accepts text only, so this binary is refused.
  EXPECT_EQ(k3test::compile_text(L, bin.data(), bin.size(), "=chunk", "t"), LUA_ERRSYNTAX);
  EXPECT_EQ(top_text(L), "attempt to load a binary chunk (mode is 't')");
  lua_settop(L, 0);
}

TEST_F(Undump, EveryTruncationIsRefused) {
  std::string bin = dump_of(L, kProgram);
  // Each proper prefix, from one byte up to one byte short of the whole, must be reported as
  // truncated.
  for (size_t n = 1; n < bin.size(); n++) {
    ASSERT_EQ(load(L, bin.substr(0, n)), LUA_ERRSYNTAX) << n;
    ASSERT_EQ(top_text(L), "chunk: truncated precompiled chunk") << n;
    lua_settop(L, 0);
  }
}

// Gives the header this build expects, so the hand-built bodies below get past the header checks.
std::string header() {
  lu_byte h[LUAC_HEADERSIZE];
  luaU_header(h);
  return std::string(reinterpret_cast<char *>(h), LUAC_HEADERSIZE);
}

// Four bytes, lowest first.
std::string u32(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

// Function start: lines 0 and 0, no parameters, vararg, stack 2.
std::string start() { return u32(0) + u32(0) + std::string("\0\1\2", 3); }

TEST_F(Undump, CorruptedCountsFailWithoutAllocatingAhead) {
  struct Case {
    const char *name;
    std::string body;
    const char *message;
  } cases[] = {
      {"negative_code_count", start() + u32(0xffffffff), "corrupted"},
      {"huge_code_count", start() + u32(0x7fffffff) + u32(0x1e), "truncated"},
      {"huge_string_length", start() + u32(0) + u32(1) + "\x04" + u32(0xfffffff0) + "abc", "truncated"},
      {"empty_string_constant", start() + u32(0) + u32(1) + "\x04" + u32(0), "corrupted"},
      {"unknown_constant_type", start() + u32(0) + u32(1) + "\x09", "corrupted"},
      {"too_many_upvalues", start() + u32(0) + u32(0) + u32(0) + u32(256), "corrupted"},
      {"more_upvalue_names_than_upvalues",
       start() + u32(0) + u32(0) + u32(0) + u32(1) + std::string("\1\0", 2) + u32(0) + u32(0) + u32(0) + u32(2),
       "corrupted"},
      {"deep_nesting",
       [] {
         std::string s;
         // Nests 300 functions, each declaring one inner function; the loader must refuse this
         // depth as corrupted.
         for (int i = 0; i < 300; i++) s += start() + u32(0) + u32(0) + u32(1);
         return s;
       }(),
       "corrupted"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The growth across a failed load must stay under 64 KiB, so a count such as 0x7fffffff is
    // never allocated in full ahead of the bytes it claims.
    long long before = alloc_.live_bytes;
    std::string bin = header() + c.body;
    EXPECT_EQ(load(L, bin), LUA_ERRSYNTAX);
    EXPECT_EQ(top_text(L), std::string("chunk: ") + c.message + " precompiled chunk");
    EXPECT_LT(alloc_.live_bytes - before, 64 * 1024);
    lua_settop(L, 0);
  }
}

}  // namespace
