#include "cart/cart_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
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

// Whether flock answered that this file system keeps no such locks.
bool locks_unsupported(int err) { return err == EOPNOTSUPP || err == ENOLCK || err == EINVAL; }

// Whether the name in the folder still names the file open at fd: a name
// can be removed and made anew between its open and its lock.
bool still_named(int folder, const char *name, int fd) {
  struct stat named, held;
  return fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &held) == 0 &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

bool same_file(int a, int b) {
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Whether the writer of a name of the older form, which never locked its
// temporary, is surely gone: this run marks its names, so one of this id is
// an earlier run's; one of another id, once no process has that id (another
// user's answers EPERM, and stays).
bool stale_by_id(long pid) {
  if (pid == static_cast<long>(getpid())) return true;
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// A process that ended while replacing a file (killed, the power cut) left
// its temporary behind. The first time this process writes into a folder
// it removes those no process holds any more; a folder once swept is not
// looked through again, so a folder of many files costs one listing a run.
//
// A writer holds a lock on its temporary until the rename, and a dead one
// holds none, so a temporary goes only while this process holds it
// exclusively locked, the lock taken at once: the id in its name tells
// nothing when players in separate pid namespaces share a folder (each may
// be process 1, or have an id no process here has). The lock is taken on a
// read-only open, which tells watchers of the folder of no write. What
// cannot be locked stays, whatever its id: one this user may not open, one
// held, and every one on a file system that keeps no locks or refuses an
// exclusive lock on a file opened only to read (NFS); those are left for
// the user to remove. Names written before the mark were never locked: one
// goes only when it can be locked and its writer is gone by its id too.
void sweep_stale_temporaries(const std::string &folder) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  std::lock_guard<std::mutex> lock(mutex);
  if (!swept.insert(folder).second) return;
  DIR *dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  const int dfd = dirfd(dir);
  const long self = static_cast<long>(getpid());
  while (const dirent *e = readdir(dir)) {
    temporary_name t;
    if (!parse_temporary(e->d_name, t)) continue;
    if (t.pid == self && t.mark == run_mark()) continue;  // this run's own
    if (t.mark.empty() && !stale_by_id(t.pid)) continue;
    const int fd = openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;  // not this user's to open, a link, no descriptor left: it stays
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        still_named(dfd, e->d_name, fd))
      unlinkat(dfd, e->d_name, 0);
    close(fd);  // only now: while it is locked no other sweep removes it, so the name checked is still its own
  }
  closedir(dir);
}

// Claims the temporary just made at fd for this writer: a shared lock, on a
// second descriptor that only reads, tells the sweeps of other players
// (whatever their ids) that it is in use; their exclusive lock is refused.
// That descriptor is the last one closed, after the rename: a read-only one
// then tells watchers of the target of no write. A shared lock also asks
// no write access where flock is made of record locks (NFS). True when the
// file is this writer's to fill, *held the locked descriptor, or -1 when no
// lock could be taken (no locks on this file system, no descriptor left):
// the save goes on unprotected, and where there are no locks no sweep
// removes anything; false when a sweep took the name between its making and
// the lock, and the next name is to be tried. Never waits.
bool claim_temporary(int fd, const std::string &name, int *held) {
  *held = -1;
  const int r = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (r < 0) return errno != ENOENT && errno != ELOOP;  // gone or replaced: lost
  bool mine = same_file(r, fd);
  if (mine) {
    if (flock(r, LOCK_SH | LOCK_NB) == 0) {
      mine = still_named(AT_FDCWD, name.c_str(), r);
      if (mine) {
        *held = r;
        return true;
      }
    } else {
      mine = locks_unsupported(errno);  // else a sweep holds it, and removes it
    }
  }
  close(r);
  return mine;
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
  if (exists && S_ISLNK(st.st_mode) && (flags & CART_REPLACE_OVER_LINK)) {
    exists = false;  // made anew in the link's place
  } else if (exists && S_ISLNK(st.st_mode)) {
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
  int fd = -1, held = -1;
  for (int i = 0; i < 100 && fd < 0; i++) {
    tmp = folder + TEMPORARY_PREFIX + std::to_string(getpid()) + "-" + run_mark() + "_" + std::to_string(i);
    // Not handed to a program the player starts meanwhile.
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // A folder that takes no new files refuses the save even when the old
    // file could be overwritten: writing in place could leave it cut short.
    if (fd < 0 && errno != EEXIST) return 1;
    // Lost to a sweep: the name is no longer this file's (the sweep removes it).
    if (fd >= 0 && !claim_temporary(fd, tmp, &held)) {
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return 1;
  if (exists) fchmod(fd, st.st_mode & 07777);

  // Past the file size limit or on a full disk the write fails like any
  // other: the temporary goes and the old file stays whole.
  int err = fill(fd, context);
  if (!err && !(flags & CART_REPLACE_NO_SYNC) && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && !err) err = errno;
  if (!err && rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  if (err) unlink(tmp.c_str());  // while still held, so that the name is surely still this file's
  if (held >= 0) close(held);    // only now: the temporary is held through the rename
  if (!err) return 0;
  vusk_note_write_error(target.c_str(), err);
  return 2;
}
