// The language allocator's charges, its limits, and a cart that allocates
// without end.
#include <cstdint>
#include <functional>
#include <string>

#include "exec_fixture.h"

namespace exec_test {
namespace {

using Alloc = ExecTest;

TEST_F(Alloc, ChargeByTag) {
  struct Case {
    size_t tag;
    int compiling;
    int32_t charge;
  } cases[] = {
      {0, 0, 100}, {0, 1, 0},   {1, 0, 100}, {1, 1, 100}, {2, 0, 0},  {3, 0, 100}, {4, 0, 100}, {5, 0, 100},
      {6, 0, 100}, {6, 1, 100}, {7, 0, 32},  {8, 0, 32},  {9, 0, 32}, {19, 0, 32}, {20, 0, 0},  {38, 0, 0},
  };
  for (const Case &c : cases) {
    pstate.lang_memory.compiling = c.compiling;
    void *p = kuvo3_lua_alloc(nullptr, nullptr, c.tag, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    EXPECT_EQ(pstate.lang_memory.memory_charged, c.charge) << "tag " << c.tag << " compiling " << c.compiling;
    kuvo3_lua_alloc(nullptr, p, 100, 0);
    EXPECT_EQ(pstate.lang_memory.memory_charged, 0);
  }
  pstate.lang_memory.compiling = 0;
}

TEST_F(Alloc, ResizeKeepsWhetherABlockIsCharged) {
  pstate.lang_memory.compiling = 1;
  char *raw = static_cast<char *>(kuvo3_lua_alloc(nullptr, nullptr, 0, 10));
  pstate.lang_memory.compiling = 0;
  char *table = static_cast<char *>(kuvo3_lua_alloc(nullptr, nullptr, 5, 10));
  EXPECT_EQ(pstate.lang_memory.memory_charged, 10);
  std::memcpy(raw, "abcdefghi", 10);
  raw = static_cast<char *>(kuvo3_lua_alloc(nullptr, raw, 10, 5000));
  EXPECT_STREQ(raw, "abcdefghi");
  table = static_cast<char *>(kuvo3_lua_alloc(nullptr, table, 10, 300));
  EXPECT_EQ(pstate.lang_memory.memory_charged, 300);
  table = static_cast<char *>(kuvo3_lua_alloc(nullptr, table, 300, 20));
  EXPECT_EQ(pstate.lang_memory.memory_charged, 20);
  EXPECT_EQ(kuvo3_lua_alloc(nullptr, raw, 5000, 0), nullptr);
  EXPECT_EQ(kuvo3_lua_alloc(nullptr, table, 20, 0), nullptr);
  EXPECT_EQ(kuvo3_lua_alloc(nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(pstate.lang_memory.memory_charged, 0);
}

TEST_F(Alloc, StateCloseBalancesTheCharges) {
  reset_lua_machine();
  ASSERT_NE(L0, nullptr);
  EXPECT_GT(pstate.lang_memory.memory_charged, 0);
  reset_lua_machine();
  ASSERT_NE(L0, nullptr);
  lua_close(L0);
  L0 = nullptr;
  EXPECT_EQ(pstate.lang_memory.memory_charged, 0);
}

// Long strings and native closures are charged like every other string and
// function: the core passes the basic type as the tag.
TEST_F(Alloc, LongStringsAndNativeClosuresAreCharged) {
  reset_lua_machine();
  ASSERT_NE(L0, nullptr);
  k3_gc(LUA_GCSTOP, 0);
  int32_t before = pstate.lang_memory.memory_charged;
  std::string text(5000, 'x');
  lua_pushlstring(L0, text.data(), text.size());
  EXPECT_GE(pstate.lang_memory.memory_charged - before, 5000);
  before = pstate.lang_memory.memory_charged;
  lua_pushnumber(L0, 0);
  lua_pushcclosure(
      L0, [](lua_State *) { return 0; }, 1);
  EXPECT_GT(pstate.lang_memory.memory_charged - before, 0);
  lua_settop(L0, 0);
}

// Past the soft limit every allocation asks for another collection; past
// the hard limit new and growing blocks are refused, shrinking ones never.
// A block is charged its size in a 32-bit build, on every machine: a cart
// reads the same memory use and runs out of memory at the same point
// everywhere. The figures are those of a 32-bit ARM build.
TEST_F(Alloc, ChargesAreTheSameOnEveryMachine) {
  reset_lua_machine();
  ASSERT_NE(L0, nullptr);
  k3_gc(LUA_GCSTOP, 0);
  ASSERT_TRUE(lua_checkstack(L0, 32));
  const std::string long_text(100, 'x');
  struct Case {
    const char *what;
    std::function<void(lua_State *)> make;
    int32_t charge;
  } cases[] = {
      {"an empty table", [](lua_State *L) { lua_createtable(L, 0, 0); }, 32},
      {"a table of 5 slots", [](lua_State *L) { lua_createtable(L, 5, 0); }, 32 + 5 * 8},
      {"a table of 4 keys", [](lua_State *L) { lua_createtable(L, 0, 4); }, 32 + 4 * 20},
      {"a short string", [](lua_State *L) { lua_pushliteral(L, "abcdefghij"); }, 16 + 11},
      {"a long string", [&](lua_State *L) { lua_pushlstring(L, long_text.data(), long_text.size()); }, 16 + 101},
      {"a native closure of 3 values",
       [](lua_State *L) {
         for (int i = 0; i < 3; i++) lua_pushnumber(L, i);
         lua_pushcclosure(L, [](lua_State *) { return 0; }, 3);
       },
       24 + 2 * 8},
      {"a coroutine and its first stack", [](lua_State *L) { lua_newthread(L); }, 32 + 2 * LUA_MINSTACK * 8},
      {"a table grown by 9 keys",
       [](lua_State *L) {
         lua_createtable(L, 0, 0);
         for (int i = 1; i <= 9; i++) {
           lua_pushnumber(L, i);
           lua_rawseti(L, -2, i);
         }
       },
       32 + 16 * 20},
  };
  for (const Case &c : cases) {
    const int32_t before = pstate.lang_memory.memory_charged;
    c.make(L0);
    EXPECT_EQ(pstate.lang_memory.memory_charged - before, c.charge) << c.what;
  }
  lua_settop(L0, 0);
}

TEST_F(Alloc, SoftAndHardLimits) {
  cstate_lang_memory &m = pstate.lang_memory;
  void *small = kuvo3_lua_alloc(nullptr, nullptr, 5, 64);
  m.memory_overhead = 1000;
  m.memory_charged += K3_MEMORY_SOFT_LIMIT + 1000 - 64;  // exactly at the soft limit
  void *p = kuvo3_lua_alloc(nullptr, nullptr, 5, 16);
  EXPECT_EQ(m.slice_again, 0);
  EXPECT_NE(p, nullptr);
  kuvo3_lua_alloc(nullptr, p, 16, 0);
  m.memory_charged += 1;
  p = kuvo3_lua_alloc(nullptr, nullptr, 5, 16);
  EXPECT_EQ(m.slice_again, 1);
  EXPECT_NE(p, nullptr);
  kuvo3_lua_alloc(nullptr, p, 16, 0);

  m.memory_charged += K3_MEMORY_HARD_LIMIT - K3_MEMORY_SOFT_LIMIT;
  EXPECT_EQ(kuvo3_lua_alloc(nullptr, nullptr, 5, 16), nullptr);
  EXPECT_EQ(m.alloc_failed, 1);
  m.alloc_failed = 0;
  EXPECT_EQ(kuvo3_lua_alloc(nullptr, small, 64, 128), nullptr) << "growing";
  EXPECT_EQ(m.alloc_failed, 1);
  void *shrunk = kuvo3_lua_alloc(nullptr, small, 64, 32);
  ASSERT_NE(shrunk, nullptr) << "shrinking is never refused";
  m.memory_charged -= K3_MEMORY_HARD_LIMIT + 1000 - 64 + 1;
  m.memory_overhead = 0;
  kuvo3_lua_alloc(nullptr, shrunk, 32, 0);
  EXPECT_EQ(m.memory_charged, 0);
}

// The hard limit counts the block asked for: one request that would carry
// the charge past it is refused before anything is allocated, whatever the
// charge was; a block never charged may still not be larger than the limit.
TEST_F(Alloc, HardLimitCountsTheBlockAskedFor) {
  cstate_lang_memory &m = pstate.lang_memory;
  constexpr int32_t room = 0x10000;
  m.memory_charged = K3_MEMORY_HARD_LIMIT - room;
  struct Case {
    size_t tag;
    size_t size;
    int compiling;
    bool refused;
  } cases[] = {
      {4, room, 0, false},                      // exactly at the limit
      {4, room + 1, 0, true},                   // one byte past it
      {4, 164u << 20, 0, true},                 // one long concatenation
      {0, K3_MEMORY_HARD_LIMIT + 1u, 1, true},  // never charged, but too large
      {7, K3_MEMORY_HARD_LIMIT + 1u, 0, true},  // charged 32, but too large
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    m.compiling = c.compiling;
    m.alloc_failed = 0;
    void *p = kuvo3_lua_alloc(nullptr, nullptr, c.tag, c.size);
    EXPECT_EQ(p == nullptr, c.refused);
    EXPECT_EQ(m.alloc_failed, c.refused ? 1 : 0);
    if (p) kuvo3_lua_alloc(nullptr, p, c.size, 0);
    EXPECT_EQ(m.memory_charged, K3_MEMORY_HARD_LIMIT - room);
  }
  m.compiling = 0;
  // Growing a charged block counts only what it grows by.
  void *b = kuvo3_lua_alloc(nullptr, nullptr, 0, 0x100);
  ASSERT_NE(b, nullptr);
  m.alloc_failed = 0;
  EXPECT_EQ(kuvo3_lua_alloc(nullptr, b, 0x100, room + 1), nullptr);
  EXPECT_EQ(m.alloc_failed, 1);
  void *grown = kuvo3_lua_alloc(nullptr, b, 0x100, room);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(m.memory_charged, K3_MEMORY_HARD_LIMIT);
  kuvo3_lua_alloc(nullptr, grown, room, 0);
  EXPECT_EQ(m.memory_charged, K3_MEMORY_HARD_LIMIT - room);
  m.memory_charged = 0;
  m.alloc_failed = 0;
  m.slice_again = 0;
}

// A cart that keeps allocating is stopped with "out of memory" and gets a
// fresh state; the console keeps running.
TEST_F(Alloc, EndlessAllocationEndsInOutOfMemory) {
  start("local t={} local i=0 while true do i=i+1 t[i]={i,i,i,i,i,i,i,i} end");
  ASSERT_EQ(pstate.run.run_mode, 1);
  std::string text;
  for (int frame = 0; frame < 50 && pstate.run.run_mode == 1; frame++) text += frames(1);
  EXPECT_EQ(pstate.run.run_mode, 0);
  EXPECT_EQ(text, "out of memory\n");
  ASSERT_NE(L0, nullptr);
  EXPECT_LT(pstate.lang_memory.memory_charged, 0x10000) << "a fresh state";
  // The fresh state runs the next cart.
  start("emit('again')");
  frames(1);
  EXPECT_EQ(record.emitted, std::vector<std::string>{"again"});
}

// The garbage of these carts is strings of 4 KiB made by joining: their
// size is the cart's own bytes, the same on every target, where a table's
// size depends on how large a value is on the host.
const std::string make_4k = "local s='0123456789abcdef' for i=1,8 do s=s..s end ";

// Allocation past the soft limit runs a further section in the same frame,
// which starts with a full collection.
TEST_F(Alloc, GarbagePastTheSoftLimitIsCollectedWithinTheFrame) {
  const int strings = 2 * K3_MEMORY_SOFT_LIMIT / 4096;  // twice the soft limit
  start(make_4k + "for i=1," + std::to_string(strings) + " do local t=s..i end while true do end");
  frames(8);
  EXPECT_EQ(pstate.run.run_mode, 1);
  EXPECT_GT(pstate.counters.slice_sections, 8);
  EXPECT_LT(pstate.lang_memory.memory_charged, K3_MEMORY_SLICE_LIMIT);
}

// A cart that makes garbage with its whole budget stops for collections
// within the frame but never gets more than one budget a frame. (A join of
// 4 KiB is charged about 64 cycles: a frame's budget makes several soft
// limits' worth.)
TEST_F(Alloc, GarbageChurnStaysWithinTheFrameBudget) {
  start(make_4k + "while true do local t=s..'x' end");
  for (int frame = 1; frame <= 5; frame++) {
    int32_t sections = pstate.counters.slice_sections;
    frames(1);
    ASSERT_EQ(pstate.run.run_mode, 1);
    EXPECT_LE(pstate.counters.cpu_frame, frame * (k3_frame_budget() + K3_HOOK_COUNT));
    EXPECT_LE(pstate.counters.slice_sections - sections, 2);
  }
  EXPECT_GT(pstate.counters.slice_sections, 5) << "collections within frames";
}

}  // namespace
}  // namespace exec_test
