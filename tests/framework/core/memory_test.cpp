// Counted allocator and item pools.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core_test_util.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_memory.h"

namespace {

using k3test::CapturedLog;

// vusk_malloc hands out at least 16 zeroed bytes beyond the request, so this test reads past the
// asked size on purpose: 0 + 16 = 16 bytes for the first block and 5 + 16 = 21 for the second.
// Even a zero-byte request gives a real block.
TEST(Allocator, MallocGivesSpareZeroBytes) {
  uint8_t *p = static_cast<uint8_t *>(vusk_malloc(0));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 16; i++) EXPECT_EQ(p[i], 0);
  vusk_free(p);
  p = static_cast<uint8_t *>(vusk_malloc(5));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 21; i++) EXPECT_EQ(p[i], 0);
  vusk_free(p);
}

// Unlike vusk_malloc, a zero size makes vusk_calloc return null. Only the 7 requested bytes are
// checked here, with no spare bytes assumed.
TEST(Allocator, CallocIsExactAndZero) {
  EXPECT_EQ(vusk_calloc(0), nullptr);
  uint8_t *p = static_cast<uint8_t *>(vusk_calloc(7));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 7; i++) EXPECT_EQ(p[i], 0);
  vusk_free(p);
}

// Each row gives the case name (which becomes the test name), the allocator to call and the size
// that must be refused.
struct RefusedSize {
  const char *what;
  void *(*alloc)(int64_t);
  int64_t n;
};

class AllocatorRefuses : public ::testing::TestWithParam<RefusedSize> {};

// Every row must give null. A non-null result would leak here, because the test never frees it.
TEST_P(AllocatorRefuses, ReturnsNull) { EXPECT_EQ(GetParam().alloc(GetParam().n), nullptr); }

// The malloc cap row sits 16 below the calloc one (0x3FFFFFF1 + 16 = 0x40000001), matching the 16
// spare bytes checked above. The wrapped row is the positive value 4294967288, not a negative one.
const RefusedSize refused_sizes[] = {
    {"malloc_past_cap", vusk_malloc, 0x3FFFFFF1},
    {"malloc_negative", vusk_malloc, -1},
    {"malloc_negative_int_min", vusk_malloc, INT32_MIN},
    {"malloc_huge", vusk_malloc, INT64_C(0x100000000)},
    {"calloc_past_cap", vusk_calloc, 0x40000001},
    {"calloc_negative", vusk_calloc, -5},
    {"malloc_raw_past_cap", vusk_malloc_, 0x40000001},
    // An unsigned size that wrapped (size_t from a negative int) stays refused.
    {"wrapped_size_t", vusk_malloc, static_cast<int64_t>(static_cast<uint32_t>(-8))},
};

// The generated test names come from each row's what field, so those strings must stay unique and
// valid as identifiers.
INSTANTIATE_TEST_SUITE_P(Table, AllocatorRefuses, ::testing::ValuesIn(refused_sizes),
                         [](const auto &info) { return std::string(info.param.what); });

// A null pointer makes vusk_realloc act as a plain allocation. Growing to 4000 keeps the first 4
// bytes. A refused size returns null but leaves q valid and owned by the caller, which is why q is
// still freed at the end.
TEST(Allocator, ReallocKeepsContentsAndRefusesBadSizes) {
  char *p = static_cast<char *>(vusk_realloc(nullptr, 4));
  ASSERT_NE(p, nullptr);
  memcpy(p, "abcd", 4);
  char *q = static_cast<char *>(vusk_realloc(p, 4000));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(memcmp(q, "abcd", 4), 0);
  EXPECT_EQ(vusk_realloc(q, -1), nullptr);
  EXPECT_EQ(vusk_realloc(q, 0x40000001), nullptr);
  EXPECT_EQ(memcmp(q, "abcd", 4), 0);  // the refused resize left the block alone
  vusk_free(q);
}

// A fake block inside a real allocation: its header lacks the guard.
struct FakeBlock {
  // The member initializer allocates the real block before the constructor body writes the fake
  // header into it. block() returns space + 4, so the guard and length sit 8 and 4 bytes before
  // that pointer.
  uint32_t *space = static_cast<uint32_t *>(vusk_malloc(64));
  FakeBlock() {
    space[2] = 0x12345678;  // guard word of the fake header
    space[3] = 0x20;        // its length
  }
  ~FakeBlock() { vusk_free(space); }
  void *block() { return space + 4; }
};

// The refusal prints the guard and the length in hex, to stdout and to the log alike. The fake
// block stays untouched, and the destructor later frees the real allocation through its proper
// pointer.
TEST(Allocator, FreeRefusesBlockWithoutGuard) {
  FakeBlock fake;
  CapturedLog log;
  testing::internal::CaptureStdout();
  vusk_free(fake.block());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "vusk_free fail 12345678 20\n");
  EXPECT_EQ(log.text(), "vusk_free fail 12345678 20\n");
  EXPECT_EQ(fake.space[2], 0x12345678u);  // nothing was freed or overwritten
}

// With deferred_dealloc set, vusk_free does no header check and writes nothing. The flag is
// cleared before the expectations so that later tests run with the default.
TEST(Allocator, DeferredDeallocChecksNothing) {
  FakeBlock fake;
  CapturedLog log;
  cconfig.deferred_dealloc = 1;
  testing::internal::CaptureStdout();
  vusk_free(fake.block());
  std::string out = testing::internal::GetCapturedStdout();
  cconfig.deferred_dealloc = 0;
  EXPECT_EQ(out, "");
  EXPECT_EQ(log.text(), "");
}

// The log is captured so that the refusal message stays out of the test output. Only the null
// result is checked.
TEST(Allocator, ReallocRefusesBlockWithoutGuard) {
  FakeBlock fake;
  CapturedLog log;
  EXPECT_EQ(vusk_realloc(fake.block(), 100), nullptr);
}

// ------------------------------------------------------------ pods

int dummy_items[64];

// The capacity starts at 0. Each growth adds half the old capacity plus eight: 0→8, 8+4+8=20,
// 20+10+8=38, 38+19+8=65.
TEST(Pod, GrowsByHalfPlusEight) {
  cpod *pod = vusk_create_pod(0);
  ASSERT_NE(pod, nullptr);
  EXPECT_EQ(pod->capacity, 0);
  std::vector<int> capacities;
  for (int i = 0; i < 40; i++) {
    EXPECT_EQ(cpod_add_item(pod, VUSK_TYPE_POINTER, &dummy_items[i]), i);  // no deletes: slots in order
    if (capacities.empty() || capacities.back() != pod->capacity) capacities.push_back(pod->capacity);
  }
  EXPECT_EQ(capacities, (std::vector<int>{8, 20, 38, 65}));
  vusk_destroy_pod(pod);
}

// Slot 0 is freed while slots 1 and 2 stay live, so the next add takes slot 0 rather than slot 3.
TEST(Pod, DeletedSlotIsReusedFirst) {
  cpod *pod = vusk_create_pod(4);
  for (int i = 0; i < 3; i++) cpod_add_item(pod, VUSK_TYPE_POINTER, &dummy_items[i]);
  cpod_delete_item(pod, 0);
  EXPECT_EQ(pod->count, 2);
  EXPECT_EQ(cpod_add_item(pod, VUSK_TYPE_POINTER, &dummy_items[9]), 0);
  vusk_destroy_pod(pod);
}

// A wanted type of 0 accepts any type, and a non-zero type must match. An index outside 0..count-1
// and a null pod both give null.
TEST(Pod, GetItemChecksBoundsAndType) {
  cpod *pod = vusk_create_pod(0);
  for (int i = 0; i < 3; i++) cpod_add_item(pod, VUSK_TYPE_POINTER, &dummy_items[i]);
  EXPECT_EQ(cpod_get_item(pod, 2, 0), &dummy_items[2]);
  EXPECT_EQ(cpod_get_item(pod, 3, 0), nullptr);
  EXPECT_EQ(cpod_get_item(pod, -1, 0), nullptr);
  EXPECT_EQ(cpod_get_item(pod, 0, VUSK_TYPE_PALETTE), nullptr);
  EXPECT_EQ(cpod_get_item(pod, 0, VUSK_TYPE_POINTER), &dummy_items[0]);
  EXPECT_EQ(cpod_get_item(nullptr, 0, 0), nullptr);
  vusk_destroy_pod(pod);
}

// Counts destroys of a stand-in type-4 item.
int fake_bitmaps_destroyed = 0;
// The test raises vusk_items_created by hand for each fake bitmap, and this destroyer lowers it
// again so the counter balances. The destroyer also frees the item.
void destroy_fake_bitmap(void *item) {
  fake_bitmaps_destroyed++;
  vusk_items_created--;
  vusk_free(item);
}

class PodDestroy : public ::testing::Test {
protected:
  // The bitmap destroyer is a global hook. The old one is saved here and put back in TearDown so
  // that other tests see it unchanged.
  void SetUp() override {
    saved_ = vusk_hooks.item_destroyers[VUSK_TYPE_BITMAP];
    vusk_register_item_destroyer(VUSK_TYPE_BITMAP, destroy_fake_bitmap);
    fake_bitmaps_destroyed = 0;
  }
  void TearDown() override { vusk_hooks.item_destroyers[VUSK_TYPE_BITMAP] = saved_; }
  vusk_item_destroy_fn saved_;
};

// Destroying the outer pod recurses into the inner one. The bitmap then reaches the registered
// destroyer once. The plain pointer into dummy_items is only unlinked, since it was never
// allocated.
TEST_F(PodDestroy, DestroysNestedItemsByType) {
  int before = vusk_items_created;
  cpod *outer = vusk_create_pod(0);
  cpod *inner = vusk_create_pod(0);
  void *bitmap = vusk_malloc(32);
  vusk_items_created++;
  cpod_add_item(outer, VUSK_TYPE_POD, inner);
  cpod_add_item(inner, VUSK_TYPE_BITMAP, bitmap);
  cpod_add_item(outer, VUSK_TYPE_MEMORY, vusk_malloc(100));
  cpod_add_item(outer, VUSK_TYPE_FILE, vusk_create_buffer(10));
  cpod_add_item(outer, VUSK_TYPE_POINTER, &dummy_items[0]);
  EXPECT_EQ(vusk_items_created, before + 3);
  vusk_destroy_pod(outer);  // a leak of any of them shows under the leak checker
  EXPECT_EQ(vusk_items_created, before);
  EXPECT_EQ(fake_bitmaps_destroyed, 1);
}

// Deleting calls the destroyer, and the slot is then cleared to a null item of type
// VUSK_TYPE_POINTER. cpod_get_free_item hands the same slot back at once.
TEST_F(PodDestroy, DeleteDestroysAndForgetsTheItem) {
  cpod *pod = vusk_create_pod(0);
  int slot = cpod_add_item(pod, VUSK_TYPE_BITMAP, vusk_malloc(8));
  vusk_items_created++;
  cpod_delete_item(pod, slot);
  EXPECT_EQ(fake_bitmaps_destroyed, 1);
  // The freed slot hands out no pointer to the destroyed item.
  int again = cpod_get_free_item(pod);
  EXPECT_EQ(again, slot);
  EXPECT_EQ(pod->items[again], nullptr);
  EXPECT_EQ(pod->types[again], VUSK_TYPE_POINTER);
  vusk_destroy_pod(pod);
}

// The lambda cannot capture anything, so seen is static to stay reachable from it. The hook is
// reset before the check so that a failure cannot leave it installed.
TEST(Pod, ApplicationTypesGoToTheHook) {
  static std::vector<int> seen;
  seen.clear();
  vusk_hooks.vusk_destroy_item_func = [](void *, int type) { seen.push_back(type); };
  cpod *pod = vusk_create_pod(0);
  cpod_add_item(pod, 100, &dummy_items[0]);
  cpod_add_item(pod, 57, &dummy_items[1]);  // unused range: only unlinked
  vusk_destroy_pod(pod);
  vusk_hooks.vusk_destroy_item_func = nullptr;
  EXPECT_EQ(seen, std::vector<int>{100});
}

// A type-0 item is logged as bad but still stored. Clearing skips it, so it is still counted, and
// destroying the pod then reports leftover items.
TEST(Pod, TypeZeroItemSurvivesClear) {
  CapturedLog log;
  cpod *pod = vusk_create_pod(0);
  cpod_add_item(pod, 0, &dummy_items[0]);
  EXPECT_EQ(pod->count, 1);
  cpod_clear(pod);
  EXPECT_EQ(pod->count, 1);
  vusk_destroy_pod(pod);
  EXPECT_EQ(log.text(),
            "\nAssertion failed: Bad cpod_add_item type\n"
            "vusk_destroy_pod: cpod->items != 0\n");
}

// The null item is logged, yet it is still given slot 0.
TEST(Pod, NullItemIsReportedButStored) {
  CapturedLog log;
  cpod *pod = vusk_create_pod(0);
  EXPECT_EQ(cpod_add_item(pod, VUSK_TYPE_POINTER, nullptr), 0);
  EXPECT_EQ(log.text(), "\nAssertion failed: Bad cpod_add_item\n");
  vusk_destroy_pod(pod);
}

// A pea pod of 2 items × 24 bytes counts as one created item. Free slots run 0, 1 and then -1 when
// none are left, and it refuses cpod_add_item. cpod_first starts at the slot handed out last (1),
// and cpod_next walks back to 0 and then to null.
TEST(Pod, FixedPodHandsOutPremadeItems) {
  int before = vusk_items_created;
  cpod *pea = vusk_create_pea_pod(2, 24);
  ASSERT_NE(pea, nullptr);
  EXPECT_EQ(vusk_items_created, before + 1);
  EXPECT_EQ(cpod_get_free_item(pea), 0);
  EXPECT_EQ(cpod_get_free_item(pea), 1);
  EXPECT_EQ(cpod_get_free_item(pea), -1);
  EXPECT_EQ(cpod_add_item(pea, VUSK_TYPE_POINTER, &dummy_items[0]), -1);
  void *first = cpod_first(pea);
  EXPECT_EQ(first, pea->items[1]);
  EXPECT_EQ(cpod_get_item_index(pea, first), 1);
  EXPECT_EQ(cpod_next(pea, first), pea->items[0]);
  EXPECT_EQ(cpod_next(pea, pea->items[0]), nullptr);
  // The items lie in one block, one item size (24 bytes) apart.
  EXPECT_EQ(static_cast<char *>(pea->items[1]) - static_cast<char *>(pea->items[0]), 24);
  // Deleting a slot only returns it, so slot 0 can be handed out again with the same memory.
  cpod_delete_item(pea, 0);  // unlinked, never destroyed: the item stays
  EXPECT_NE(pea->items[0], nullptr);
  EXPECT_EQ(cpod_get_free_item(pea), 0);
  vusk_destroy_pod(pea);
  EXPECT_EQ(vusk_items_created, before);
}

// The fixed seed makes the run repeatable. After each step, order and pos must be inverse maps, a
// slot is live only when its pos is below count and its type is non-zero, and the shadow used
// array must agree.
TEST(Pod, RandomAddsAndDeletesKeepTheInvariants) {
  cpod *pod = vusk_create_pod(0);
  std::mt19937 rng(1234);
  std::vector<bool> used;
  for (int step = 0; step < 3000; step++) {
    if (pod->count == 0 || rng() % 3 != 0) {
      int s = cpod_add_item(pod, VUSK_TYPE_POINTER, &dummy_items[step % 64]);
      ASSERT_GE(s, 0);
      if (static_cast<int>(used.size()) <= s) used.resize(s + 1);
      ASSERT_FALSE(used[s]);
      used[s] = true;
    } else {
      // The live slots are order[0..count), so this picks a random one to delete.
      int s = pod->order[rng() % pod->count];
      cpod_delete_item(pod, s);
      used[s] = false;
    }
    int live = 0;
    for (int s = 0; s < pod->capacity; s++) {
      ASSERT_EQ(pod->order[pod->pos[s]], s);
      bool in_use = pod->pos[s] < pod->count;
      ASSERT_EQ(in_use, pod->types[s] != 0);
      ASSERT_EQ(in_use, s < static_cast<int>(used.size()) && used[s]);
      live += in_use;
    }
    ASSERT_EQ(live, pod->count);
  }
  vusk_destroy_pod(pod);
}

// A failed growth returns -1 and keeps the old capacity and items. Asking for less than the
// capacity returns 0 and changes nothing. 0x10000 × 0x10000 bytes is over the cap, and a zero-item
// pea pod is refused.
TEST(Pod, RefusedGrowthLeavesThePodAsItWas) {
  cpod *pod = vusk_create_pod(2);
  cpod_add_item(pod, VUSK_TYPE_POINTER, &dummy_items[0]);
  EXPECT_EQ(cpod_set_size(pod, 0x7FFFFFFF), -1);  // 16 GiB of slots: past the allocator's cap
  EXPECT_EQ(pod->capacity, 2);
  EXPECT_EQ(cpod_get_item(pod, 0, 0), &dummy_items[0]);
  EXPECT_EQ(cpod_set_size(pod, 1), 0);  // never shrinks
  EXPECT_EQ(pod->capacity, 2);
  vusk_destroy_pod(pod);
  EXPECT_EQ(vusk_create_pod(0x7FFFFFFF), nullptr);
  EXPECT_EQ(vusk_create_pea_pod(0x10000, 0x10000), nullptr);  // 4 GiB block
  EXPECT_EQ(vusk_create_pea_pod(0, 8), nullptr);
}

// Each non-null pod in the set is destroyed together with its items, here including a memory
// block, and every entry is set back to null.
TEST(Pod, SetClearDestroysEveryPod) {
  int before = vusk_items_created;
  cpod_set set;
  cpod_set_init(set);
  set[3] = vusk_create_pod(2);
  set[200] = vusk_create_pod(0);
  cpod_add_item(set[200], VUSK_TYPE_MEMORY, vusk_malloc(10));
  cpod_set_clear(set);
  for (cpod *p : set) EXPECT_EQ(p, nullptr);
  EXPECT_EQ(vusk_items_created, before);
}

}  // namespace
