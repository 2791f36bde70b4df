// What starting, stopping and resetting a run do to the console state.
#include "exec_fixture.h"

namespace exec_test {
namespace {

using RunState = ExecTest;

// Starting a run takes the lid from the filename and the path relative to carts_root, moves
// param_next to param_current, and clears the menu items and cdata_id. Pixel (3,0) in colour 7
// lands in the high nibble of byte 1, as 0x70, and the frame rate goes back to 30.
TEST_F(RunState, RunCartTakesTheCartsIdPathAndMemory) {
  std::strcpy(pstate.paths.carts_root, "/home/u/carts/");
  std::strcpy(pstate.paths.cart_filename, "/home/u/carts/games/jump_2.k3.png");
  std::strcpy(pstate.cart_data.param_next, "level=2");
  std::strcpy(pstate.cart_data.param_current, "old");
  std::strcpy(pstate.cart_data.menu_labels[2], "quit");
  pstate.cart_data.menu_selected[2] = 1;
  std::strcpy(pstate.cart_data.cdata_id, "before");
  vusk_putpixel(working->sprites, 3, 0, 7);
  pstate.frame_rate.fps_current = pstate.frame_rate.fps_target = 60;
  start("x=1");
  EXPECT_STREQ(pstate.paths.lid, "jump_2");
  EXPECT_STREQ(pstate.paths.cart_path, "games/jump_2.k3.png");
  EXPECT_STREQ(pstate.cart_data.param_current, "level=2");
  EXPECT_STREQ(pstate.cart_data.param_next, "");
  EXPECT_STREQ(pstate.cart_data.menu_labels[2], "");
  EXPECT_EQ(pstate.cart_data.menu_selected[2], 0);
  EXPECT_STREQ(pstate.cart_data.cdata_id, "");
  EXPECT_EQ(kuvo3_peek(&pstate, memory_cart, 1), 0x70) << "the working cart's sprites in memory";
  EXPECT_EQ(pstate.frame_rate.fps_current, 30);
  EXPECT_EQ(pstate.frame_rate.fps_target, 30);
  EXPECT_EQ(pstate.run.cart_running, 1);
  EXPECT_EQ(pstate.run.run_mode, 1);
}

// cursor_x goes to 0 while cursor_y and both seeds stay. The pen, camera, fill, screen mode,
// palettes and clip (on both ds and the target) go back to their start values, and the byte at
// 0x5f2e, drop_count and the assert message are cleared.
TEST_F(RunState, ResetRuntimeStateKeepsCursorAndRandomState) {
  cdrawstate &ds = pstate.draw.ds;
  ds.cursor_x = 20;
  ds.cursor_y = 40;
  ds.pen = 9;
  ds.camera_x = 5;
  ds.fill_pattern = 0x5a5a;
  ds.screen_mode = 3;
  ds.draw_pal[4] = 9;
  ds.clip_x0 = 10;
  vusk_set_clip(target, 10, 10, 20, 20);
  set_rand_seed(0, 1234);
  set_rand_seed(1, 5678);
  kuvo3_poke(&pstate, memory_cart, 0x5f2e, 7);
  pstate.frame_rate.drop_count = 3;
  std::strcpy(pstate.text.assert_message, "old");
  reset_runtime_state();
  EXPECT_EQ(ds.cursor_x, 0);
  EXPECT_EQ(ds.cursor_y, 40);
  EXPECT_EQ(get_rand_seed(0), 1234u);
  EXPECT_EQ(get_rand_seed(1), 5678u);
  EXPECT_EQ(ds.pen, 6);
  EXPECT_EQ(ds.camera_x, 0);
  EXPECT_EQ(ds.fill_pattern, 0);
  EXPECT_EQ(ds.screen_mode, 0);
  EXPECT_EQ(ds.draw_pal[0], 16);
  EXPECT_EQ(ds.draw_pal[4], 4);
  EXPECT_EQ(ds.screen_pal[15], 15);
  EXPECT_EQ(ds.clip_x0, 0);
  EXPECT_EQ(ds.clip_x1, 128);
  EXPECT_EQ(target->clip_x0, 0);
  EXPECT_EQ(target->clip_y1, 128);
  EXPECT_EQ(ds.write_mask, 15);
  EXPECT_EQ(kuvo3_peek(&pstate, memory_cart, 0x5f2e), 0);
  EXPECT_EQ(pstate.frame_rate.drop_count, 0);
  EXPECT_STREQ(pstate.text.assert_message, "");
}

// The byte at 0x5f2e is a set of flags: 1 keeps the screen palette, 2 keeps the byte at 0x5f5f and
// 4 keeps the reverb. The camera is saved in cam_x0/cam_y0 and then reset, and a cursor_y of 200
// is brought to 120.
TEST_F(RunState, SuspendKeepsWhatTheCartAskedToKeep) {
  struct Case {
    int keep;
    bool palette_kept, byte_kept, audio_kept;
  } cases[] = {{0, false, false, false},
               {1, true, false, false},
               {2, false, true, false},
               {4, false, false, true},
               {7, true, true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.keep);
    pstate.run.cart_running = 1;
    pstate.run.run_mode = 1;
    k3_exec_shell.program_ended = 0;
    cdrawstate &ds = pstate.draw.ds;
    ds.screen_pal[3] = 11;
    kuvo3_poke(&pstate, memory_cart, 0x5f5f, 0x10);
    pstate.audio.reverb.store(2);
    kuvo3_poke(&pstate, memory_cart, 0x5f2e, c.keep);
    ds.camera_x = -7;
    ds.camera_y = 9;
    ds.cursor_x = 50;
    ds.cursor_y = 200;
    ds.write_mask = 3;
    suspend_program(0);
    EXPECT_EQ(ds.screen_pal[3] == 11, c.palette_kept);
    EXPECT_EQ(kuvo3_peek(&pstate, memory_cart, 0x5f5f) == 0x10, c.byte_kept);
    EXPECT_EQ(pstate.audio.reverb.load() == 2, c.audio_kept);
    EXPECT_EQ(cam_x0, -7);
    EXPECT_EQ(cam_y0, 9);
    EXPECT_EQ(ds.camera_x, 0);
    EXPECT_EQ(ds.cursor_x, 0);
    EXPECT_EQ(ds.cursor_y, 120);
    EXPECT_EQ(ds.write_mask, 15);
    EXPECT_EQ(pstate.run.run_mode, 0);
    EXPECT_EQ(k3_exec_shell.program_ended, 1);
    EXPECT_EQ(vusk_state.audio_hold, 1);
    EXPECT_EQ(vusk_quit, 1);
  }
  // Set back so that later tests start without the audio hold.
  vusk_state.audio_hold = 0;
}

// While reset_glitch is nonzero, suspend leaves the run mode unchanged.
TEST_F(RunState, SuspendDuringTheResetGlitchDoesNothing) {
  pstate.run.run_mode = 1;
  pstate.run.reset_glitch = 3;
  suspend_program(0);
  EXPECT_EQ(pstate.run.run_mode, 1);
  pstate.run.reset_glitch = 0;
}

// continue_program puts back the camera saved at suspend, applies the clip in ds to the target and
// enters run mode.
TEST_F(RunState, ContinueProgramPutsCameraAndClipBack) {
  pstate.run.cart_running = 0;
  pstate.draw.ds.camera_x = 12;
  suspend_program(0);
  pstate.draw.ds.clip_x0 = 8;
  pstate.draw.ds.clip_y0 = 0;
  pstate.draw.ds.clip_x1 = 64;
  pstate.draw.ds.clip_y1 = 128;
  continue_program();
  EXPECT_EQ(pstate.draw.ds.camera_x, 12);
  EXPECT_EQ(pstate.run.run_mode, 1);
  EXPECT_EQ(target->clip_x0, 8);
  EXPECT_EQ(target->clip_x1, 64);
}

// Bindings that raise runtime errors stop the cart through the thread the
// runner reports as running, coroutines included.
TEST_F(RunState, CartThreadIsTheRunningCoroutine) {
  // seen[0] is written from the main thread L0 and seen[1] from the coroutine; it is static so the
  // captureless lambdas can reach it. Outside a run, k3_cart_thread is null.
  static lua_State *seen[2];
  seen[0] = seen[1] = nullptr;
  k3_console_hooks.exec.add_c_functions = [](lua_State *L) {
    test_registration(L);
    lua_register(L, "who", [](lua_State *L) {
      seen[L == L0 ? 0 : 1] = k3_cart_thread();
      return 0;
    });
    return 0;
  };
  EXPECT_EQ(k3_cart_thread(), nullptr);
  start("who() local co=cocreate(function() who() end) coresume(co)");
  frames(1);
  EXPECT_EQ(seen[0], L0);
  ASSERT_NE(seen[1], nullptr);
  EXPECT_NE(seen[1], L0);
  EXPECT_EQ(k3_cart_thread(), nullptr);
}

}  // namespace
}  // namespace exec_test
