#include "cart/cart_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Every byte written, flushed to the device and the descriptor closed.
bool write_all(int fd, const unsigned char *data, size_t size) {
  bool ok = true;
  while (ok && size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) {
      data += n;
      size -= (size_t)n;
    }
  }
  ok = ok && fsync(fd) == 0;
  return (close(fd) == 0) && ok;
}

}  // namespace

int cart_replace_file(const char *path, const void *data, size_t size) {
  if (!path || !*path || (!data && size)) return 1;
  // Replace the file a link points to, not the link.
  std::string target = path;
  struct stat st;
  bool exists = lstat(path, &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    char *real = realpath(path, nullptr);
    if (real) {
      target = real;
      free(real);
    }
    exists = stat(target.c_str(), &st) == 0;
  }
  if (exists && !S_ISREG(st.st_mode)) return 1;

  // Claim a fresh, short name beside the target: the rename stays on one
  // file system, never races another writer's temporary, and a target name
  // near the length limit still works.
  size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string tmp;
  int fd = -1;
  for (int i = 0; i < 100 && fd < 0; i++) {
    tmp = folder + ".k3save." + std::to_string(getpid()) + "_" + std::to_string(i);
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    // A folder that takes no new files refuses the save even when the old
    // file could be overwritten: writing in place could leave it cut short.
    if (fd < 0 && errno != EEXIST) return 1;
  }
  if (fd < 0) return 1;
  if (exists) fchmod(fd, st.st_mode & 07777);

  if (write_all(fd, (const unsigned char *)data, size) && rename(tmp.c_str(), target.c_str()) == 0) return 0;
  unlink(tmp.c_str());
  return 1;
}
