// The console commands the bindings hand to the shell: "ls" prints the
// current folder a page at a time, "reboot" leaves kiosk mode.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "console/cstate.h"
#include "console/k3_console_hooks.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"
#include "tests/shell/app/shell_fixture.h"
#include "tests/support/test_files.h"

namespace {

using k3shelltest::update_after;

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}

class ShellCommands : public k3shelltest::ShellTest {
protected:
  void SetUp() override {
    ShellTest::SetUp();
    ASSERT_NE(k3_console_hooks.exec.shell_command, nullptr);
    saved_root = pstate.paths.carts_root;
    saved_folder = pstate.paths.current_folder;
    snprintf(pstate.paths.carts_root, sizeof pstate.paths.carts_root, "%s/", dir.path().c_str());
    pstate.paths.current_folder[0] = 0;
    // Console text goes to standard output in exec mode while stopped.
    pstate.resources.exec_mode = 1;
    pstate.run.run_mode = 0;
    pstate.run.view = 0;
    pstate.run.cart_running = 0;
    pstate.run.pending_action = 0;
    app.pause_page = 0;
    kuvo3_close_listing();
  }
  void TearDown() override {
    kuvo3_close_listing();
    pstate.resources.exec_mode = 0;
    snprintf(pstate.paths.carts_root, sizeof pstate.paths.carts_root, "%s", saved_root.c_str());
    snprintf(pstate.paths.current_folder, sizeof pstate.paths.current_folder, "%s", saved_folder.c_str());
    ShellTest::TearDown();
  }

  void make_file(const std::string &name) {
    FILE *f = fopen(dir.file(name).c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    fputs("x", f);
    fclose(f);
  }
  void make_folder(const std::string &name) { std::filesystem::create_directory(dir.file(name)); }

  // Runs the command, then prints the rest of the open page.
  std::vector<std::string> ls(const char *pattern) {
    testing::internal::CaptureStdout();
    k3_console_hooks.exec.shell_command("ls", pattern);
    for (int guard = 0; guard < 100 && app.ls_state && app.ls_lines > 0; guard++) kuvo3_list_files();
    return lines_of(testing::internal::GetCapturedStdout());
  }

  k3test::TempDir dir;
  std::string saved_root, saved_folder;
};

TEST_F(ShellCommands, LsListsFoldersThenCarts) {
  make_folder("games");
  make_file("snake.k3");
  make_file("notes.txt");
  make_file("pic.k3.png");

  std::vector<std::string> plain = ls("");
  ASSERT_GE(plain.size(), 3u);
  EXPECT_EQ(plain[0], "directory: /");
  EXPECT_EQ(plain[1], "games") << "folders come first";
  std::vector<std::string> files(plain.begin() + 2, plain.end());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"pic.k3.png", "snake.k3"})) << "other files only with a '*' pattern";
  EXPECT_EQ(app.ls_state, 0) << "the listing ended";

  std::vector<std::string> starred = ls("*");
  EXPECT_EQ(starred.size(), 5u);
  EXPECT_NE(std::find(starred.begin(), starred.end(), "notes.txt"), starred.end());
}

TEST_F(ShellCommands, LsPagesSeventeenLinesAndGoesOnWhileStopped) {
  for (int i = 0; i < 25; i++) make_file("cart" + std::to_string(i) + ".k3");
  std::vector<std::string> page = ls("");
  // The heading, 17 entries, then the pause.
  ASSERT_EQ(page.size(), 19u);
  EXPECT_EQ(page.back(), "--more--");
  EXPECT_EQ(app.ls_lines, 0);
  EXPECT_NE(app.ls_state, 0);

  // A new ls starts over instead of going on with the open listing.
  page = ls("");
  ASSERT_EQ(page.size(), 19u);
  EXPECT_EQ(page[0], "directory: /");

  // The stopped console prints an open listing two entries an update.
  app.ls_lines = 17;
  testing::internal::CaptureStdout();
  k3_exec_shell.frame_debt = 0;
  update_after(0);
  std::vector<std::string> more = lines_of(testing::internal::GetCapturedStdout());
  EXPECT_EQ(more.size(), 2u);
  EXPECT_EQ(app.ls_lines, 15);
}

// The stopped console finishes a listing two entries an update and then
// stops printing, whether the last entry falls on an update's first or
// second entry.
TEST_F(ShellCommands, LsEndsOnceWhicheverEntryEndsIt) {
  for (int carts = 0; carts <= 4; carts++) {
    SCOPED_TRACE(std::to_string(carts) + " carts");
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directory(dir.path());
    std::vector<std::string> names;
    for (int i = 0; i < carts; i++) {
      names.push_back("c" + std::to_string(i) + ".k3");
      make_file(names.back());
    }
    testing::internal::CaptureStdout();
    k3_console_hooks.exec.shell_command("ls", "");
    for (int i = 0; i < 12; i++) update_after(0);
    std::vector<std::string> out = lines_of(testing::internal::GetCapturedStdout());
    EXPECT_EQ(app.ls_state, 0);
    ASSERT_EQ(out.size(), names.size() + 1) << testing::PrintToString(out);
    EXPECT_EQ(out[0], "directory: /");
    std::vector<std::string> listed(out.begin() + 1, out.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, names);
  }
}

TEST_F(ShellCommands, LsPatternIsKeptAndCut) {
  std::string long_pattern(2000, '*');
  ls(long_pattern.c_str());
  EXPECT_EQ(strlen(app.ls_pattern), 1023u);
  ls(nullptr);
  EXPECT_STREQ(app.ls_pattern, "");
}

TEST_F(ShellCommands, TabCompletionOfTheCommandLine) {
  make_folder("games");
  make_file("games/snake.k3");
  make_file("galaxy.k3");
  make_file("gallery.k3");
  make_file("bricks.k3");
  struct Case {
    const char *line, *completed;
  } cases[] = {
      {"load br", "load bricks.k3"},             // one match, whole
      {"cd gam", "cd games/"},                   // a folder gets its '/'
      {"load gal", "load gal"},                  // galaxy, gallery: nothing to add
      {"load g", "load ga"},                     // to the common beginning
      {"load games/s", "load games/snake.k3"},   // inside a folder
      {"load /br", "load /bricks.k3"},           // from the root
      {"load(\"br", "load(\"bricks.k3"},         // after a quote
      {"load zz", "load zz"},                    // no match
      {"load games/../br", "load games/../br"},  // no climbing out
  };
  for (const Case &c : cases) {
    snprintf(kuvo3_command_line, sizeof kuvo3_command_line, "%s", c.line);
    testing::internal::CaptureStdout();
    tab_completion();
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(kuvo3_command_line, c.completed) << c.line;
  }
  // Nothing to add: the count and the names are printed.
  snprintf(kuvo3_command_line, sizeof kuvo3_command_line, "load gal");
  testing::internal::CaptureStdout();
  tab_completion();
  EXPECT_EQ(lines_of(testing::internal::GetCapturedStdout()),
            (std::vector<std::string>{"2 files", "galaxy.k3", "gallery.k3"}));
  kuvo3_command_line[0] = 0;
}

TEST_F(ShellCommands, RebootLeavesKioskModeAndUnknownNamesDoNothing) {
  app.kiosk = 1;
  k3_console_hooks.exec.shell_command("reboot", "");
  EXPECT_EQ(app.kiosk, 0);
  app.kiosk = 1;
  k3_console_hooks.exec.shell_command("no_such_command", "");
  k3_console_hooks.exec.shell_command("no_such_command", nullptr);
  EXPECT_EQ(app.kiosk, 1);
  app.kiosk = 0;
}

}  // namespace
