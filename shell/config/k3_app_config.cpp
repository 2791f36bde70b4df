/*
 * Reads and writes the application's config.txt keys and parses its command-line options. One
 * table, k3_app_keys, drives all of it: kuvo3_load_config matches each line against the readable
 * keys and dispatches on the key's kind, kuvo3_save_config writes the writable keys in table
 * order, and k3_app_config_defaults and set_default_app_config copy defaults out of the same
 * table. process_arguments walks argv and holds an option that needs a value as pending until the
 * next argument arrives. Both config loading and argument parsing finish with clamp_keys, so int
 * keys that have a range end up inside it.
 */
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

// Prefix match only, so a longer word that begins with the key also matches it.
bool starts(const char *line, const char *key) { return strncmp(line, key, strlen(key)) == 0; }

// The value after the key; a line no longer than its key reads as empty.
const char *after(const char *line, size_t n) { return strlen(line) > n ? line + n : ""; }

// The value is always stored in app.volume. It reaches the sound output only when
// cconfig.sound_volume is nonzero.
void set_volume(int v) {
  app.volume = v;
  if (cconfig.sound_volume) shell_set_sound_volume(v);
}

// The cleaned text is cut to at most KUVO3_PATH_SIZE - 1 bytes and then terminated, so field must
// hold KUVO3_PATH_SIZE bytes.
void set_path(char *field, const char *text) {
  char clean[VUSK_PATH_MAX * 2];
  vusk_fix_path_string(text, clean);
  size_t n = strnlen(clean, KUVO3_PATH_SIZE - 1);
  memcpy(field, clean, n);
  field[n] = 0;
}

// Key codes out of the key table (and negative ones) read as unbound.
int valid_key(int k) { return k > 0 && k < VUSK_NUM_KEYS ? k : 0; }

// Only the first n entries change, and each is checked through valid_key. Given "5 9 x", n is 2
// and button_keys[2..12] keep their values. On empty text sscanf returns EOF (-1), so the loop
// does not run.
void read_button_keys(const char *text) {
  int v[13];
  int n = sscanf(text, " %d %d %d %d %d %d %d %d %d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                 &v[7], &v[8], &v[9], &v[10], &v[11], &v[12]);
  for (int i = 0; i < n; i++) app.button_keys[i] = valid_key(v[i]);
}

// Any kind other than K3_KEY_ROOT_PATH selects cdata_folder, so call this only for the two path
// kinds.
char *path_field(const k3_app_key &k) {
  return k.kind == K3_KEY_ROOT_PATH ? pstate.paths.carts_root : pstate.paths.cdata_folder;
}

// For the numeric kinds, " %d" skips the whitespace after the key. A line with no number leaves
// the field unchanged.
void read_key(const k3_app_key &k, const char *line) {
  const char *value = line + strlen(k.key);
  int v;
  switch (k.kind) {
    case K3_KEY_INT:
      // No range check happens here. kuvo3_load_config runs clamp_keys after every line.
      if (sscanf(value, " %d", &v) == 1) app.*k.field = v;
      break;
    case K3_KEY_VOLUME:
      // The table gives volume the range 0..256, so "volume 300" sets 256.
      if (sscanf(value, " %d", &v) == 1) set_volume(std::clamp(v, k.lo, k.hi));
      break;
    case K3_KEY_CONTENT_FILTER:
      // Only the value 2 turns the filter on. "content_filter 1" stores 0 in fendle_filter, the
      // field this entry points at.
      if (sscanf(value, " %d", &v) == 1) app.*k.field = v == 2 ? 1 : 0;
      break;
    case K3_KEY_ROOT_PATH:
    // Exactly one character after the key is skipped. "root_path  /x" therefore hands " /x" to
    // set_path, and a line that is just the key hands it an empty string.
    case K3_KEY_CDATA_PATH: set_path(path_field(k), after(line, strlen(k.key) + 1)); break;
    case K3_KEY_BUTTONS: read_button_keys(value); break;
  }
}

// Output order is the optional comment, then the "key value" line, then k.end. The line buffer
// leaves 64 bytes beyond the path size for the key and the separator.
void write_key(const k3_app_key &k, cfile *f) {
  if (k.comment) vusk_fprintf_1s(f, "%s", k.comment);
  char line[KUVO3_PATH_SIZE + 64];
  switch (k.kind) {
    case K3_KEY_INT:
    case K3_KEY_CONTENT_FILTER: snprintf(line, sizeof line, "%s %d", k.key, app.*k.field); break;
    // The volume comes from app.volume directly, not through k.field.
    case K3_KEY_VOLUME: snprintf(line, sizeof line, "%s %d", k.key, app.volume); break;
    case K3_KEY_ROOT_PATH:
    case K3_KEY_CDATA_PATH: snprintf(line, sizeof line, "%s %s", k.key, path_field(k)); break;
    case K3_KEY_BUTTONS: {
      int n = snprintf(line, sizeof line, "%s ", k.key);
      // All 13 button keys are written, each followed by a space, giving "button_keys 1 2 ... 13 "
      // with a trailing space.
      for (int i = 0; i < 13; i++) n += snprintf(line + n, sizeof line - n, "%d ", app.button_keys[i]);
      break;
    }
  }
  vusk_fprintf_1s(f, "%s", line);
  // Each end string controls the spacing. screenshot_scale ends with a single "\n", so gif_scale,
  // which has no comment, lands on the next line. Most other entries end with "\n\n" to leave a
  // blank line.
  vusk_fprintf_1s(f, "%s", k.end);
}

// Values that later size or index something stay in range.
void clamp_keys() {
  // Only K3_KEY_INT entries with lo <= hi are clamped. For example, gif_len 500 becomes 120 and
  // screenshot_scale 0 becomes 1. Volume is clamped when it is set, and paths and button keys are
  // not clamped here.
  for (int i = 0; i < k3_app_key_count; i++) {
    const k3_app_key &k = k3_app_keys[i];
    if (k.kind == K3_KEY_INT && k.lo <= k.hi) app.*k.field = std::clamp(app.*k.field, k.lo, k.hi);
  }
}

// A pair with lo greater than hi marks a key as unbounded, and clamp_keys skips it.
constexpr int NO_CLAMP_LO = 1, NO_CLAMP_HI = 0;

}  // namespace

// In the order they are written. `end` follows the key's line.
const k3_app_key k3_app_keys[] = {
    {"volume", K3_KEY_VOLUME, &capp::volume, 0, 0, 256, K3_KEY_READ | K3_KEY_WRITE, "// audio volume: 0..256 \n",
     "\n\n"},
    {"root_path", K3_KEY_ROOT_PATH, nullptr, 0, NO_CLAMP_LO, NO_CLAMP_HI, K3_KEY_READ | K3_KEY_WRITE,
     "\n// Location of kuvo-3's root folder\n", "\n\n"},
    {"cdata_path", K3_KEY_CDATA_PATH, nullptr, 0, NO_CLAMP_LO, NO_CLAMP_HI, K3_KEY_READ | K3_KEY_WRITE,
     "\n// Location of cartridge save data\n", "\n\n"},
    {"joystick_index", K3_KEY_INT, &capp::joystick_index, 0, 0, 7, K3_KEY_READ | K3_KEY_WRITE,
     "\n// Specify which player index joystick control begins at (0..7)\n", "\n\n"},
    {"button_keys", K3_KEY_BUTTONS, nullptr, 0, NO_CLAMP_LO, NO_CLAMP_HI, K3_KEY_READ | K3_KEY_WRITE,
     "\n// Custom keyboard scancodes for buttons. player0 0..6, player1 0..5\n", "\n\n"},
    {"live_notes", K3_KEY_INT, &capp::live_notes, 0, NO_CLAMP_LO, NO_CLAMP_HI, K3_KEY_READ | K3_KEY_WRITE,
     "// Play notes as they are plotted in frequency mode\n", "\n\n"},
    {"cursor_snap", K3_KEY_INT, &capp::cursor_snap, 0, NO_CLAMP_LO, NO_CLAMP_HI,
     K3_KEY_READ | K3_KEY_WRITE | K3_KEY_RESET,
     "// iff 1: when using keyboard cursor, snap to closest pixel / map cel\n", "\n\n"},
    {"gif_len", K3_KEY_INT, &capp::gif_len, 8, 0, 120, K3_KEY_READ | K3_KEY_WRITE | K3_KEY_RESET,
     "// default length of gif in seconds when the starting point is not specified\n"
     "// 0 to disable recording until ctrl-8 is pressed\n",
     "\n\n"},
    {"gui_theme", K3_KEY_INT, &capp::gui_theme, 0, NO_CLAMP_LO, NO_CLAMP_HI, K3_KEY_READ | K3_KEY_WRITE,
     "// 0 default  1 dark blue background in code editor  2 black background in code editor   3 gray "
     "background in code editor   \n",
     "\n\n"},
    {"screenshot_scale", K3_KEY_INT, &capp::screenshot_scale, 4, 1, 8, K3_KEY_READ | K3_KEY_WRITE | K3_KEY_RESET,
     "// scale of screenshots and gifs // 2 means 256x256\n", "\n"},
    {"gif_scale", K3_KEY_INT, &capp::gif_scale, 3, 1, 8, K3_KEY_READ | K3_KEY_WRITE | K3_KEY_RESET, nullptr, "\n\n"},
    {"host_framerate_control", K3_KEY_INT, &capp::host_framerate_control, 1, NO_CLAMP_LO, NO_CLAMP_HI,
     K3_KEY_READ | K3_KEY_WRITE | K3_KEY_RESET,
     "// 0 for off. 1 to allow control of a cart's framerate due to host machine's cpu capacity "
     "(recommended)\n",
     "\n\n"},
    {"fendle_filter", K3_KEY_INT, &capp::fendle_filter, 0, NO_CLAMP_LO, NO_CLAMP_HI,
     K3_KEY_READ | K3_KEY_WRITE | K3_KEY_RESET,
     "// filter fendle cartridges\n"
     "// 0 off   1 on (exclude cartridge tagged as 'mature' by community)\n",
     "\n\n"},
    {"tab_width", K3_KEY_INT, &capp::tab_width, 1, NO_CLAMP_LO, NO_CLAMP_HI, K3_KEY_READ | K3_KEY_WRITE | K3_KEY_RESET,
     "// tab display width (1 ~ 4 spaces)\n", "\n\n"},
    {"draw_tabs", K3_KEY_INT, &capp::draw_tabs, 0, NO_CLAMP_LO, NO_CLAMP_HI, K3_KEY_READ | K3_KEY_WRITE,
     "// 0 off 1 on: draw tab characters as small vertical lines\n", "\n\n"},
    {"record_activity_log", K3_KEY_INT, &capp::record_activity_log, 1, NO_CLAMP_LO, NO_CLAMP_HI,
     K3_KEY_READ | K3_KEY_WRITE | K3_KEY_RESET,
     "// 0 off 1 on: record the current cartridge and editor view every 3 seconds (see "
     "[appdata]/activity.log.txt)\n",
     "\n\n"},
    {"allow_function_keys", K3_KEY_INT, &capp::allow_function_keys, 1, NO_CLAMP_LO, NO_CLAMP_HI,
     K3_KEY_READ | K3_KEY_WRITE | K3_KEY_RESET, "// 0 off 1 on: allow F6..F9 (alternative: ctrl 6..9)\n", "\n\n"},
    {"check_for_cart_updates", K3_KEY_INT, &capp::check_for_cart_updates, 1, NO_CLAMP_LO, NO_CLAMP_HI,
     K3_KEY_READ | K3_KEY_WRITE | K3_KEY_RESET,
     "// 0 off 1 on: automatically check for a newer version of a BBS cart each time it is run.\n", "\n\n"},
    {"enable_gpio", K3_KEY_INT, &capp::enable_gpio, 1, NO_CLAMP_LO, NO_CLAMP_HI,
     K3_KEY_READ | K3_KEY_WRITE | K3_KEY_RESET,
     "// 0 off 1 on: allow access to hardware GPIO at 0x5f80..0x5fff (might need to sudo kuvo3)\n", "\n\n"},
    // Read, not written.
    {"shift_glyphs", K3_KEY_INT, &capp::shift_glyphs, 1, NO_CLAMP_LO, NO_CLAMP_HI, K3_KEY_READ | K3_KEY_RESET, nullptr,
     nullptr},
    {"show_backup_messages", K3_KEY_INT, &capp::show_backup_messages, 1, NO_CLAMP_LO, NO_CLAMP_HI,
     K3_KEY_READ | K3_KEY_RESET, nullptr, nullptr},
    {"content_filter", K3_KEY_CONTENT_FILTER, &capp::fendle_filter, 0, NO_CLAMP_LO, NO_CLAMP_HI, K3_KEY_READ, nullptr,
     nullptr},
    // Set by an option only; the config command's reset restores it.
    {"gpio_base", K3_KEY_INT, &capp::gpio_base, -1, NO_CLAMP_LO, NO_CLAMP_HI, K3_KEY_RESET, nullptr, nullptr},
};
// The header declares the array without a bound, so other files get its length from this count.
const int k3_app_key_count = sizeof k3_app_keys / sizeof k3_app_keys[0];

// A null line is ignored. The result is 0 in every case.
int kuvo3_load_config(const char *line) {
  if (!line) return 0;
  // The loop does not stop at the first match, so every readable key that prefixes the line is
  // read from it.
  for (const k3_app_key &k : k3_app_keys)
    if ((k.flags & K3_KEY_READ) && starts(line, k.key)) read_key(k, line);
  // Clamping after each line means every value read so far is back in range before the next line
  // is processed.
  clamp_keys();
  return 0;
}

// Writes a version line, then the K3_KEY_WRITE entries in table order. shift_glyphs,
// show_backup_messages, content_filter and gpio_base lack that flag, so they are never saved.
int kuvo3_save_config(cfile *f) {
  if (!f) return 0;
  vusk_fprintf_1s(f, "version %s\n\n", "0.2.0");
  for (const k3_app_key &k : k3_app_keys)
    if (k.flags & K3_KEY_WRITE) write_key(k, f);
  return 0;
}

// Every K3_KEY_INT entry gets its default, whether or not it has K3_KEY_RESET. Volume, the paths,
// the button keys and content_filter are left alone.
void k3_app_config_defaults(capp *a) {
  for (const k3_app_key &k : k3_app_keys)
    if (k.field && k.kind == K3_KEY_INT) a->*k.field = k.def;
}

namespace {

// O_FLAG, O_KIOSK and O_EXEC take effect as soon as they are seen. O_INT, O_TEXT, O_PATH, O_EXPORT
// and O_VOLUME wait for the next argument.
enum opt_kind { O_NONE, O_IGNORE, O_INT, O_FLAG, O_TEXT, O_PATH, O_EXPORT, O_VOLUME, O_EXEC, O_KIOSK };

// field is the target for O_INT and O_FLAG. text is the buffer for O_TEXT, O_PATH and O_EXPORT,
// and it is filled with CAPP_PATH_SIZE or KUVO3_PATH_SIZE as the limit.
struct app_option {
  const char *name;
  opt_kind kind;
  int *field;
  char *text;
};

}  // namespace

void process_arguments(int argc, char **argv) {
  // With no arguments after the program name nothing is parsed, and clamp_keys does not run
  // either.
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

  // pending is an option still waiting for its value. ignore makes the next plain argument be
  // skipped as the value of an unknown option. have_cart keeps only the first plain argument as
  // the cart name.
  const app_option *pending = nullptr;
  bool ignore = false;
  bool have_cart = false;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (!a) break;
    // Parsing stops at the first argument that begins with '|', '&' or '>', and everything after
    // it is dropped.
    if (a[0] == '|' || a[0] == '&' || a[0] == '>') break;
    bool export_pending = pending && pending->kind == O_EXPORT;
    // While -export waits, an argument starting with '-' is taken as the export target. Any other
    // pending option loses its value to a following option: "-gif_len -run" sets run and leaves
    // gif_len unchanged.
    if (a[0] == '-' && !export_pending) {
      const app_option *match = nullptr;
      for (const app_option &o : options)
        if (!strcmp(a, o.name)) match = &o;
      pending = nullptr;
      ignore = false;
      if (!match) {
        bool flag = false;
        // Framework flags are compared without their leading '-'. An unknown option sets ignore,
        // so in "-foo bar cart.k3" the argument "bar" is skipped and cart.k3 becomes the cart.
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
    // ignore consumes exactly one plain argument.
    if (ignore) {
      ignore = false;
      continue;
    }
    if (!pending) {
      // Plain arguments after the first cart name are dropped.
      if (!have_cart) vusk_copy_text(app.cart_filename, CAPP_PATH_SIZE, a);
      have_cart = true;
      continue;
    }
    int v = 0;
    // Text that is not a number reads as 0, so "-gif_len abc" sets gif_len to 0.
    if (sscanf(a, "%d", &v) != 1) v = 0;
    switch (pending->kind) {
      case O_INT: *pending->field = v; break;
      case O_TEXT:
      case O_EXPORT: vusk_copy_text(pending->text, CAPP_PATH_SIZE, a); break;
      case O_PATH: set_path(pending->text, a); break;
      // This uses the same 0..256 range as the config key's table entry.
      case O_VOLUME: set_volume(std::clamp(v, 0, 256)); break;
      default: break;
    }
    // Each option takes exactly one value. An option left pending at the end of argv changes
    // nothing.
    pending = nullptr;
  }
  // Values from options are clamped like config values, so "-screenshot_scale 20" ends up as 8.
  clamp_keys();
}

// This dereferences k.field with no null check, so K3_KEY_RESET may only be set on entries that
// have a field. Every such entry in the table does.
void set_default_app_config() {
  for (const k3_app_key &k : k3_app_keys)
    if (k.flags & K3_KEY_RESET) app.*k.field = k.def;
}
