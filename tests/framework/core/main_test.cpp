// Option pass, log writer, titles and the start/loop/exit life cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core_test_util.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_memory.h"
#include "tests/support/test_hooks.h"

namespace {

using k3test::CapturedLog;
using k3test::TempDir;

// argv[0] is a fixed program name and the options follow it. args is taken by value, so data()
// hands out writable strings that live until the parse returns.
void run_options(std::vector<std::string> args) {
  std::vector<char *> argv;
  static char prog[] = "kuvo3";
  argv.push_back(prog);
  for (auto &a : args) argv.push_back(a.data());
  vusk_process_arguments(static_cast<int>(argv.size()), argv.data());
}

// The config record as the defaults leave it.
vusk_config defaults() {
  // Saves the live record, runs the defaults, keeps a copy and puts the live record back. A check
  // can then compare with the defaults without undoing the options it is checking.
  vusk_config now = cconfig;
  vusk_config_default();
  vusk_config d = cconfig;
  cconfig = now;
  return d;
}

struct OptionCase {
  const char *what;
  std::vector<std::string> args;
  std::function<void()> check;
};

// Each case starts and ends with the defaults, so no option value carries over into the next case.
class OptionPass : public ::testing::TestWithParam<OptionCase> {
protected:
  void SetUp() override { vusk_config_default(); }
  void TearDown() override { vusk_config_default(); }
};

TEST_P(OptionPass, SetsConfig) {
  run_options(GetParam().args);
  GetParam().check();
}

// Out-of-range numbers are clamped: timeout 0 becomes 1 and 999 becomes 240, and preblit_scale 12
// becomes 8. A value that starts with '-' is read as an option, and the scan stops at ">" or "|".
const OptionCase option_cases[] = {
    {"width_height",
     {"-width", "640", "-height", "480"},
     [] {
       EXPECT_EQ(cconfig.window_width, 640);
       EXPECT_EQ(cconfig.window_height, 480);
     }},
    // Whole names only: a name that merely begins with an option's name is
    // no option of the framework's.
    {"longer_name_is_not_width", {"-widthx", "640"}, [] { EXPECT_EQ(cconfig.window_width, defaults().window_width); }},
    {"sound_short", {"-sound", "128"}, [] { EXPECT_EQ(cconfig.sound_volume, 128); }},
    {"sound_long", {"-sound_volume", "100"}, [] { EXPECT_EQ(cconfig.sound_volume, 100); }},
    {"music_short", {"-music", "7"}, [] { EXPECT_EQ(cconfig.music_volume, 7); }},
    {"volume_clamped",
     {"-sound", "100000", "-music", "999"},
     [] {
       // Both volumes stop at 256, whether asked for 100000 or 999.
       EXPECT_EQ(cconfig.sound_volume, 256);
       EXPECT_EQ(cconfig.music_volume, 256);
     }},
    {"application_options_are_not_display",
     {"-displays_x", "2", "-displays_y", "3"},
     [] { EXPECT_EQ(cconfig.display, defaults().display); }},
    {"display_itself", {"-display", "2"}, [] { EXPECT_EQ(cconfig.display, 2); }},
    {"longer_name_keeps_pending", {"-width", "-widthx", "300"}, [] { EXPECT_EQ(cconfig.window_width, 300); }},
    {"timeout_low", {"-timeout", "0"}, [] { EXPECT_EQ(cconfig.timeout, 1); }},
    {"timeout_high", {"-timeout", "999"}, [] { EXPECT_EQ(cconfig.timeout, 240); }},
    {"preblit_high", {"-preblit_scale", "12"}, [] { EXPECT_EQ(cconfig.preblit_scale, 8); }},
    {"negative_value_is_an_option", {"-preblit_scale", "-3"}, [] { EXPECT_EQ(cconfig.preblit_scale, 0); }},
    {"unmatched_keeps_pending", {"-width", "-foo", "300"}, [] { EXPECT_EQ(cconfig.window_width, 300); }},
    {"flag_clears_pending",
     {"-width", "-headless", "300"},
     [] {
       // "-headless" is a flag, and it ends the wait of "-width" for a value, so 300 is assigned
       // to nothing and width stays 0. An unknown "-foo" does not end the wait, so in that case
       // 300 goes to width.
       EXPECT_EQ(cconfig.window_width, 0);
       EXPECT_EQ(cconfig.headless, 1);
     }},
    {"x_is_headless", {"-x"}, [] { EXPECT_EQ(cconfig.headless, 1); }},
    {"longer_x_name_is_not_headless", {"-xyz"}, [] { EXPECT_EQ(cconfig.headless, defaults().headless); }},
    {"longer_flag_name_is_not_a_flag",
     {"-headless_please", "-framebuffers"},
     [] {
       EXPECT_EQ(cconfig.headless, defaults().headless);
       EXPECT_EQ(cconfig.framebuffer, defaults().framebuffer);
     }},
    {"sound_is_not_sound_volume_pending",
     {"-sound_volumes", "9"},
     [] { EXPECT_EQ(cconfig.sound_volume, defaults().sound_volume); }},
    {"software_blit_short", {"-software_blit", "1"}, [] { EXPECT_EQ(cconfig.software_blit, 1); }},
    {"framebuffer_flag", {"-framebuffer"}, [] { EXPECT_EQ(cconfig.framebuffer, 1); }},
    {"non_number_stores_zero", {"-windowed", "on"}, [] { EXPECT_EQ(cconfig.windowed, 0); }},
    {"draw_rect_partial",
     {"-draw_rect", "10,20"},
     [] {
       // Only the two given numbers are stored; the last two entries read 4096.
       EXPECT_EQ(cconfig.draw_rect[0], 10);
       EXPECT_EQ(cconfig.draw_rect[1], 20);
       EXPECT_EQ(cconfig.draw_rect[2], 4096);
       EXPECT_EQ(cconfig.draw_rect[3], 4096);
     }},
    {"draw_rect_full",
     {"-draw_rect", "1,2,3,4"},
     [] {
       EXPECT_EQ(cconfig.draw_rect[2], 3);
       EXPECT_EQ(cconfig.draw_rect[3], 4);
     }},
    {"scan_stops_at_redirect", {"cart.k3", ">", "-width", "100"}, [] { EXPECT_EQ(cconfig.window_width, 0); }},
    {"scan_stops_at_pipe", {"-width", "|", "100"}, [] { EXPECT_EQ(cconfig.window_width, 0); }},
    {"plain_argument_ignored", {"cart.k3", "300"}, [] { EXPECT_EQ(cconfig.window_width, 0); }},
    {"home_text", {"-home", "/tmp/some where"}, [] { EXPECT_STREQ(cconfig.home, "/tmp/some where"); }},
    {"desktop_text", {"-desktop", "/d"}, [] { EXPECT_STREQ(cconfig.desktop, "/d"); }},
    {"home_cut_to_field",
     {"-home", std::string(3000, 'h')},
     [] { EXPECT_EQ(strlen(cconfig.home), sizeof cconfig.home - 1); }},
    {"software_blitter_long_name", {"-software_blitter", "1"}, [] { EXPECT_EQ(cconfig.software_blit, 1); }},
    {"background_sleep", {"-background_sleep_ms", "33"}, [] { EXPECT_EQ(cconfig.background_sleep_ms, 33); }},
};

// Each case's what becomes the test name, so every name has to be a unique identifier.
INSTANTIATE_TEST_SUITE_P(Table, OptionPass, ::testing::ValuesIn(option_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// An argc of 1, or of 0 with a null argv, leaves the record as the defaults left it.
TEST(OptionPassEdges, FewerThanTwoArgumentsDoNothing) {
  vusk_config_default();
  char prog[] = "kuvo3";
  char *argv[] = {prog, nullptr};
  vusk_process_arguments(1, argv);
  vusk_process_arguments(0, nullptr);
  EXPECT_EQ(cconfig.window_width, 0);
}

// ------------------------------------------------------------ log

TEST(DebugLog, IndentsAndOutdents) {
  // A leading '>' writes the line at the current level and then goes one level deeper; a leading
  // '<' goes one level up before writing. Traced: "start" at 0, "inner" and "deeper" at 2 spaces,
  // "x" at 4, "<\n" gives "  \n", and "ok" at 0.
  CapturedLog log;
  vusk_debug(">start\n");
  vusk_debug("inner\n");
  vusk_debug(">deeper\n");
  vusk_debug("x\n");
  vusk_debug("<\n");
  vusk_debug("<ok\n");
  vusk_debug("<ok\n");  // already at level 0: stays there
  vusk_debug("end\n");
  EXPECT_EQ(log.text(), "start\n  inner\n  deeper\n    x\n  \nok\nok\nend\n");
  EXPECT_EQ(vusk_process.debug_indentation, 0);
}

// The 900-character line, newline included, is written in full. The 901-character one is replaced
// by the marker line without indentation, and the closing "<\n" then writes an empty line at level
// 0.
TEST(DebugLog, LengthLimit) {
  CapturedLog log;
  vusk_debug(">in\n");
  std::string ok(899, 'a');
  ok += '\n';  // 900 characters
  std::string too_long(900, 'b');
  too_long += '\n';  // 901 characters
  vusk_debug(ok.c_str());
  vusk_debug(too_long.c_str());
  vusk_debug("<\n");
  EXPECT_EQ(log.text(), "in\n  " + ok + "[debug string too long!]\n\n");
}

// With no stream the text goes nowhere, but the '>' and '<' markers still change the level.
TEST(DebugLog, LevelChangesWithoutStream) {
  FILE *saved = vusk_state.log;
  vusk_state.log = nullptr;
  vusk_process.debug_indentation = 0;
  vusk_debug(">a\n");
  EXPECT_EQ(vusk_process.debug_indentation, 1);
  vusk_debug("<b\n");
  EXPECT_EQ(vusk_process.debug_indentation, 0);
  vusk_state.log = saved;
}

// vusk_debug writes its text as it is, and vusk_debugf puts "%d%n" in as plain text.
TEST(DebugLog, TextIsNeverAFormat) {
  CapturedLog log;
  vusk_debug("%s%n%x\n");
  vusk_debugf("%s\n", "%d%n");
  EXPECT_EQ(log.text(), "%s%n%x\n%d%n\n");
}

// Four threads write 200 lines each, 800 in all. Each line is 6 + 1 + 60 + 1 + 4 = 72 characters
// before its newline, and index 66 is the last of the 60 letters. A line from two threads spliced
// together would fail the length or prefix check.
TEST(DebugLog, ConcurrentWritersKeepLinesWhole) {
  CapturedLog log;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([t] {
      // Every line differs, so that none is taken for a repeat.
      for (int i = 0; i < 200; i++) {
        std::string line = "thread" + std::to_string(t) + std::string(60, static_cast<char>('a' + t)) + ' ' +
                           std::to_string(1000 + i) + "\n";
        vusk_debug(line.c_str());
      }
    });
  for (auto &th : threads) th.join();
  std::istringstream in(log.text());
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ASSERT_EQ(line.size(), 72u) << line;
    // The letter tells which thread wrote the line: 'a' + t.
    char c = line[66];
    EXPECT_EQ(line.substr(0, 68), "thread" + std::to_string(c - 'a') + std::string(60, c) + ' ') << line;
    lines++;
  }
  EXPECT_EQ(lines, 800);
}

// A line that comes again and again (a cart can ask for the same line on
// every call) is counted, not written; one repeat is written as it is, and
// pieces of a line are never taken for repeats.
TEST(DebugLog, RepeatedLinesAreCounted) {
  // 1000 equal lines give the line once plus a count of 999. Two "same" lines are both written,
  // because one repeat is not counted. The "piece " fragments join into one line, and the full
  // "piece\n" after it is written as it is.
  CapturedLog log;
  for (int i = 0; i < 1000; i++) vusk_debug("reload()ing 0 bytes from: missing.k3\n");
  vusk_debug(">next\n");
  vusk_debug("same\n");
  vusk_debug("same\n");
  vusk_debug("<piece ");
  vusk_debug("piece ");
  vusk_debug("piece\n");
  vusk_debug("piece\n");
  vusk_debug("end\n");
  EXPECT_EQ(log.text(),
            "reload()ing 0 bytes from: missing.k3\n(last line repeated 999 more times)\nnext\n  same\n  same\n"
            "piece piece piece\npiece\nend\n");
}

// ------------------------------------------------------------ titles, strings, timer

TEST(Titles, ApplicationAndWindowTitle) {
  // Saved, because setting the application title also replaces title_pending; it is put back at
  // the end.
  std::string saved = vusk_process.title_pending;
  vusk_set_application_title("game");
  EXPECT_STREQ(vusk_state.application_title, "game");
  EXPECT_STREQ(vusk_process.title_pending, "game");
  vusk_set_application_title(vusk_process.title_pending);  // a copy into itself is skipped
  EXPECT_STREQ(vusk_process.title_pending, "game");

  vusk_set_window_title("window");
  // current_title points at the window_title buffer itself, and null clears it.
  EXPECT_EQ(vusk_state.current_title, vusk_state.window_title);
  EXPECT_STREQ(vusk_state.window_title, "window");
  vusk_set_window_title(nullptr);
  EXPECT_EQ(vusk_state.current_title, nullptr);
  std::string long_title(600, 't');
  vusk_set_window_title(long_title.c_str());
  // 600 characters are cut to fit the buffer, leaving room for the terminator.
  EXPECT_EQ(strlen(vusk_state.window_title), sizeof vusk_state.window_title - 1);
  vusk_set_application_title(saved.c_str());
}

TEST(Strings, StrcpySameBufferIsNoop) {
  char buf[16] = "abc";
  // Copying a buffer onto itself returns it and leaves its text as it was.
  EXPECT_EQ(vusk_strcpy(buf, buf), buf);
  EXPECT_STREQ(buf, "abc");
  char dst[16];
  vusk_strcpy(dst, "xyz");
  EXPECT_STREQ(dst, "xyz");
}

TEST(Timer, ElapsedNeverNegative) {
  vusk_reset_timer();
  EXPECT_GE(vusk_get_elapsed_time(), 0);
  // A start time in the future gives an elapsed time of 0, and start_time is moved back so it is
  // no later than the current ticks.
  vusk_process.start_time = vusk_get_ticks() + 100000;  // as after a clock wrap
  EXPECT_EQ(vusk_get_elapsed_time(), 0);
  EXPECT_LE(vusk_process.start_time, vusk_get_ticks());
}

// ------------------------------------------------------------ life cycle

std::vector<std::string> *hook_calls = nullptr;

// Records the name only while a LifeCycle test has set hook_calls; it always returns 0, which the
// hooks pass back.
int record(const char *what) {
  if (hook_calls) hook_calls->push_back(what);
  return 0;
}

class LifeCycle : public ::testing::Test {
protected:
  void SetUp() override {
    // The whole table is saved so that TearDown can restore the hooks of other tests.
    saved_hooks_ = vusk_hooks;
    hook_calls = &calls_;
    vusk_hooks.system_init = [] { return record("system_init"); };
    vusk_hooks.gui_init = [] { return record("gui_init"); };
    vusk_hooks.keys_init = [] { return record("keys_init"); };
    vusk_hooks.text_init = [] { return record("text_init"); };
    vusk_hooks.video_init = [] { return record("video_init"); };
    vusk_hooks.mouse_init = [] { return record("mouse_init"); };
    vusk_hooks.joystick_init = [] { return record("joystick_init"); };
    vusk_hooks.cmusic_stop = [](int) { return record("cmusic_stop"); };
    vusk_hooks.sound_exit = [] { return record("sound_exit"); };
    vusk_hooks.video_exit = [] { return record("video_exit"); };
    vusk_hooks.joystick_exit = [] { return record("joystick_exit"); };
    vusk_hooks.text_exit = [] { return record("text_exit"); };
    vusk_hooks.keys_exit = [] { return record("keys_exit"); };
    vusk_hooks.gui_exit = [] { return record("gui_exit"); };
    vusk_hooks.system_exit = [] { return record("system_exit"); };
    vusk_hooks.blit_back_page = [] { return record("blit"); };
    // home_arg_ owns the path string, so the pointer put in args_ stays valid. "-home" sends
    // config.txt and log.txt into the temporary folder.
    home_arg_ = home_.path();
    args_ = {prog_, home_opt_, home_arg_.data()};
  }
  void TearDown() override {
    // Ends a run that a test left started; on a stopped framework it does nothing, as
    // StartAndExitOrder checks.
    vusk_exit();
    vusk_hooks = saved_hooks_;
    hook_calls = nullptr;
    k3_test_update_hook = nullptr;
    k3_test_draw_hook = nullptr;
    // Cleared so that no later test parses this fixture's argv after its storage is gone.
    vusk_process.argc = 0;
    vusk_process.argv = nullptr;
    vusk_config_default();
  }
  void use_args() {
    vusk_process.argc = static_cast<int>(args_.size());
    vusk_process.argv = args_.data();
  }

  TempDir home_;
  std::string home_arg_;
  char prog_[8] = "kuvo3";
  char home_opt_[8] = "-home";
  std::vector<char *> args_;
  std::vector<std::string> calls_;
  vusk_hooks_table saved_hooks_;
};

TEST_F(LifeCycle, StartAndExitOrder) {
  use_args();
  ASSERT_EQ(vusk_init(), 0);
  EXPECT_EQ(vusk_state.inited, 1);
  EXPECT_EQ(vusk_init(), 0);  // a second start changes nothing
  ASSERT_EQ(vusk_exit(), 0);
  EXPECT_EQ(vusk_state.inited, 0);
  EXPECT_EQ(vusk_exit(), 0);  // not started: nothing
  const std::vector<std::string> expected = {"system_init", "gui_init",   "keys_init",     "text_init",
                                             "video_init",  "mouse_init", "joystick_init", "cmusic_stop",
                                             "sound_exit",  "video_exit", "joystick_exit", "text_exit",
                                             "keys_exit",   "gui_exit",   "system_exit"};
  // Start hooks run in this order; exit stops the music and the sound first, then runs the exit
  // hooks in the reverse of the start order.
  EXPECT_EQ(calls_, expected);
  // config.txt is written before the audio device goes.
  EXPECT_FALSE(k3test::read_file(home_.file("config.txt")).empty());
}

TEST_F(LifeCycle, LoopRunsUntilQuitAndSkipFrameSuppressesOneDraw) {
  // Static because the hook is a lambda with no captures.
  static int updates;
  updates = 0;
  k3_test_update_hook = [] {
    updates++;
    if (updates == 2) vusk_skip_frame();
    if (updates == 4) vusk_quit = 1;
    return 0;
  };
  k3_test_draw_hook = [] { return record("draw"); };
  // vusk_main starts the framework, runs the loop until vusk_quit is set and then runs the exit
  // sequence.
  vusk_main(static_cast<int>(args_.size()), args_.data());
  EXPECT_EQ(updates, 4);
  int draws = 0, blits = 0;
  for (auto &c : calls_) {
    draws += c == "draw";
    blits += c == "blit";
  }
  // Four updates with one skipped frame give 4 - 1 = 3 draws and 3 blits; the frame of the fourth
  // update, the one that set vusk_quit, is still drawn.
  EXPECT_EQ(draws, 3);
  EXPECT_EQ(blits, 3);
  EXPECT_EQ(vusk_state.inited, 0);  // the loop's end ran the exit sequence
  EXPECT_EQ(calls_.back(), "system_exit");
}

TEST_F(LifeCycle, PixelPerfectZeroKeepsUserDriver) {
  char pp[] = "-pixel_perfect", zero[] = "0";
  args_.push_back(pp);
  args_.push_back(zero);
  use_args();
  // The caller's SDL_VIDEODRIVER is saved and put back, whether it was set or not.
  const char *old = getenv("SDL_VIDEODRIVER");
  std::string saved = old ? old : "";
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  vusk_init();
  // A driver already set by the user is kept.
  EXPECT_STREQ(getenv("SDL_VIDEODRIVER"), "dummy");
  vusk_exit();
  unsetenv("SDL_VIDEODRIVER");
  vusk_init();
  // With no driver set and pixel_perfect 0, the start sets "rpi" and logs that it did.
  EXPECT_STREQ(getenv("SDL_VIDEODRIVER"), "rpi");
  vusk_exit();
  if (old) setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
  else unsetenv("SDL_VIDEODRIVER");
  std::string log = k3test::read_file(home_.file("log.txt"));
  EXPECT_NE(log.find("  forcing driver to rpi for pixel_perfect:0\n"), std::string::npos);
}

TEST_F(LifeCycle, OptionsWinForTheRunButFileValuesAreSaved) {
  k3test::write_file(home_.file("config.txt"), "window_size 800 600\nsound_volume 100\nsessions 7\n");
  char w[] = "-width", w_val[] = "320";
  args_.push_back(w);
  args_.push_back(w_val);
  use_args();
  vusk_init();
  // The option governs the live record for this run, while cconfig0 keeps the file's 800.
  EXPECT_EQ(cconfig.window_width, 320);
  EXPECT_EQ(cconfig0.window_width, 800);
  // The file's count of 7 is raised to 8 at start and saved.
  EXPECT_EQ(cconfig.sessions, 8);
  cconfig.sound_volume = 50;  // changed at run time: saved
  vusk_exit();
  std::string saved = k3test::read_file(home_.file("config.txt"));
  // The saved file keeps the file's size instead of the option's 320, but the sound volume changed
  // at run time is saved.
  EXPECT_NE(saved.find("\nwindow_size 800 600 //"), std::string::npos);
  EXPECT_NE(saved.find("\nsound_volume 50 //"), std::string::npos);
  EXPECT_NE(saved.find("\nsessions 8 //"), std::string::npos);
}

TEST_F(LifeCycle, SessionCountStopsAtTheTop) {
  // Read from the file as it was found; the count must not overflow.
  k3test::write_file(home_.file("config.txt"), k3test::read_file(K3_TEST_DATA_DIR "/config_sessions_max.txt"));
  use_args();
  vusk_init();
  // The count read from the file stays at 2147483647 instead of being raised.
  EXPECT_EQ(cconfig.sessions, 2147483647);
  vusk_exit();
  EXPECT_NE(k3test::read_file(home_.file("config.txt")).find("\nsessions 2147483647 //"), std::string::npos);
}

// log.txt past its cap becomes log.old.txt and a fresh log.txt goes on:
// however much is logged, the run keeps at most two capped files, and the
// end of the run is in the newer one.
TEST_F(LifeCycle, LogIsCappedWithOneOldCopy) {
  // Lowered to 4096 so that the cap is reached quickly; the old limit is put back after vusk_exit.
  const int64_t saved_limit = vusk_log_limit;
  vusk_log_limit = 4096;
  // An old copy left by an earlier run must be replaced by the first rollover of this run.
  k3test::write_file(home_.file("log.old.txt"), "from an earlier run\n");
  use_args();
  vusk_init();
  int64_t asked = 0;
  // Each line differs, so none is counted as a repeat and every byte reaches the log.
  for (int i = 0; i < 2000; i++) {
    std::string line = "reload()ing 0 bytes from: missing" + std::to_string(i) + ".k3\n";
    asked += static_cast<int64_t>(line.size());
    vusk_debug(line.c_str());
  }
  vusk_exit();
  vusk_log_limit = saved_limit;
  // More than ten caps' worth was logged, yet only two files of at most 4096 bytes each remain.
  EXPECT_GT(asked, 10 * 4096);
  std::string now = k3test::read_file(home_.file("log.txt"));
  std::string old = k3test::read_file(home_.file("log.old.txt"));
  EXPECT_LE(now.size(), 4096u);
  EXPECT_LE(old.size(), 4096u);
  EXPECT_GT(old.size(), 4000u);
  EXPECT_EQ(old.find("earlier run"), std::string::npos);
  EXPECT_NE(old.find("missing"), std::string::npos);
  // The lines that end the run are in log.txt, the newer of the two files.
  EXPECT_NE(now.find("vusk_items_created: 0\nok\n"), std::string::npos) << now;
  std::vector<std::string> files;
  for (const auto &e : std::filesystem::directory_iterator(home_.path())) files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"config.txt", "log.old.txt", "log.txt"}));
}

TEST_F(LifeCycle, LiveObjectCountIsLogged) {
  use_args();
  vusk_init();
  // Made after the start and not destroyed before vusk_exit, so the exit logs one live object; it
  // is destroyed afterwards.
  cpod *leaked = vusk_create_pod(0);
  vusk_exit();
  vusk_destroy_pod(leaked);
  std::string log = k3test::read_file(home_.file("log.txt"));
  EXPECT_NE(log.find("\n  vusk_items_created: 1\nok\n"), std::string::npos) << log;
}

}  // namespace
