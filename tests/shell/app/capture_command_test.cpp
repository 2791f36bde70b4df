// The cart's extcmd capture requests: what each shows in the message bar and
// for how long (the bar adds its 400 ms slide to every message).
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "cart/capture/k3_capture.h"
#include "console/cstate.h"
#include "console/k3_console_hooks.h"
#include "console/storage/k3_file_quota.h"
#include "framework/archive/vusk_image.h"
#include "framework/core/vusk_config.h"
#include "framework/raster/vusk_bitmap.h"
#include "shell/capp.h"
#include "shell/k3_shell_links.h"
#include "tests/shell/app/shell_fixture.h"
#include "tests/support/test_files.h"

namespace {

using CaptureCommand = k3shelltest::ShellTest;

TEST_F(CaptureCommand, MessagesAndTheirTimes) {
  k3test::TempDir desk;
  const std::string missing = desk.file("no/such/folder");
  struct Case {
    const char *command;
    std::string desktop;
    const char *message;
    int ms;
  } cases[] = {
      {"screen", desk.path(), "saved screenshot to desktop", 1500},
      {"screen", missing, "** failed to save screenshot", 1900},
      {"video", desk.path(), "no video recorded (rec: ctrl-8)", 1900},
  };
  for (const Case &c : cases) {
    snprintf(cconfig.desktop, sizeof cconfig.desktop, "%s", c.desktop.c_str());
    app.message[0] = 0;
    reset_video(2);  // nothing recorded
    shell_capture_extcmd(c.command);
    EXPECT_STREQ(app.message, c.message) << c.command << " into " << c.desktop;
    EXPECT_EQ(app.message_end - app.message_start, 400 + c.ms) << c.command << " into " << c.desktop;
  }
  cconfig.desktop[0] = 0;
}

// What a capture a cart asks for writes counts toward the bytes one run may
// add: a cart recording two minutes of noise wrote a GIF of tens of
// megabytes to the desktop a time, 256 of them, none counted.
TEST_F(CaptureCommand, ACartsCaptureCountsItsBytes) {
  k3test::TempDir desk;
  snprintf(cconfig.desktop, sizeof cconfig.desktop, "%s", desk.path().c_str());
  // The clock stands still: the added bytes come back over real time, and a
  // slow screenshot would otherwise give back the room it is to take.
  auto clock = k3_console_hooks.frame_rate.time_ms;
  k3_console_hooks.frame_rate.time_ms = []() -> int64_t { return 1000; };
  k3_file_quota_reset();
  k3_disk_added(K3_DISK_ADDED_MAX - 1, 0);
  EXPECT_EQ(k3_file_work_allowed(K3_FILE_WORK_WRITE, 1), 1);
  shell_capture_extcmd("screen");
  EXPECT_STREQ(app.message, "saved screenshot to desktop");
  EXPECT_EQ(k3_file_work_allowed(K3_FILE_WORK_WRITE, 1), 0) << "no room for another new file";
  k3_file_quota_reset();
  k3_console_hooks.frame_rate.time_ms = clock;
  cconfig.desktop[0] = 0;
}

// A screenshot shows the colours the window shows: every console colour,
// black included (which the PNG stores as entry 16 of the display palette,
// since its index 0 is transparent), with data.pod's palette.
TEST_F(CaptureCommand, ScreenshotColoursAreTheScreensColours) {
  k3test::TempDir desk;
  snprintf(cconfig.desktop, sizeof cconfig.desktop, "%s", desk.path().c_str());
  cbitmap *display = pstate.resources.displays[0];
  ASSERT_NE(display, nullptr);
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) vusk_putpixel(display, x, y, (x / 8) & 15);
  ASSERT_EQ(shell_save_screenshot(), 0);
  // What the window shows: the composed frame through the display palette.
  cbitmap *shown = pstate.resources.frame_copy;
  cpalette *pal = vusk_palette;
  ASSERT_NE(pal, nullptr);
  std::string name = desk.file(std::string(get_output_file_name_base()) + "_000.png");
  cbitmap *png = vusk_load_png(name.c_str());
  ASSERT_NE(png, nullptr) << name;
  ASSERT_EQ(png->width, 128 * app.screenshot_scale);
  const int s = app.screenshot_scale;
  for (int c = 0; c < 16; c++) {
    const int x = c * 8 + 4, y = 60;
    const int i = vusk_getpixel(shown, x, y);
    const uint32_t want =
        0xFF000000u | (uint32_t)pal->rgb[3 * i] << 16 | (uint32_t)pal->rgb[3 * i + 1] << 8 | pal->rgb[3 * i + 2];
    EXPECT_EQ(((uint32_t *)png->rows[y * s])[x * s], want) << "colour " << c;
  }
  vusk_destroy_bitmap(png);
  cconfig.desktop[0] = 0;
}

}  // namespace
