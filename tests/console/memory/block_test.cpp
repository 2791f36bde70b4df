// memcpy, memset and reload: bounds, overlap in both directions, the wrap,
// and the reload's busy indication.
#include <vector>

#include "memory_fixture.h"

namespace {

// Writes RAM directly. Values are cut to a byte, so with base 1 the byte at from + 255 is 0.
void fill_ram(int from, int n, int base) {
  for (int i = 0; i < n; i++) pstate.kuvo3_ram[from + i] = static_cast<unsigned char>(base + i);
}

}  // namespace

// Each case is refilled and its source read before the copy. A copy run in the wrong direction
// then shows up by reading bytes it has already overwritten.
TEST_F(MemoryTest, MemcpyOverlapCopiesCorrectlyBothWays) {
  struct Case {
    int dest, src, n;
  } cases[] = {
      {0x4301, 0x4300, 10},  // destination ahead: must copy downwards
      {0x4300, 0x4301, 10},  // destination behind: must copy upwards
      {0x4400, 0x4300, 0x200}, {0x4300, 0x4400, 0x200}, {0x4300, 0x4300, 16}, {0x5000, 0x4300, 32},  // no overlap
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.dest) + " <- " + std::to_string(k.src));
    fill_ram(0x4300, 0x1000, 1);
    std::vector<int> before(k.n);
    for (int i = 0; i < k.n; i++) before[i] = peek(k.src + i);
    kuvo3_memcpy(&pstate, cart, k.dest, k.src, k.n);
    for (int i = 0; i < k.n; i++) ASSERT_EQ(peek(k.dest + i), before[i]) << i;
  }
}

TEST_F(MemoryTest, MemcpyOverlapAcrossTheWrap) {
  // Opens upper memory so that 0xfff0-0xffff can be written and read.
  poke(0x5f35, 1);
  for (int i = 0; i < 0x20; i++) poke((0xfff0 + i) & 0xffff, 0x40 + i);
  // Source 0xfff0-0x000f, destination 0xfff8-0x0017 (cart bytes from 0).
  std::vector<int> before(0x20);
  for (int i = 0; i < 0x20; i++) before[i] = peek((0xfff0 + i) & 0xffff);
  kuvo3_memcpy(&pstate, cart, 0xfff8, 0xfff0, 0x20);
  for (int i = 0; i < 0x20; i++) EXPECT_EQ(peek((0xfff8 + i) & 0xffff), before[i]) << i;

  // A different pattern, so bytes left by the first copy cannot pass the second.
  for (int i = 0; i < 0x20; i++) poke((0xfff0 + i) & 0xffff, 0x80 + i);
  for (int i = 0; i < 0x20; i++) before[i] = peek((0xfff8 + i) & 0xffff);
  kuvo3_memcpy(&pstate, cart, 0xfff0, 0xfff8, 0x20);
  for (int i = 0; i < 0x20; i++) EXPECT_EQ(peek((0xfff0 + i) & 0xffff), before[i]) << i;
}

TEST_F(MemoryTest, BlockOperationsRefuseLengthsOutsideTheirRange) {
  fill_ram(0x4300, 0x100, 1);
  // Lengths of 0, below 0, and 0x8000 or more are refused and write nothing.
  kuvo3_memcpy(&pstate, cart, 0x4400, 0x4300, 0);
  kuvo3_memcpy(&pstate, cart, 0x4400, 0x4300, -5);
  kuvo3_memcpy(&pstate, cart, 0x4400, 0x4300, 0x8000);
  EXPECT_EQ(pstate.kuvo3_ram[0x4400], 0);
  // Reaches closed upper memory: with no cart running the error is only
  // recorded and the copy goes on.
  kuvo3_memcpy(&pstate, cart, 0x4400, 0x4300, 0x7fff);
  // The copy went on: 0x4400 got the 1 written at 0x4300, and pending action 4 was recorded.
  EXPECT_EQ(pstate.kuvo3_ram[0x4400], 1);
  EXPECT_EQ(pstate.run.pending_action, 4);
  pstate.run.pending_action = 0;

  kuvo3_memset(&pstate, cart, 0x5000, 7, 0);
  kuvo3_memset(&pstate, cart, 0x5000, 7, -1);
  kuvo3_memset(&pstate, cart, 0x5000, 7, 0x8000);
  EXPECT_EQ(pstate.kuvo3_ram[0x5000], 0);
  // Only the value's low byte is stored, so 0x107 writes 7, and a length of 1 leaves 0x5001 alone.
  kuvo3_memset(&pstate, cart, 0x5000, 0x107, 1);
  EXPECT_EQ(pstate.kuvo3_ram[0x5000], 7);
  EXPECT_EQ(pstate.kuvo3_ram[0x5001], 0);
  // 0x7fff bytes from 0 end at 0x7ffe, short of upper memory, so no pending action is recorded.
  kuvo3_memset(&pstate, cart, 0x0000, 0x11, 0x7fff);
  EXPECT_EQ(peek(0x6000), 0x11);
  EXPECT_EQ(peek(0x7ffe), 0x11);
  EXPECT_EQ(pstate.run.pending_action, 0);
}

TEST_F(MemoryTest, MemsetIntoClosedUpperMemoryStoresNothingThere) {
  // Covers 0x7ffe-0x8001. The two bytes below 0x8000 are written and the two in closed upper
  // memory are not, and pending action 4 is recorded.
  kuvo3_memset(&pstate, cart, 0x7ffe, 0x33, 4);
  EXPECT_EQ(peek(0x7ffe), 0x33);
  EXPECT_EQ(peek(0x7fff), 0x33);
  EXPECT_EQ(pstate.kuvo3_ram[0x8000], 0);
  EXPECT_EQ(pstate.run.pending_action, 4);
}

TEST_F(MemoryTest, ReloadCopiesTheWorkingCartsBytes) {
  ccart *working = vusk_create_kuvo3_cart();
  hook_record.working = working;
  working->sprite_flags[1] = 0x5c;
  working->sprites->rows[0][0] = 3;
  // 0x4300 bytes from 0 reach every cart byte; sprite flag 1 sits at 0x3001.
  kuvo3_reload(&pstate, cart, 0, 0, 0x4300);
  EXPECT_EQ(cart->sprite_flags[1], 0x5c);
  EXPECT_EQ(cart->sprites->rows[0][0], 3);
  // Above 0x42ff the working cart reads 0.
  pstate.kuvo3_ram[0x4400] = 9;
  kuvo3_reload(&pstate, cart, 0x4400, 0x4300, 1);
  EXPECT_EQ(pstate.kuvo3_ram[0x4400], 0);
  kuvo3_reload(&pstate, cart, 0x4400, 0x3001, 1);
  EXPECT_EQ(pstate.kuvo3_ram[0x4400], 0x5c);
  // A length of 0x8000 is refused, so the byte stays 0x5c.
  kuvo3_reload(&pstate, cart, 0x4400, 0x3000, 0x8000);
  EXPECT_EQ(pstate.kuvo3_ram[0x4400], 0x5c);
  hook_record.working = nullptr;
  vusk_destroy_kuvo3_cart(working);
}

// Without a partial name, a reload leaves disk_counter alone. With one, it sets disk_counter to 30
// minus the activity, counting a negative activity as 0 and stopping at 0 (10 gives 20, 45 gives
// 0). It also sets disk_counter_2 to 28 and clears the name.
TEST_F(MemoryTest, ReloadRestartsTheBusyIndicationOnlyAfterAPartialName) {
  struct Case {
    int activity, want_delay;
  } cases[] = {{0, 30}, {-4, 30}, {10, 20}, {30, 0}, {45, 0}};
  for (const Case &k : cases) {
    pstate.run.disk_counter = 99;
    pstate.run.disk_counter_2 = k.activity;
    // From the second case on, the previous case's second reload has already cleared the name.
    kuvo3_reload(&pstate, cart, 0x4300, 0, 4);
    EXPECT_EQ(pstate.run.disk_counter, 99);
    std::strcpy(pstate.paths.last_partial_name, "other.k3");
    kuvo3_reload(&pstate, cart, 0x4300, 0, 4);
    EXPECT_EQ(pstate.run.disk_counter, k.want_delay) << k.activity;
    EXPECT_EQ(pstate.run.disk_counter_2, 28);
    EXPECT_EQ(pstate.paths.last_partial_name[0], 0);
  }
}
