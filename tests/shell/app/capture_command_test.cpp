// The cart's extcmd capture requests: what each shows in the message bar and
// for how long (the bar adds its 400 ms slide to every message).
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "framework/core/vusk_config.h"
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
    shell_reset_gif(2);  // nothing recorded
    shell_capture_extcmd(c.command);
    EXPECT_STREQ(app.message, c.message) << c.command << " into " << c.desktop;
    EXPECT_EQ(app.message_end - app.message_start, 400 + c.ms) << c.command << " into " << c.desktop;
  }
  cconfig.desktop[0] = 0;
}

}  // namespace
