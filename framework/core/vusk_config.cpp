/*
 * Sets up, reads and writes the framework's settings, kept in cconfig. vusk_config_default must
 * run first: it zeroes cconfig and fills the defaults. vusk_config_load then overlays each
 * recognised line of config.txt, found in the appdata folder (disk, then virtual disk) or else the
 * program folder, and passes every other line to the application's hook. It then clamps volumes,
 * sleep times and the mix buffer size. vusk_config_save writes most settings from cconfig0, and
 * only the run-time ones (windowed, window position, fullscreen method, sessions, volumes, mix
 * buffer) from cconfig, then lets the application's hook append its own lines.
 */
#include "framework/core/vusk_config.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "framework/core/vusk_file.h"
#include "framework/core/vusk_folders.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_path.h"

vusk_config cconfig;
vusk_config cconfig0;
const char *vusk_picade_marker = "/boot/config.txt.picade-preinstall";

namespace {

// How the value after a key is parsed: KEY_INT reads one number into a; the pair kinds read two
// into a and b; KEY_VIDEO_MODE also copies them to the screen size; KEY_DESKTOP reads a path into
// cconfig.desktop.
enum key_kind { KEY_INT, KEY_PAIR, KEY_VIDEO_MODE, KEY_POSITION, KEY_DESKTOP };

struct config_key {
  const char *key;
  key_kind kind;
  int *a;
  int *b;
};

// Matched in this order, each over its own length only.
const config_key config_keys[] = {
    {"video_mode", KEY_VIDEO_MODE, &cconfig.window_width, &cconfig.window_height},
    {"window_size", KEY_PAIR, &cconfig.window_width, &cconfig.window_height},
    {"screen_size", KEY_PAIR, &cconfig.screen_width, &cconfig.screen_height},
    {"windowed", KEY_INT, &cconfig.windowed, nullptr},
    {"foreground_sleep_ms", KEY_INT, &cconfig.foreground_sleep_ms, nullptr},
    {"background_sleep_ms", KEY_INT, &cconfig.background_sleep_ms, nullptr},
    {"sound_volume", KEY_INT, &cconfig.sound_volume, nullptr},
    {"music_volume", KEY_INT, &cconfig.music_volume, nullptr},
    {"mix_buffer_size", KEY_INT, &cconfig.mix_buffer_size, nullptr},
    {"windib", KEY_INT, &cconfig.windib, nullptr},
    {"opengl_blit", KEY_INT, &cconfig.opengl_blit, nullptr},
    {"show_fps", KEY_INT, &cconfig.show_fps, nullptr},
    {"large_window", KEY_INT, &cconfig.large_window, nullptr},
    {"frameless", KEY_INT, &cconfig.frameless, nullptr},
    {"window_position", KEY_POSITION, &cconfig.window_x, &cconfig.window_y},
    {"sessions", KEY_INT, &cconfig.sessions, nullptr},
    {"rmb_key", KEY_INT, &cconfig.rmb_key, nullptr},
    {"desktop_path", KEY_DESKTOP, nullptr, nullptr},
    {"fullscreen_method", KEY_INT, &cconfig.fullscreen_method, nullptr},
};

// For example, clamp(300, 0, 256) gives 256 and clamp(-5, 0, 256) gives 0.
int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Applies one framework key; false when the line is not one.
bool apply_key(const char *line) {
  // The first matching entry wins. A matched key returns true even when its value does not parse,
  // so that line never reaches the application hook and the setting keeps its old value.
  for (const config_key &k : config_keys) {
    size_t n = strlen(k.key);
    if (strncmp(line, k.key, n) != 0) continue;
    const char *value = line + n;
    int x, y;
    switch (k.kind) {
      case KEY_INT:
        // The leading space in the format skips any blanks, so "sound_volume  64" sets 64.
        if (sscanf(value, " %d", &x) == 1) *k.a = x;
        break;
      case KEY_PAIR:
      case KEY_VIDEO_MODE:
      case KEY_POSITION:
        // Both numbers or nothing: half a pair would mix two settings.
        if (sscanf(value, " %d %d", &x, &y) != 2) break;
        *k.a = x;
        *k.b = y;
        if (k.kind == KEY_VIDEO_MODE) {
          cconfig.screen_width = x;
          cconfig.screen_height = y;
        }
        if (k.kind == KEY_POSITION) vusk_debugf("new window position: %d, %d\n", x, y);
        break;
      case KEY_DESKTOP:
        // The value starts at the 14th character; a shorter line is empty.
        vusk_fix_path_string(strlen(line) > 13 ? line + 13 : "", cconfig.desktop);
        break;
    }
    return true;
  }
  return false;
}

void put(cfile *f, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void put(cfile *f, const char *fmt, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  // vsnprintf returns the length the full text would have had. Text longer than the buffer is cut
  // to the 2047 bytes actually stored. A zero or negative result writes nothing.
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n > 0) vusk_fwrite(buf, 1, n < static_cast<int>(sizeof buf) ? n : static_cast<int>(sizeof buf) - 1, f);
}

}  // namespace

void vusk_config_default() {
  // Every field not set below stays 0, including the window and screen sizes, windowed and the
  // desktop path.
  memset(&cconfig, 0, sizeof cconfig);
  // When the marker file exists, the defaults are a quieter sound volume (64) and a longer frame
  // sleep (5 ms).
  if (vusk_file_exists(vusk_picade_marker)) {
    vusk_debug("detected picade\n");
    cconfig.sound_volume = 64;
    cconfig.foreground_sleep_ms = 5;
  } else {
    cconfig.sound_volume = 256;
    cconfig.foreground_sleep_ms = 1;
  }
  cconfig.music_volume = 256;
  cconfig.background_sleep_ms = 10;
  cconfig.mix_buffer_size = 1024;
  cconfig.windib = -1;
  // -1, -1 lets the window manager place the window, as the saved file explains.
  cconfig.window_x = cconfig.window_y = -1;
  cconfig.display = -1;
  cconfig.pixel_perfect = -1;
  cconfig.keep_aspect = 1;
  cconfig.fullscreen_method = 1;
  cconfig.timeout = 30;
}

void vusk_config_load() {
  char path[VUSK_PATH_MAX];
  vusk_prefix_with_appdata_path("config.txt", path);
  // Tried in this order: the appdata disk file, the same path on the virtual disk, then config.txt
  // beside the program.
  cfile *f = vusk_fopen_disk(path, "r");
  if (!f) f = vusk_fopen_vdisk(path, "r");
  if (!f) {
    vusk_prefix_with_program_path("config.txt", path);
    f = vusk_fopen(path, "r");
  }
  if (!f) return;
  vusk_debug("Found config.txt\n");
  vusk_debug(">\n");

  char line[256];
  int counter = 0;
  // At most 254 characters are read per call, so a longer line arrives in pieces, each handled as
  // a line of its own.
  while (vusk_fgets(line, 255, f)) {
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
    // Only non-empty, non-comment lines are logged. Comment lines still go on to apply_key and the
    // hook.
    if (n > 0 && line[0] != '/') vusk_debugf("%02d %s\n", ++counter, line);
    if (!apply_key(line) && vusk_hooks.vusk_load_config_func) vusk_hooks.vusk_load_config_func(line);
  }

  vusk_debug("<\n");
  cconfig.sound_volume = clamp(cconfig.sound_volume, 0, 256);
  cconfig.music_volume = clamp(cconfig.music_volume, 0, 256);
  cconfig.foreground_sleep_ms = clamp(cconfig.foreground_sleep_ms, 0, 200);
  cconfig.background_sleep_ms = clamp(cconfig.background_sleep_ms, 0, 200);
  // An out-of-range mix buffer size falls back to 1024 rather than being clamped; for example, 100
  // becomes 1024, not 512.
  if (cconfig.mix_buffer_size < 512 || cconfig.mix_buffer_size > 8192) cconfig.mix_buffer_size = 1024;
  vusk_fclose(f);
}

void vusk_config_save() {
  // Written beside the file and renamed over it, so a process ended during
  // the exit sequence (a second signal) or a full disk leaves the old file.
  char path[VUSK_PATH_MAX], temp[VUSK_PATH_MAX + 8];
  vusk_prefix_with_appdata_path("config.txt", path);
  snprintf(temp, sizeof temp, "%s.tmp", path);
  cfile *f = vusk_fopen_disk(temp, "w");
  if (!f) return;
  // The window state is taken live from the hook so the saved file reflects the current mode.
  if (vusk_hooks.get_windowed) cconfig.windowed = vusk_hooks.get_windowed();
  const vusk_config &s = cconfig0;
  const vusk_config &l = cconfig;

  put(f, "// - - - - - - - - - - - - - - - - - - - - - - - - - - - -\n");
  put(f, "// Configuration for %s\n// \n", vusk_state.application_title);
  put(f, "// config.txt is read on startup and saved on exit.\n");
  put(f, "// To generate the default config.txt, delete this file.\n// \n");
  put(f, "// - - - - - - - - - - - - - - - - - - - - - - - - - - - -\n");
  put(f, "\n\n// :: Video Settings\n\n");
  put(f, "window_size %d %d // window width, height\n", s.window_width, s.window_height);
  put(f, "screen_size %d %d // screen width, height (stretched to window) \n", s.screen_width, s.screen_height);
  put(f, "show_fps %d // Draw frames per second in the corner\n", s.show_fps);
  put(f, "\n\n// :: Window Settings\n\n");
  put(f, "windowed %d // 1 to start up in windowed mode\n", l.windowed);
  put(f, "window_position %d %d // x and y position of window (-1, -1 to let the window manager decide)\n", l.window_x,
      l.window_y);
  put(f, "frameless %d // 1 to use a window with no frame\n", s.frameless);
  put(f, "fullscreen_method %d // 0 maximized window (linux)  1 borderless desktop-sized window  2 fullscreen\n",
      l.fullscreen_method);
  put(f, "\n\n// :: System Settings\n\n");
  put(f, "foreground_sleep_ms %d // number of milliseconds to sleep each frame. Try 10 to conserve battery power\n\n",
      s.foreground_sleep_ms);
  put(f, "background_sleep_ms %d // number of milliseconds to sleep each frame when running in the background\n\n",
      s.background_sleep_ms);
  put(f, "sessions %d // number of times program has been run\n\n", l.sessions);
  put(f, "// (scancode) hold this key down and left-click to simulate right-click\n");
  put(f, "rmb_key %d // 0 for none  226 for LALT\n\n", s.rmb_key);
  put(f, "// Desktop for saving screenshots etc. Defaults to $HOME/Desktop\n");
  put(f, "desktop_path %s\n\n", s.desktop);
  put(f, "\n\n// :: Audio Settings (use \"volume\" for KUVO-3)\n\n");
  put(f, "sound_volume %d // 0..256\n", l.sound_volume);
  put(f, "music_volume %d // 0..256\n", l.music_volume);
  put(f, "\n\n// :: usually 1024. Try 2048 if you get choppy sound\n\n");
  put(f, "mix_buffer_size %d\n", l.mix_buffer_size);
  put(f, "\n\n// :: \n\n");
  if (vusk_hooks.vusk_save_config_func) vusk_hooks.vusk_save_config_func(f);
  // The file is flushed and checked before closing so a short write is caught. errno is captured
  // now, before closing can change it.
  bool written = f->fp && fflush(f->fp) == 0 && !ferror(f->fp);
  int err = written ? 0 : errno;
  vusk_fclose(f);
  // The old file is replaced only when every byte was written. Otherwise the temporary file is
  // removed and the failure reported with its error.
  if (written && rename(temp, path) == 0) return;
  remove(temp);
  vusk_note_write_error(path, err);
}
