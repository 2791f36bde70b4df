// The config command: each setting's value and clamping, the help texts, and
// the console's command path reaching it.
#include <gtest/gtest.h>

#include <string>

#include "console/cstate.h"
#include "console/k3_console_hooks.h"
#include "framework/core/vusk_config.h"
#include "shell/capp.h"
#include "shell/config/k3_app_config.h"
#include "tests/shell/app/shell_fixture.h"

namespace {

// Each test drives the real config command against shared shell state, so the fixture saves
// everything the command can change (the whole app struct, the sound volume, exec and run mode)
// and restores it in TearDown.
class RunConfig : public k3shelltest::ShellTest {
protected:
  void SetUp() override {
    ShellTest::SetUp();
    saved_app = app;
    saved_sound = cconfig.sound_volume;
    // Stopped and in exec mode, console text goes to standard output.
    saved_exec = pstate.resources.exec_mode;
    saved_mode = pstate.run.run_mode;
    pstate.resources.exec_mode = 1;
    pstate.run.run_mode = 0;
  }
  void TearDown() override {
    pstate.resources.exec_mode = saved_exec;
    pstate.run.run_mode = saved_mode;
    cconfig.sound_volume = saved_sound;
    app = saved_app;
    ShellTest::TearDown();
  }
  // Captures what run_config prints during this one call and returns it, so tests compare the
  // exact text, newlines included.
  std::string run(const char *text) {
    testing::internal::CaptureStdout();
    run_config(text);
    return testing::internal::GetCapturedStdout();
  }
  capp saved_app;
  int saved_sound = 0, saved_exec = 0, saved_mode = 0;
};

TEST_F(RunConfig, SettingsAreSetAndClamped) {
  // Besides numbers, the cases cover "fendle_filter1" with no space, still read as fendle_filter
  // with value 1; enable_gpio turning 7 into 1; and theme taking a name instead of a number.
  struct Case {
    const char *text;
    int *field;
    int want;
    const char *printed;
  } cases[] = {
      {"volume 3", &app.volume, 8, "set volume: 8\n"},
      {"volume 999", &app.volume, 256, "set volume: 256\n"},
      {"volume 100", &app.volume, 100, "set volume: 100\n"},
      {"gif_len 500", &app.gif_len, 120, "set gif_len: 120\n"},
      {"gif_len 0", &app.gif_len, 1, "set gif_len: 1\n"},
      {"gif_scale 0", &app.gif_scale, 1, "set gif_scale: 1\n"},
      {"gif_scale 5", &app.gif_scale, 5, "set gif_scale: 5\n"},
      {"screenshot_scale 20", &app.screenshot_scale, 8, "set screenshot_scale: 8\n"},
      {"tab_width -4", &app.tab_width, 1, "set tab_width: 1\n"},
      {"enable_gpio 7", &app.enable_gpio, 1, "set enable_gpio: 1\n"},
      {"enable_gpio 0", &app.enable_gpio, 0, "set enable_gpio: 0\n"},
      {"theme classic", &app.gui_theme, 3, "set theme to classic\n"},
      {"theme blue", &app.gui_theme, 1, "set theme to blue\n"},
      {"theme auto", &app.gui_theme, 0, "set theme to auto\n"},
      {"fendle_filter on", &app.fendle_filter, 1, "filter on\n"},
      {"fendle_filter off", &app.fendle_filter, 0, "filter off\n"},
      {"fendle_filter1", &app.fendle_filter, 1, "filter on\n"},
      {"fendle_filter 0", &app.fendle_filter, 0, "filter off\n"},
  };
  // Setting the field to -77 first means neither a value left by an earlier case nor an untouched
  // field can pass; want shows the clamping, so "volume 3" lands on 8, the low end, and "volume
  // 999" on 256.
  for (const auto &c : cases) {
    *c.field = -77;
    EXPECT_EQ(run(c.text), c.printed) << c.text;
    EXPECT_EQ(*c.field, c.want) << c.text;
    // A recognised setting leaves the pen at 6, while the settings list leaves it at 14.
    EXPECT_EQ(pstate.draw.ds.pen, 6) << c.text;
  }
}

// Volume is copied into the sound volume only when that is nonzero: at 0 (muted), volume 50 leaves
// it at 0; at 200, volume 60 carries over as 60.
TEST_F(RunConfig, VolumeFollowsIntoTheSoundVolumeOnlyWhenSoundIsOn) {
  cconfig.sound_volume = 0;
  run("volume 50");
  EXPECT_EQ(app.volume, 50);
  EXPECT_EQ(cconfig.sound_volume, 0);
  cconfig.sound_volume = 200;
  run("volume 60");
  EXPECT_EQ(cconfig.sound_volume, 60);
}

// A name alone, or with a value it does not accept ("loud", "green", "maybe"), prints that
// setting's help and current value and changes nothing, as the checks after the loop confirm.
TEST_F(RunConfig, NamesAloneShowTheirHelp) {
  app.volume = 77;
  app.gif_len = 9;
  app.fendle_filter = 1;
  const struct {
    const char *text;
    const char *printed;
  } cases[] = {
      {"volume", "config volume [val]\nval: 8 quiet .. 256 loud\ncurrent volume: 77\n"},
      {"volume loud", "config volume [val]\nval: 8 quiet .. 256 loud\ncurrent volume: 77\n"},
      {"gif_len", "config gif_len [seconds]\ncurrent gif_len: 9\n"},
      {"theme", "config theme [value]\n\navailable themes:\nauto\nblue\nclassic\n\n"},
      {"theme green", "config theme [value]\n\navailable themes:\nauto\nblue\nclassic\n\n"},
      {"fendle_filter maybe",
       "config filter [on | off]\n\nwhen on, cartridges tagged as\nmature will not be downloaded.\n\n"
       "filter is currently: on\n\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(run(c.text), c.printed) << c.text;
  EXPECT_EQ(app.volume, 77);
  EXPECT_EQ(app.fendle_filter, 1);
}

TEST_F(RunConfig, AnythingElseListsTheSettings) {
  const std::string list =
      "config [setting]\n\navailable settings:\nvolume\ntheme\ngif_len\ngif_scale\nscreenshot_scale\n"
      "fendle_filter\ntab_width\nenable_gpio\n\n";
  // "gif" is shorter than every setting name, so unlike "volumes" it matches none and gets the
  // list.
  for (const char *text : {"", "nonsense 4", "gif"}) {
    EXPECT_EQ(run(text), list) << '"' << text << '"';
    EXPECT_EQ(pstate.draw.ds.pen, 14);
  }
  // A longer word that begins with a name is that name.
  EXPECT_EQ(run("volumes 5"),
            "config volume [val]\nval: 8 quiet .. 256 loud\ncurrent volume: " + std::to_string(app.volume) + "\n");
}

// The hook table entry must lead to the same run_config; its output is captured only to keep it
// off the test log.
TEST_F(RunConfig, TheConsoleCommandPathReachesIt) {
  ASSERT_NE(k3_console_hooks.exec.run_config, nullptr);
  app.gif_scale = 3;
  testing::internal::CaptureStdout();
  k3_console_hooks.exec.run_config("gif_scale 6");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(app.gif_scale, 6);
}

}  // namespace
