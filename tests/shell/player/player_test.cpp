// The player as a program: headless exec mode (-x) and start-up failures,
// with their standard output and exit status.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "tests/shell/png_cart_version.h"
#include "tests/support/test_files.h"

namespace {

struct run_result {
  std::string out;
  int status;
};

// Runs a command with a private HOME and no display; standard output only.
run_result run(const std::string &home, const std::string &command) {
  std::string line = "HOME='" + home + "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " + command + " 2>/dev/null";
  run_result r{"", -1};
  FILE *p = popen(line.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

const std::string player = K3_BIN_DIR "/kuvo3_dyn";

TEST(Player, ExecModeWithAMissingCartFails) {
  k3test::TempDir home;
  run_result r = run(home.path(), player + " -x " + home.file("nothing_here.k3"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("RUNNING: " + home.file("nothing_here.k3") + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("could not load " + home.file("nothing_here.k3") + "\n"), std::string::npos) << r.out;
}

// -x names the cart to run: without one the player says how to call it,
// loads nothing and fails.
TEST(Player, ExecModeWithoutACartPrintsUsage) {
  k3test::TempDir home;
  for (const char *args : {" -x", " -x -volume 5"}) {
    run_result r = run(home.path(), "sh -c '" + player + args + " 2>&1'");
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.out, "usage: kuvo3_dyn -x <cart file> [options]\n") << args;
  }
}

// A headless cart ends the program when it stops; a stop on an error is a
// failure, reported on standard output.
TEST(Player, ExecModeRunsACartAndEndsWhenItStops) {
  k3test::TempDir home;
  const std::string data = K3_TEST_DATA_DIR;
  struct {
    const char *cart;
    int status;
    const char *text;  // expected on standard output, after "RUNNING: ..."
  } cases[] = {
      {"ends.k3", 0, ""},
      {"syntax_error.k3", 1, "syntax error line 2 (tab 0)\nx = = 2\n"},
      {"runtime_error.k3", 1, "runtime error line 2 tab 0\nx = t.field\n"},
      {"out_of_memory.k3", 1, "out of memory\n"},
      // A binding's error inside a coroutine stops the cart as on the main
      // thread: the line after the resume never runs.
      {"coroutine_error.k3", 1, "bad memory access\n"},
  };
  for (auto &c : cases) {
    run_result r = run(home.path(), player + " -x " + data + "/" + c.cart);
    EXPECT_EQ(r.status, c.status) << c.cart << "\n" << r.out;
    std::string running = "RUNNING: " + data + "/" + c.cart + "\n";
    EXPECT_EQ(r.out.rfind(running, 0), 0u) << c.cart << "\n" << r.out;
    EXPECT_NE(r.out.find(c.text, running.size()), std::string::npos) << c.cart << "\n" << r.out;
  }
}

// A PNG cart from a newer format is refused unless -accept_future asks for
// it; then it loads and runs.
TEST(Player, AcceptFutureLoadsANewerPngCart) {
  k3test::TempDir home;
  k3test::write_file(home.file("future.k3"), k3shelltest::text_cart("printh(\"future cart ran\")"));
  std::string cart = home.file("future.k3.png");
  ASSERT_TRUE(k3shelltest::write_png_cart_of_version(home.file("future.k3"), cart, 20));

  run_result refused = run(home.path(), player + " -x " + cart);
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_NE(refused.out.find("could not load " + cart + "\n"), std::string::npos) << refused.out;
  EXPECT_EQ(refused.out.find("future cart ran"), std::string::npos) << refused.out;

  for (const char *value : {"0", "1"}) {
    run_result r = run(home.path(), player + " -accept_future " + value + " -x " + cart);
    bool accepted = value[0] == '1';
    EXPECT_EQ(r.status, accepted ? 0 : 1) << value << "\n" << r.out;
    EXPECT_EQ(r.out.find("future cart ran\n") != std::string::npos, accepted) << value << "\n" << r.out;
  }
}

// A text cart whose code is longer than a cart holds is refused with the
// char-limit report, not run without its last lines.
TEST(Player, TextCartPastTheCharLimitIsNotRunCut) {
  k3test::TempDir home;
  struct {
    int chars;
    bool runs;
  } cases[] = {{65536, true}, {66040, false}};
  for (auto &c : cases) {
    const std::string last = "printh(\"the last line ran\")";
    std::string code;
    // Comment lines: long, but no tokens.
    while ((int)(code.size() + last.size()) < c.chars) code += "-- " + std::string(96, 'c') + "\n";
    code.resize(c.chars - last.size() - 1, 'c');
    code += "\n";
    code += last;
    std::string cart = home.file("long" + std::to_string(c.chars) + ".k3");
    k3test::write_file(cart, k3shelltest::text_cart(code));
    run_result r = run(home.path(), player + " -x " + cart);
    EXPECT_EQ(r.status, c.runs ? 0 : 1) << c.chars << "\n" << r.out;
    EXPECT_EQ(r.out.find("the last line ran\n") != std::string::npos, c.runs) << c.chars << "\n" << r.out;
    std::string refused = "program exceeds char limit\n" + std::to_string(c.chars) + " / 65536 chars\n";
    EXPECT_EQ(r.out.find(refused) != std::string::npos, !c.runs) << c.chars << "\n" << r.out;
  }
}

TEST(Player, MissingDataArchiveEndsStartUpWithStatus1) {
  k3test::TempDir home, folder;
  std::filesystem::copy_file(player, folder.file("kuvo3_dyn"));
  std::filesystem::permissions(folder.file("kuvo3_dyn"), std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  run_result r = run(home.path(), folder.file("kuvo3_dyn") + " -headless");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("couldn't load " + folder.file("data.pod") + "\n"), std::string::npos) << r.out;

  // An archive without its first items is as good as none.
  k3test::write_file(folder.file("data.pod"), "CPOD");
  r = run(home.path(), folder.file("kuvo3_dyn") + " -headless");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("couldn't load"), std::string::npos) << r.out;
}

}  // namespace
