// config.txt: defaults, reading with clamps and the application hook, and
// the exact text written at exit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/core/vusk_hooks.h"
#include "core_test_util.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_path.h"

namespace {

using k3test::CapturedLog;
using k3test::TempDir;

// The hook is a captureless lambda used as a function pointer, so it reaches the fixture's vector
// through this global.
std::vector<std::string> *app_lines = nullptr;

class Config : public ::testing::Test {
protected:
  void SetUp() override {
    // Starts from defaults and points home at a fresh temporary folder, so loads and saves use
    // only that folder.
    vusk_config_default();
    snprintf(cconfig.home, sizeof cconfig.home, "%s", home_.path().c_str());
    app_lines = &lines_;
    // Receives the lines the framework does not take as its own keys; returning 0 is all these
    // tests need.
    vusk_hooks.vusk_load_config_func = [](const char *line) {
      app_lines->push_back(line);
      return 0;
    };
    // The title is a process-wide setting, so it is saved here and put back in TearDown.
    saved_title_ = vusk_state.application_title;
    vusk_set_application_title("kuvo-3");
  }
  void TearDown() override {
    // Clears both hooks, the vector pointer and the config, so no test sees another test's
    // globals.
    vusk_hooks.vusk_load_config_func = nullptr;
    vusk_hooks.vusk_save_config_func = nullptr;
    app_lines = nullptr;
    vusk_config_default();
    vusk_set_application_title(saved_title_.c_str());
  }
  void load(const std::string &text) {
    // Writes config.txt into the temporary home, then loads it.
    k3test::write_file(home_.file("config.txt"), text);
    vusk_config_load();
  }
  TempDir home_;
  std::vector<std::string> lines_;
  std::string saved_title_;
};

TEST_F(Config, Defaults) {
  EXPECT_EQ(cconfig.sound_volume, 256);
  EXPECT_EQ(cconfig.music_volume, 256);
  EXPECT_EQ(cconfig.foreground_sleep_ms, 1);
  EXPECT_EQ(cconfig.background_sleep_ms, 10);
  EXPECT_EQ(cconfig.mix_buffer_size, 1024);
  EXPECT_EQ(cconfig.windib, -1);
  EXPECT_EQ(cconfig.window_x, -1);
  EXPECT_EQ(cconfig.window_y, -1);
  EXPECT_EQ(cconfig.display, -1);
  EXPECT_EQ(cconfig.pixel_perfect, -1);
  EXPECT_EQ(cconfig.keep_aspect, 1);
  EXPECT_EQ(cconfig.fullscreen_method, 1);
  EXPECT_EQ(cconfig.timeout, 30);
  EXPECT_EQ(cconfig.windowed, 0);
}

TEST_F(Config, PicadeMarkerChangesDefaults) {
  TempDir marker_dir;
  std::string marker = marker_dir.file("picade");
  k3test::write_file(marker, "");
  // The marker path is swapped in only for the defaults call and restored before the checks, so a
  // failing check cannot leave it changed.
  const char *saved = vusk_picade_marker;
  vusk_picade_marker = marker.c_str();
  CapturedLog log;
  vusk_config_default();
  vusk_picade_marker = saved;
  EXPECT_EQ(cconfig.sound_volume, 64);
  EXPECT_EQ(cconfig.foreground_sleep_ms, 5);
  EXPECT_EQ(log.text(), "detected picade\n");
}

struct LoadCase {
  const char *what;
  std::string text;
  // Each pair is a pointer to an int field of the config and the value that field must hold after
  // loading.
  std::vector<std::pair<int vusk_config::*, int>> expect;
};

class ConfigLoad : public Config, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(ConfigLoad, Applies) {
  load(GetParam().text);
  // cconfig.*field reads the field named by the member pointer.
  for (auto &[field, value] : GetParam().expect) EXPECT_EQ(cconfig.*field, value);
}

// Worked clamps from the first case: volume 300 becomes 256, -5 becomes 0, a mix buffer of 256
// goes back to 1024, 500 ms becomes 200, and -1 ms becomes 0.
const LoadCase load_cases[] = {
    {"clamps",
     "sound_volume 300\nmusic_volume -5\nmix_buffer_size 256\nforeground_sleep_ms 500\nbackground_sleep_ms -1\n",
     {{&vusk_config::sound_volume, 256},
      {&vusk_config::music_volume, 0},
      {&vusk_config::mix_buffer_size, 1024},
      {&vusk_config::foreground_sleep_ms, 200},
      {&vusk_config::background_sleep_ms, 0}}},
    {"mix_buffer_too_big", "mix_buffer_size 16384\n", {{&vusk_config::mix_buffer_size, 1024}}},
    {"mix_buffer_kept", "mix_buffer_size 2048\n", {{&vusk_config::mix_buffer_size, 2048}}},
    {"video_mode_sets_both",
     "video_mode 640 480\n",
     {{&vusk_config::window_width, 640},
      {&vusk_config::window_height, 480},
      {&vusk_config::screen_width, 640},
      {&vusk_config::screen_height, 480}}},
    {"window_and_screen",
     "window_size 800 600\nscreen_size 128 128\n",
     {{&vusk_config::window_width, 800}, {&vusk_config::screen_width, 128}, {&vusk_config::screen_height, 128}}},
    {"prefix_match", "windowed7\n", {{&vusk_config::windowed, 7}}},
    {"bad_value_keeps_field", "sessions lots\n", {{&vusk_config::sessions, 0}}},
    {"half_pair_keeps_both", "window_size 640\n", {{&vusk_config::window_width, 0}, {&vusk_config::window_height, 0}}},
    {"position", "window_position 10 20\n", {{&vusk_config::window_x, 10}, {&vusk_config::window_y, 20}}},
    {"crlf_on_disk", "sessions 12\r\nrmb_key 226\r\n", {{&vusk_config::sessions, 12}, {&vusk_config::rmb_key, 226}}},
    {"misc_keys",
     "windib 3\nopengl_blit 1\nshow_fps 1\nlarge_window 1\nframeless 1\nfullscreen_method 2\n",
     {{&vusk_config::windib, 3},
      {&vusk_config::opengl_blit, 1},
      {&vusk_config::show_fps, 1},
      {&vusk_config::large_window, 1},
      {&vusk_config::frameless, 1},
      {&vusk_config::fullscreen_method, 2}}},
};

INSTANTIATE_TEST_SUITE_P(Table, ConfigLoad, ::testing::ValuesIn(load_cases),
                         [](const auto &info) { return std::string(info.param.what); });

TEST_F(Config, UnknownLinesCommentsAndEmptyLinesReachTheHook) {
  // "windowedness" is taken by the key it begins with, even though no value parses.
  load("// a comment\n\nvolume 200\nsessions 3\nwindowedness 1\n");
  // Comments, empty lines and unknown keys reach the hook; "sessions 3" is taken by the framework
  // and never reaches it.
  EXPECT_EQ(lines_, (std::vector<std::string>{"// a comment", "", "volume 200"}));
  EXPECT_EQ(cconfig.windowed, 0);
}

TEST_F(Config, LogsLinesAndPositions) {
  CapturedLog log;
  load("// c\nsessions 3\n\nwindow_position 1 2\n");
  // Only key lines are numbered and echoed, in two digits; a window position also logs its parsed
  // values.
  EXPECT_EQ(log.text(),
            "Found config.txt\n"
            "\n"
            "  01 sessions 3\n"
            "  02 window_position 1 2\n"
            "  new window position: 1, 2\n"
            "\n");
}

TEST_F(Config, NoFileLogsNothing) {
  CapturedLog log;
  vusk_config_load();
  EXPECT_EQ(log.text(), "");
  // Without a config file nothing is logged and the default of 0 is kept.
  EXPECT_EQ(cconfig.sessions, 0);
}

TEST_F(Config, DesktopPath) {
  // Leading spaces and the trailing space are dropped, the escaped backslash pair becomes one
  // slash, and a trailing slash is added.
  load("desktop_path   shots\\\\today \n");
  EXPECT_STREQ(cconfig.desktop, "shots/today/");
  load("desktop_path\n");  // shorter than its key and blank: empty, not stale bytes
  EXPECT_STREQ(cconfig.desktop, "");
  load("desktop_path /x\n");
  EXPECT_STREQ(cconfig.desktop, "/x/");
  load("desktop_path \n");
  EXPECT_STREQ(cconfig.desktop, "");
}

TEST_F(Config, LongLineIsSplit) {
  std::string line(300, 'q');
  load(line + "\n");
  // A 300-character line reaches the hook as 254 characters and then the remaining 46.
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0], std::string(254, 'q'));
  EXPECT_EQ(lines_[1], std::string(46, 'q'));
}

// A virtual-disk file lasts as long as the process, and even an empty one is
// found: the copy is made in a child so that no other test reads it.
TEST_F(Config, VirtualDiskCopyIsReadWhenNoneOnDisk) {
  // In the child, the text uses a lone carriage return between keys and has no final newline;
  // _exit skips the child's atexit handlers and static destructors, and stderr carries the values
  // to the matcher.
  EXPECT_EXIT(
      {
        cfile *v = vusk_fopen_vdisk("config.txt", "w");
        const char text[] = "sessions 41\rrmb_key 5";
        vusk_fwrite(text, 1, sizeof text - 1, v);
        vusk_config_load();
        fprintf(stderr, "sessions %d rmb_key %d\n", cconfig.sessions, cconfig.rmb_key);
        fflush(stderr);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "sessions 41 rmb_key 5\n");
}

TEST_F(Config, SaveWritesTheExactText) {
  cconfig.window_width = 320;
  cconfig.sound_volume = 100;
  cconfig0 = cconfig;
  cconfig0.window_width = 640;  // snapshot values win for most keys
  cconfig0.window_height = 480;
  cconfig0.sound_volume = 1;  // the live volume wins
  cconfig0.rmb_key = 226;
  snprintf(cconfig0.desktop, sizeof cconfig0.desktop, "/d/");
  cconfig.sessions = 5;
  vusk_hooks.vusk_save_config_func = [](cfile *f) {
    vusk_fprintf_1s(f, "%s\n", "volume 256");
    return 0;
  };
  // The written file must match the stored reference byte for byte, including the line the hook
  // adds.
  vusk_config_save();
  std::string expected = k3test::read_file(std::string(K3_TEST_DATA_DIR) + "/config_saved.txt");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(k3test::read_file(home_.file("config.txt")), expected);
}

TEST_F(Config, SavedFileReadsBackToTheSameSettings) {
  cconfig.window_width = 111;
  cconfig.window_height = 222;
  cconfig.window_x = 5;
  cconfig.sessions = 9;
  cconfig.music_volume = 17;
  snprintf(cconfig.desktop, sizeof cconfig.desktop, "/pics/");
  // The snapshot is made equal to the live values so the saved file holds exactly these settings.
  cconfig0 = cconfig;
  vusk_config_save();
  vusk_config_default();
  // vusk_config_default also resets home, so it is pointed back at the temporary folder before
  // loading.
  snprintf(cconfig.home, sizeof cconfig.home, "%s", home_.path().c_str());
  vusk_config_load();
  EXPECT_EQ(cconfig.window_width, 111);
  EXPECT_EQ(cconfig.window_height, 222);
  EXPECT_EQ(cconfig.window_x, 5);
  EXPECT_EQ(cconfig.sessions, 9);
  EXPECT_EQ(cconfig.music_volume, 17);
  EXPECT_STREQ(cconfig.desktop, "/pics/");
}

TEST_F(Config, OldFileStaysWholeUntilTheNewOneIsWritten) {
  // A process ended in the middle of the save (a second signal during the
  // exit sequence) must find the old settings, not a cut file.
  k3test::write_file(home_.file("config.txt"), "sessions 3\n");
  // Statics let the captureless hook reach them.
  static std::string seen_mid_save;
  static std::string file;
  file = home_.file("config.txt");
  vusk_hooks.vusk_save_config_func = [](cfile *) {
    // Reads the file while the save is under way; the old text must still be there in full.
    seen_mid_save = k3test::read_file(file);
    return 0;
  };
  vusk_config_save();
  EXPECT_EQ(seen_mid_save, "sessions 3\n");
  EXPECT_NE(k3test::read_file(file).find("sessions "), std::string::npos);
  // No ".tmp" file is left behind next to config.txt.
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
}

TEST_F(Config, UnwritableFolderWritesNothing) {
  // The folder cannot be made (a plain file is in the way): the save must
  // neither overwrite that file nor put config.txt anywhere else instead.
  k3test::write_file(home_.file("blocker"), "keep");
  // Home lies below a plain file, so its folder cannot be created.
  snprintf(cconfig.home, sizeof cconfig.home, "%s", home_.file("blocker/user").c_str());
  const bool in_cwd_before = std::filesystem::exists("config.txt");
  vusk_config_save();
  EXPECT_EQ(k3test::read_file(home_.file("blocker")), "keep");
  std::vector<std::string> entries;
  for (const auto &e : std::filesystem::directory_iterator(home_.path())) entries.push_back(e.path().filename());
  // The temporary home must still hold only the blocker file.
  EXPECT_EQ(entries, std::vector<std::string>{"blocker"});
  // The save must not create a config.txt in the working directory either.
  EXPECT_EQ(std::filesystem::exists("config.txt"), in_cwd_before);
}

}  // namespace
