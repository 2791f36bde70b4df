// The application's config.txt keys (read, and written in their exact
// text) and its option pass.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cart/ccart.h"
#include "cart/k3_cart_items.h"
#include "console/cstate.h"
#include "console/storage/k3_storage.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_main.h"
#include "shell/capp.h"
#include "shell/config/k3_app_config.h"
#include "tests/shell/app/shell_fixture.h"
#include "tests/shell/png_cart_version.h"
#include "tests/support/test_files.h"

namespace {

// Fixture for tests that change process-wide state: SetUp copies the app, the paths, cconfig and
// the exec mode, and TearDown puts them back, so one test's settings never reach the next.
class AppConfig : public k3shelltest::ShellTest {
protected:
  void SetUp() override {
    ShellTest::SetUp();
    saved_app = new capp(app);
    saved_paths = pstate.paths;
    saved_cconfig = cconfig;
    saved_exec = pstate.resources.exec_mode;
  }
  void TearDown() override {
    app = *saved_app;
    delete saved_app;
    pstate.paths = saved_paths;
    cconfig = saved_cconfig;
    pstate.resources.exec_mode = saved_exec;
    // Clears the parameter text the -p option leaves behind, which the saved state does not cover.
    pstate.cart_data.param_next[0] = 0;
    ShellTest::TearDown();
  }
  capp *saved_app = nullptr;
  cstate_paths saved_paths;
  vusk_config saved_cconfig;
  int saved_exec = 0;
};

// content_filter is read as one less than its value (2 gives fendle_filter 1, 1 gives 0); volume
// also sets the sound system's volume; a gif_len that is not a number keeps the old value, 8.
TEST_F(AppConfig, LinesApplyTheirKeys) {
  cconfig.sound_volume = 200;
  kuvo3_load_config("content_filter 2");
  EXPECT_EQ(app.fendle_filter, 1);
  kuvo3_load_config("content_filter 1");
  EXPECT_EQ(app.fendle_filter, 0);
  kuvo3_load_config("volume 0");
  EXPECT_EQ(app.volume, 0);
  EXPECT_EQ(cconfig.sound_volume, 0);
  app.gif_len = 8;
  kuvo3_load_config("gif_len abc");
  EXPECT_EQ(app.gif_len, 8);
  kuvo3_load_config("gif_len 30");
  EXPECT_EQ(app.gif_len, 30);
}

// A path key with no value, or with only a space after it, must give the same result; a given path
// gets a trailing slash ("/carts" becomes "/carts/").
TEST_F(AppConfig, ShortPathLinesReadAsEmpty) {
  snprintf(pstate.paths.carts_root, KUVO3_PATH_SIZE, "/somewhere/");
  kuvo3_load_config("root_path");
  std::string empty_line = pstate.paths.carts_root;
  kuvo3_load_config("root_path ");
  EXPECT_EQ(empty_line, pstate.paths.carts_root);
  kuvo3_load_config("root_path /carts");
  EXPECT_STREQ(pstate.paths.carts_root, "/carts/");
  kuvo3_load_config("cdata_path");
  kuvo3_load_config("cdata_path /data");
  EXPECT_STREQ(pstate.paths.cdata_folder, "/data/");
}

// Out-of-range values are pulled into range: button keys outside 0..511 (600, -3, 512) become 0,
// joystick_index 99 becomes 7 and INT_MIN becomes 0, gif_scale goes down to 8, and
// screenshot_scale 0 goes up to 1.
TEST_F(AppConfig, IndexingValuesAreRangeChecked) {
  kuvo3_load_config("button_keys 4 600 -3 511 512 7");
  int want[] = {4, 0, 0, 511, 0, 7};
  for (int i = 0; i < 6; i++) EXPECT_EQ(app.button_keys[i], want[i]) << i;
  kuvo3_load_config("joystick_index 99");
  EXPECT_EQ(app.joystick_index, 7);
  kuvo3_load_config("joystick_index -2147483648");
  EXPECT_EQ(app.joystick_index, 0);
  kuvo3_load_config("gif_scale 100000");
  EXPECT_EQ(app.gif_scale, 8);
  kuvo3_load_config("screenshot_scale 0");
  EXPECT_EQ(app.screenshot_scale, 1);
}

// Writes the config section to config.txt in a temporary folder, then reads the file back in
// binary so the exact text, newlines included, can be compared; gives "" after recording a failure
// when the file cannot be opened.
std::string saved_text() {
  const k3test::TempDir dir;
  const std::string path = dir.file("config.txt");
  cfile *f = vusk_fopen_disk(path.c_str(), "w");
  EXPECT_NE(f, nullptr);
  if (!f) return "";
  kuvo3_save_config(f);
  vusk_fclose(f);
  std::string out;
  FILE *in = fopen(path.c_str(), "rb");
  char buf[4096];
  size_t n;
  while (in && (n = fread(buf, 1, sizeof buf, in)) > 0) out.append(buf, n);
  if (in) fclose(in);
  return out;
}

// Checks the exact layout of the saved text, then reads it back line by line.
TEST_F(AppConfig, SavedSectionRoundTrips) {
  app.volume = 128;
  snprintf(pstate.paths.carts_root, KUVO3_PATH_SIZE, "/r/");
  snprintf(pstate.paths.cdata_folder, KUVO3_PATH_SIZE, "/d/");
  for (int i = 0; i < 13; i++) app.button_keys[i] = 10 + i;
  app.joystick_index = 3;
  app.gif_len = 20;
  app.gui_theme = 2;
  app.fendle_filter = 1;
  app.enable_gpio = 0;
  std::string text = saved_text();
  // The text must begin with the version line, then the commented volume line, then blank lines.
  EXPECT_EQ(text.rfind("version 0.2.0\n\n// audio volume: 0..256 \nvolume 128\n\n\n//", 0), 0u);
  EXPECT_NE(text.find("\n// Location of kuvo-3's root folder\nroot_path /r/\n\n"), std::string::npos);
  // The list of button keys ends with a space after its last value.
  EXPECT_NE(text.find("button_keys 10 11 12 13 14 15 16 17 18 19 20 21 22 \n\n"), std::string::npos);
  EXPECT_NE(text.find("screenshot_scale 4\ngif_scale 3\n\n"), std::string::npos);
  EXPECT_EQ(text.find("shift_glyphs"), std::string::npos);
  // The text ends with the last key and one blank line: "enable_gpio 0\n\n" is 15 characters.
  EXPECT_EQ(text.substr(text.size() - 15), "enable_gpio 0\n\n");

  capp written = app;
  cstate_paths written_paths = pstate.paths;
  // Resets the app and empties both paths, so every value checked below can only come from reading
  // the text.
  capp_reset(&app);
  pstate.paths.carts_root[0] = pstate.paths.cdata_folder[0] = 0;
  size_t pos = 0;
  // Passes each line without its newline; a last line that has no newline is still read.
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    kuvo3_load_config(text.substr(pos, end - pos).c_str());
    pos = end + 1;
  }
  EXPECT_EQ(memcmp(app.button_keys, written.button_keys, sizeof app.button_keys), 0);
  EXPECT_EQ(app.volume, 128);
  EXPECT_EQ(app.joystick_index, 3);
  EXPECT_EQ(app.gif_len, 20);
  EXPECT_EQ(app.gui_theme, 2);
  EXPECT_EQ(app.fendle_filter, 1);
  EXPECT_EQ(app.enable_gpio, 0);
  EXPECT_STREQ(pstate.paths.carts_root, written_paths.carts_root);
  EXPECT_STREQ(pstate.paths.cdata_folder, written_paths.cdata_folder);
}

// Every key the saved section holds reads back as written, from a state
// where each differs from its default.
TEST_F(AppConfig, EveryWrittenKeyRoundTrips) {
  // Every key the saver writes must also be readable, and each gets a value unlike its default.
  int n = 0;
  for (int i = 0; i < k3_app_key_count; i++) {
    const k3_app_key &k = k3_app_keys[i];
    if (!(k.flags & K3_KEY_WRITE)) continue;
    ASSERT_TRUE(k.flags & K3_KEY_READ) << k.key;
    // A value unlike the default, inside the clamp range.
    int v = k.def + 1 + i;
    // A clamped key takes its upper bound, or its lower bound when the default already is the
    // upper (lo 0, hi 8: default 0 gives 8, default 8 gives 0). Otherwise the key takes def+1+i.
    if (k.lo <= k.hi) v = k.def < k.hi ? k.hi : k.lo;
    switch (k.kind) {
      case K3_KEY_INT: app.*k.field = v; break;
      case K3_KEY_VOLUME: app.volume = 99; break;
      case K3_KEY_ROOT_PATH: snprintf(pstate.paths.carts_root, KUVO3_PATH_SIZE, "/root/%d/", i); break;
      case K3_KEY_CDATA_PATH: snprintf(pstate.paths.cdata_folder, KUVO3_PATH_SIZE, "/cdata/%d/", i); break;
      case K3_KEY_BUTTONS:
        for (int b = 0; b < 13; b++) app.button_keys[b] = 20 + b;
        break;
      // The content_filter key is read for older files only, so it must never carry the write
      // flag.
      case K3_KEY_CONTENT_FILTER: ADD_FAILURE() << "the older name is never written"; break;
    }
    n++;
  }
  EXPECT_GE(n, 19);
  const capp written = app;
  const cstate_paths written_paths = pstate.paths;
  std::string text = saved_text();

  capp_reset(&app);
  pstate.paths.carts_root[0] = pstate.paths.cdata_folder[0] = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    kuvo3_load_config(text.substr(pos, end - pos).c_str());
    pos = end + 1;
  }
  for (int i = 0; i < k3_app_key_count; i++) {
    const k3_app_key &k = k3_app_keys[i];
    if (!(k.flags & K3_KEY_WRITE)) continue;
    SCOPED_TRACE(k.key);
    // Each written key must start a line and be followed by a space, which is the form the loader
    // reads.
    EXPECT_NE(text.find(std::string("\n") + k.key + " "), std::string::npos);
    switch (k.kind) {
      case K3_KEY_INT:
        // Guards the round trip against passing only because the value stayed at its default.
        EXPECT_NE(written.*k.field, k.def);
        EXPECT_EQ(app.*k.field, written.*k.field);
        break;
      case K3_KEY_VOLUME: EXPECT_EQ(app.volume, 99); break;
      case K3_KEY_ROOT_PATH: EXPECT_STREQ(pstate.paths.carts_root, written_paths.carts_root); break;
      case K3_KEY_CDATA_PATH: EXPECT_STREQ(pstate.paths.cdata_folder, written_paths.cdata_folder); break;
      case K3_KEY_BUTTONS: EXPECT_EQ(memcmp(app.button_keys, written.button_keys, sizeof app.button_keys), 0); break;
      case K3_KEY_CONTENT_FILTER: break;
    }
  }
}

// Each int key: read from a line, kept within its range, and given its
// default by capp_reset and (when it has the reset flag) by the config
// command's reset.
TEST_F(AppConfig, EveryIntKeyReadsClampsAndResets) {
  // capp_reset must give every int key its default.
  for (int i = 0; i < k3_app_key_count; i++) {
    const k3_app_key &k = k3_app_keys[i];
    if (k.kind != K3_KEY_INT) continue;
    SCOPED_TRACE(k.key);
    capp fresh;
    capp_reset(&fresh);
    EXPECT_EQ(fresh.*k.field, k.def);
    const std::string line = std::string(k.key) + " ";
    // Readable keys clamp 1000 and -1000 to their bounds, or keep them when unclamped; keys
    // without the read flag ignore a line (1000 stays).
    if (k.flags & K3_KEY_READ) {
      const bool clamped = k.lo <= k.hi;
      kuvo3_load_config((line + "1000").c_str());
      EXPECT_EQ(app.*k.field, clamped ? k.hi : 1000);
      kuvo3_load_config((line + "-1000").c_str());
      EXPECT_EQ(app.*k.field, clamped ? k.lo : -1000);
    } else {
      app.*k.field = 1000;
      kuvo3_load_config((line + "5").c_str());
      EXPECT_EQ(app.*k.field, 1000);
    }
    // A value off the default, so the reset below shows whether this key is restored.
    app.*k.field = k.def + 7;
    set_default_app_config();
    EXPECT_EQ(app.*k.field, k.flags & K3_KEY_RESET ? k.def : k.def + 7);
  }
  app.fendle_filter = 0;
  kuvo3_load_config("content_filter 2");
  EXPECT_EQ(app.fendle_filter, 1);
  kuvo3_load_config("content_filter 1");
  EXPECT_EQ(app.fendle_filter, 0);
}

// Each case gives the arguments and the cart, export target, joystick index, run flag, exec mode
// and gif_len that must follow.
TEST_F(AppConfig, OptionTable) {
  struct Case {
    std::vector<const char *> args;
    const char *cart;
    const char *export_target;
    // Unknown options take their next argument with them ("5"), only the first cart name is kept,
    // and -export takes even a dash-led value. -joystick does not take "-run" as its value, so
    // -run still applies. -x sets both run and the exec mode, and a gif_len that is not a number
    // gives 0.
    int joystick, run, exec, gif_len;
  } cases[] = {
      {{"-headless", "game.k3"}, "game.k3", "", 0, 0, 0, 8},
      {{"-nosuchoption", "5", "cart.k3"}, "cart.k3", "", 0, 0, 0, 8},
      {{"a.k3", "b.k3"}, "a.k3", "", 0, 0, 0, 8},
      {{"-export", "-foo"}, "", "-foo", 0, 0, 0, 8},
      {{"-joystick", "2", "-run", "c.k3"}, "c.k3", "", 2, 1, 0, 8},
      {{"-x", "d.k3", "-gif_len", "x"}, "d.k3", "", 0, 1, 1, 0},
      {{"-joystick", "-run", "e.k3"}, "e.k3", "", 0, 1, 0, 8},
      {{"f.k3", "|", "g.k3"}, "f.k3", "", 0, 0, 0, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0]);
    // The option pass writes globals, so every case starts from a reset app and exec mode 0.
    capp_reset(&app);
    pstate.resources.exec_mode = 0;
    // argv[0] is the program name, as process_arguments expects.
    std::vector<char *> argv{const_cast<char *>("kuvo3")};
    for (const char *a : c.args) argv.push_back(const_cast<char *>(a));
    process_arguments((int)argv.size(), argv.data());
    EXPECT_STREQ(app.cart_filename, c.cart);
    EXPECT_STREQ(app.export_target, c.export_target);
    EXPECT_EQ(app.joystick_index, c.joystick);
    EXPECT_EQ(app.run, c.run);
    EXPECT_EQ(pstate.resources.exec_mode, c.exec);
    EXPECT_EQ(app.gif_len, c.gif_len);
  }
}

// A -p value of 3000 characters is cut to 1023. -volume 900 is clamped to 256 and also reaches the
// sound system's volume.
TEST_F(AppConfig, OptionTextsAreCutAndVolumeClamped) {
  std::string long_param(3000, 'p');
  cconfig.sound_volume = 100;
  char *argv[] = {const_cast<char *>("kuvo3"), const_cast<char *>("-p"), long_param.data(),
                  const_cast<char *>("-volume"), const_cast<char *>("900")};
  process_arguments(5, argv);
  EXPECT_EQ(strlen(pstate.cart_data.param_next), 1023u);
  EXPECT_EQ(app.volume, 256);
  EXPECT_EQ(cconfig.sound_volume, 256);
}

// Both option passes read the whole command line; an option whose name
// begins with another's (the framework's "display" and the application's
// "displays_x") sets only its own setting.
TEST_F(AppConfig, OptionNamesThatArePrefixesOfOthers) {
  // -99 marks a case where the framework's display must stay at its default.
  struct Case {
    std::vector<const char *> args;
    int display, displays_x, displays_y, headless, exec;
    const char *cart;
  } cases[] = {
      {{"-displays_x", "2"}, -99, 2, 0, 0, 0, ""},
      {{"-displays_y", "3"}, -99, 0, 3, 0, 0, ""},
      {{"-display", "1", "-displays_x", "2", "-displays_y", "4"}, 1, 2, 4, 0, 0, ""},
      {{"-displays_x", "2", "-display", "1"}, 1, 2, 0, 0, 0, ""},
      {{"-x", "c.k3"}, -99, 0, 0, 1, 1, "c.k3"},
      // No option of either pass: it and its value are passed over.
      {{"-xyz", "c.k3", "d.k3"}, -99, 0, 0, 0, 0, "d.k3"},
      {{"-headlessly", "e.k3", "f.k3"}, -99, 0, 0, 0, 0, "f.k3"},
  };
  // Defaults are taken once, and each case restores cconfig from them before parsing.
  vusk_config_default();
  const vusk_config defaults = cconfig;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0]);
    capp_reset(&app);
    cconfig = defaults;
    pstate.resources.exec_mode = 0;
    std::vector<char *> argv{const_cast<char *>("kuvo3")};
    for (const char *a : c.args) argv.push_back(const_cast<char *>(a));
    // The framework's pass and the application's pass each read the whole command line, in this
    // order.
    vusk_process_arguments((int)argv.size(), argv.data());
    process_arguments((int)argv.size(), argv.data());
    EXPECT_EQ(cconfig.display, c.display == -99 ? defaults.display : c.display);
    EXPECT_EQ(app.displays_x, c.displays_x);
    EXPECT_EQ(app.displays_y, c.displays_y);
    EXPECT_EQ(cconfig.headless, c.headless ? 1 : defaults.headless);
    EXPECT_EQ(pstate.resources.exec_mode, c.exec);
    EXPECT_STREQ(app.cart_filename, c.cart);
  }
  pstate.resources.exec_mode = 0;
}

// The option reaches the PNG reader: a cart of a newer format loads with a
// warning in the message bar only when it is given.
TEST_F(AppConfig, AcceptFutureOptionReachesThePngReader) {
  // Builds a text cart and turns it into a PNG cart of format version 20.
  k3test::TempDir dir;
  k3test::write_file(dir.file("future.k3"), k3shelltest::text_cart("x = 1"));
  std::string cart = dir.file("future.k3.png");
  ASSERT_TRUE(k3shelltest::write_png_cart_of_version(dir.file("future.k3"), cart, 20));
  for (const char *value : {"1", "0"}) {
    SCOPED_TRACE(value);
    capp_reset(&app);
    // Clears the message bar so only this load can fill it.
    app.message[0] = 0;
    char *argv[] = {const_cast<char *>("kuvo3"), const_cast<char *>("-accept_future"), const_cast<char *>(value)};
    process_arguments(3, argv);
    bool accepted = value[0] == '1';
    // With "1" the load succeeds (0) and keeps version 20; with "0" it fails (1) and leaves no
    // message.
    EXPECT_EQ(load_working_cart(cart.c_str()), accepted ? 0 : 1);
    EXPECT_STREQ(app.message, accepted ? "loading future cart version" : "");
    if (accepted) {
      EXPECT_EQ(k3_working_cart()->version, 20);
    }
  }
}

}  // namespace
