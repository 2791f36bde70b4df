// Scratch folders (one anyone may reach), whole-file reads and writes, a
// small file size limit, a count of the writes in folders and a run as an
// unprivileged user, for tests.
#pragma once

#include <errno.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace k3test {

// A fresh folder under /tmp, removed with its contents.
class TempDir {
public:
  TempDir() {
    char tmpl[] = "/tmp/k3testXXXXXX";
    if (char *p = mkdtemp(tmpl)) path_ = p;
    else ADD_FAILURE() << "no scratch folder under /tmp: " << strerror(errno);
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

// A fresh folder under /tmp that anyone may enter and write in, for the
// files a run as an unprivileged user touches: the test's HOME and the
// build tree may lie in a home folder only its owner may enter.
class SharedTempDir : public TempDir {
public:
  SharedTempDir() {
    if (!path().empty()) chmod(path().c_str(), 0777);
  }
};

// The whole of text to fd, through short writes and signals; false when a
// write fails.
inline bool write_all(int fd, const std::string &text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Everything fd gives until its end (or an error other than a signal).
inline std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
    if (n > 0) text.append(buf, static_cast<size_t>(n));
    else if (errno != EINTR) break;
  }
  return text;
}

// Runs fn as a user who may write only what the file permissions allow:
// here when this process is not root; else in a child that takes the ids
// of nobody (root writes any file). The child only computes and answers:
// nothing of the test framework runs in it, and it reaches only folders
// anyone may enter (SharedTempDir). What fn answered; nothing only when
// the ids could not be taken, for the test to skip. A child that fails
// otherwise (crashes, cannot answer) fails the test.
inline std::optional<std::string> as_unprivileged_user(const std::function<std::string()> &fn) {
  if (geteuid() != 0) return fn();
  int out[2];
  if (pipe(out) != 0) {
    ADD_FAILURE() << "no pipe for the unprivileged run: " << strerror(errno);
    return "(no pipe)";
  }
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "no child for the unprivileged run: " << strerror(errno);
    close(out[0]);
    close(out[1]);
    return "(no child)";
  }
  // The child's first byte tells that it took the ids: whatever a child
  // that took them does after, it is no reason to skip. Its last byte tells
  // that fn answered in full (fn might end the process itself).
  constexpr int NO_IDS = 99;
  if (pid == 0) {
    close(out[0]);
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(NO_IDS);
    if (write(out[1], "+", 1) != 1) _exit(98);
    if (!write_all(out[1], fn() + ".")) _exit(98);
    _exit(0);
  }
  close(out[1]);
  const std::string answer = read_all(out[0]);
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const bool took_ids = !answer.empty() && answer[0] == '+';
  if (!took_ids && WIFEXITED(status) && WEXITSTATUS(status) == NO_IDS) return std::nullopt;
  const bool answered = took_ids && answer.size() >= 2 && answer.back() == '.';
  if (answered && WIFEXITED(status) && WEXITSTATUS(status) == 0) return answer.substr(1, answer.size() - 2);
  std::string how = WIFSIGNALED(status) ? "was killed by signal " + std::to_string(WTERMSIG(status))
                                        : "exited with " + std::to_string(WEXITSTATUS(status));
  if (WIFEXITED(status) && !answered) how += " before it answered";
  ADD_FAILURE() << "the unprivileged run " << how;
  return "(the unprivileged run " + how + ")";
}

// Counts writes in some folders through inotify: the events of `counted`
// on the files a test names, read when it asks. The kernel merges an event
// into the one before it while that one is unread and alike, so a file
// written again and again counts once; `also_watched` adds events that come
// between those counted (opens, or the closes of the temporaries a rename
// puts in place), so that none follow each other.
class FileWrites {
public:
  FileWrites(const std::vector<std::string> &folders, uint32_t counted, uint32_t also_watched = 0) : counted_(counted) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    for (const std::string &f : folders) inotify_add_watch(fd_, f.c_str(), counted | also_watched);
  }
  ~FileWrites() {
    if (fd_ >= 0) close(fd_);
  }
  FileWrites(const FileWrites &) = delete;
  FileWrites &operator=(const FileWrites &) = delete;

  // The counted events since the last call on files whose name `counts`
  // accepts (an event on a watched folder itself has the name "").
  template <class Names>
  int count(Names counts) {
    int n = 0;
    alignas(inotify_event) char buf[1 << 16];
    for (ssize_t got; fd_ >= 0 && (got = read(fd_, buf, sizeof buf)) > 0;)
      for (char *p = buf; p < buf + got;) {
        const inotify_event *e = reinterpret_cast<const inotify_event *>(p);
        if ((e->mask & counted_) && counts(std::string_view(e->len ? e->name : ""))) n++;
        p += sizeof(inotify_event) + e->len;
      }
    return n;
  }

private:
  int fd_ = -1;
  uint32_t counted_ = 0;
};

}  // namespace k3test
