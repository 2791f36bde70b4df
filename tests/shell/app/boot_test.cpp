// The boot, stepped frame by frame through the update hook: the start-up
// noise, the logo and version line, and the head cart starting at frame 76.
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "cart/cart_text.h"
#include "cart/ccart.h"
#include "cart/k3_cart_items.h"
#include "console/cstate.h"
#include "console/k3_console_hooks.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_memory.h"
#include "framework/input/vusk_keys.h"
#include "framework/raster/vusk_bitmap.h"
#include "shell/browser/k3_fendle.h"
#include "shell/browser/k3_fendle_ui.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"
#include "tests/shell/app/shell_fixture.h"
#include "tests/support/test_files.h"

namespace {

using k3shelltest::update_after;

unsigned px(int x, int y) { return vusk_getpixel(pstate.resources.displays[0], x, y); }

int count_colour(int y0, int y1, int colour) {
  int n = 0;
  for (int y = y0; y < y1; y++)
    for (int x = 0; x < 128; x++) n += px(x, y) == (unsigned)colour;
  return n;
}

class Boot : public k3shelltest::ShellTest {
protected:
  void SetUp() override {
    ShellTest::SetUp();
    clear_command_line();
    boot_init();
    k3_exec_shell.frame_debt = 0;
  }
  void TearDown() override {
    clear_command_line();
    ShellTest::TearDown();
  }
  // No cart named on the command line, no -run, no kiosk: as this program starts.
  void clear_command_line() {
    app.cart_filename[0] = 0;
    app.cart_loaded = 0;
    app.run = 0;
    app.kiosk = 0;
  }

  // Runs updates until the frame counter reaches frame, so that the step of
  // frame - 1 is the last one run. Each update runs at most one frame.
  void run_until(int frame) {
    for (int guard = 0; pstate.counters.boot_frame < frame && guard < 1000; guard++) {
      int before = pstate.counters.boot_frame;
      update_after(33);
      ASSERT_LE(pstate.counters.boot_frame - before, 1);
      if (pstate.counters.boot_frame == frame - 1) last_mode = pstate.run.run_mode;
    }
    ASSERT_EQ(pstate.counters.boot_frame, frame);
  }
  int last_mode = -1;
};

TEST_F(Boot, FramesOfTheSequence) {
  ASSERT_EQ(pstate.counters.boot_frame, -15);
  run_until(-3);
  EXPECT_EQ(count_colour(0, 128, 0), 128 * 128) << "nothing before the first noise";

  // Frame -3: noise in every 8th column from 2; colour (y / 32) + 0..3.
  run_until(-2);
  for (int y = 0; y < 128; y++) {
    for (int x = 0; x < 128; x++) {
      unsigned c = px(x, y);
      if (x % 8 == 2) {
        EXPECT_GE(c, (unsigned)(y / 32));
        EXPECT_LE(c, (unsigned)(y / 32 + 3));
      } else {
        ASSERT_EQ(c, 0u) << x << "," << y;
      }
    }
  }

  // Frame 0: the diagonal pattern on even rows, every 4th column.
  run_until(1);
  EXPECT_EQ(px(0, 0), 6u);
  EXPECT_EQ(px(8, 0), 7u);
  EXPECT_EQ(px(60, 4), 6u + 64 / 8 % 8);
  EXPECT_EQ(px(124, 126), 6u + 250 / 8 % 8);

  // Frame 5: odd columns take their right neighbour's colour.
  run_until(6);
  for (int y = 0; y < 128; y++)
    for (int x = 1; x < 126; x += 2) ASSERT_EQ(px(x, y), px(x + 1, y)) << x << "," << y;

  // Frame 8: only every 4th row is left.
  run_until(9);
  for (int y = 1; y < 128; y++) {
    if (y % 4) {
      ASSERT_EQ(count_colour(y, y + 1, 0), 128) << y;
    }
  }

  // Frame 11: a clear screen until the logo.
  run_until(12);
  EXPECT_EQ(count_colour(0, 128, 0), 128 * 128);
  run_until(26);
  EXPECT_EQ(count_colour(0, 128, 0), 128 * 128);

  // Frame 26: the logo at (1, 1); its top row starts with colour 8 at x 1.
  run_until(27);
  cbitmap *logo = static_cast<cbitmap *>(cpod_get_item(pstate.resources.interface_pod, 2, VUSK_TYPE_BITMAP));
  ASSERT_NE(logo, nullptr);
  ASSERT_EQ(logo->width, 40);
  ASSERT_EQ(logo->height, 10);
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < 40; x++) ASSERT_EQ(px(x + 1, y + 1), vusk_getpixel(logo, x, y)) << x << "," << y;
  EXPECT_EQ(px(2, 1), 8u);
  EXPECT_EQ(pstate.draw.ds.pen, 6);
  EXPECT_EQ(count_colour(12, 18, 6), 0) << "no version line yet";

  // Frame 31: the version line in colour 6 below the logo, which stays.
  run_until(32);
  EXPECT_GT(count_colour(12, 18, 6), 20);
  EXPECT_EQ(px(2, 1), 8u);

  // Frame 76: the head cart; up to then the console is still booting.
  run_until(76);
  EXPECT_EQ(pstate.run.run_mode, 2);
  run_until(77);
  EXPECT_EQ(last_mode, 2);
  ASSERT_NE(k3_working_cart(), nullptr);
  EXPECT_NE(strstr(k3_working_cart()->code, "star harvest"), nullptr);
  EXPECT_TRUE(pstate.run.run_mode == 1 || pstate.run.pending_action == 1);
  // The next update runs it.
  update_after(33);
  EXPECT_EQ(pstate.run.run_mode, 1);
}

TEST_F(Boot, ButtonPressedAsTheHeadCartStartsDoesNotEndThePlayer) {
  // Frame 76 leaves the console stopped for the rest of that update with the
  // run pending; a press landing on that frame must not count as the
  // stopped console's "press button to exit".
  vusk_quit = 0;
  run_until(75);
  vuskkey[29] = 1;  // Z: sampled in frame 75, pressed in frame 76
  run_until(77);
  vuskkey[29] = 0;
  EXPECT_EQ(vusk_quit, 0);
  update_after(33);
  EXPECT_EQ(pstate.run.run_mode, 1);
  EXPECT_EQ(vusk_quit, 0);
  vusk_quit = 0;
}

TEST_F(Boot, UnloadableCartIsReportedAndTheHeadCartStillStarts) {
  snprintf(app.cart_filename, sizeof app.cart_filename, "/nonexistent/no_such_cart.k3");
  app.run = 1;
  run_until(37);
  EXPECT_EQ(app.cart_loaded, 0);
  EXPECT_EQ(app.run, 0);
  EXPECT_EQ(pstate.run.run_mode, 2);
  run_until(77);
  EXPECT_NE(strstr(k3_working_cart()->code, "star harvest"), nullptr);
}

TEST_F(Boot, CommandLineCartIsFoundWithoutItsExtensionAndStopsTheBoot) {
  k3test::TempDir dir;
  ccart *c = vusk_create_kuvo3_cart();
  snprintf(c->code, CCART_CODE_SIZE, "-- command line cart\n");
  ASSERT_EQ(vusk_save_kuvo3_cart(c, dir.file("game.k3").c_str()), 0);
  vusk_destroy_kuvo3_cart(c);

  snprintf(app.cart_filename, sizeof app.cart_filename, "%s", dir.file("game").c_str());
  run_until(37);
  EXPECT_EQ(app.cart_loaded, 1);
  EXPECT_NE(strstr(k3_working_cart()->code, "command line cart"), nullptr);
  EXPECT_EQ(std::string(pstate.paths.cart_filename), dir.file("game.k3"));
  // Without -run the console stops with the cart loaded.
  run_until(57);
  EXPECT_EQ(pstate.run.run_mode, 0);
  EXPECT_NE(strstr(k3_working_cart()->code, "command line cart"), nullptr);
  app.cart_filename[0] = 0;
  app.cart_loaded = 0;
}

// Where the cart came from and the folder it sets go to the log, not to
// standard output (which belongs to exec mode's console lines).
TEST_F(Boot, CartPathAndCurrentFolderAreLoggedNotPrinted) {
  k3test::TempDir root;
  std::filesystem::create_directories(root.file("sub"));
  ccart *c = vusk_create_kuvo3_cart();
  snprintf(c->code, CCART_CODE_SIZE, "-- cart under the root\n");
  ASSERT_EQ(vusk_save_kuvo3_cart(c, root.file("sub/game.k3").c_str()), 0);
  vusk_destroy_kuvo3_cart(c);
  char saved_root[sizeof pstate.paths.carts_root];
  memcpy(saved_root, pstate.paths.carts_root, sizeof saved_root);
  snprintf(pstate.paths.carts_root, sizeof pstate.paths.carts_root, "%s/", root.path().c_str());
  snprintf(app.cart_filename, sizeof app.cart_filename, "%s", root.file("sub/game.k3").c_str());
  FILE *saved_log = vusk_state.log;
  FILE *log = tmpfile();
  ASSERT_NE(log, nullptr);
  vusk_state.log = log;
  testing::internal::CaptureStdout();
  run_until(37);
  const std::string out = testing::internal::GetCapturedStdout();
  vusk_state.log = saved_log;
  rewind(log);
  std::string logged;
  for (int ch; (ch = fgetc(log)) != EOF;) logged += (char)ch;
  fclose(log);
  memcpy(pstate.paths.carts_root, saved_root, sizeof saved_root);
  EXPECT_EQ(app.cart_loaded, 1);
  EXPECT_EQ(out.find("loading"), std::string::npos) << out;
  EXPECT_EQ(out.find("set current path"), std::string::npos) << out;
  EXPECT_NE(logged.find("loading " + root.file("sub/game.k3") + "\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find("set current path: sub\n"), std::string::npos) << logged;
  EXPECT_STREQ(pstate.paths.current_folder, "sub");
  pstate.paths.current_folder[0] = 0;
}

// data.pod with nothing after the font: the boot cart, the interface and
// the font pods only.
class BootWithoutHeadCart : public Boot {
protected:
  void SetUp() override {
    Boot::SetUp();
    saved_count = pstate.resources.data_pod->count;
    ASSERT_GT(saved_count, 3);
    pstate.resources.data_pod->count = 3;
  }
  void TearDown() override {
    pstate.resources.data_pod->count = saved_count;
    Boot::TearDown();
  }
  // A cart file whose code marks it.
  std::string write_cart(k3test::TempDir &dir) {
    ccart *c = vusk_create_kuvo3_cart();
    snprintf(c->code, CCART_CODE_SIZE, "-- run flag cart\nfunction _draw() cls(9) end\n");
    EXPECT_EQ(vusk_save_kuvo3_cart(c, dir.file("runme.k3").c_str()), 0);
    vusk_destroy_kuvo3_cart(c);
    return dir.file("runme.k3");
  }
  int saved_count = 0;
};

TEST_F(BootWithoutHeadCart, TheConsoleKeepsBooting) {
  run_until(77);
  EXPECT_EQ(pstate.run.run_mode, 2);
  EXPECT_EQ(pstate.run.pending_action, 0);
  // "head cart not found" is the last console line, below the version line.
  EXPECT_GT(count_colour(pstate.draw.ds.cursor_y - 6, pstate.draw.ds.cursor_y, 6), 20);
  run_until(120);
  EXPECT_EQ(pstate.run.run_mode, 2);
  EXPECT_EQ(count_colour(0, 128, 0) < 128 * 128, true) << "the boot screen stays";
}

TEST_F(BootWithoutHeadCart, RunFlagCartRunsAtFrame86) {
  k3test::TempDir dir;
  snprintf(app.cart_filename, sizeof app.cart_filename, "%s", write_cart(dir).c_str());
  app.run = 1;
  run_until(57);
  EXPECT_EQ(app.cart_loaded, 1);
  EXPECT_EQ(last_mode, 2);
  EXPECT_EQ(pstate.run.run_mode, 2) << "with -run the boot goes on past frame 56";
  run_until(86);
  EXPECT_EQ(pstate.run.run_mode, 2);
  EXPECT_EQ(pstate.run.pending_action, 0);
  run_until(87);
  EXPECT_EQ(pstate.run.pending_action, 1);
  update_after(33);
  EXPECT_EQ(pstate.run.run_mode, 1);
  EXPECT_NE(strstr(k3_working_cart()->code, "run flag cart"), nullptr);
}

// A -run cart that does not compile stops the console as an error would:
// the stopped screen, where a button ends the player.
TEST_F(BootWithoutHeadCart, RunFlagCartThatFailsToCompileStopsTheConsole) {
  k3test::TempDir dir;
  ccart *c = vusk_create_kuvo3_cart();
  snprintf(c->code, CCART_CODE_SIZE, "-- run flag cart\nx = = 1\n");
  ASSERT_EQ(vusk_save_kuvo3_cart(c, dir.file("broken.k3").c_str()), 0);
  vusk_destroy_kuvo3_cart(c);
  snprintf(app.cart_filename, sizeof app.cart_filename, "%s", dir.file("broken.k3").c_str());
  app.run = 1;
  run_until(87);
  EXPECT_EQ(pstate.run.pending_action, 1);
  update_after(33);
  EXPECT_EQ(pstate.run.run_mode, 0);
  EXPECT_EQ(pstate.run.pending_action, 0);
  EXPECT_EQ(vusk_quit, 0);

  // The stopped bar along the bottom (colour 6 behind its text).
  vusk_main_draw();
  EXPECT_GT(count_colour(121, 128, 6), 128 * 3);

  const int z_key = 29;  // player 0's O button
  update_after(33);
  vuskkey[z_key] = 1;
  update_after(33);
  update_after(33);
  vuskkey[z_key] = 0;
  EXPECT_EQ(vusk_quit, 1) << "a button ends the player";
  vusk_quit = 0;
}

TEST_F(Boot, HeadCartReplacesARunFlagCart) {
  k3test::TempDir dir;
  ccart *c = vusk_create_kuvo3_cart();
  snprintf(c->code, CCART_CODE_SIZE, "-- run flag cart\n");
  ASSERT_EQ(vusk_save_kuvo3_cart(c, dir.file("runme.k3").c_str()), 0);
  vusk_destroy_kuvo3_cart(c);
  snprintf(app.cart_filename, sizeof app.cart_filename, "%s", dir.file("runme.k3").c_str());
  app.run = 1;
  run_until(77);
  EXPECT_EQ(app.cart_loaded, 1);
  EXPECT_NE(strstr(k3_working_cart()->code, "star harvest"), nullptr);
  update_after(33);
  EXPECT_EQ(pstate.run.run_mode, 1);
  EXPECT_NE(strstr(k3_working_cart()->code, "star harvest"), nullptr);
  app.cart_filename[0] = 0;
  app.cart_loaded = 0;
  app.run = 0;
}

TEST(BiosText, HexDigits) {
  const struct {
    int c, v;
  } cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 0}, {'g', 0}, {0, 0}, {-1, 0}, {300, 0}};
  for (const auto &c : cases) EXPECT_EQ(boot_read_hex(c.c), c.v) << c.c;
}

// The bios text types one character a frame, pauses nine frames, then
// stops the console.
TEST_F(Boot, BiosTextTypesPausesAndStops) {
  vusk_clear_bitmap(pstate.resources.draw_target);
  pstate.draw.ds.cursor_x = pstate.draw.ds.cursor_y = 0;
  pstate.draw.ds.pen = 7;
  pstate.paths.current_folder[0] = 0;
  run_bios_program();
  for (int i = 0; i < 18; i++) update_bios_program();
  EXPECT_EQ(pstate.draw.ds.cursor_x, 18 * 4);
  EXPECT_GT(count_colour(0, 5, 7), 40) << "\"type help for help\" in the pen colour";
  for (int i = 0; i < 9; i++) update_bios_program();
  EXPECT_EQ(pstate.run.run_mode, 2) << "still pausing";
  EXPECT_EQ(pstate.draw.ds.cursor_x, 18 * 4);
  update_bios_program();
  EXPECT_EQ(pstate.run.run_mode, 0);
  EXPECT_EQ(pstate.draw.ds.cursor_x, 0);
  EXPECT_EQ(pstate.draw.ds.pen, 6);
  // Started again, it types from the beginning with its pause restored.
  pstate.run.run_mode = 2;
  run_bios_program();
  for (int i = 0; i < 18 + 9; i++) update_bios_program();
  EXPECT_EQ(pstate.run.run_mode, 2);
}

TEST_F(Boot, KioskEntersTheBrowserAtFrame66) {
  std::string probe = std::string(pstate.paths.carts_root) + "kiosk_probe.k3";
  k3test::write_file(probe, "x");
  app.kiosk = 1;
  run_until(66);
  EXPECT_EQ(app.overlay, 0);
  run_until(67);
  EXPECT_EQ(pstate.run.run_mode, 0);
  EXPECT_EQ(app.overlay, 2);
  EXPECT_EQ(fendle_lists, 8);
  EXPECT_GE(find_item_index(FENDLE_LIST_LOCAL, "", "kiosk_probe.k3"), 0);

  // Leaving through the exit menu's second entry shows the console notice.
  print_fendle_exit_message();
  EXPECT_GT(count_colour(0, 6, 7), 20);
  EXPECT_GT(count_colour(12, 30, 13), 20);
  remove(probe.c_str());
  app.kiosk = 0;
  app.overlay = 0;
}

}  // namespace
