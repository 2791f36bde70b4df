// Scratch folders and whole-file reads and writes for tests.
#pragma once

#include <errno.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

namespace k3test {

// A fresh folder under /tmp, removed with its contents.
class TempDir {
public:
  TempDir() {
    char tmpl[] = "/tmp/k3testXXXXXX";
    if (char *p = mkdtemp(tmpl)) path_ = p;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

// The file's bytes; empty when it cannot be read.
inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// While it lives, files written by this process stop at `bytes` and a write
// past that fails (SIGXFSZ ignored, as the player ignores it) instead of
// ending the process; the old limit and handler come back when it goes.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved_;
    small.rlim_cur = bytes;
    set_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, handler_);
  }
  FileSizeLimit(const FileSizeLimit &) = delete;
  FileSizeLimit &operator=(const FileSizeLimit &) = delete;
  // Whether the limit took.
  bool set() const { return set_; }

private:
  rlimit saved_{};
  void (*handler_)(int) = SIG_DFL;
  bool set_ = false;
};

// Runs fn as a user who may write only what the file permissions allow:
// here when this process is not root; else in a child that takes the ids
// of nobody (root writes any file). The child only computes and answers:
// nothing of the test framework runs in it. What fn answered, or nothing
// when the ids could not be taken or the child did not end normally.
inline std::optional<std::string> as_unprivileged_user(const std::function<std::string()> &fn) {
  if (geteuid() != 0) return fn();
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    close(out[0]);
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    const std::string answer = fn();
    for (size_t done = 0; done < answer.size();) {
      const ssize_t n = write(out[1], answer.data() + done, answer.size() - done);
      if (n <= 0) _exit(98);
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(out[1]);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) != 0;) {
    if (n > 0) answer.append(buf, static_cast<size_t>(n));
    else if (errno != EINTR) break;
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return answer;
}

}  // namespace k3test
