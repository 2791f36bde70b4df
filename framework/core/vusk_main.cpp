#include "framework/core/vusk_main.h"

#include <limits.h>
#include <stdio.h>
#include <sys/types.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <mutex>

#include "framework/core/vusk_config.h"
#include "framework/core/vusk_folders.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_memory.h"
#include "framework/core/vusk_random.h"
#include "framework/core/vusk_signals.h"
#include "framework/core/vusk_util.h"

vusk_state_record vusk_state;
vusk_process_record vusk_process = {0, nullptr, {}, 0, "vusk", 0, 0};
int vusk_quit = 0;

namespace {

// Serialises the log writer: worker threads and the audio thread may log.
std::mutex log_mutex;

constexpr size_t max_log_message = 900;

}  // namespace

char *vusk_strcpy(char *dst, const char *src) {
  if (dst != src) strcpy(dst, src);
  return dst;
}

namespace {

// log.txt as this module opened it: its path and the bytes written to it
// since it was opened or last rotated. A stream a caller put in its place
// is written as it is, without a cap.
std::string log_path;
FILE *opened_log = nullptr;
int64_t log_bytes = 0;

// Repeat suppression: the last whole line written to the log stream (its
// indentation included) and how often it came again since.
FILE *repeat_stream = nullptr;
off_t repeat_pos = -1;  // where the stream stood after the last line
std::string last_line;
bool at_line_start = true;
int repeats = 0;

std::string old_log_path(const std::string &path) {
  size_t dot = path.rfind(".txt");
  return dot == std::string::npos ? path + ".old" : path.substr(0, dot) + ".old.txt";
}

// Past the cap log.txt becomes log.old.txt (replacing an earlier old copy)
// and a fresh log.txt goes on, so a run never keeps more than twice the cap.
void rotate_if_full(size_t n) {
  if (!opened_log || vusk_state.log != opened_log || log_path.empty()) return;
  int64_t limit = vusk_log_limit < 1024 ? 1024 : vusk_log_limit;
  if (log_bytes == 0 || log_bytes + static_cast<int64_t>(n) <= limit) return;
  fclose(opened_log);
  rename(log_path.c_str(), old_log_path(log_path).c_str());
  opened_log = fopen(log_path.c_str(), "we");
  vusk_state.log = opened_log;
  repeat_stream = opened_log;
  log_bytes = 0;
}

void put_text(const std::string &text, bool flush) {
  rotate_if_full(text.size());
  FILE *streams[2] = {vusk_state.log, vusk_state.log2};
  for (FILE *f : streams) {
    if (!f) continue;
    fwrite(text.data(), 1, text.size(), f);
    if (flush) fflush(f);
  }
  if (vusk_state.log && vusk_state.log == opened_log) log_bytes += static_cast<int64_t>(text.size());
}

// One repeat is written as the line itself, more as a count.
void put_repeats() {
  if (repeats == 0) return;
  if (repeats == 1) {
    repeats = 0;
    put_text(last_line, true);
    return;
  }
  size_t indent = last_line.find_first_not_of(' ');
  char note[64];
  snprintf(note, sizeof note, "(last line repeated %d more times)\n", repeats);
  repeats = 0;
  put_text(std::string(indent == std::string::npos ? 0 : indent, ' ') + note, true);
}

// Writes one message with its indentation. A whole line identical to the
// line before is only counted (a cart can ask for the same line on every
// call); the count is written before the next different text.
void put_message(const std::string &text, bool flush) {
  if (text.empty() || (!vusk_state.log && !vusk_state.log2)) return;
  // Another stream (or one a caller reopened in its place) starts afresh.
  if (vusk_state.log != repeat_stream || (vusk_state.log && ftello(vusk_state.log) != repeat_pos)) {
    repeat_stream = vusk_state.log;
    last_line.clear();
    at_line_start = true;
    repeats = 0;
  }
  size_t nl = text.find('\n');
  bool whole_line = at_line_start && nl == text.size() - 1;
  if (whole_line && text == last_line) {
    repeats++;
    return;
  }
  put_repeats();
  put_text(text, flush);
  last_line = whole_line ? text : std::string();
  at_line_start = text.back() == '\n';
  repeat_stream = vusk_state.log;
  repeat_pos = vusk_state.log ? ftello(vusk_state.log) : -1;
}

}  // namespace

int64_t vusk_log_limit = 1 << 20;

void vusk_debug(const char *msg) {
  if (!msg) return;
  std::lock_guard<std::mutex> lock(log_mutex);
  if (strnlen(msg, max_log_message + 1) > max_log_message) {
    put_message("[debug string too long!]\n", false);
    return;
  }
  if (*msg == '<') {
    if (vusk_process.debug_indentation > 0) vusk_process.debug_indentation--;
    msg++;
  }
  int level = vusk_process.debug_indentation;
  if (*msg == '>') {
    vusk_process.debug_indentation++;
    msg++;
  }
  put_message(std::string(2 * static_cast<size_t>(level), ' ') + msg, true);
}

void vusk_debugf(const char *fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // A message cut by the buffer is still longer than the log accepts, so it
  // becomes the too-long marker rather than a silently cut line.
  vusk_debug(buf);
}

void vusk_set_application_title(const char *title) {
  if (!title) return;
  vusk_copy_text(vusk_state.application_title, sizeof vusk_state.application_title, title);
  vusk_copy_text(vusk_process.title_pending, sizeof vusk_process.title_pending, title);
}

void vusk_set_window_title(const char *title) {
  if (title && title != vusk_state.window_title) {
    vusk_copy_text(vusk_state.window_title, sizeof vusk_state.window_title, title);
    vusk_state.current_title = vusk_state.window_title;
  } else {
    vusk_state.current_title = title;
  }
}

void vusk_skip_frame() { vusk_state.skip_frame = 1; }
void vusk_set_paused(int paused) { vusk_state.paused = paused; }
void vusk_set_argv0(const char *path) {
  if (path) vusk_copy_text(vusk_process.argv0, sizeof vusk_process.argv0, path);
}
int vusk_console_program() {
  vusk_process.console = 1;
  return 0;
}
void vusk_set_application_icon(int) {}

int64_t vusk_get_ticks() {
  if (vusk_hooks.get_ticks) return vusk_hooks.get_ticks();
  using namespace std::chrono;
  static const steady_clock::time_point origin = steady_clock::now();
  return static_cast<int64_t>(duration_cast<milliseconds>(steady_clock::now() - origin).count());
}

void vusk_reset_timer() { vusk_process.start_time = vusk_get_ticks(); }

int vusk_get_elapsed_time() {
  const int64_t d = vusk_get_ticks() - vusk_process.start_time;
  if (d < 0) {
    vusk_reset_timer();
    return 0;
  }
  // An int holds 24.8 days; a timer running longer reads that.
  return d > INT32_MAX ? INT32_MAX : static_cast<int>(d);
}

// ------------------------------------------------------------ option pass

namespace {

enum opt_kind { OPT_INT, OPT_TEXT, OPT_FLAG, OPT_RECT };

struct option_row {
  const char *name;
  opt_kind kind;
  int *field;  // for OPT_INT / OPT_FLAG
  char *text;  // for OPT_TEXT
  int lo, hi;  // clamp when lo < hi
};

// An argument matches a row only by its whole name: comparing over the
// row's length let -displays_x (the application's option) set the monitor
// index too. Volumes are clamped like the file's, since the mixer scales
// samples by them.
const option_row option_rows[] = {
    {"width", OPT_INT, &cconfig.window_width, nullptr, 0, 0},
    {"height", OPT_INT, &cconfig.window_height, nullptr, 0, 0},
    {"show_fps", OPT_INT, &cconfig.show_fps, nullptr, 0, 0},
    {"windowed", OPT_INT, &cconfig.windowed, nullptr, 0, 0},
    {"window_x", OPT_INT, &cconfig.window_x, nullptr, 0, 0},
    {"window_y", OPT_INT, &cconfig.window_y, nullptr, 0, 0},
    {"frameless", OPT_INT, &cconfig.frameless, nullptr, 0, 0},
    {"fullscreen_method", OPT_INT, &cconfig.fullscreen_method, nullptr, 0, 0},
    {"foreground_sleep_ms", OPT_INT, &cconfig.foreground_sleep_ms, nullptr, 0, 0},
    {"sound_volume", OPT_INT, &cconfig.sound_volume, nullptr, 0, 256},
    {"music_volume", OPT_INT, &cconfig.music_volume, nullptr, 0, 256},
    {"sound", OPT_INT, &cconfig.sound_volume, nullptr, 0, 256},
    {"music", OPT_INT, &cconfig.music_volume, nullptr, 0, 256},
    {"mix_buffer_size", OPT_INT, &cconfig.mix_buffer_size, nullptr, 0, 0},
    {"software_blit", OPT_INT, &cconfig.software_blit, nullptr, 0, 0},
    {"software_blitter", OPT_INT, &cconfig.software_blit, nullptr, 0, 0},
    {"home", OPT_TEXT, nullptr, cconfig.home, 0, 0},
    {"desktop", OPT_TEXT, nullptr, cconfig.desktop, 0, 0},
    {"pixel_perfect", OPT_INT, &cconfig.pixel_perfect, nullptr, 0, 0},
    {"draw_rect", OPT_RECT, nullptr, nullptr, 0, 0},
    {"timeout", OPT_INT, &cconfig.timeout, nullptr, 1, 240},
    {"headless", OPT_FLAG, &cconfig.headless, nullptr, 0, 0},
    {"framebuffer", OPT_FLAG, &cconfig.framebuffer, nullptr, 0, 0},
    {"x", OPT_FLAG, &cconfig.headless, nullptr, 0, 0},
    {"background_sleep_ms", OPT_INT, &cconfig.background_sleep_ms, nullptr, 0, 0},
    {"emulate_textinput", OPT_INT, &cconfig.emulate_textinput, nullptr, 0, 0},
    {"deferred_dealloc", OPT_INT, &cconfig.deferred_dealloc, nullptr, 0, 0},
    {"ext_display", OPT_INT, &cconfig.ext_display, nullptr, 0, 0},
    {"preblit_scale", OPT_INT, &cconfig.preblit_scale, nullptr, 0, 8},
    {"display", OPT_INT, &cconfig.display, nullptr, 0, 0},
    {"log_system_info", OPT_INT, &cconfig.log_system_info, nullptr, 0, 0},
};

void store_option(const option_row &row, const char *arg) {
  switch (row.kind) {
    case OPT_INT: {
      int v = atoi(arg);
      if (row.lo < row.hi) v = v < row.lo ? row.lo : v > row.hi ? row.hi : v;
      *row.field = v;
      break;
    }
    case OPT_TEXT:
      // Longer values are cut to the field.
      vusk_copy_text(row.text, sizeof cconfig.home, arg);
      break;
    case OPT_RECT: {
      int r[4] = {0, 0, 4096, 4096};
      sscanf(arg, "%d,%d,%d,%d", &r[0], &r[1], &r[2], &r[3]);
      memcpy(cconfig.draw_rect, r, sizeof r);
      break;
    }
    case OPT_FLAG: break;
  }
}

}  // namespace

int vusk_process_arguments(int argc, char **argv) {
  if (argc < 2 || !argv) return 0;
  const option_row *pending = nullptr;
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    if (!arg) break;
    if (arg[0] == '|' || arg[0] == '&' || arg[0] == '>') break;
    if (arg[0] == '-') {
      const char *name = arg + 1;
      for (const option_row &row : option_rows) {
        if (strcmp(name, row.name) != 0) continue;
        if (row.kind == OPT_FLAG) {
          *row.field = 1;
          pending = nullptr;
        } else {
          pending = &row;
        }
      }
      continue;
    }
    if (pending) store_option(*pending, arg);
    pending = nullptr;
  }
  return 0;
}

// ------------------------------------------------------------ start and exit

namespace {

void log_step(const char *line) { vusk_debug(line); }

void open_log() {
  char path[1024];
  vusk_prefix_with_appdata_path("log.txt", path);
  std::lock_guard<std::mutex> lock(log_mutex);
  vusk_state.log = fopen(path, "we");
  // The log is rewritten on every run; an old copy from an earlier run
  // would only mislead.
  remove(old_log_path(path).c_str());
  log_path = path;
  opened_log = vusk_state.log;
  log_bytes = 0;
}

void exit_sequence() {
  vusk_state.inited = 0;
  log_step(">vusk_exit\n");
  log_step("cmusic_stop\n");
  vusk_call_hook(vusk_hooks.cmusic_stop, 0);
  log_step("vusk_main_exit\n");
  vusk_call_hook(vusk_hooks.main_exit);
  log_step("vusk_config_save\n");
  vusk_config_save();
  log_step("vusk_sound_exit\n");
  vusk_call_hook(vusk_hooks.sound_exit);
  log_step("vusk_video_exit\n");
  vusk_call_hook(vusk_hooks.video_exit);
  log_step("vusk_joystick_exit\n");
  vusk_call_hook(vusk_hooks.joystick_exit);
  log_step("vusk_system_exit\n");
  if (!vusk_process.console) {
    vusk_call_hook(vusk_hooks.text_exit);
    vusk_call_hook(vusk_hooks.keys_exit);
    vusk_call_hook(vusk_hooks.gui_exit);
    vusk_call_hook(vusk_hooks.system_exit);
  }
  vusk_debugf("vusk_items_created: %d\n", vusk_items_created.load());
  log_step("<ok\n");
  std::lock_guard<std::mutex> lock(log_mutex);
  put_repeats();
  if (vusk_state.log == opened_log) opened_log = nullptr;
  if (vusk_state.log) fclose(vusk_state.log);
  if (vusk_state.log2) fclose(vusk_state.log2);
  vusk_state.log = nullptr;
  vusk_state.log2 = nullptr;
  vusk_state.inited = 0;
}

}  // namespace

int vusk_init() {
  if (vusk_state.inited) return 0;
  vusk_items_created = 0;
  {
    std::lock_guard<std::mutex> lock(log_mutex);
    vusk_state = vusk_state_record{};
  }
  vusk_copy_text(vusk_state.application_title, sizeof vusk_state.application_title, vusk_process.title_pending);
  vusk_copy_text(vusk_state.window_title, sizeof vusk_state.window_title, vusk_process.title_pending);
  vusk_state.current_title = vusk_state.window_title;

  vusk_config_default();
  if (vusk_process.argc > 0 && vusk_process.argv) vusk_process_arguments(vusk_process.argc, vusk_process.argv);
  open_log();
  log_step(">vusk_init\n");
  vusk_debugf("platform: %s\n", "Linux");
  vusk_config_load();
  cconfig0 = cconfig;
  if (vusk_process.argc > 0 && vusk_process.argv) vusk_process_arguments(vusk_process.argc, vusk_process.argv);

  if (cconfig.pixel_perfect == 0) {
    log_step("forcing driver to rpi for pixel_perfect:0\n");
    setenv("SDL_VIDEODRIVER", "rpi", 0);
  }

  if (!vusk_process.console) {
    log_step("vusk_system_init\n");
    vusk_call_hook(vusk_hooks.system_init);
    log_step("vusk_reset_timer\n");
    vusk_reset_timer();
    log_step("vusk_gui_init\n");
    vusk_call_hook(vusk_hooks.gui_init);
    log_step("vusk_keys_init\n");
    vusk_call_hook(vusk_hooks.keys_init);
    log_step("vusk_text_init\n");
    vusk_call_hook(vusk_hooks.text_init);
    log_step("vusk_video_init\n");
    vusk_call_hook(vusk_hooks.video_init);
    log_step("vusk_mouse_init\n");
    vusk_call_hook(vusk_hooks.mouse_init);
    log_step("vusk_joystick_init\n");
    vusk_call_hook(vusk_hooks.joystick_init);
  }

  vusk_srand(0);
  // A count read from config.txt can be anything; it stops at the top.
  if (cconfig.sessions < INT_MAX) cconfig.sessions++;
  log_step("<ok\n");
  vusk_state.inited = 1;
  return 0;
}

int vusk_exit() {
  if (vusk_state.inited) exit_sequence();
  return 0;
}

int vusk_restart() {
  if (vusk_state.inited) exit_sequence();
  vusk_call_hook(vusk_hooks.main_init, vusk_process.argc, vusk_process.argv);
  return 0;
}

int vusk_handle_messages() {
  int r = vusk_call_hook(vusk_hooks.handle_system_messages);
  if (!vusk_state.processing_gui) {
    vusk_state.processing_gui = 1;
    vusk_call_hook(vusk_hooks.process_gui);
    vusk_state.processing_gui = 0;
  }
  vusk_call_hook(vusk_hooks.get_mouse, &vusk_state.last_mouse_x, &vusk_state.last_mouse_y);
  vusk_call_hook(vusk_hooks.update_music_fading);
  return r;
}

int vusk_main(int argc, char **argv) {
  if (argc > 0 && argv && argv[0]) vusk_set_argv0(argv[0]);
  vusk_process.argc = argc;
  vusk_process.argv = argv;
  vusk_call_hook(vusk_hooks.main_init, argc, argv);
  vusk_quit = 0;
  do {
    vusk_call_hook(vusk_hooks.register_frame_start_for_fps);
    vusk_handle_messages();
    vusk_state.skip_frame = 0;
    vusk_call_hook(vusk_hooks.main_update);
    if (!vusk_state.skip_frame) {
      vusk_call_hook(vusk_hooks.main_draw);
      vusk_call_hook(vusk_hooks.blit_back_page);
    }
    vusk_call_hook(vusk_hooks.register_frame_end_for_fps);
  } while (!vusk_quit);
  vusk_quit_signal_answered();
  if (vusk_state.inited) exit_sequence();
  return 0;
}
