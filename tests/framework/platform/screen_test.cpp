// Screen set-up decisions, frame-rate measurement and the display palette,
// run without a window (headless back end).
#include <gtest/gtest.h>
#include <string.h>

#include "framework/raster/vusk_bitmap.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_memory.h"
#include "framework/platform/vusk_screen.h"

namespace {

// The clock that fake_ticks returns once it is installed as vusk_hooks.get_ticks in the FrameRate
// test.
int64_t fake_now = 0;
int64_t fake_ticks() { return fake_now; }

// Headless mode means no window is made, and a 0x0 desktop size leaves set_screen nothing to
// borrow. The item count is recorded before init, and TearDown expects the same count after
// vusk_video_exit, so every test must free what it creates.
class ScreenLayer : public ::testing::Test {
protected:
  void SetUp() override {
    vusk_config_default();
    cconfig.headless = 1;
    vusk_state.window_size_set = 0;
    vusk_screen_mode = 1;
    vusk_set_desktop_size(0, 0);
    items_before_ = vusk_items_created.load();
    ASSERT_EQ(vusk_video_init(), 0);
  }
  void TearDown() override {
    vusk_video_exit();
    EXPECT_EQ(vusk_items_created.load(), items_before_);
  }
  int items_before_ = 0;
};

// Entry i has i in its red and blue bytes, and the black palette has 0 green in each checked
// entry.
TEST_F(ScreenLayer, PaletteStartsAsGreyRamp) {
  ASSERT_NE(vusk_palette, nullptr);
  ASSERT_NE(vusk_black_palette, nullptr);
  for (int i : {0, 1, 127, 255}) {
    EXPECT_EQ(vusk_palette->rgb[3 * i], i);
    EXPECT_EQ(vusk_palette->rgb[3 * i + 2], i);
    EXPECT_EQ(vusk_black_palette->rgb[3 * i + 1], 0);
  }
  EXPECT_EQ(vusk_video_init(), 0);  // a second call changes nothing
}

// With no size asked and no desktop size known, 384x216 is used. The screen bitmap matches it, and
// its right clip edge equals its width.
TEST_F(ScreenLayer, NoSizeAndNoDesktopGivesTheSmallDefault) {
  ASSERT_EQ(vusk_set_screen(0, 0, 8, 0x100), 0);
  ASSERT_NE(vusk_back_page, nullptr);
  EXPECT_EQ(vusk_back_page->width, 384);
  EXPECT_EQ(vusk_back_page->height, 216);
  EXPECT_EQ(vusk_screen->width, 384);
  EXPECT_EQ(vusk_screen->height, 216);
  EXPECT_EQ(vusk_screen->clip_x1, 384);
}

TEST_F(ScreenLayer, DesktopSizeFillsInAMissingSize) {
  vusk_set_desktop_size(800, 600);
  ASSERT_EQ(vusk_set_screen(0, 0, 8, 0x100), 0);
  EXPECT_EQ(vusk_back_page->width, 800);
  EXPECT_EQ(vusk_back_page->height, 600);
}

// A window size of 20x400 is rejected and replaced by the 640x540 default. The screen takes the
// window's size, while the back page keeps the 128 asked for.
TEST_F(ScreenLayer, TooSmallWindowSizeBecomesTheDefaultWindow) {
  vusk_set_window_size(20, 400);
  ASSERT_EQ(vusk_set_screen(128, 128, 8, 0x100), 0);
  EXPECT_EQ(cconfig.window_width, 640);
  EXPECT_EQ(cconfig.window_height, 540);
  EXPECT_EQ(vusk_screen->width, 640);
  EXPECT_EQ(vusk_screen->height, 540);
  EXPECT_EQ(vusk_back_page->width, 128);
}

TEST_F(ScreenLayer, ModeFlags) {
  struct Case {
    int windowed_option, start_mode, flags, want_mode;
  } cases[] = {
      {0, 1, 0x100, 1}, {1, 1, 0x100, 0}, {0, 0, 0x100, 0}, {0, 1, 4, 0}, {0, 0, 8, 1}, {0, 1, 4 | 8, 1}, {1, 1, 0, 1},
  };
  for (const Case &c : cases) {
    cconfig.windowed = c.windowed_option;
    vusk_screen_mode = c.start_mode;
    ASSERT_EQ(vusk_set_screen(64, 64, 8, c.flags), 0);
    EXPECT_EQ(vusk_screen_mode, c.want_mode) << "windowed " << c.windowed_option << " flags " << c.flags;
    EXPECT_EQ(vusk_get_windowed(), c.want_mode == 0);
  }
}

// Setting the same shape again keeps the same bitmap and its pixels. A change of depth (8 to 32)
// or width (64 to 65) replaces it.
TEST_F(ScreenLayer, BackPageIsReplacedOnlyWhenItsShapeChanges) {
  ASSERT_EQ(vusk_set_screen(64, 32, 8, 0x100), 0);
  cbitmap *first = vusk_back_page;
  first->pixels[5] = 9;
  ASSERT_EQ(vusk_set_screen(64, 32, 8, 0x100), 0);
  EXPECT_EQ(vusk_back_page, first);
  EXPECT_EQ(vusk_back_page->pixels[5], 9);
  ASSERT_EQ(vusk_set_screen(64, 32, 32, 0x100), 0);
  EXPECT_EQ(vusk_back_page->bpp, 32);
  ASSERT_EQ(vusk_set_screen(65, 32, 32, 0x100), 0);
  EXPECT_EQ(vusk_back_page->width, 65);
}

TEST_F(ScreenLayer, WindowSizeReadsDesktopWhenFullscreen) {
  vusk_set_desktop_size(1920, 1080);
  // Flag 4 leaves the screen windowed, so the window width is the 128 screen. Forcing mode 1
  // afterwards makes both getters report the 1920x1080 desktop.
  ASSERT_EQ(vusk_set_screen(128, 128, 8, 4), 0);
  EXPECT_EQ(vusk_get_window_width(), 128);
  vusk_screen_mode = 1;
  EXPECT_EQ(vusk_get_window_width(), 1920);
  EXPECT_EQ(vusk_get_window_height(), 1080);
  // Without a window there is nothing to toggle.
  vusk_toggle_fullscreen();
  EXPECT_EQ(vusk_screen_mode, 1);
}

// A null palette is ignored, and copying the current palette onto itself changes nothing. Another
// palette is copied over all 768 bytes, up to index 767.
TEST_F(ScreenLayer, SetPaletteCopiesAndIgnoresNull) {
  cpalette *p = vusk_create_palette();
  memset(p->rgb, 7, sizeof p->rgb);
  vusk_set_palette(nullptr);
  EXPECT_EQ(vusk_palette->rgb[3 * 200], 200);
  vusk_set_palette(vusk_palette);
  EXPECT_EQ(vusk_palette->rgb[3 * 200], 200);
  vusk_set_palette(p);
  EXPECT_EQ(vusk_palette->rgb[3 * 200], 7);
  EXPECT_EQ(vusk_palette->rgb[767], 7);
  vusk_destroy_palette(p);
}

TEST_F(ScreenLayer, ExitFreesPageAndPalettes) {
  ASSERT_EQ(vusk_set_screen(64, 64, 8, 0x100), 0);
  vusk_video_exit();
  EXPECT_EQ(vusk_back_page, nullptr);
  EXPECT_EQ(vusk_palette, nullptr);
  EXPECT_EQ(vusk_black_palette, nullptr);
  vusk_blit_back_page();  // nothing to show, nothing happens
}

TEST(FrameRate, OneFrameDecidesTheRate) {
  struct Case {
    int elapsed, fps;
  } cases[] = {{0, 1000}, {-5, 1000}, {1, 1000}, {16, 62}, {17, 58}, {1000, 1}, {1500, 1}};
  // The rate is 16.16 fixed point, and >>16 keeps the whole part. For example, 1000/16 = 62.5
  // gives 62 and 1000/17 = 58.8 gives 58. An elapsed time of 0 or less gives 1000, and 1500 ms
  // still gives 1.
  for (const Case &c : cases) EXPECT_EQ(vusk_fps_for_elapsed(c.elapsed) >> 16, c.fps) << c.elapsed;

  auto saved = vusk_hooks.get_ticks;
  vusk_hooks.get_ticks = fake_ticks;
  // The clock is 64-bit: frames that span 24.8 days (2^31 ms) or 49.7 days
  // (2^32 ms) of uptime are measured as any other.
  for (int64_t start : {int64_t{5000}, (int64_t{1} << 31) - 8, (int64_t{1} << 32) - 8}) {
    fake_now = start;
    vusk_register_frame_start_for_fps();
    fake_now = start + 16;
    vusk_register_frame_end_for_fps();
    EXPECT_EQ(vusk_get_fps(), 62) << start;
    fake_now = start + 1516;
    // The second end comes 1500 ms after the first end, and the result of 1 shows it is measured
    // from that end and not from the frame start.
    vusk_register_frame_end_for_fps();  // measured from the last end
    EXPECT_EQ(vusk_get_fps(), 1) << start;
  }
  // Restores the real clock for later tests.
  vusk_hooks.get_ticks = saved;
}

TEST(ScreenHooks, LinkingTheScreenLayerFillsTheFrameworkSlots) {
  // These slots are filled just by linking the screen layer, before any init call.
  EXPECT_NE(vusk_hooks.video_init, nullptr);
  EXPECT_NE(vusk_hooks.blit_back_page, nullptr);
  EXPECT_NE(vusk_hooks.system_init, nullptr);
  EXPECT_NE(vusk_hooks.handle_system_messages, nullptr);
  EXPECT_NE(vusk_hooks.get_windowed, nullptr);
}

}  // namespace
