#include "shell/config/k3_app_config.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "console/cstate.h"
#include "console/exec/k3_console_text.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_path.h"
#include "framework/core/vusk_util.h"
#include "framework/input/vusk_keys.h"
#include "shell/capp.h"
#include "shell/k3_shell_wiring.h"

namespace {

bool starts(const char *line, const char *key) { return strncmp(line, key, strlen(key)) == 0; }

// The value after the key; a line no longer than its key reads as empty.
const char *after(const char *line, size_t n) { return strlen(line) > n ? line + n : ""; }

void read_int(const char *line, const char *key, int *out) {
  int v;
  if (sscanf(line + strlen(key), " %d", &v) == 1) *out = v;
}

void set_volume(int v) {
  app.volume = v;
  if (cconfig.sound_volume) shell_set_sound_volume(v);
}

void set_path(char *field, const char *text) {
  char clean[VUSK_PATH_MAX * 2];
  vusk_fix_path_string(text, clean);
  size_t n = strnlen(clean, KUVO3_PATH_SIZE - 1);
  memcpy(field, clean, n);
  field[n] = 0;
}

struct int_key {
  const char *key;
  int *field;
};

// Key codes out of the key table (and negative ones) read as unbound.
int valid_key(int k) { return k > 0 && k < VUSK_NUM_KEYS ? k : 0; }

void read_button_keys(const char *text) {
  int v[13];
  int n = sscanf(text, " %d %d %d %d %d %d %d %d %d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                 &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12]);
  for (int i = 0; i < n; i++) app.button_keys[i] = valid_key(v[i]);
}

}  // namespace

int kuvo3_load_config(const char *line) {
  if (!line) return 0;
  if (starts(line, "root_path")) set_path(pstate.paths.carts_root, after(line, 10));
  if (starts(line, "cdata_path")) set_path(pstate.paths.cdata_folder, after(line, 11));
  if (starts(line, "button_keys")) read_button_keys(line + strlen("button_keys"));
  if (starts(line, "volume")) {
    int v;
    if (sscanf(line + strlen("volume"), " %d", &v) == 1) set_volume(std::clamp(v, 0, 256));
  }
  const int_key keys[] = {
      {"joystick_index", &app.joystick_index},
      {"live_notes", &app.live_notes},
      {"cursor_snap", &app.cursor_snap},
      {"gif_len", &app.gif_len},
      {"gui_theme", &app.gui_theme},
      {"screenshot_scale", &app.screenshot_scale},
      {"gif_scale", &app.gif_scale},
      {"shift_glyphs", &app.shift_glyphs},
      {"show_backup_messages", &app.show_backup_messages},
      {"host_framerate_control", &app.host_framerate_control},
      {"fendle_filter", &app.fendle_filter},
      {"tab_width", &app.tab_width},
      {"draw_tabs", &app.draw_tabs},
      {"record_activity_log", &app.record_activity_log},
      {"allow_function_keys", &app.allow_function_keys},
      {"check_for_cart_updates", &app.check_for_cart_updates},
      {"enable_gpio", &app.enable_gpio},
  };
  for (const int_key &k : keys)
    if (starts(line, k.key)) read_int(line, k.key, k.field);
  if (starts(line, "content_filter")) {
    int v;
    if (sscanf(line + strlen("content_filter"), " %d", &v) == 1) app.fendle_filter = v == 2 ? 1 : 0;
  }
  // Values that later size or index something stay in range.
  app.joystick_index = std::clamp(app.joystick_index, 0, 7);
  app.gif_len = std::clamp(app.gif_len, 0, 120);
  app.screenshot_scale = std::clamp(app.screenshot_scale, 1, 8);
  app.gif_scale = std::clamp(app.gif_scale, 1, 8);
  return 0;
}

int kuvo3_save_config(cfile *f) {
  if (!f) return 0;
  vusk_fprintf_1s(f, "version %s\n\n", "0.2.0");
  vusk_fprintf_1s(f, "%s", "// audio volume: 0..256 \n");
  vusk_fprintf_1d(f, "volume %d\n\n", app.volume);
  vusk_fprintf_1s(f, "%s", "\n// Location of kuvo-3's root folder\n");
  vusk_fprintf_1s(f, "root_path %s\n\n", pstate.paths.carts_root);
  vusk_fprintf_1s(f, "%s", "\n// Location of cartridge save data\n");
  vusk_fprintf_1s(f, "cdata_path %s\n\n", pstate.paths.cdata_folder);
  vusk_fprintf_1s(f, "%s", "\n// Specify which player index joystick control begins at (0..7)\n");
  vusk_fprintf_1d(f, "joystick_index %d\n\n", app.joystick_index);
  vusk_fprintf_1s(f, "%s", "\n// Custom keyboard scancodes for buttons. player0 0..6, player1 0..5\n");
  vusk_fprintf_1s(f, "%s", "button_keys ");
  for (int i = 0; i < 13; i++) vusk_fprintf_1d(f, "%d ", app.button_keys[i]);
  vusk_fprintf_1s(f, "%s", "\n\n");
  vusk_fprintf_1s(f, "%s", "// Play notes as they are plotted in frequency mode\n");
  vusk_fprintf_1d(f, "live_notes %d\n\n", app.live_notes);
  vusk_fprintf_1s(f, "%s", "// iff 1: when using keyboard cursor, snap to closest pixel / map cel\n");
  vusk_fprintf_1d(f, "cursor_snap %d\n\n", app.cursor_snap);
  vusk_fprintf_1s(f, "%s", "// default length of gif in seconds when the starting point is not specified\n");
  vusk_fprintf_1s(f, "%s", "// 0 to disable recording until ctrl-8 is pressed\n");
  vusk_fprintf_1d(f, "gif_len %d\n\n", app.gif_len);
  vusk_fprintf_1s(f, "%s",
                  "// 0 default  1 dark blue background in code editor  2 black background in code editor   3 gray "
                  "background in code editor   \n");
  vusk_fprintf_1d(f, "gui_theme %d\n\n", app.gui_theme);
  vusk_fprintf_1s(f, "%s", "// scale of screenshots and gifs // 2 means 256x256\n");
  vusk_fprintf_1d(f, "screenshot_scale %d\n", app.screenshot_scale);
  vusk_fprintf_1d(f, "gif_scale %d\n\n", app.gif_scale);
  vusk_fprintf_1s(f, "%s",
                  "// 0 for off. 1 to allow control of a cart's framerate due to host machine's cpu capacity "
                  "(recommended)\n");
  vusk_fprintf_1d(f, "host_framerate_control %d\n\n", app.host_framerate_control);
  vusk_fprintf_1s(f, "%s", "// filter fendle cartridges\n");
  vusk_fprintf_1s(f, "%s", "// 0 off   1 on (exclude cartridge tagged as 'mature' by community)\n");
  vusk_fprintf_1d(f, "fendle_filter %d\n\n", app.fendle_filter);
  vusk_fprintf_1s(f, "%s", "// tab display width (1 ~ 4 spaces)\n");
  vusk_fprintf_1d(f, "tab_width %d\n\n", app.tab_width);
  vusk_fprintf_1s(f, "%s", "// 0 off 1 on: draw tab characters as small vertical lines\n");
  vusk_fprintf_1d(f, "draw_tabs %d\n\n", app.draw_tabs);
  vusk_fprintf_1s(f, "%s",
                  "// 0 off 1 on: record the current cartridge and editor view every 3 seconds (see "
                  "[appdata]/activity.log.txt)\n");
  vusk_fprintf_1d(f, "record_activity_log %d\n\n", app.record_activity_log);
  vusk_fprintf_1s(f, "%s", "// 0 off 1 on: allow F6..F9 (alternative: ctrl 6..9)\n");
  vusk_fprintf_1d(f, "allow_function_keys %d\n\n", app.allow_function_keys);
  vusk_fprintf_1s(f, "%s",
                  "// 0 off 1 on: automatically check for a newer version of a BBS cart each time it is run.\n");
  vusk_fprintf_1d(f, "check_for_cart_updates %d\n\n", app.check_for_cart_updates);
  vusk_fprintf_1s(f, "%s",
                  "// 0 off 1 on: allow access to hardware GPIO at 0x5f80..0x5fff (might need to sudo kuvo3)\n");
  vusk_fprintf_1d(f, "enable_gpio %d\n\n", app.enable_gpio);
  return 0;
}

namespace {

enum opt_kind { O_NONE, O_IGNORE, O_INT, O_FLAG, O_TEXT, O_PATH, O_EXPORT, O_VOLUME, O_EXEC, O_KIOSK };

struct app_option {
  const char *name;
  opt_kind kind;
  int *field;
  char *text;
};


}  // namespace

void process_arguments(int argc, char **argv) {
  if (argc < 2 || !argv) return;
  const app_option options[] = {
      {"-joystick", O_INT, &app.joystick_index, nullptr},
      {"-run", O_FLAG, &app.run, nullptr},
      {"-kiosk", O_KIOSK, nullptr, nullptr},
      {"-gif_len", O_INT, &app.gif_len, nullptr},
      {"-gui_theme", O_INT, &app.gui_theme, nullptr},
      {"-screenshot_scale", O_INT, &app.screenshot_scale, nullptr},
      {"-gif_scale", O_INT, &app.gif_scale, nullptr},
      {"-gpio_base", O_INT, &app.gpio_base, nullptr},
      {"-glitch_test", O_INT, &app.glitch_test, nullptr},
      {"-x", O_EXEC, nullptr, nullptr},
      {"-exec", O_EXEC, nullptr, nullptr},
      {"-param", O_TEXT, nullptr, pstate.cart_data.param_next},
      {"-p", O_TEXT, nullptr, pstate.cart_data.param_next},
      {"-fendle_filter", O_INT, &app.fendle_filter, nullptr},
      {"-root_path", O_PATH, nullptr, pstate.paths.carts_root},
      {"-cdata_path", O_PATH, nullptr, pstate.paths.cdata_folder},
      {"-accept_future", O_INT, &app.accept_future, nullptr},
      {"-export", O_EXPORT, nullptr, app.export_target},
      {"-volume", O_VOLUME, nullptr, nullptr},
      {"-tv_frame", O_INT, &app.tv_frame, nullptr},
      {"-displays_x", O_INT, &app.displays_x, nullptr},
      {"-displays_y", O_INT, &app.displays_y, nullptr},
  };
  // The framework's own flags take no value here either, so they must not
  // swallow the cart name.
  const char *framework_flags[] = {"headless", "framebuffer", "x"};

  const app_option *pending = nullptr;
  bool ignore = false;
  bool have_cart = false;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (!a) break;
    if (a[0] == '|' || a[0] == '&' || a[0] == '>') break;
    bool export_pending = pending && pending->kind == O_EXPORT;
    if (a[0] == '-' && !export_pending) {
      const app_option *match = nullptr;
      for (const app_option &o : options)
        if (!strcmp(a, o.name)) match = &o;
      pending = nullptr;
      ignore = false;
      if (!match) {
        bool flag = false;
        for (const char *f : framework_flags) flag |= !strcmp(a + 1, f);
        ignore = !flag;
        continue;
      }
      switch (match->kind) {
        case O_FLAG: *match->field = 1; break;
        case O_KIOSK: app.kiosk = app.kiosk_2 = 1; break;
        case O_EXEC:
          pstate.resources.exec_mode = 1;
          app.run = 1;
          cconfig.headless = 1;
          break;
        case O_EXPORT:
          cconfig.headless = 1;
          pending = match;
          break;
        default: pending = match; break;
      }
      continue;
    }
    if (ignore) {
      ignore = false;
      continue;
    }
    if (!pending) {
      if (!have_cart) vusk_copy_text(app.cart_filename, CAPP_PATH_SIZE, a);
      have_cart = true;
      continue;
    }
    int v = 0;
    if (sscanf(a, "%d", &v) != 1) v = 0;
    switch (pending->kind) {
      case O_INT: *pending->field = v; break;
      case O_TEXT:
      case O_EXPORT: vusk_copy_text(pending->text, CAPP_PATH_SIZE, a); break;
      case O_PATH: set_path(pending->text, a); break;
      case O_VOLUME: set_volume(std::clamp(v, 0, 256)); break;
      default: break;
    }
    pending = nullptr;
  }
  // Values that later size or index something stay in range.
  app.joystick_index = std::clamp(app.joystick_index, 0, 7);
  app.gif_len = std::clamp(app.gif_len, 0, 120);
  app.screenshot_scale = std::clamp(app.screenshot_scale, 1, 8);
  app.gif_scale = std::clamp(app.gif_scale, 1, 8);
}

void set_default_app_config() {
  static capp d;
  capp_reset(&d);
  app.gif_len = d.gif_len;
  app.screenshot_scale = d.screenshot_scale;
  app.gif_scale = d.gif_scale;
  app.gpio_base = d.gpio_base;
  app.show_backup_messages = d.show_backup_messages;
  app.host_framerate_control = d.host_framerate_control;
  app.shift_glyphs = d.shift_glyphs;
  app.tab_width = d.tab_width;
  app.record_activity_log = d.record_activity_log;
  app.check_for_cart_updates = d.check_for_cart_updates;
  app.allow_function_keys = d.allow_function_keys;
  app.enable_gpio = d.enable_gpio;
  app.cursor_snap = 0;
  app.fendle_filter = 0;
}
