/*
 * Builds full file paths by putting the user data folder, the desktop, the program's folder or the
 * working directory in front of a name. Configured folders take priority over folders found
 * through HOME. Each builder assembles the path in a VUSK_PATH_MAX buffer, silently cutting text
 * that does not fit, and then copies it to out, which must hold as much.
 */
#include "framework/vusk_folders.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/vusk_config.h"
#include "framework/vusk_main.h"

namespace {

// Appends src to out (a VUSK_PATH_MAX buffer), cutting what does not fit.
void append(char *out, const char *src) {
  // Example: once out holds VUSK_PATH_MAX-1 characters, room is 0 and nothing more is copied.
  size_t have = strnlen(out, VUSK_PATH_MAX - 1);
  size_t room = VUSK_PATH_MAX - 1 - have;
  size_t n = strnlen(src, room);
  memcpy(out + have, src, n);
  out[have + n] = 0;
}

void add_slash(char *out) {
  size_t n = strlen(out);
  // An empty string becomes "/".
  if (n == 0 || out[n - 1] != '/') append(out, "/");
}

// A setting holds a folder when its first character is neither NUL nor a blank.
bool folder_set(const char *s) { return s[0] != 0 && s[0] != ' '; }

}  // namespace

int vusk_mkdir(const char *path) { return mkdir(path, 0755); }

void vusk_prefix_with_appdata_path(const char *name, char *out) {
  char buf[VUSK_PATH_MAX] = "";
  if (folder_set(cconfig.home)) {
    // mkdir results are ignored, so a folder that already exists is fine.
    vusk_mkdir(cconfig.home);
    append(buf, cconfig.home);
    add_slash(buf);
  } else {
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
  append(buf, name);
  memcpy(out, buf, strlen(buf) + 1);
}

void vusk_prefix_with_desktop_path(const char *name, char *out) {
  char buf[VUSK_PATH_MAX] = "";
  if (folder_set(cconfig.desktop)) {
    vusk_mkdir(cconfig.desktop);
    append(buf, cconfig.desktop);
    add_slash(buf);
  } else {
    const char *home = getenv("HOME");
    if (home && home[0]) {
      append(buf, home);
      append(buf, "/Desktop/");
    }
  }
  append(buf, name);
  memcpy(out, buf, strlen(buf) + 1);
}

void vusk_prefix_with_program_path(const char *name, char *out) {
  char buf[VUSK_PATH_MAX] = "";
  char exe[512];
  // readlink does not end the string with NUL, so one byte is kept free for the terminator set
  // below.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    vusk_debug("** ERROR: vusk_prefix_with_program_path failed.\n");
    append(buf, "./");
  } else {
    exe[n] = 0;
    char *slash = strrchr(exe, '/');
    // Cutting after the last slash keeps the folder with its trailing slash.
    if (slash) slash[1] = 0;
    else strcpy(exe, "./");
    append(buf, exe);
  }
  append(buf, name);
  memcpy(out, buf, strlen(buf) + 1);
}

void vusk_prefix_with_current_path(const char *name, char *out) {
  char buf[VUSK_PATH_MAX] = "";
  char cwd[VUSK_PATH_MAX];
  // If getcwd fails, the name is left relative.
  if (getcwd(cwd, sizeof cwd)) {
    append(buf, cwd);
    append(buf, "/");
  }
  append(buf, name);
  memcpy(out, buf, strlen(buf) + 1);
}
