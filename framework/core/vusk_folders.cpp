#include "framework/core/vusk_folders.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/core/vusk_config.h"
#include "framework/core/vusk_main.h"

namespace {

// Appends src to out (a VUSK_PATH_MAX buffer), cutting what does not fit.
void append(char *out, const char *src) {
  size_t have = strnlen(out, VUSK_PATH_MAX - 1);
  size_t room = VUSK_PATH_MAX - 1 - have;
  size_t n = strnlen(src, room);
  memcpy(out + have, src, n);
  out[have + n] = 0;
}

void add_slash(char *out) {
  size_t n = strlen(out);
  if (n == 0 || out[n - 1] != '/') append(out, "/");
}

// A setting holds a folder when its first character is neither NUL nor a blank.
bool folder_set(const char *s) { return s[0] != 0 && s[0] != ' '; }

// Starts buf with the folder a setting names, made if missing; false when the
// setting holds none.
bool start_at_setting(char *buf, const char *setting) {
  if (!folder_set(setting)) return false;
  vusk_mkdir(setting);
  append(buf, setting);
  add_slash(buf);
  return true;
}

// Ends the folder in buf with name and copies the result out, which may be
// name itself.
void finish(char *buf, const char *name, char *out) {
  append(buf, name);
  memcpy(out, buf, strlen(buf) + 1);
}

}  // namespace

int vusk_mkdir(const char *path) { return mkdir(path, 0755); }

void vusk_prefix_with_appdata_path(const char *name, char *out) {
  char buf[VUSK_PATH_MAX] = "";
  if (!start_at_setting(buf, cconfig.home)) {
    const char *home = getenv("HOME");
    if (home && home[0]) {
      append(buf, home);
      append(buf, "/.quorvantis");
      vusk_mkdir(buf);
      append(buf, "/");
      append(buf, vusk_state.application_title);
      vusk_mkdir(buf);
      add_slash(buf);
    }
  }
  finish(buf, name, out);
}

void vusk_prefix_with_desktop_path(const char *name, char *out) {
  char buf[VUSK_PATH_MAX] = "";
  if (!start_at_setting(buf, cconfig.desktop)) {
    const char *home = getenv("HOME");
    if (home && home[0]) {
      append(buf, home);
      append(buf, "/Desktop/");
    }
  }
  finish(buf, name, out);
}

void vusk_prefix_with_program_path(const char *name, char *out) {
  char buf[VUSK_PATH_MAX] = "";
  char exe[512];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    vusk_debug("** ERROR: vusk_prefix_with_program_path failed.\n");
    append(buf, "./");
  } else {
    exe[n] = 0;
    char *slash = strrchr(exe, '/');
    if (slash) slash[1] = 0;
    else strcpy(exe, "./");
    append(buf, exe);
  }
  finish(buf, name, out);
}

void vusk_prefix_with_current_path(const char *name, char *out) {
  char buf[VUSK_PATH_MAX] = "";
  char cwd[VUSK_PATH_MAX];
  if (getcwd(cwd, sizeof cwd)) {
    append(buf, cwd);
    append(buf, "/");
  }
  finish(buf, name, out);
}
