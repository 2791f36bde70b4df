// Frame-rate drops and recovery, the resource records and stat()'s CPU
// fraction.
#include "console/exec/k3_frame_rate.h"
#include "framework/core/vusk_config.h"
#include "exec_fixture.h"

namespace exec_test {
namespace {

struct Clock {
  int64_t now = 10000;
  int fps = 60;
  int active = 1;
};
Clock clock_now;

class FrameRate : public ExecTest {
protected:
  void SetUp() override {
    ExecTest::SetUp();
    saved_sources = k3_console_hooks.frame_rate;
    clock_now = Clock{};
    k3_console_hooks.frame_rate = {[] { return clock_now.now; }, [] { return clock_now.fps; },
                                   [] { return clock_now.active; }};
    saved_config = cconfig;
    cconfig.foreground_sleep_ms = 2;
    cconfig.background_sleep_ms = 20;
    for (auto &r : k3_resource_ring) r = cresourcerecord{};
    k3_resource_index = 0;
  }
  void TearDown() override {
    k3_console_hooks.frame_rate = saved_sources;
    cconfig = saved_config;
    ExecTest::TearDown();
  }
  // One frame's marks: the frame used `cycles` of CPU and took `ms`.
  void marks(int32_t cycles, int ms) {
    cstate_frame_rate &fr = pstate.frame_rate;
    fr.cpu_marks[0] = 1000;
    fr.cpu_marks[2] = 1000 + cycles;
    fr.time_marks[0] = clock_now.now;
    fr.time_marks[2] = clock_now.now + ms;
  }
  void rates(int current, int target) {
    pstate.frame_rate.fps_current = current;
    pstate.frame_rate.fps_target = target;
  }
  int event() const { return k3_resource_ring[k3_resource_index].event; }

  k3_frame_rate_sources_t saved_sources{};
  vusk_config saved_config{};
};

TEST_F(FrameRate, SixtyDropsToThirtyWhenTheHostIsSlow) {
  rates(60, 60);
  clock_now.fps = 58;
  marks(30000, 5);
  update_frame_rate();
  EXPECT_EQ(pstate.frame_rate.fps_current, 30);
  EXPECT_EQ(event(), 8);
  EXPECT_EQ(pstate.frame_rate.drop_count, 0);

  // Back up, then a second drop within 2 s counts.
  rates(60, 60);
  clock_now.now += 1500;
  marks(30000, 5);
  update_frame_rate();
  EXPECT_EQ(pstate.frame_rate.fps_current, 30);
  EXPECT_EQ(event(), 10);
  EXPECT_EQ(pstate.frame_rate.drop_count, 1);

  // In the background a quick second drop does not count.
  rates(60, 60);
  clock_now.active = 0;
  clock_now.now += 100;
  marks(30000, 5);
  update_frame_rate();
  EXPECT_EQ(pstate.frame_rate.drop_count, 1);
}

TEST_F(FrameRate, DropCountStopsAtFive) {
  for (int i = 0; i < 8; i++) {
    rates(60, 60);
    clock_now.fps = 50;
    clock_now.now += 100;
    marks(1000, 3);
    update_frame_rate();
  }
  EXPECT_EQ(pstate.frame_rate.drop_count, 5);
}

// Raising needs the mean rate at the target, a short frame (at 60) and a
// load below 0xfc00.
TEST_F(FrameRate, RaiseBackToTheTarget) {
  const int32_t budget60 = 69905;
  struct Case {
    int fps;
    int cycles;
    int ms;
    int current;
    int event;
  } cases[] = {
      {60, budget60 / 2, 5, 60, 11},  // t = 2 + 0 + 5 = 7
      {59, budget60 / 2, 5, 30, 2},   // mean below 60: low load is noted
      {60, budget60 / 2, 15, 30, 2},  // t = 17
      {60, budget60, 5, 30, 0},       // load 0xfc00 or more
      {60, budget60 * 62 / 64, 5, 60, 11},
      {59, budget60, 5, 30, 0},  // high load: nothing noted
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fps * 1000 + c.cycles);
    pstate.frame_rate = cstate_frame_rate{};
    k3_resource_ring[k3_resource_index] = cresourcerecord{};
    rates(30, 60);
    clock_now.fps = c.fps;
    marks(c.cycles, c.ms);
    update_frame_rate();
    EXPECT_EQ(pstate.frame_rate.fps_current, c.current);
    EXPECT_EQ(event(), c.event);
  }
}

TEST_F(FrameRate, LoadIsTheLargerOfTheLastTwoFrames) {
  rates(30, 60);
  marks(69905, 5);  // a full frame
  update_frame_rate();
  EXPECT_EQ(pstate.frame_rate.fps_current, 30);
  marks(1000, 5);  // a light frame after it still counts the full one
  update_frame_rate();
  EXPECT_EQ(pstate.frame_rate.fps_current, 30);
  marks(1000, 5);
  update_frame_rate();
  EXPECT_EQ(pstate.frame_rate.fps_current, 60);
}

TEST_F(FrameRate, WithoutMarksTheRateIsNeverRaised) {
  rates(30, 60);
  pstate.frame_rate.time_marks[0] = 1;
  pstate.frame_rate.time_marks[2] = 3;
  for (int i = 0; i < 40; i++) update_frame_rate();
  EXPECT_EQ(pstate.frame_rate.fps_current, 30);
}

TEST_F(FrameRate, EqualTimeMarksDecideNothing) {
  rates(60, 60);
  clock_now.fps = 10;
  k3_exec_shell.held_frame = 1;
  update_frame_rate();
  EXPECT_EQ(pstate.frame_rate.fps_current, 60);
  EXPECT_EQ(k3_exec_shell.held_frame, 1);
}

TEST_F(FrameRate, HeldFrameHalvesTheRate) {
  rates(30, 30);
  k3_exec_shell.held_frame = 1;
  marks(1000, 5);
  update_frame_rate();
  EXPECT_EQ(pstate.frame_rate.fps_current, 15);
  EXPECT_EQ(event(), 9);
  EXPECT_EQ(k3_exec_shell.held_frame, 0);
  // Below the target a held frame is only cleared.
  k3_exec_shell.held_frame = 1;
  marks(1000, 5);
  update_frame_rate();
  EXPECT_EQ(pstate.frame_rate.fps_current, 30) << "fast frames raise it again";
  EXPECT_EQ(k3_exec_shell.held_frame, 0);
}

// A cart that asked for one frame a second and holds a frame keeps its one
// frame: at 0 the console would never run it again.
TEST_F(FrameRate, HalvingStopsAtOneFrameASecond) {
  rates(1, 1);
  k3_exec_shell.held_frame = 1;
  marks(1000, 5);
  update_frame_rate();
  EXPECT_EQ(pstate.frame_rate.fps_current, 1);
  EXPECT_EQ(k3_exec_shell.held_frame, 0);
  rates(3, 3);
  k3_exec_shell.held_frame = 1;
  marks(1000, 5);
  update_frame_rate();
  EXPECT_EQ(pstate.frame_rate.fps_current, 1);
}

TEST_F(FrameRate, HostFramerateControlOffNeverDrops) {
  k3_exec_shell.host_framerate_control = 0;
  rates(60, 60);
  clock_now.fps = 20;
  marks(1000, 40);
  update_frame_rate();
  EXPECT_EQ(pstate.frame_rate.fps_current, 60);
  rates(30, 60);
  update_frame_rate();
  EXPECT_EQ(pstate.frame_rate.fps_current, 60) << "t counts as 0";
}

TEST_F(FrameRate, AverageSkipsEmptyHistory) {
  rates(60, 60);
  clock_now.fps = 0;
  marks(1000, 5);
  update_frame_rate();  // mean of nothing is 0: below 60
  EXPECT_EQ(pstate.frame_rate.fps_current, 30);
}

// A frame that used exactly the budget reads 1.0; 139810 cycles << 16
// overflows 32 bits, so the product must be wider.
TEST_F(FrameRate, CapacityFraction) {
  struct Case {
    int target;
    int32_t cycles;
    int32_t fraction;
  } cases[] = {{30, 139810, 0x10000},  {60, 69905, 0x10000}, {30, 2 * 139810, 0x20000},
               {0, 0x400000, 0x10000}, {60, 0, 0},           {30, -139810, -0x10000}};
  for (const Case &c : cases) {
    pstate.frame_rate.fps_target = c.target;
    EXPECT_EQ(cycles_2_frame_capacity(c.cycles), c.fraction) << c.cycles;
  }
}

TEST_F(FrameRate, RecordsFillTheRing) {
  rates(30, 60);
  pstate.counters.cpu_frame = 69905;
  pstate.counters.cpu_api = 69905 / 2;
  pstate.lang_memory.memory_charged = 1024;
  pstate.lang_memory.memory_overhead = 1024;
  k3_exec_shell.frame_debt = 0x18000;
  clock_now.fps = 57;
  k3_resource_ring[0].skipped_frames = 2;
  k3_resource_ring[1].event = 5;
  record_resource_data();
  const cresourcerecord &r = k3_resource_ring[0];
  EXPECT_EQ(r.memory, 2 << 16) << "2 KB as 16.16";
  EXPECT_EQ(r.frame_cpu, 0x10000);
  EXPECT_EQ(r.api_cpu, 0x7fff);
  EXPECT_EQ(r.colour, 14);
  EXPECT_EQ(r.skipped_frames, 2);
  EXPECT_EQ(r.frame_debt, 0x18000);
  EXPECT_EQ(r.measured_fps, 57);
  EXPECT_EQ(k3_resource_index, 1);
  EXPECT_EQ(k3_resource_ring[1].event, 0) << "the next record starts empty";

  pstate.lang_memory.memory_charged = 0x300000;
  k3_exec_shell.held_frame = 1;
  rates(60, 60);
  record_resource_data();
  EXPECT_EQ(k3_resource_ring[1].memory, 0x200000 << 6);
  EXPECT_EQ(k3_resource_ring[1].colour, 7);
  for (int i = 0; i < 62; i++) record_resource_data();
  EXPECT_EQ(k3_resource_index, 0);
  pstate.lang_memory.memory_charged = 0;
  pstate.lang_memory.memory_overhead = 0;
}

TEST_F(FrameRate, MonitorDrawsOnlyWhileACartRuns) {
  pstate.run.run_mode = 1;
  pstate.run.cart_running = 1;
  rates(30, 30);
  k3_resource_ring[5].frame_cpu = 0x10000;
  k3_resource_ring[5].colour = 6;
  vusk_clear_bitmap(target);
  draw_resource_data(target);
  // The frame outline in colour 0 around a darkened box, the CPU of a full
  // frame two thirds of the way up.
  int x = 60 + (5 - (k3_resource_index + 1) + K3_RESOURCE_RECORDS) % K3_RESOURCE_RECORDS;
  EXPECT_EQ(vusk_getpixel(target, x, 19 - (0x10000 * 16) / 98304), 6);
  EXPECT_EQ(target->clip_x0, 0);
  EXPECT_EQ(target->clip_x1, 128);

  pstate.run.run_mode = 0;
  vusk_clear_bitmap(target);
  draw_resource_data(target);
  EXPECT_EQ(vusk_getpixel(target, x, 19 - (0x10000 * 16) / 98304), 0);
}

}  // namespace
}  // namespace exec_test
