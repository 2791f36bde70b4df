// A HOME of the test process's own: a fresh folder under /tmp, made when the
// program starts and removed with everything in it when the program ends.
// The player keeps its application data, carts root, favourites, logs and
// backups under HOME, so two test programs (two build folders, two users, or
// the same program twice at once) must never share one: a count of the
// files one of them writes or removes would see the other's.
//
// A program this one starts (the player, or this program again: under
// xvfb-run, for a death test, as a stand-in tool) inherits the folder and
// K3_TEST_HOME naming it; such a run keeps whatever HOME it was given and
// leaves the folder to the process that made it.
#pragma once

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace k3test {

class PrivateHome {
public:
  PrivateHome() {
    if (getenv("K3_TEST_HOME")) return;
    char tmpl[] = "/tmp/k3homeXXXXXX";
    if (!mkdtemp(tmpl)) {
      std::perror("no private HOME under /tmp");
      std::exit(2);
    }
    path_ = tmpl;
    owner_ = getpid();
    setenv("HOME", tmpl, 1);
    setenv("K3_TEST_HOME", tmpl, 1);
  }
  ~PrivateHome() { remove(); }
  PrivateHome(const PrivateHome &) = delete;
  PrivateHome &operator=(const PrivateHome &) = delete;

  // The folder, empty when this process did not make one.
  const std::string &path() const { return path_; }

  // Removes the folder, even where a test took the write or search
  // permission off a folder in it; only in the process that made it (not in
  // a child forked from it).
  void remove() {
    if (path_.empty() || getpid() != owner_) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code ignored;
      if (it->is_directory(ignored) && !it->is_symlink(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    ec.clear();
    fs::remove_all(path_, ec);
    path_.clear();
  }

private:
  std::string path_;
  pid_t owner_ = 0;
};

}  // namespace k3test
