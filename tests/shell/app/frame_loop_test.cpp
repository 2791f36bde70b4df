// The update hook: the frame debt, skipped host frames, the reset glitch,
// the devkit keyboard feed, the message bar and the capture keys.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "cart/cart_text.h"
#include "cart/ccart.h"
#include "cart/k3_cart_items.h"
#include "console/cstate.h"
#include "console/k3_console_hooks.h"
#include "console/exec/k3_frame_rate.h"
#include "console/k3_memory.h"
#include "console/storage/k3_storage.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_random.h"
#include "framework/input/vusk_keys.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"
#include "tests/shell/app/shell_fixture.h"
#include "tests/support/test_files.h"

namespace {

using k3shelltest::fake_now;
using k3shelltest::update_after;

class FrameLoop : public k3shelltest::ShellTest {
protected:
  // Console frames run by one update after ms.
  int frames_after(int ms) {
    int before = pstate.counters.boot_frame;
    update_after(ms);
    return pstate.counters.boot_frame - before;
  }
};

TEST_F(FrameLoop, DebtIsClampedToTwoFrames) {
  // Stopped console: 30 frames a second.
  EXPECT_EQ(frames_after(500), 2);
  EXPECT_EQ(k3_exec_shell.frame_debt, 0);
  // A stall long enough to wrap a 32-bit product still gives two frames.
  EXPECT_EQ(frames_after(40000), 2);
  EXPECT_EQ(frames_after(100), 2);
}

// The count lands in the resource record the monitor box draws.
TEST_F(FrameLoop, ShortHostFramesAreSkippedAndCounted) {
  int before = k3_resource_ring[k3_resource_index].skipped_frames;
  vusk_state.skip_frame = 0;
  EXPECT_EQ(frames_after(10), 0);  // 0.3 of a frame at 30 per second
  EXPECT_EQ(vusk_state.skip_frame, 1);
  EXPECT_EQ(k3_resource_ring[k3_resource_index].skipped_frames, before + 1);
  EXPECT_EQ(frames_after(30), 1);  // the remainder carries over
  EXPECT_EQ(k3_resource_ring[k3_resource_index].skipped_frames, before + 1);
}

// config.txt and the options are read after start-up wires the cart runner;
// the frame-rate control must still see the setting.
TEST_F(FrameLoop, HostFramerateControlSettingReachesTheRunner) {
  int saved = app.host_framerate_control;
  for (int v : {0, 1, 0}) {
    app.host_framerate_control = v;
    update_after(1);
    EXPECT_EQ(k3_exec_shell.host_framerate_control, v);
  }
  app.host_framerate_control = saved;
  update_after(1);
}

// Leaving the controls picture with the pause button blocks every button
// held, so none of them reaches the cart.
TEST_F(FrameLoop, ClosingTheControlsPictureBlocksTheButtons) {
  pstate.run.run_mode = 1;
  pstate.run.cart_running = 0;
  app.pause_page = 3;
  update_after(40);  // nothing held: earlier blocks are lifted
  vuskkey[VUSK_SC_X] = 1;
  update_after(40);
  ASSERT_EQ(app.pause_page, 3);
  vuskkey[VUSK_SC_P] = 1;
  update_after(40);  // sampled
  update_after(40);  // pressed
  EXPECT_EQ(app.pause_page, 0);
  EXPECT_EQ(pstate.buttons.b.blocked[0][6], 1);
  EXPECT_EQ(pstate.buttons.b.blocked[0][5], 1) << "X was held when the menu closed";
  memset(vuskkey, 0, sizeof vuskkey);
  app.pause_page = 0;
  pstate.run.run_mode = 0;
}

TEST_F(FrameLoop, SixtyFramesASecondRunOneFramePerHostFrame) {
  pstate.run.run_mode = 1;
  pstate.run.cart_running = 0;
  pstate.run.disk_counter = 1000;  // a load delay: the cart's slice waits
  int total = 0;
  for (int i = 0; i < 60; i++) {
    pstate.frame_rate.fps_current = 60;
    total += frames_after(i % 3 == 2 ? 16 : 17);
  }
  EXPECT_GE(total, 59);
  EXPECT_LE(total, 60);
  pstate.run.run_mode = 0;
  pstate.run.disk_counter = 0;
}

TEST_F(FrameLoop, PausedTimeRunsAtThirtyAndRunsNoCartFrame) {
  pstate.run.run_mode = 1;
  pstate.frame_rate.fps_current = 60;
  app.pause_page = 1;
  int before = pstate.counters.boot_frame;
  update_after(500);
  // Exactly one paused frame, and it is no console frame.
  EXPECT_EQ(pstate.counters.boot_frame, before);
  EXPECT_EQ(k3_exec_shell.frame_debt, 0x10000);
  app.pause_page = 0;
  pstate.run.run_mode = 0;
}

TEST_F(FrameLoop, StoppedConsoleEndsOnAButton) {
  // A frame with nothing held lifts any block from the start-up; then O held
  // (the Z key) is sampled in one frame and pressed in the next.
  update_after(40);
  vuskkey[29] = 1;
  update_after(40);
  EXPECT_EQ(vusk_quit, 0);
  update_after(40);
  EXPECT_EQ(vusk_quit, 1);
  vuskkey[29] = 0;
}

TEST_F(FrameLoop, ResetGlitchRestartsTheCartAfterItsFrames) {
  pstate.run.run_mode = 1;
  pstate.frame_rate.fps_current = 30;
  strcpy(pstate.cart_data.param_current, "level 3");
  pstate.cart_data.param_next[0] = 0;
  pstate.run.reset_glitch = 1;
  int frames = 0;
  while (pstate.run.reset_glitch && frames < 20) {
    update_reset_glitch();
    frames++;
  }
  EXPECT_EQ(frames, 6);  // counter above 6 ends it at 30 frames a second
  EXPECT_EQ(pstate.run.pending_action, 1);
  EXPECT_STREQ(pstate.cart_data.param_next, "level 3");
  pstate.run.pending_action = 0;

  // -1 restarts at the next frame without the scramble.
  pstate.run.reset_glitch = -1;
  update_reset_glitch();
  EXPECT_EQ(pstate.run.reset_glitch, 0);
  EXPECT_EQ(pstate.run.pending_action, 1);
  pstate.run.pending_action = 0;
  pstate.run.run_mode = 0;
}

TEST_F(FrameLoop, GlitchScrambleStaysInCartDataAndRegisters) {
  auto snapshot = [] {
    std::vector<int> m(0x10000);
    for (int a = 0; a < 0x10000; a++) m[a] = kuvo3_peek(&pstate, pstate.memory_cart, a);
    return m;
  };
  for (int seed = 1; seed <= 20; seed++) {
    kuvo3_poke(&pstate, pstate.memory_cart, 0x5f2e, 5);
    std::vector<int> before = snapshot();
    vusk_srand((uint32_t)seed);
    pstate.run.reset_glitch = 1;
    update_reset_glitch();  // counter 2: the scramble
    ASSERT_EQ(pstate.run.reset_glitch, 2);
    std::vector<int> after = snapshot();
    EXPECT_EQ(after[0x5f2e], 5);
    for (int a = 0x3000; a < 0x5f00; a++) ASSERT_EQ(after[a], before[a]) << std::hex << a;
    for (int a = 0x5f80; a < 0x10000; a++) ASSERT_EQ(after[a], before[a]) << std::hex << a;
    pstate.run.reset_glitch = 0;
  }
}

TEST_F(FrameLoop, DevkitKeyboardFeed) {
  pstate.buttons.key_queue_len = 0;
  auto type = [](const std::vector<int> &codes, int ctrl = 0) {
    for (int c : codes) {
      vuskkey_buffer_pos = 0;
      vusk_add_key_code(c, ctrl);
      process_running_keypresses();
    }
  };
  type({'a', 'Q', 127, 200, 153, '1'});
  std::vector<int> got(pstate.buttons.key_queue, pstate.buttons.key_queue + pstate.buttons.key_queue_len);
  EXPECT_EQ(got, (std::vector<int>{'a', 'Q' + 63, 8, 153, '1'}));

  // ctrl+letters arrive as code + 95; ctrl with anything else is dropped.
  // Ctrl counts as it was when the code was typed, not as it is now.
  pstate.buttons.key_queue_len = 0;
  type({'x', '1'}, 1);
  vuskkey[224] = 1;
  type({'y'});
  vuskkey[224] = 0;
  ASSERT_EQ(pstate.buttons.key_queue_len, 2);
  EXPECT_EQ(pstate.buttons.key_queue[1], 'y');
  EXPECT_EQ(pstate.buttons.key_queue[0], 'x' + 95);

  pstate.buttons.key_queue_len = 0;
  type(std::vector<int>(300, 'k'));
  EXPECT_EQ(pstate.buttons.key_queue_len, 256);
  pstate.buttons.key_queue_len = 0;
}

TEST_F(FrameLoop, CtrlRAdoptsOutsideChangesOnceAndArmsTheGlitch) {
  k3test::TempDir dir;
  std::string path = dir.file("quick.k3");
  auto write_cart = [&](const char *code) {
    ccart *c = vusk_create_kuvo3_cart();
    snprintf(c->code, CCART_CODE_SIZE, "%s", code);
    ASSERT_EQ(vusk_save_kuvo3_cart(c, path.c_str()), 0);
    vusk_destroy_kuvo3_cart(c);
  };
  auto ctrl_r = [] {
    vuskkey_buffer_pos = 0;
    vusk_add_key_code('r', 1);
    process_running_keypresses();
    pstate.buttons.key_queue_len = 0;
  };
  write_cart("-- as loaded\n");
  ASSERT_EQ(load_working_cart(path.c_str()), 0);
  ccart *loaded = k3_working_cart();

  // Unchanged on disk: the same cart stays, the glitch still restarts it.
  app.message[0] = 0;
  fake_now += 1000;
  ctrl_r();
  EXPECT_EQ(k3_working_cart(), loaded);
  EXPECT_STREQ(app.message, "");
  EXPECT_EQ(pstate.run.reset_glitch, 1);
  pstate.run.reset_glitch = 0;

  // Changed outside: adopted under the same name.
  write_cart("-- edited outside\n");
  fake_now += 1000;
  ctrl_r();
  ASSERT_NE(k3_working_cart(), nullptr);
  EXPECT_NE(strstr(k3_working_cart()->code, "edited outside"), nullptr);
  EXPECT_STREQ(pstate.paths.cart_filename, path.c_str());
  EXPECT_STREQ(app.message, "loaded external changes");
  pstate.run.reset_glitch = 0;

  // A second ctrl+R within 500 ms does nothing.
  write_cart("-- edited again\n");
  fake_now += 100;
  ctrl_r();
  EXPECT_EQ(strstr(k3_working_cart()->code, "edited again"), nullptr);
  EXPECT_EQ(pstate.run.reset_glitch, 0);
}

TEST_F(FrameLoop, MessageBar) {
  show_message("hello", 1000);
  EXPECT_STREQ(app.message, "hello");
  EXPECT_EQ(app.message_end - app.message_start, 1400);
  EXPECT_EQ(app.message_colour, 15);
  show_message_2("%d of %d", 100, 3, 7);
  EXPECT_STREQ(app.message, "3 of 7");
  std::string longer(400, 'z');
  show_message(longer.c_str(), 0);
  EXPECT_EQ(strlen(app.message), 255u);

  app.message_hover[0] = 0;
  show_message_hover("hover %d", 1, 0);
  EXPECT_STREQ(app.message_hover, "") << "the bar is still showing";
  fake_now += 2000;
  show_message_hover("hover %d", 1, 0);
  EXPECT_STREQ(app.message_hover, "hover 1");
}

TEST_F(FrameLoop, MuteTogglesTheSoundVolume) {
  cconfig.sound_volume = 200;
  toggle_mute();
  EXPECT_EQ(cconfig.sound_volume, 0);
  EXPECT_STREQ(app.message, "sound off (ctrl-m)");
  EXPECT_EQ(app.message_end - app.message_start, 1400);
  app.volume = 0;
  toggle_mute();
  EXPECT_EQ(cconfig.sound_volume, 256);
  EXPECT_STREQ(app.message, "sound on (ctrl-m)");
}

TEST_F(FrameLoop, CaptureKeys) {
  const int F1 = 58, CTRL = 224, ALT = 226, SIX = 35;
  app.allow_function_keys = 0;
  app.message[0] = 0;
  vuskkey[F1] = 3;
  update_after(1);
  EXPECT_STREQ(app.message, "");
  vuskkey[F1] = 0;

  // Ctrl held and 6 going down: a Ctrl+6 only when Ctrl was down at the
  // 6's own event.
  vuskkey[CTRL] = 1;
  vuskkey[SIX] = 3;
  pump_vuskkey[SIX] = 0;
  update_after(1);
  EXPECT_STREQ(app.message, "");
  pump_vuskkey[SIX] = VUSK_PUMP_CHORD;
  update_after(1);
  // Nothing can save a screenshot yet, and that is what the bar says.
  EXPECT_STREQ(app.message, "** failed to save screenshot");
  EXPECT_EQ(app.message_end - app.message_start, 1900);

  app.message[0] = 0;
  vuskkey[ALT] = 1;
  update_after(1);
  EXPECT_STREQ(app.message, "");
  memset(vuskkey, 0, sizeof vuskkey);
  memset(pump_vuskkey, 0, sizeof pump_vuskkey);

  app.allow_function_keys = 1;
  vuskkey[F1 + 2] = 3;  // F3
  update_after(1);
  EXPECT_STREQ(app.message, "set video starting point");
  vuskkey[F1 + 8] = 3;  // F9, with F3 still down: the higher wins
  update_after(1);
  EXPECT_STREQ(app.message, "no video recorded (rec: ctrl-8)");
  memset(vuskkey, 0, sizeof vuskkey);
}

TEST_F(FrameLoop, AudioHoldFollowsTheCartsRequest) {
  pstate.run.run_mode = 1;
  pstate.run.cart_running = 1;
  pstate.kuvo3_ram[0x5f2f] = 1;
  vusk_state.audio_hold = 0;
  determine_audio_pause_state();
  EXPECT_EQ(vusk_state.audio_hold, 1);
  pstate.kuvo3_ram[0x5f2f] = 0;
  for (int want : {2, 3, 4, 5, 0}) {
    determine_audio_pause_state();
    EXPECT_EQ(vusk_state.audio_hold, want);
  }
  app.pause_page = 1;
  determine_audio_pause_state();
  EXPECT_EQ(vusk_state.audio_hold, 1);
  app.pause_page = 0;
  vusk_state.audio_hold = 0;
  pstate.run.run_mode = 0;
  pstate.run.cart_running = 0;
}

}  // namespace
