#include "cart/cart_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "framework/core/vusk_file.h"

namespace {

constexpr char TEMPORARY_PREFIX[] = ".k3save.";
constexpr int TEMPORARY_MARK_DIGITS = 16;

// The run's own mark in its temporaries' names, beside its process id: a
// player that always gets the same id (the first process of a container)
// tells the temporaries a killed run left from its own by it. Drawn once.
const std::string &run_mark() {
  static const std::string mark = [] {
    uint64_t r = 0;
    if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
      // No entropy yet (very early in boot): the clocks differ from run to run.
      timespec a{}, b{};
      clock_gettime(CLOCK_REALTIME, &a);
      clock_gettime(CLOCK_MONOTONIC, &b);
      r = (static_cast<uint64_t>(a.tv_sec) * 1000000007u + static_cast<uint64_t>(a.tv_nsec)) ^
          (static_cast<uint64_t>(b.tv_sec) << 32) ^ static_cast<uint64_t>(b.tv_nsec);
    }
    char text[TEMPORARY_MARK_DIGITS + 1];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(r));
    return std::string(text);
  }();
  return mark;
}

// The name of a temporary: ".k3save.<pid>-<mark>_<n>". Runs before the
// mark wrote ".k3save.<pid>_<n>"; both are read back.
struct temporary_name {
  long pid = 0;
  std::string mark;  // empty in a name of the older form
};

bool parse_temporary(const char *name, temporary_name &out) {
  if (!name || strncmp(name, TEMPORARY_PREFIX, sizeof TEMPORARY_PREFIX - 1) != 0) return false;
  const char *p = name + sizeof TEMPORARY_PREFIX - 1;
  long pid = 0;
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; p++, digits++) {
    if (digits >= 9) return false;
    pid = pid * 10 + (*p - '0');
  }
  if (digits == 0 || pid <= 0) return false;
  const char *mark = p;
  if (*p == '-') {
    mark = ++p;
    while ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')) p++;
    if (p - mark != TEMPORARY_MARK_DIGITS) return false;
  }
  const char *mark_end = p;
  if (*p++ != '_' || !(*p >= '0' && *p <= '9')) return false;
  while (*p >= '0' && *p <= '9') p++;
  if (*p != 0) return false;
  out.pid = pid;
  out.mark.assign(mark, mark_end);
  return true;
}

// A process that ended while replacing a file (killed, the power cut) left
// its temporary behind. The first time this process writes into a folder
// it removes the temporaries whose process no longer runs, and those of an
// earlier run that had this process's id; a folder once swept is not looked
// through again, so a folder of many files costs one listing a run.
void sweep_stale_temporaries(const std::string &folder) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  std::lock_guard<std::mutex> lock(mutex);
  if (!swept.insert(folder).second) return;
  DIR *dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  const long self = static_cast<long>(getpid());
  while (const dirent *e = readdir(dir)) {
    temporary_name t;
    if (!parse_temporary(e->d_name, t)) continue;
    if (t.pid == self) {
      if (t.mark == run_mark()) continue;  // this run's own
    } else if (kill(static_cast<pid_t>(t.pid), 0) == 0 || errno != ESRCH) {
      continue;  // a process that runs; one of another user answers EPERM
    }
    struct stat st;
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      unlinkat(dirfd(dir), e->d_name, 0);
  }
  closedir(dir);
}

}  // namespace

long cart_save_temporary_owner(const char *name) {
  temporary_name t;
  return parse_temporary(name, t) ? t.pid : 0;
}

int cart_file_refuses_writes(const char *path) {
  if (!path || !*path) return ENOENT;
  // Asked of the kernel rather than tried: an open for writing, even one
  // that writes nothing, tells every watcher of the file it was written.
  if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) return errno;
  // An append-only file takes no write that is not an append.
  struct statx sx {};
  if (statx(AT_FDCWD, path, 0, STATX_BASIC_STATS, &sx) == 0 && (sx.stx_attributes & STATX_ATTR_APPEND)) return EPERM;
  return 0;
}

int cart_is_save_temporary(const char *name) { return cart_save_temporary_owner(name) != 0; }

int cart_write_bytes(int fd, const void *data, size_t size) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    p += n;
    size -= (size_t)n;
  }
  return 0;
}

namespace {

struct byte_range {
  const void *data;
  size_t size;
};

int fill_bytes(int fd, void *context) {
  const byte_range *b = static_cast<const byte_range *>(context);
  return cart_write_bytes(fd, b->data, b->size);
}

}  // namespace

int cart_replace_file(const char *path, const void *data, size_t size, int flags) {
  if (!data && size) return 1;
  byte_range b{data, size};
  return cart_replace_file_with(path, flags, fill_bytes, &b) == 0 ? 0 : 1;
}

int cart_replace_file_with(const char *path, int flags, int (*fill)(int fd, void *context), void *context) {
  if (!path || !*path || !fill) return 1;
  // Replace the file a link points to, not the link.
  std::string target = path;
  struct stat st;
  bool exists = lstat(path, &st) == 0;
  if (exists && S_ISLNK(st.st_mode) && (flags & CART_REPLACE_NO_LINK)) return 1;
  if (exists && S_ISLNK(st.st_mode)) {
    char *real = realpath(path, nullptr);
    if (real) {
      target = real;
      free(real);
    }
    exists = stat(target.c_str(), &st) == 0;
  }
  if (exists && !S_ISREG(st.st_mode)) return 1;
  // A file this user may not write (read-only to them, on a read-only
  // mount) is not replaced either, though the folder would let the rename
  // through: it is left as it is, as an open for writing would leave it.
  if (exists) {
    int err = cart_file_refuses_writes(target.c_str());
    if (err == ENOENT) exists = false;  // gone since: made anew
    else if (err) return 1;
  }

  // Claim a fresh, short name beside the target: the rename stays on one
  // file system, never races another writer's temporary, and a target name
  // near the length limit still works.
  size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  sweep_stale_temporaries(folder);
  std::string tmp;
  int fd = -1;
  for (int i = 0; i < 100 && fd < 0; i++) {
    tmp = folder + TEMPORARY_PREFIX + std::to_string(getpid()) + "-" + run_mark() + "_" + std::to_string(i);
    // Not handed to a program the player starts meanwhile.
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // A folder that takes no new files refuses the save even when the old
    // file could be overwritten: writing in place could leave it cut short.
    if (fd < 0 && errno != EEXIST) return 1;
  }
  if (fd < 0) return 1;
  if (exists) fchmod(fd, st.st_mode & 07777);

  // Past the file size limit or on a full disk the write fails like any
  // other: the temporary goes and the old file stays whole.
  int err = fill(fd, context);
  if (!err && !(flags & CART_REPLACE_NO_SYNC) && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && !err) err = errno;
  if (!err) {
    if (rename(tmp.c_str(), target.c_str()) == 0) return 0;
    err = errno;
  }
  unlink(tmp.c_str());
  vusk_note_write_error(target.c_str(), err);
  return 2;
}
