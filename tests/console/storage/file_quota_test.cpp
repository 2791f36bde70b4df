// File work per second of the console's clock, and what one run may add to
// the player's folders, counted without any frames.
#include <gtest/gtest.h>

#include <string>

#include "console/k3_console_hooks.h"
#include "console/storage/k3_file_quota.h"
#include "tests/support/test_files.h"

namespace {

int fake_ms = 0;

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
  int (*saved_clock)() = nullptr;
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

  k3_disk_added(K3_DISK_ADDED_MAX - 1500 - 1, 0);
  EXPECT_EQ(k3_file_work_allowed(K3_FILE_WORK_WRITE, 0), 1) << "one byte of room is room";
  k3_disk_added(1, 0);
  EXPECT_EQ(k3_file_work_allowed(K3_FILE_WORK_WRITE, 0), 0);
  EXPECT_EQ(k3_file_work_allowed(K3_FILE_WORK_READ), 1) << "reads add nothing";
}

}  // namespace
