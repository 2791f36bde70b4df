// File work per second of the console's clock, and what one run may add to
// the player's folders, counted without any frames.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "console/k3_console_hooks.h"
#include "console/storage/k3_file_quota.h"
#include "tests/support/test_files.h"

namespace {

int64_t fake_ms = 0;

class FileQuota : public ::testing::Test {
protected:
  void SetUp() override {
    saved_clock = k3_console_hooks.frame_rate.time_ms;
    k3_console_hooks.frame_rate.time_ms = [] { return fake_ms; };
    fake_ms = 5000;
    k3_file_quota_reset();
  }
  void TearDown() override {
    k3_console_hooks.frame_rate.time_ms = saved_clock;
    k3_file_quota_reset();
  }
  // Work of the kind allowed now, taken until a refusal.
  static int take_all(int kind) {
    int n = 0;
    while (n < 100000 && k3_file_work_allowed(kind)) n++;
    return n;
  }
  int64_t (*saved_clock)() = nullptr;
};

TEST_F(FileQuota, EachKindGetsItsRateInSecondsOfTheClock) {
  for (int kind = 0; kind < K3_FILE_WORK_KINDS; kind++) {
    SCOPED_TRACE(kind);
    const int rate = K3_FILE_WORK_PER_SECOND[kind];
    k3_file_quota_reset();
    EXPECT_EQ(take_all(kind), rate) << "a second's worth at once";
    EXPECT_EQ(take_all(kind), 0) << "however many calls (frames) come in the same millisecond";
    fake_ms += 100;
    EXPECT_EQ(take_all(kind), rate / 10);
    fake_ms += 60000;
    EXPECT_EQ(take_all(kind), rate) << "a quiet minute still gives one second's worth";
    fake_ms -= 30000;
    EXPECT_EQ(take_all(kind), 0) << "a clock that steps back adds nothing";
  }
  // The kinds are apart: spent writes leave reads and printh lines alone.
  k3_file_quota_reset();
  take_all(K3_FILE_WORK_WRITE);
  EXPECT_EQ(k3_file_work_allowed(K3_FILE_WORK_READ), 1);
  EXPECT_EQ(k3_file_work_allowed(K3_FILE_WORK_APPEND), 1);
}

TEST_F(FileQuota, ARunAddsAtMostItsEntriesAndBytes) {
  k3test::TempDir dir;
  // New files count as entries with their bytes; rewriting one adds only
  // what it grew by.
  const std::string a = dir.file("a.k3");
  int64_t before = k3_disk_size(a.c_str());
  EXPECT_EQ(before, -1);
  k3test::write_file(a, std::string(1000, 'x'));
  k3_disk_wrote(a.c_str(), before);
  before = k3_disk_size(a.c_str());
  k3test::write_file(a, std::string(1500, 'x'));
  k3_disk_wrote(a.c_str(), before);
  before = k3_disk_size(a.c_str());
  k3test::write_file(a, std::string(10, 'x'));
  k3_disk_wrote(a.c_str(), before);

  k3_disk_added(0, K3_DISK_ENTRIES_MAX - 2);  // with a.k3, one short of the most
  EXPECT_EQ(k3_file_work_allowed(K3_FILE_WORK_WRITE, 2), 0);
  EXPECT_EQ(k3_file_work_allowed(K3_FILE_WORK_WRITE, 1), 1);
  k3_disk_added(0, 1);
  EXPECT_EQ(k3_file_work_allowed(K3_FILE_WORK_WRITE, 1), 0) << "no new file or folder past the most";
  EXPECT_EQ(k3_file_work_allowed(K3_FILE_WORK_WRITE, 0), 1) << "a file already there may be written again";

  k3_disk_added(0, -1000);
  k3_disk_added(-1000, 0);
  EXPECT_EQ(k3_file_work_allowed(K3_FILE_WORK_WRITE, 1), 0) << "nothing is taken back but by the clock";

  k3_file_quota_reset();
  k3_disk_added(K3_DISK_ADDED_MAX - 1, 0);
  EXPECT_EQ(k3_file_work_allowed(K3_FILE_WORK_WRITE, 1), 1) << "one byte of room is room";
  k3_disk_added(1, 0);
  EXPECT_EQ(k3_file_work_allowed(K3_FILE_WORK_WRITE, 1), 0);
  EXPECT_EQ(k3_file_work_allowed(K3_FILE_WORK_WRITE, 0), 1) << "a file replaced adds no file";
  EXPECT_EQ(k3_file_work_allowed(K3_FILE_WORK_READ), 1) << "reads add nothing";
}

// A player left running keeps working: what was added comes back over an
// hour of the clock, a part at a time, and a flood within the hour stays
// within the bound.
TEST_F(FileQuota, TheAddedAmountsComeBackOverAnHour) {
  const int64_t per_entry_ms = (K3_DISK_REFILL_MS + K3_DISK_ENTRIES_MAX - 1) / K3_DISK_ENTRIES_MAX;
  k3_disk_added(0, K3_DISK_ENTRIES_MAX);
  EXPECT_EQ(k3_file_work_allowed(K3_FILE_WORK_WRITE, 1), 0);
  fake_ms += per_entry_ms - 1000;
  EXPECT_EQ(k3_file_work_allowed(K3_FILE_WORK_WRITE, 1), 0) << "not yet a whole entry";
  fake_ms += 1000;
  EXPECT_EQ(k3_file_work_allowed(K3_FILE_WORK_WRITE, 1), 1);
  EXPECT_EQ(k3_file_work_allowed(K3_FILE_WORK_WRITE, 2), 0);
  // Many short steps give back what one long one does.
  for (int i = 0; i < 1000; i++) fake_ms += per_entry_ms / 1000 + 1;
  EXPECT_EQ(k3_file_work_allowed(K3_FILE_WORK_WRITE, 2), 1);
  fake_ms += K3_DISK_REFILL_MS;
  EXPECT_EQ(k3_file_work_allowed(K3_FILE_WORK_WRITE, K3_DISK_ENTRIES_MAX), 1) << "all of it after an hour";

  k3_file_quota_reset();
  k3_disk_added(K3_DISK_ADDED_MAX, 0);
  EXPECT_EQ(k3_file_work_allowed(K3_FILE_WORK_WRITE, 1), 0);
  fake_ms += 1000;
  EXPECT_EQ(k3_file_work_allowed(K3_FILE_WORK_WRITE, 1), 1) << "a second gives back " << K3_DISK_ADDED_MAX / 3600
                                                            << " bytes";
  // A flood of a day adds one bound for each hour, no more.
  k3_file_quota_reset();
  int64_t made = 0;
  for (int minute = 0; minute < 24 * 60; minute++, fake_ms += 60 * 1000)
    for (int i = 0; i < 100 && k3_file_work_allowed(K3_FILE_WORK_WRITE, 1); i++, made++) k3_disk_added(0, 1);
  EXPECT_LE(made, 25 * K3_DISK_ENTRIES_MAX);
  EXPECT_GE(made, 24 * K3_DISK_ENTRIES_MAX);
}

// The clock is read as 64-bit milliseconds: past 2^31 (24.8 days of a 32-bit
// tick in an int) and 2^32 (49.7 days, where it wraps) the rates and the
// refill go on as before.
TEST_F(FileQuota, AClockPastTheThirtyTwoBitTicksKeepsTheBounds) {
  for (int64_t start : {int64_t{INT32_MAX} - 500, int64_t{UINT32_MAX} - 500, int64_t{400} * 24 * 3600 * 1000}) {
    SCOPED_TRACE(start);
    k3_file_quota_reset();
    fake_ms = start;
    const int rate = K3_FILE_WORK_PER_SECOND[K3_FILE_WORK_READ];
    EXPECT_EQ(take_all(K3_FILE_WORK_READ), rate);
    fake_ms += 1000;  // across the point
    EXPECT_EQ(take_all(K3_FILE_WORK_READ), rate);
    k3_disk_added(0, K3_DISK_ENTRIES_MAX);
    fake_ms += K3_DISK_REFILL_MS;
    EXPECT_EQ(k3_file_work_allowed(K3_FILE_WORK_WRITE, K3_DISK_ENTRIES_MAX), 1);
  }
}

// At the frame rates a main loop runs, the charges alone pace file work
// below the bounds: a cart meets a bound only at a raised rate.
TEST(FileQuotaRates, ChargesAtThirtyAndSixtyFramesPaceEachKindBelowItsBound) {
  const struct {
    int kind;
    int32_t least_charge;
  } kinds[] = {{K3_FILE_WORK_WRITE, K3_FILE_WRITE_CPU},
               {K3_FILE_WORK_READ, K3_FILE_READ_CPU},
               {K3_FILE_WORK_APPEND, K3_FILE_READ_CPU}};
  for (const auto &k : kinds) {
    for (int fps : {30, 60}) {
      SCOPED_TRACE(std::to_string(k.kind) + " at " + std::to_string(fps));
      // Calls a frame holds: each charged, the last one spending the budget.
      int per_frame = 0;
      for (int64_t spent = 0; spent < K3_CPU_PER_SECOND / fps; spent += k.least_charge) per_frame++;
      EXPECT_LE(per_frame * fps, K3_FILE_WORK_PER_SECOND[k.kind]);
    }
  }
  EXPECT_GE(K3_FILE_WORK_PER_SECOND[K3_FILE_WORK_READ], 180) << "three reloads a frame at 60 frames a second";
}

}  // namespace
