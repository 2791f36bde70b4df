// Screen presentation: the composed screen for each screen mode and
// secondary-palette mode, the draw hook's layers (stopped bar, pause menu
// pages, message bar, spinner, glitch, TV frame, multi-display tiles), the
// screen-mode transforms and the message bar's slide.
//
// Pictures are compared with PNGs in data/, in the display palette's
// colours. K3_UPDATE_GOLDENS=1 rewrites them instead (look at them before
// committing).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>

#include "cart/capture/k3_capture.h"
#include "console/cstate.h"
#include "console/k3_console_hooks.h"
#include "console/k3_memory.h"
#include "framework/archive/vusk_image.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_memory.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_blit.h"
#include "framework/raster/vusk_draw.h"
#include "framework/raster/vusk_font.h"
#include "framework/platform/vusk_screen.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"
#include "shell/k3_shell_links.h"
#include "shell/menu/k3_pause_menu.h"
#include "shell/present/k3_present.h"

namespace {

// Each test places events on this clock: SetUp resets it to 100000 and the tests move it forward.
// Kept well above zero because message_bar_slide treats a start time of 0 as no slide at all.
int64_t fake_now = 100000;
int64_t fake_clock() { return fake_now; }

// Kept in writable char arrays because argv is char *; the second argument starts the application
// without a window.
char arg0[] = "test_shell_present";
char arg1[] = "-headless";
char *args[] = {arg0, arg1, nullptr};

// Initialises the application once per test process, since pstate, app and the screen are globals
// shared by every test. The clock hook is set before vusk_main_init so that anything init times
// already reads fake_now.
void start_application() {
  static bool started = false;
  if (started) return;
  started = true;
  kuvo3_shell_clock = fake_clock;
  vusk_process.argc = 2;
  vusk_process.argv = args;
  vusk_main_init(2, args);
}

// The global vusk_palette when there is one, or else palette item 1 of the interface pod. Goldens
// are stored in these RGB colours, so a palette index only matches if it shows the same colour.
cpalette *display_palette() {
  if (vusk_palette) return vusk_palette;
  return static_cast<cpalette *>(cpod_get_item(pstate.resources.interface_pod, 1, VUSK_TYPE_PALETTE));
}

// The 8-bit picture as the display shows it, opaque.
uint32_t shown(const cbitmap *b, int x, int y) { return vusk_palette_colour(display_palette(), b->rows[y][x]); }

// Compares the 8-bit picture with data/<name>.png colour by colour after mapping it through the
// display palette. With K3_UPDATE_GOLDENS set it writes a 32-bit PNG in those colours and returns
// without checking anything.
void expect_golden(const std::string &name, cbitmap *b) {
  const std::string path = std::string(K3_TEST_DATA_DIR) + "/" + name + ".png";
  if (getenv("K3_UPDATE_GOLDENS")) {
    cbitmap *rgb = vusk_create_bitmap(b->width, b->height, 32);
    for (int y = 0; y < b->height; y++)
      for (int x = 0; x < b->width; x++) reinterpret_cast<uint32_t *>(rgb->rows[y])[x] = shown(b, x, y);
    EXPECT_EQ(vusk_save_png(path.c_str(), rgb), 0) << path;
    vusk_destroy_bitmap(rgb);
    return;
  }
  cbitmap *golden = vusk_load_png(path.c_str());
  ASSERT_NE(golden, nullptr) << "missing " << path << " (K3_UPDATE_GOLDENS=1 writes it)";
  ASSERT_EQ(golden->width, b->width);
  ASSERT_EQ(golden->height, b->height);
  // fx and fy stay at -1 when every pixel matches.
  int wrong = 0, fx = -1, fy = -1;
  for (int y = 0; y < b->height; y++)
    for (int x = 0; x < b->width; x++)
      if (reinterpret_cast<uint32_t *>(golden->rows[y])[x] != shown(b, x, y) && wrong++ == 0) {
        fx = x;
        fy = y;
      }
  EXPECT_EQ(wrong, 0) << name << ": " << wrong << " pixels differ, the first at (" << fx << ", " << fy << ")";
  vusk_destroy_bitmap(golden);
}

// A picture whose orientation shows: four coloured quarters, a diagonal,
// a word near the top-left corner and a mark in the right half.
void draw_test_picture(cbitmap *d) {
  // Quarters: top-left 8, top-right 12, bottom-left 3, bottom-right 1. The tests sample these:
  // (10, 40) is 8, (120, 10) is 12, (10, 110) is 3 and (120, 120) is 1. Each of these points stays
  // clear of the diagonal, the dark square and the word.
  vusk_rectfill(d, 0, 0, 63, 63, 8);
  vusk_rectfill(d, 64, 0, 127, 63, 12);
  vusk_rectfill(d, 0, 64, 63, 127, 3);
  vusk_rectfill(d, 64, 64, 127, 127, 1);
  // The diagonal falls from (0, 0) to (127, 60), so it only crosses the top half. A flip or
  // rotation moves it somewhere visibly different.
  vusk_line(d, 0, 0, 127, 60, 10);
  vusk_rectfill(d, 80, 20, 95, 35, 0);
  vusk_rectfill(d, 16, 84, 40, 100, 12);
  vusk_draw_text_ex(d, "kuvo-3", pstate.resources.font, 4, 4, VUSK_TEXT_ONE_COLOUR, 7);
}

// Every test gets the same starting state, because the application is started only once and
// earlier tests leave pstate and app changed.
class Present : public ::testing::Test {
protected:
  void SetUp() override {
    start_application();
    fake_now = 100000;
    cstate_run &run = pstate.run;
    run.run_mode = 1;
    run.cart_running = 1;
    run.pending_action = 0;
    run.disk_counter = run.disk_counter_2 = 0;
    run.holdframe = 0;
    // Identity screen palette, so the composed screen holds the picture's own colour indices
    // unless a test maps one.
    for (int i = 0; i < 16; i++) pstate.draw.ds.screen_pal[i] = i;
    pstate.draw.ds.screen_mode = 0;
    // Clears the secondary-palette bytes the palette tests write: the mode byte at 0x5f5f, the
    // palette at 0x5f60 and the row table at 0x5f70.
    memset(pstate.kuvo3_ram + 0x5f5f, 0, 0x5f80 - 0x5f5f);
    // Multi-display tiling off; MultiDisplayTiles turns it on.
    pstate.kuvo3_ram[0x5f36] = 0;
    // An empty lid is not the bulletin-board cart that MultiDisplayTiles names.
    pstate.paths.lid[0] = 0;
    app.extpal_glitch_end = 0;
    app.message[0] = app.message_hover[0] = 0;
    app.message_start = app.message_end = 0;
    app.pause_page = 0;
    app.overlay = 0;
    app.tv_frame = 0;
    app.resource_monitor = 0;
    app.download_state = 0;
    app.busy_frames = 0;
    // All displays are cleared so that displays 1 to 3 hold nothing left over from
    // MultiDisplayTiles. Only display 0 gets the test picture.
    for (cbitmap *d : pstate.resources.displays) vusk_clear_bitmap(d);
    draw_test_picture(pstate.resources.displays[0]);
    // TvFrame and MultiDisplayTiles resize the screen. Every other test reads a 128 by 128 back
    // page.
    if (vusk_back_page->width != 128 || vusk_back_page->height != 128) vusk_set_screen(128, 128, 8, 0x100);
  }
  void TearDown() override {
    pstate.run.cart_running = 0;
    pstate.run.run_mode = 0;
    app.pause_page = 0;
    app.tv_frame = 0;
    if (vusk_back_page->width != 128 || vusk_back_page->height != 128) vusk_set_screen(128, 128, 8, 0x100);
  }
  // blit_kuvo3_back_page_to_kuvo3_screen composes into this bitmap, and the transform and palette
  // tests read it from here.
  cbitmap *screen() { return pstate.resources.frame_copy; }
};

// ---- screen-mode transforms

// Where the transformed picture's pixel (x, y) comes from.
struct ModeCase {
  // Screen mode under test; bit 0x40 and bit 0x80 select the further variants listed in the cases
  // below.
  int mode;
  // Gives the source coordinates that the transformed pixel (x, y) should hold.
  std::function<void(int x, int y, int *sx, int *sy)> from;
};

// The left or top half is kept and the other half is its reflection. For example, 100 reads from
// 27 and 63 stays 63.
int mirror(int v) { return v < 64 ? v : 127 - v; }

// Each pixel of xs holds its own x and each pixel of ys its own y. After the transform, a pixel's
// two values are its source coordinates. For example, in mode 0x85 the pixel (10, 20) must hold
// (20, 117).
TEST_F(Present, ScreenModesMoveEachPixelWhereTheModeSays) {
  const ModeCase cases[] = {
      {0, [](int x, int y, int *sx, int *sy) { *sx = x, *sy = y; }},
      {1, [](int x, int y, int *sx, int *sy) { *sx = x / 2, *sy = y; }},
      {0x41, [](int x, int y, int *sx, int *sy) { *sx = x / 2, *sy = y; }},
      {2, [](int x, int y, int *sx, int *sy) { *sx = x, *sy = y / 2; }},
      {3, [](int x, int y, int *sx, int *sy) { *sx = x / 2, *sy = y / 2; }},
      {0x43, [](int x, int y, int *sx, int *sy) { *sx = x / 2, *sy = y / 2; }},
      {5, [](int x, int y, int *sx, int *sy) { *sx = mirror(x), *sy = y; }},
      {6, [](int x, int y, int *sx, int *sy) { *sx = x, *sy = mirror(y); }},
      {7, [](int x, int y, int *sx, int *sy) { *sx = mirror(x), *sy = mirror(y); }},
      {0x81, [](int x, int y, int *sx, int *sy) { *sx = 127 - x, *sy = y; }},
      {0x82, [](int x, int y, int *sx, int *sy) { *sx = x, *sy = 127 - y; }},
      {0x83, [](int x, int y, int *sx, int *sy) { *sx = 127 - x, *sy = 127 - y; }},
      {0x84, [](int x, int y, int *sx, int *sy) { *sx = x, *sy = y; }},
      {0x85, [](int x, int y, int *sx, int *sy) { *sx = y, *sy = 127 - x; }},
      {0x86, [](int x, int y, int *sx, int *sy) { *sx = 127 - x, *sy = 127 - y; }},
      {0x87, [](int x, int y, int *sx, int *sy) { *sx = 127 - y, *sy = x; }},
      {0xc5, [](int x, int y, int *sx, int *sy) { *sx = y, *sy = 127 - x; }},
  };
  // Allocated once but refilled for every case, because apply_draw_mode changes the bitmap in
  // place.
  cbitmap *xs = vusk_create_bitmap(128, 128, 8), *ys = vusk_create_bitmap(128, 128, 8);
  for (const ModeCase &c : cases) {
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 128; x++) {
        xs->rows[y][x] = (unsigned char)x;
        ys->rows[y][x] = (unsigned char)y;
      }
    apply_draw_mode(xs, c.mode);
    apply_draw_mode(ys, c.mode);
    int wrong = 0;
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 128; x++) {
        int sx, sy;
        c.from(x, y, &sx, &sy);
        if (xs->rows[y][x] != sx || ys->rows[y][x] != sy) {
          // Only the first wrong pixel of each mode is reported, so one broken mode gives one
          // failure line rather than thousands.
          if (wrong++ == 0)
            ADD_FAILURE() << "mode 0x" << std::hex << c.mode << std::dec << " at (" << x << ", " << y << ") holds ("
                          << int(xs->rows[y][x]) << ", " << int(ys->rows[y][x]) << "), expected (" << sx << ", " << sy
                          << ")";
        }
      }
  }
  vusk_destroy_bitmap(xs);
  vusk_destroy_bitmap(ys);
}

TEST_F(Present, ComposedScreenForEachScreenMode) {
  // Golden names follow the mode in two hex digits, for example mode_81. These are the modes with
  // goldens.
  for (int mode : {0, 1, 2, 3, 5, 6, 7, 0x81, 0x82, 0x83, 0x85, 0x86, 0x87}) {
    pstate.draw.ds.screen_mode = mode;
    blit_kuvo3_back_page_to_kuvo3_screen(0);
    char name[32];
    snprintf(name, sizeof name, "mode_%02x", mode);
    expect_golden(name, screen());
  }
  // The identity palette holds no colour with bit 7 set.
  EXPECT_EQ(app.extpal_glitch_end, 0) << "plain palettes do not glitch";
}

// With no cart running the screen mode is ignored, so mode 3 composes exactly as mode 0 does.
TEST_F(Present, ScreenModeAppliesOnlyToARunningCart) {
  pstate.draw.ds.screen_mode = 3;
  pstate.run.cart_running = 0;
  blit_kuvo3_back_page_to_kuvo3_screen(2);  // display 0 without a cart program
  expect_golden("mode_00", screen());
}

// ---- palettes

TEST_F(Present, ScreenPaletteMapsColoursAndKeepsExtendedBit) {
  // 0x8e is extended colour 14 and passes through unchanged. The test point (10, 40) lies in the
  // colour-8 quarter.
  pstate.draw.ds.screen_pal[8] = 0x8e;
  // 0x71 masked to bit 7 and the low nibble is 0x01, the value read at (120, 10) in the colour-12
  // quarter.
  pstate.draw.ds.screen_pal[12] = 0x71;  // only bit 7 and the low nibble are kept
  blit_kuvo3_back_page_to_kuvo3_screen(0);
  EXPECT_EQ(screen()->rows[40][10], 0x8e);
  EXPECT_EQ(screen()->rows[10][120], 0x01);
  // Colour 1 keeps its identity mapping.
  EXPECT_EQ(screen()->rows[120][120], 1);
}

struct SecondaryCase {
  const char *golden;
  int mode_byte, screen_mode;
};

// Each case writes a reversed extended palette at 0x5f60 (0x8f down to 0x80) and a row table at
// 0x5f70 alternating 0x0f and 0xf0. It then sets the mode byte, composes, and checks both the
// golden and that the glitch was armed.
TEST_F(Present, SecondaryPaletteModes) {
  const SecondaryCase cases[] = {
      {"secondary_scanlines", 0x10, 0x40},  // rows picked by 0x5f70.. use the second palette
      {"secondary_mask", 0x20, 1},          // the right half masks the left, then stretches
      {"secondary_gradient", 0x3c, 0x40},   // colour 12 becomes a vertical gradient
  };
  for (const SecondaryCase &c : cases) {
    // The fixture only runs SetUp before the test, so each case resets the state itself. This
    // clears any glitch armed by the previous case.
    SetUp();
    for (int i = 0; i < 16; i++) pstate.kuvo3_ram[0x5f60 + i] = (unsigned char)(0x80 | (15 - i));
    for (int i = 0; i < 16; i++) pstate.kuvo3_ram[0x5f70 + i] = (unsigned char)(i & 1 ? 0xf0 : 0x0f);
    pstate.kuvo3_ram[0x5f5f] = (unsigned char)c.mode_byte;
    pstate.draw.ds.screen_mode = c.screen_mode;
    blit_kuvo3_back_page_to_kuvo3_screen(0);
    expect_golden(c.golden, screen());
    // The second palette holds only extended colours, so showing it arms the 150 ms glitch from
    // the current clock.
    EXPECT_EQ(app.extpal_glitch_end, fake_now + 150) << c.golden << " arms the glitch";
  }
}

// Every byte of the second palette is extended (0x80), so a mode that wrongly used it would both
// change the picture and arm the glitch.
TEST_F(Present, SecondaryModesNeedTheirScreenModes) {
  for (int i = 0; i < 16; i++) pstate.kuvo3_ram[0x5f60 + i] = 0x80;
  for (int m : {0x10, 0x3c}) {
    pstate.kuvo3_ram[0x5f5f] = (unsigned char)m;
    pstate.draw.ds.screen_mode = 0;  // without bit 0x40 these are plain
    blit_kuvo3_back_page_to_kuvo3_screen(0);
    expect_golden("mode_00", screen());
  }
  pstate.kuvo3_ram[0x5f5f] = 0x20;
  pstate.draw.ds.screen_mode = 0x41;  // the mask wants mode 1 exactly
  blit_kuvo3_back_page_to_kuvo3_screen(0);
  expect_golden("mode_01", screen());
  // Neither mode drew through the extended second palette, so the glitch stays unarmed.
  EXPECT_EQ(app.extpal_glitch_end, 0);
}

// ---- the glitch

TEST_F(Present, GlitchArmsOncePerRunFor150Ms) {
  // Writing an extended value into the screen palette through cart memory arms the glitch straight
  // away: end = 100000 + 150.
  kuvo3_poke(&pstate, pstate.memory_cart, 0x5f13, 0x83);
  EXPECT_EQ(app.extpal_glitch_end, 100150);
  EXPECT_TRUE(extpal_glitch_active());
  // At exactly the end time the glitch is over; the end is exclusive.
  fake_now += 150;
  EXPECT_FALSE(extpal_glitch_active());
  fake_now += 5000;
  // Another extended colour later in the same run, and an explicit activate, neither re-arm the
  // glitch. The end stays at 100150, which is now in the past.
  kuvo3_poke(&pstate, pstate.memory_cart, 0x5f14, 0x81);
  activate_extpal_glitch();
  EXPECT_EQ(app.extpal_glitch_end, 100150) << "armed again within the run";
  EXPECT_FALSE(extpal_glitch_active());
  // A new run clears the timer: the next extended colour arms it again.
  k3_console_hooks.exec.reset_extpal_glitch();
  kuvo3_poke(&pstate, pstate.memory_cart, 0x5f13, 0x83);
  EXPECT_EQ(app.extpal_glitch_end, fake_now + 150);
}

// Compares the glitched screen against a copy taken before. Odd rows must be unchanged. Each
// even-row pixel either equals its right-hand neighbour from before, or is that neighbour with bit
// 7 changed.
TEST_F(Present, GlitchShiftsEvenRowsAndLeavesOddRows) {
  blit_kuvo3_back_page_to_kuvo3_screen(0);
  cbitmap *before = vusk_create_bitmap(128, 128, 8);
  vusk_blit(screen(), before, 0, 0, 0, 0, 128, 128);
  draw_extpal_glitch(screen());
  int toggled = 0;
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) {
      int now = screen()->rows[y][x];
      if (y & 1) {
        ASSERT_EQ(now, before->rows[y][x]) << x << "," << y;
        continue;
      }
      // An even-row pixel's "next" is the one to its right, and column 127 takes the first pixel
      // of the row below. Since y is even it is at most 126, so row y + 1 always exists.
      int next = x < 127 ? before->rows[y][x + 1] : before->rows[y + 1][0];
      if (now == next) continue;
      // Only rows y % 4 == 0 and columns with (x & 6) == 0 flip bit 7.
      ASSERT_TRUE(y % 4 == 0 && (x & 6) == 0) << x << "," << y;
      // The second form allows colour 1 where flipping bit 7 of the neighbour would leave a value
      // whose low nibble is 0.
      ASSERT_TRUE(now == (next ^ 0x80) || (now == 1 && ((next ^ 0x80) & 15) == 0)) << x << "," << y;
      toggled++;
    }
  EXPECT_GT(toggled, 0);
  vusk_destroy_bitmap(before);
  // Same clock, same pattern; one that changes every 4 seconds.
  blit_kuvo3_back_page_to_kuvo3_screen(0);
  draw_extpal_glitch(screen());
  expect_golden("glitch", screen());
}

// The capture hook paints the glitch onto recorded frames only while it is armed; otherwise the
// frame is left byte for byte as it was.
TEST_F(Present, RecordedFramesShowTheGlitchWhileItRuns) {
  blit_kuvo3_back_page_to_kuvo3_screen(0);
  cbitmap *plain = vusk_create_bitmap(128, 128, 8), *frame = vusk_create_bitmap(128, 128, 8);
  vusk_blit(screen(), plain, 0, 0, 0, 0, 128, 128);
  vusk_blit(screen(), frame, 0, 0, 0, 0, 128, 128);
  ASSERT_NE(ccart_hooks.capture.draw_glitch, nullptr);
  ccart_hooks.capture.draw_glitch(frame);
  EXPECT_EQ(memcmp(frame->pixels, plain->pixels, 128 * 128), 0) << "not armed: untouched";
  activate_extpal_glitch();
  ccart_hooks.capture.draw_glitch(frame);
  EXPECT_NE(memcmp(frame->pixels, plain->pixels, 128 * 128), 0);
  vusk_destroy_bitmap(plain);
  vusk_destroy_bitmap(frame);
}

// ---- the draw hook

TEST_F(Present, PendingActionLeavesThePreviousFrame) {
  vusk_main_draw();
  cbitmap *before = vusk_create_bitmap(128, 128, 8);
  vusk_blit(vusk_back_page, before, 0, 0, 0, 0, 128, 128);
  vusk_clear_bitmap(pstate.resources.displays[0]);
  snprintf(app.message_hover, sizeof app.message_hover, "hover");
  pstate.run.pending_action = 1;
  vusk_main_draw();
  EXPECT_EQ(memcmp(vusk_back_page->pixels, before->pixels, 128 * 128), 0);
  EXPECT_EQ(app.message_hover[0], 0) << "the hover text is cleared even so";
  vusk_destroy_bitmap(before);
}

// A held frame keeps the back page from the previous draw. (10, 40) still shows colour 8 from the
// test picture although display 0 is now empty.
TEST_F(Present, HeldFrameKeepsThePreviousCompositionUnlessPaused) {
  vusk_main_draw();
  pstate.run.holdframe = 1;
  vusk_clear_bitmap(pstate.resources.displays[0]);
  vusk_main_draw();
  EXPECT_EQ(vusk_back_page->rows[40][10], 8) << "held: the last composition stays";
  app.pause_page = 1;
  build_paused_menu();
  vusk_main_draw();
  EXPECT_EQ(vusk_back_page->rows[2][2], 0) << "the open menu composes anyway";
}

// Compositions for captures follow holdframe the same way. Once the hold is released, the cleared
// display 0 shows through as 0.
TEST_F(Present, CapturesKeepAHeldFrame) {
  vusk_main_draw();
  pstate.run.holdframe = 1;
  vusk_clear_bitmap(pstate.resources.displays[0]);
  shell_compose_screen(app.gif_frame);
  EXPECT_EQ(app.gif_frame->rows[40][10], 8);
  pstate.run.holdframe = 0;
  shell_compose_screen(app.gif_frame);
  EXPECT_EQ(app.gif_frame->rows[40][10], 0);
}

// During a download the draw hook shows display 0 without the screen palette: 8 stays 8.
// Afterwards the same pixel maps to 0x8e.
TEST_F(Present, DownloadScreenIsShownUncomposed) {
  pstate.draw.ds.screen_pal[8] = 0x8e;
  pstate.run.cart_running = 0;
  app.download_state = 1;
  vusk_main_draw();
  EXPECT_EQ(vusk_back_page->rows[40][10], 8);
  app.download_state = 0;
  vusk_main_draw();
  EXPECT_EQ(vusk_back_page->rows[40][10], 0x8e);
}

// With no cart running and run mode 0, the stopped bar is drawn into display 0 itself; its row 125
// turns colour 6.
TEST_F(Present, StoppedBarGoesOntoTheDisplay) {
  pstate.run.run_mode = 0;
  pstate.run.cart_running = 0;
  vusk_main_draw();
  expect_golden("stopped", vusk_back_page);
  EXPECT_EQ(pstate.resources.displays[0]->rows[125][0], 6);

  // With overlay set, the back page's row 125 shows the colour-1 bottom-right quarter rather than
  // the bar.
  app.overlay = 1;  // key configuration takes display 0 instead
  vusk_main_draw();
  EXPECT_EQ(vusk_back_page->rows[3][100], 7);
  EXPECT_EQ(vusk_back_page->rows[125][0], 1);
  app.overlay = 0;
}

// A custom menu label in slot 1 adds an entry to the main pause page, which the golden records
// with selection 2 highlighted.
TEST_F(Present, PauseMenuPages) {
  strcpy(pstate.cart_data.menu_labels[1], "hi scores");
  app.pause_page = 1;
  build_paused_menu();
  app.pause_selection = 2;
  vusk_main_draw();
  expect_golden("pause_main", vusk_back_page);
  EXPECT_EQ(app.gif_frame->rows[64][24], vusk_back_page->rows[64][24]) << "GIF frames show the menu";

  // Page 4 needs the menu rebuilt before drawing; page 3 is drawn as it is.
  app.pause_page = 4;
  build_paused_menu();
  vusk_main_draw();
  expect_golden("pause_options", vusk_back_page);

  app.pause_page = 3;
  vusk_main_draw();
  expect_golden("pause_controls", vusk_back_page);

  // Page 2 draws the key configuration over the screen. (2, 64) is in the colour-3 quarter of the
  // picture but reads 1 here.
  app.pause_page = 2;  // key configuration over the screen
  vusk_main_draw();
  EXPECT_EQ(vusk_back_page->rows[3][100], 7);
  EXPECT_EQ(vusk_back_page->rows[64][2], 1);
  memset(pstate.cart_data.menu_labels, 0, sizeof pstate.cart_data.menu_labels);
}

// update_paused_menu opens the main page when an update notice is pending; the golden shows the
// notice above the menu.
TEST_F(Present, UpdateNoticeMovesTheMenuDown) {
  app.update_cart_notice = 1;
  update_paused_menu();
  ASSERT_EQ(app.pause_page, 1);
  fake_now = 0;  // cosine 1: both spinners at their far ends
  vusk_main_draw();
  expect_golden("pause_update", vusk_back_page);
}

// Table for a bar shown from 1000 to 3000. Sliding in, the offset falls from 10 to 0 over the
// first 200 ms (9 at +10, 5 at +100). Sliding out, it rises from 0 to 9 over the last 200 ms (1 at
// 2820, 5 at 2900).
TEST_F(Present, MessageBarSlides) {
  struct {
    int now, s;
  } cases[] = {{1000, 10}, {1010, 9}, {1100, 5}, {1199, 0}, {1200, 0},
               {2000, 0},  {2801, 0}, {2820, 1}, {2900, 5}, {2999, 9}};
  for (auto &c : cases) EXPECT_EQ(message_bar_slide(c.now, 1000, 3000), c.s) << c.now;
  EXPECT_EQ(message_bar_slide(100, 0, 3000), 0) << "no start time, no slide";
  // For a 60 ms bar both slides overlap at 1010, where sliding in would give 9.
  EXPECT_EQ(message_bar_slide(1010, 1000, 1060), 7) << "the way out wins";

  show_message("saved label", 1100);  // 1500 ms on the bar
  fake_now += 100;
  // 100 ms into the message the offset is 5 by the table above. Row 126 shows the bar's colour 8
  // while row 125, above it, is still the picture's colour 1.
  vusk_main_draw();
  EXPECT_EQ(vusk_back_page->rows[126][100], 8);
  EXPECT_EQ(vusk_back_page->rows[125][100], 1) << "5 pixels down during the slide";
  // At 800 ms in, the bar is fully up and outside both slides.
  fake_now += 700;
  vusk_main_draw();
  expect_golden("message", vusk_back_page);
  EXPECT_EQ(app.gif_frame->rows[125][100], 1) << "GIF frames leave the bar out";
  // 1500 ms in, the end time.
  fake_now += 700;
  vusk_main_draw();
  EXPECT_EQ(vusk_back_page->rows[125][100], 1) << "gone at the end time";
}

// The shell's clock is 64-bit: past 24.8 days (2^31 ms) and 49.7 days
// (2^32 ms) a message still shows for its time and then goes, and the hover
// line waits for its end; the boundary falls in the middle of the message.
TEST_F(Present, MessageShowsAndClearsOnTimeAcrossTheClockBoundaries) {
  // Starts 700 ms before 2^31 and 2^32 ms, so a clock truncated to 32 bits would wrap or change
  // sign between the +100 and +800 steps.
  for (int64_t start : {int64_t{100000}, (int64_t{1} << 31) - 700, (int64_t{1} << 32) - 700}) {
    fake_now = start;
    show_message("saved label", 1100);  // 1500 ms on the bar
    struct {
      int at;
      bool bar;
    } steps[] = {{100, true}, {800, true}, {1400, true}, {1499, false}, {1500, false}};
    for (auto &s : steps) {
      fake_now = start + s.at;
      vusk_main_draw();
      // Below its place by at most 5 rows, the bar covers row 126.
      EXPECT_EQ(vusk_back_page->rows[126][100] == 8, s.bar) << "start " << start << " + " << s.at;
    }
    app.message_hover[0] = 0;
    // show_message_hover leaves the hover line empty at 11 ms before the bar's end and takes the
    // text from 10 ms before it.
    fake_now = start + 1489;
    show_message_hover("hover", 0, 0);
    EXPECT_STREQ(app.message_hover, "") << "start " << start << ": the bar is still showing";
    fake_now = start + 1490;
    show_message_hover("hover", 0, 0);
    EXPECT_STREQ(app.message_hover, "hover") << "start " << start;
    app.message_hover[0] = 0;
  }
}

// Arms the glitch just before each boundary and checks it lasts exactly 150 ms across the wrap.
TEST_F(Present, GlitchLasts150MsAcrossTheClockBoundaries) {
  for (int64_t start : {int64_t{100000}, (int64_t{1} << 31) - 100, (int64_t{1} << 32) - 100}) {
    app.extpal_glitch_end = 0;
    fake_now = start;
    activate_extpal_glitch();
    fake_now = start + 149;
    EXPECT_TRUE(extpal_glitch_active()) << "start " << start;
    fake_now = start + 150;
    EXPECT_FALSE(extpal_glitch_active()) << "start " << start;
  }
  app.extpal_glitch_end = 0;
}

// Two devkit notices each checked against its own golden, 500 ms after being shown.
TEST_F(Present, DevkitNoticesAreBoxed) {
  show_message("devkit mouse enabled", 1000);
  fake_now += 500;
  vusk_main_draw();
  expect_golden("devkit_mouse", vusk_back_page);
  show_message("devkit keyboard enabled", 1000);
  fake_now += 500;
  vusk_main_draw();
  expect_golden("devkit_keyboard", vusk_back_page);
}

// The hover line draws once in colour 8 at the bottom row without the message bar. The draw clears
// it, so the next frame shows the picture's colour 1 again.
TEST_F(Present, HoverTextShowsOnceWithoutBar) {
  snprintf(app.message_hover, sizeof app.message_hover, "hover");
  vusk_main_draw();
  EXPECT_EQ(vusk_back_page->rows[127][100], 8);
  vusk_main_draw();
  EXPECT_EQ(vusk_back_page->rows[127][100], 1);
}

// Each case gives run_mode, cart_running, disk_counter, disk_counter_2 and whether the spinner
// shows. The spinner only shows with both run flags set, and then when disk_counter is non-zero or
// disk_counter_2 reaches 28; 27 is not enough.
TEST_F(Present, BusySpinnerWhileLoadingOrDiskBusy) {
  struct {
    int run_mode, cart_running, delay, disk, shown;
  } cases[] = {
      {1, 1, 0, 0, 0}, {1, 1, 0, 27, 0}, {1, 1, 0, 28, 1}, {1, 1, 3, 0, 1}, {0, 1, 3, 0, 0}, {1, 0, 3, 0, 0},
  };
  for (auto &c : cases) {
    pstate.run.run_mode = c.run_mode;
    pstate.run.cart_running = c.cart_running;
    pstate.run.disk_counter = c.delay;
    pstate.run.disk_counter_2 = c.disk;
    vusk_clear_bitmap(pstate.resources.frame_copy);
    vusk_clear_bitmap(pstate.resources.displays[0]);
    vusk_main_draw();
    int lit = 0;
    // Looks for any lit pixel in the spinner's 12 by 12 area near the top-left. frame_copy and
    // display 0 were cleared, so nothing else lands there.
    for (int y = 3; y < 15; y++)
      for (int x = 3; x < 15; x++) lit += vusk_back_page->rows[y][x] != 0;
    EXPECT_EQ(lit > 0, c.shown != 0) << c.run_mode << c.cart_running << " " << c.delay << " " << c.disk;
  }
}

TEST_F(Present, TvFrame) {
  // A 144 by 136 screen leaves a border of 8 columns on each side and 4 rows above and below a 128
  // by 128 picture.
  vusk_set_screen(144, 136, 8, 0x100);
  app.tv_frame = 1;
  vusk_main_draw();
  // Picture pixel (10, 40), colour 8, lands at (18, 44).
  EXPECT_EQ(vusk_back_page->rows[4 + 40][8 + 10], 8) << "the picture is centred";
  // The frame is drawn in palette entry 255, whose RGB the following checks pin.
  EXPECT_EQ(vusk_back_page->rows[0][0], 255);
  const unsigned char *corner = display_palette()->rgb + 3 * 255;
  EXPECT_EQ(corner[0], 73);
  EXPECT_EQ(corner[1], 51);
  EXPECT_EQ(corner[2], 59);
  expect_golden("tv_frame", vusk_back_page);
}

TEST_F(Present, MultiDisplayTiles) {
  // A 256 by 256 screen tiles the four 128 by 128 displays two by two. Display n is filled with
  // colour 8 + n, so each tile shows whose display it is.
  vusk_set_screen(256, 256, 8, 0x100);
  for (int n = 1; n < 4; n++) vusk_rectfill(pstate.resources.displays[n], 0, 0, 127, 127, 8 + n);
  pstate.kuvo3_ram[0x5f36] = 1;
  vusk_main_draw();
  // (10, 110) in the top-left tile is display 0's colour-3 quarter; display 1 is top-right,
  // display 2 bottom-left and display 3 bottom-right.
  EXPECT_EQ(vusk_back_page->rows[110][10], 3) << "tile 0: display 0";
  EXPECT_EQ(vusk_back_page->rows[10][200], 9);
  EXPECT_EQ(vusk_back_page->rows[200][10], 10);
  EXPECT_EQ(vusk_back_page->rows[200][200], 11);

  // A bulletin-board cart, or 0x5f36 off: one screen, the others cleared.
  for (int k = 0; k < 2; k++) {
    if (k == 0) strcpy(pstate.paths.lid, "board_cart");
    pstate.kuvo3_ram[0x5f36] = (unsigned char)(1 - k);
    for (int n = 1; n < 4; n++) vusk_rectfill(pstate.resources.displays[n], 0, 0, 127, 127, 8 + n);
    vusk_main_draw();
    EXPECT_EQ(vusk_back_page->rows[200][200], 0);
    EXPECT_EQ(pstate.resources.displays[3]->rows[5][5], 0);
    // Drawing goes back to display 0 whenever only one screen is shown.
    EXPECT_EQ(pstate.resources.draw_target, pstate.resources.displays[0]);
    pstate.paths.lid[0] = 0;
  }
}

// The monitor draws over the screen, and its outline passes through (59, 3) and (124, 27).
TEST_F(Present, ResourceMonitorDrawsOverTheScreen) {
  app.resource_monitor = 1;
  vusk_main_draw();
  EXPECT_EQ(vusk_back_page->rows[3][59], 0) << "the monitor's outline";
  EXPECT_EQ(vusk_back_page->rows[27][124], 0);
}

// apply_screen_mode changes the global palette, so a copy is restored at the end for the tests
// after this one.
TEST_F(Present, ScreenModeOfMixedPairs) {
  const cpalette saved = *vusk_palette;
  cbitmap *b = vusk_create_bitmap(128, 128, 8);
  b->rows[5][10] = 3;
  b->rows[5][11] = 9;
  apply_screen_mode(b);
  // The pair (3, 9) becomes palette index 3 + 16 * 9 = 147 in both pixels of the pair.
  EXPECT_EQ(b->rows[5][10], 3 + 16 * 9);
  EXPECT_EQ(b->rows[5][11], 3 + 16 * 9);
  // If the display palette is the global one it has just been overwritten, so the expected colours
  // come from the saved copy.
  const unsigned char *base = display_palette() == vusk_palette ? saved.rgb : display_palette()->rgb;
  for (int ch = 0; ch < 3; ch++)
    EXPECT_EQ(vusk_palette->rgb[3 * (16 * 9 + 3) + ch], (base[3 * 9 + ch] + base[3 * 3 + ch]) >> 1);
  *vusk_palette = saved;
  vusk_destroy_bitmap(b);
}

// Bytes of 0x80 and above count as two columns: "a\x8bb\xff" is 1 + 2 + 1 + 2 = 6. A null string
// counts as 0.
TEST(PresentHelpers, VisualLengthCountsHighGlyphsTwice) {
  EXPECT_EQ(visual_strlen(""), 0);
  EXPECT_EQ(visual_strlen("abc"), 3);
  EXPECT_EQ(visual_strlen("a\x8b"
                          "b\xff"),
            6);
  EXPECT_EQ(visual_strlen(nullptr), 0);
}

}  // namespace
