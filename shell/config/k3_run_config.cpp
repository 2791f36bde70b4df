// The config command: shows and changes a few settings while the console
// runs. Setting names match over their own length ("volume" also matches
// "volumes"); a name followed by a space and a value sets, a name alone
// shows its help.
#include <stdio.h>
#include <string.h>

#include "cart/capture/k3_capture.h"
#include "console/cstate.h"
#include "console/exec/k3_console_text.h"
#include "framework/core/vusk_config.h"
#include "shell/capp.h"
#include "shell/config/k3_app_config.h"
#include "shell/k3_shell_wiring.h"

namespace {

void say(const char *text, int colour) { kuvo_print_col(text, colour); }

void sayf(int colour, const char *fmt, int v) __attribute__((format(printf, 2, 0)));
void sayf(int colour, const char *fmt, int v) {
  char line[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  snprintf(line, sizeof line, fmt, v);
#pragma GCC diagnostic pop
  say(line, colour);
}

bool starts(const char *text, const char *name) { return strncmp(text, name, strlen(name)) == 0; }

// The value after "name ", or null when the name stands alone (or runs on
// into a longer word).
const char *value_of(const char *text, const char *name) {
  size_t n = strlen(name);
  return text[n] == ' ' ? text + n + 1 : nullptr;
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// A numeric setting: "name n" sets the clamped value, "name" shows the
// current one. Returns false when the text is not about this setting.
struct number_setting {
  const char *name;
  const char *usage;
  int lo, hi;
  int *field;
};

bool run_number(const char *text, const number_setting &s) {
  if (!starts(text, s.name)) return false;
  const char *v = value_of(text, s.name);
  int n;
  char line[64];
  if (v && sscanf(v, "%d", &n) == 1) {
    *s.field = clamp(n, s.lo, s.hi);
    snprintf(line, sizeof line, "set %s: %d", s.name, *s.field);
    say(line, 14);
    if (s.field == &app.gif_len) reset_video(0);
  } else {
    say(s.usage, 14);
    snprintf(line, sizeof line, "current %s: %d", s.name, *s.field);
    say(line, 6);
  }
  return true;
}

void run_theme(const char *v) {
  static const struct {
    const char *name;
    int theme;
  } themes[] = {{"blue", 1}, {"auto", 0}, {"classic", 3}};
  for (const auto &t : themes) {
    if (v && !strcmp(v, t.name)) {
      app.gui_theme = t.theme;
      char line[64];
      snprintf(line, sizeof line, "set theme to %s", t.name);
      say(line, 14);
      return;
    }
  }
  say("config theme [value]", 14);
  say("", 6);
  say("available themes:", 12);
  for (const char *name : {"auto", "blue", "classic", ""}) say(name, 6);
}

void run_filter(const char *v) {
  if (*v == ' ') v++;
  if (!strcmp(v, "on") || v[0] == '1') {
    app.fendle_filter = 1;
    say("filter on", 14);
  } else if (!strcmp(v, "off") || v[0] == '0') {
    app.fendle_filter = 0;
    say("filter off", 14);
  } else {
    say("config filter [on | off]", 14);
    for (const char *line : {"", "when on, cartridges tagged as", "mature will not be downloaded.", ""}) say(line, 6);
    say(app.fendle_filter ? "filter is currently: on" : "filter is currently: off", 12);
    say("", 6);
  }
}

void run_volume(const char *v) {
  int n;
  if (v && sscanf(v, "%d", &n) == 1) {
    app.volume = clamp(n, 8, 256);
    if (cconfig.sound_volume) shell_set_sound_volume(app.volume);
    sayf(14, "set volume: %d", app.volume);
  } else {
    say("config volume [val]", 14);
    say("val: 8 quiet .. 256 loud", 12);
    sayf(6, "current volume: %d", app.volume);
  }
}

void run_help() {
  say("config [setting]", 14);
  say("", 6);
  say("available settings:", 12);
  pstate.draw.ds.pen = 14;
  for (const char *name :
       {"volume", "theme", "gif_len", "gif_scale", "screenshot_scale", "fendle_filter", "tab_width", "enable_gpio", ""})
    say(name, 6);
}

}  // namespace

void run_config(const char *text) {
  if (!text) text = "";
  pstate.draw.ds.pen = 6;
  if (starts(text, "theme")) return run_theme(value_of(text, "theme"));
  if (starts(text, "fendle_filter")) return run_filter(text + strlen("fendle_filter"));
  if (starts(text, "volume")) return run_volume(value_of(text, "volume"));
  const number_setting numbers[] = {
      {"gif_len", "config gif_len [seconds]", 1, 120, &app.gif_len},
      {"gif_scale", "config gif_scale [size]", 1, 8, &app.gif_scale},
      {"screenshot_scale", "config screenshot_scale [size]", 1, 8, &app.screenshot_scale},
      {"tab_width", "config tab_width [width]", 1, 8, &app.tab_width},
      {"enable_gpio", "config enable_gpio [0|1]", 0, 1, &app.enable_gpio},
  };
  for (const auto &s : numbers)
    if (run_number(text, s)) return;
  run_help();
}
