// External programs through posix_spawnp with an argument vector.
#include "framework/platform/vusk_exec.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <string>
#include <thread>

#include "framework/core/vusk_main.h"

extern char **environ;

namespace {

constexpr int MAX_ESCAPED = 1020;

// Marks every descriptor above standard error close-on-exec, where the C
// library cannot close them in the started program. Descriptors opened by
// another thread after the listing are left to their own flags.
[[maybe_unused]] void close_on_exec_above_stderr() {
  DIR *dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (const dirent *e = readdir(dir)) {
    char *end = nullptr;
    const long fd = strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end || fd <= 2 || fd == dirfd(dir)) continue;
    const int flags = fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  closedir(dir);
}

// A started program gets every signal at its default disposition and none
// blocked, as from a shell: not the player's ignored SIGXFSZ (a wget past
// the file size limit would write on, cut short) nor the signals the calling
// thread blocks (SDL's threads block SIGTERM, SIGINT and SIGPIPE, and the
// download thread is one of them). It gets standard input, output and error
// and no other descriptor of the player's: not a cart file, the log or a
// temporary being written, whatever their flags.
pid_t spawn(const char *const *argv) {
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return -1;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attr);
    return -1;
  }
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  pid_t pid = -1;
  bool ready = posix_spawnattr_setsigdefault(&attr, &all) == 0 && posix_spawnattr_setsigmask(&attr, &none) == 0 &&
               posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  ready = ready && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
#else
  close_on_exec_above_stderr();
#endif
  if (!ready || posix_spawnp(&pid, argv[0], &actions, &attr, const_cast<char *const *>(argv), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return pid;
}

// The child's exit status; 255 when it did not exit normally.
int wait_child(pid_t pid) {
  int status = 0;
  pid_t r;
  while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r < 0 || !WIFEXITED(status)) return 255;
  return WEXITSTATUS(status);
}

bool keeps(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || strchr("-./:=?&_", c);
}

}  // namespace

int vusk_is_web_address(const char *url) {
  return url && (strncmp(url, "http://", 7) == 0 || strncmp(url, "https://", 8) == 0);
}

int vusk_wget(const char *url, const char *out_path) { return vusk_wget_ex(url, out_path, nullptr); }

int vusk_wget_ex(const char *url, const char *out_path, const char *post_file) {
  return vusk_wget_run(url, out_path, post_file) == -1 ? -1 : 0;
}

int vusk_wget_run(const char *url, const char *out_path, const char *post_file) {
  if (!vusk_is_web_address(url) || !out_path || !*out_path) return -1;
  std::string post;
  const char *argv[8];
  int n = 0;
  argv[n++] = "wget";
  argv[n++] = "-q";
  argv[n++] = "-O";
  argv[n++] = out_path;
  if (post_file) {
    post = std::string("--post-file=") + post_file;
    argv[n++] = post.c_str();
  }
  // Everything after "--" is an address, whatever it starts with.
  argv[n++] = "--";
  argv[n++] = url;
  argv[n] = nullptr;
  const pid_t pid = spawn(argv);
  if (pid < 0) return -1;
  return wait_child(pid);
}

void vusk_create_osx_launch_html_string(const char *url, char *out, int size) {
  if (!out || size <= 0) return;
  int limit = size - 1 < MAX_ESCAPED ? size - 1 : MAX_ESCAPED;
  int len = 0;
  for (const unsigned char *p = (const unsigned char *)(url ? url : ""); *p; p++) {
    if (keeps(*p)) {
      if (len + 1 > limit) break;
      out[len++] = (char)*p;
    } else {
      if (len + 3 > limit) break;
      snprintf(out + len, 4, "%%%02x", *p);
      len += 3;
    }
  }
  out[len] = 0;
}

int vusk_launch_html_ex(const char *target) {
  if (!target) return -1;
  // Only plain-scheme addresses are escaped; secure addresses and local
  // files go as they are. xdg-open takes no "--", so a target starting with
  // '-' is made a path of the working folder instead of an option.
  char arg[1024];
  if (strncmp(target, "http:", 5) == 0) vusk_create_osx_launch_html_string(target, arg, sizeof arg);
  else snprintf(arg, sizeof arg, "%s%s", target[0] == '-' ? "./" : "", target);
  const char *argv[] = {"xdg-open", arg, nullptr};
  const pid_t pid = spawn(argv);
  vusk_debugf("launch: [xdg-open %s] ", arg);
  vusk_debugf("result: %d\n", pid < 0 ? -1 : 0);
  // Not waited for here; a detached reaper collects the exit status so
  // no zombie is left behind.
  if (pid > 0) std::thread([pid] { wait_child(pid); }).detach();
  return pid;
}

void vusk_launch_html(const char *target) { vusk_launch_html_ex(target); }
