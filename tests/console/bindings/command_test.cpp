// Command bindings called by a cart, and by a program while no cart runs:
// refused loads, the notices of the commands this player lacks, and what
// each one returns.
#include <string>
#include <vector>

#include "binding_fixture.h"
#include "cart/k3_embedded_carts.h"
#include "console/k3_console_hooks.h"
#include "framework/core/vusk_main.h"

namespace {

using k3test::BindingTest;

std::vector<std::string> notices;

class CommandTest : public BindingTest {
protected:
  void SetUp() override {
    BindingTest::SetUp();
    clear_embedded_carts();
    notices.clear();
    k3_console_hooks.app.show_message = [](const char *t, int ms) { notices.push_back(t + std::to_string(ms)); };
    // Console lines go to standard output in exec mode while no program runs.
    pstate.resources.exec_mode = 1;
    pstate.run.run_mode = 0;
  }
  void TearDown() override {
    pstate.resources.exec_mode = 0;
    BindingTest::TearDown();
  }

  // The results of code and the console lines it printed, joined by '|'.
  std::string call(const std::string &code) {
    testing::internal::CaptureStdout();
    std::vector<std::string> r = run(code);
    std::string out = testing::internal::GetCapturedStdout();
    std::string s;
    for (const std::string &v : r) s += v + " ";
    for (char &c : out)
      if (c == '\n') c = '|';
    return s + "/ " + out;
  }
};

TEST_F(CommandTest, RefusalsNoticesAndResults) {
  const struct {
    bool cart_running;
    const char *code;
    const char *want;
  } cases[] = {
      // Only embedded carts load; a running cart is refused silently.
      {true, "return load('#123')", "false / "},
      {true, "return load('__x')", "false / "},
      {true, "return load('nothere')", "false / "},
      {true, "return load(5)", "/ "},
      {false, "return load('nothere')", "false / could not load|"},
      {false, "return load('@clip')", "false / could not load|"},
      {false, "return load('/#1')", "false / could not load|"},
      {false, "mkdir()", "/ mkdir [name]|"},
      {false, "return login(1)", "nil / login unavailable.|please update kuvo-3!|"},
      {true, "return logout()", "nil / "},
      {true, "return fendle()", "/ sorry, fendle is not available|"},
      {true, "folder() export() return import()", "/ "},
      {true, "help()", "/ "},
      {false, "save(long_name)", "/ filename too long|"},
  };
  run("long_name = '' for i = 1, 512 do long_name = long_name .. 'a' end");
  for (const auto &c : cases) {
    pstate.run.cart_running = c.cart_running;
    EXPECT_EQ(call(c.code), c.want) << c.code;
    pstate.run.cart_running = 0;
  }
  EXPECT_TRUE(notices.empty());
}

// The install commands hand over to the shell, which prints what it does:
// the binding adds no line of its own.
TEST_F(CommandTest, InstallCommandsPassToTheShellAndPrintNothingThemselves) {
  static std::vector<std::string> commands;
  commands.clear();
  const auto saved = k3_console_hooks.exec.shell_command;
  k3_console_hooks.exec.shell_command = [](const char *name, const char *) { commands.push_back(name); };
  EXPECT_EQ(call("install_games() install_demos()"), "/ ");
  k3_console_hooks.exec.shell_command = saved;
  EXPECT_EQ(commands, (std::vector<std::string>{"install_games", "install_demos"}));
}

TEST_F(CommandTest, NetworkNoticesShowOnceAndReturnNothingUseful) {
  pstate.run.cart_running = 1;
  EXPECT_EQ(call("return scoresub('x', 1)"), "nil 0 / ");
  EXPECT_EQ(call("return bbsreq('x')"), "nil / ");
  EXPECT_EQ(call("scoresub() bbsreq() scoresub() bbsreq()"), "/ ");
  // Once a program run: a reboot does not show them again.
  cstate_reset_for_reboot(&pstate);
  pstate.run.cart_running = 1;
  EXPECT_EQ(call("scoresub() bbsreq()"), "/ ");
  EXPECT_EQ(notices,
            (std::vector<std::string>{"can not connect to scores host2000", "can not connect to bbsreq host2000"}));
}

}  // namespace

namespace {

using CommandTest2 = k3test::BindingTest;

TEST_F(CommandTest2, RunStopRebootAndShutdownFromARunningCart) {
  pstate.resources.exec_mode = 0;
  pstate.run.cart_running = 1;
  const int quit = vusk_quit;
  // Neither ends a running cart outside exec mode.
  EXPECT_EQ(run("reboot() shutdown() exit() return 1"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(vusk_quit, quit);
  EXPECT_EQ(pstate.run.pending_action, 0);
  // run asks for a restart with a parameter but lets the cart go on.
  EXPECT_EQ(run("run('abc') return 1"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(pstate.run.pending_action, 1);
  EXPECT_STREQ(pstate.cart_data.param_next, "abc");
  run("run()");
  EXPECT_STREQ(pstate.cart_data.param_next, "");
  // stop resets the camera and suspends the cart at once.
  pstate.run.pending_action = 0;
  EXPECT_EQ(run("camera(5, 5) stop() return 1"), (std::vector<std::string>{"yield"}));
  EXPECT_EQ(pstate.run.pending_action, 2);
  EXPECT_EQ(pstate.draw.ds.camera_x, 0);
  // While the reset glitch runs, neither does anything.
  pstate.run.pending_action = 0;
  pstate.run.reset_glitch = 1;
  EXPECT_EQ(run("run('x') stop() return 1"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(pstate.run.pending_action, 0);
  pstate.run.reset_glitch = 0;
}

}  // namespace
