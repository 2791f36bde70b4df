// Saving, as a text cart or as a PNG cart, must either replace the cart file
// whole or report failure and leave the old file as it was. Tests run as root, where permission bits do not stop
// writes, so failures are made with paths that cannot exist, a file-size
// limit, /dev/full and (where the sandbox allows mounting) a tiny tmpfs.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cart/cart_file.h"
#include "cart/cart_png.h"
#include "cart/cart_text.h"
#include "cart/ccart.h"
#include "cart_text_support.h"
#include "tests/support/test_files.h"
#include "framework/core/vusk_file.h"

namespace {

const std::string OLD = "kuvo-3 cartridge // old\nversion 19\n__lua__\nprint('old')\n";

ccart *big_cart() {
  ccart *c = make_full_cart(3);
  std::string code(60000, (char)142);  // about 420 KB of UTF-8
  strcpy(c->code, code.c_str());
  return c;
}

// The two savers the working-cart storage uses, with the result each gives
// for a file it could not write.
struct saver {
  const char *name;
  const char *file;
  int (*save)(ccart *, const char *);
  int failure;
};
const saver SAVERS[] = {
    {"text", "game.k3", vusk_save_kuvo3_cart, 1},
    {"png", "game.k3.png", save_kuvo3_cart_png, 2},
};

// The code of the cart a file holds, or "(unreadable)".
std::string code_in(const std::string &path) {
  ccart *c = std::string(path).find(".png") != std::string::npos ? load_kuvo3_cart_png(path.c_str())
                                                                 : vusk_load_kuvo3_cart(path.c_str());
  std::string code = c ? c->code : "(unreadable)";
  vusk_destroy_kuvo3_cart(c);
  return code;
}

int files_in(const std::filesystem::path &dir) {
  int n = 0;
  for ([[maybe_unused]] auto &e : std::filesystem::directory_iterator(dir)) n++;
  return n;
}

TEST(CartSave, PathThatCannotBeCreated) {
  for (const saver &sv : SAVERS) {
    SCOPED_TRACE(sv.name);
    scratch_dir dir;
    write_file(dir.path("plain"), "not a folder");
    ccart *c = vusk_create_kuvo3_cart();
    EXPECT_EQ(sv.save(c, dir.path(std::string("plain/") + sv.file).c_str()), sv.failure);
    EXPECT_EQ(sv.save(c, dir.path(std::string("missing/") + sv.file).c_str()), sv.failure);
    EXPECT_EQ(sv.save(c, dir.path("").c_str()), sv.failure);  // the folder itself
    EXPECT_EQ(read_file(dir.path("plain")), "not a folder");
    EXPECT_EQ(files_in(dir.dir), 1);
    vusk_destroy_kuvo3_cart(c);
  }
  ccart *c = vusk_create_kuvo3_cart();
  EXPECT_EQ(vusk_save_kuvo3_cart(c, ""), 1);
  EXPECT_EQ(vusk_save_kuvo3_cart(nullptr, "x.k3"), 1);
  vusk_destroy_kuvo3_cart(c);
}

TEST(CartSave, FileSizeLimitLeavesTheOldFileIntact) {
  for (const saver &sv : SAVERS) {
    SCOPED_TRACE(sv.name);
    scratch_dir dir;
    std::string path = dir.path(sv.file);
    write_file(path, OLD);
    ccart *c = big_cart();

    int result;
    {
      k3test::FileSizeLimit limit(16 * 1024);
      ASSERT_TRUE(limit.set());
      result = sv.save(c, path.c_str());
    }

    EXPECT_EQ(result, sv.failure);
    EXPECT_EQ(read_file(path), OLD);
    EXPECT_EQ(files_in(dir.dir), 1) << "temporary file left behind";
    // With room again the same save goes through.
    EXPECT_EQ(sv.save(c, path.c_str()), 0);
    EXPECT_EQ(code_in(path), c->code);
    EXPECT_EQ(files_in(dir.dir), 1);
    vusk_destroy_kuvo3_cart(c);
  }
}

TEST(CartSave, WriterReportsAFullDevice) {
  cfile *f = vusk_fopen("/dev/full", "wb");
  if (!f) GTEST_SKIP() << "no /dev/full here";
  ccart *c = vusk_create_kuvo3_cart();
  EXPECT_EQ(vusk_save_kuvo3_cart_to_file(c, f), 1);
  vusk_fclose(f);
  vusk_destroy_kuvo3_cart(c);
}

TEST(CartSave, FullSmallFilesystem) {
  scratch_dir dir;
  std::filesystem::path mnt = dir.dir / "mnt";
  std::filesystem::create_directory(mnt);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  ccart *c = big_cart();
  for (const saver &sv : SAVERS) {
    SCOPED_TRACE(sv.name);
    std::string path = (mnt / sv.file).string();
    write_file(path, OLD);
    // Fill the rest of the space so that even a small file cannot be written.
    write_file((mnt / "filler").string(), std::string(128 * 1024, 'x'));
    EXPECT_EQ(sv.save(c, path.c_str()), sv.failure);
    EXPECT_EQ(read_file(path), OLD);
    EXPECT_EQ(files_in(mnt), 2);
    std::filesystem::remove(mnt / "filler");
    std::filesystem::remove(path);
  }
  vusk_destroy_kuvo3_cart(c);
  umount(mnt.c_str());
}

TEST(CartSave, ThroughALinkKeepsTheLink) {
  for (const saver &sv : SAVERS) {
    SCOPED_TRACE(sv.name);
    scratch_dir dir;
    std::string real = dir.path(std::string("real_") + sv.file), link = dir.path(sv.file);
    write_file(real, OLD);
    std::filesystem::create_symlink(real, link);
    ccart *c = make_full_cart(4);
    ASSERT_EQ(sv.save(c, link.c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(code_in(real), c->code);
    vusk_destroy_kuvo3_cart(c);
  }
}

TEST(CartSave, NameAtTheLengthLimit) {
  scratch_dir dir;
  std::string path = dir.path(std::string(252, 'n') + ".k3");
  write_file(path, OLD);
  ccart *c = vusk_create_kuvo3_cart();
  EXPECT_EQ(vusk_save_kuvo3_cart(c, path.c_str()), 0);
  EXPECT_EQ(read_file(path), cart_to_text(c));
  EXPECT_EQ(files_in(dir.dir), 1);
  vusk_destroy_kuvo3_cart(c);
}

TEST(CartSave, KeepsTheOldFilesPermissions) {
  scratch_dir dir;
  std::string path = dir.path("game.k3");
  write_file(path, OLD);
  std::filesystem::permissions(path, std::filesystem::perms(0640));
  ccart *c = vusk_create_kuvo3_cart();
  ASSERT_EQ(vusk_save_kuvo3_cart(c, path.c_str()), 0);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all, std::filesystem::perms(0640));
  vusk_destroy_kuvo3_cart(c);
}

// A save's result as an unprivileged user, who may write only what the
// permissions allow (root writes anywhere); nothing when that user cannot
// be taken.
std::optional<int> save_as_user(ccart *c, int (*save)(ccart *, const char *), const std::string &path) {
  std::optional<std::string> r = k3test::as_unprivileged_user([&] { return std::to_string(save(c, path.c_str())); });
  if (!r) return std::nullopt;
  return std::atoi(r->c_str());
}

// Only a run that cannot take the unprivileged ids tells its test to skip:
// one that crashes, or ends without answering, fails the test.
TEST(UnprivilegedRun, AChildThatFailsFailsTheTest) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: the code runs in this process, with no child to fail";
  if (!k3test::as_unprivileged_user([] { return std::string("x"); })) GTEST_SKIP() << "cannot drop privileges here";
  EXPECT_NONFATAL_FAILURE(k3test::as_unprivileged_user([]() -> std::string { abort(); }), "killed by signal 6");
  EXPECT_NONFATAL_FAILURE(k3test::as_unprivileged_user([]() -> std::string { _exit(0); }), "exited with 0");
}

TEST(CartSave, ReadOnlyFolderRefusesAndKeepsTheOldFile) {
  const k3test::SharedTempDir dir;
  const std::filesystem::path sub = dir.file("closed");
  std::filesystem::create_directory(sub);
  std::string path = (sub / "game.k3").string();
  write_file(path, OLD);
  std::filesystem::permissions(path, std::filesystem::perms(0666));
  std::filesystem::permissions(sub, std::filesystem::perms(0555));
  ccart *c = make_full_cart(5);
  std::optional<int> r = save_as_user(c, vusk_save_kuvo3_cart, path);
  if (!r) GTEST_SKIP() << "cannot drop privileges here";
  EXPECT_EQ(*r, 1);
  EXPECT_EQ(read_file(path), OLD);
  EXPECT_EQ(save_as_user(c, vusk_save_kuvo3_cart, (sub / "new.k3").string()), 1);
  EXPECT_EQ(files_in(sub), 1);
  std::filesystem::permissions(sub, std::filesystem::perms(0755));
  vusk_destroy_kuvo3_cart(c);
}

// A file the user may not write is not replaced, though the folder would let
// the new one take its place: the save fails as one that cannot open the
// file does, and the file stays as it was, with nothing beside it. One the
// user may write is replaced.
TEST(CartSave, AReadOnlyFileIsLeftAsItIs) {
  const k3test::SharedTempDir dir;
  ccart *c = make_full_cart(5);
  for (const saver &s : SAVERS) {
    const std::string path = dir.file(s.file);
    for (unsigned mode : {0444u, 0666u}) {
      write_file(path, OLD);
      std::filesystem::permissions(path, std::filesystem::perms(mode));
      const std::optional<int> r = save_as_user(c, s.save, path);
      if (!r) GTEST_SKIP() << "cannot drop privileges here";
      EXPECT_EQ(*r, mode == 0444u ? s.failure : 0) << s.name << " " << std::oct << mode;
      if (mode == 0444u) EXPECT_TRUE(read_file(path) == OLD) << s.name << ": the file was replaced";
      else EXPECT_EQ(code_in(path), c->code) << s.name;
      EXPECT_EQ(files_in(dir.path()), 1) << s.name << " " << std::oct << mode;
      std::filesystem::remove(path);
    }
  }
  vusk_destroy_kuvo3_cart(c);
}

// The pid of a process that has ended (and been reaped).
pid_t ended_process() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// The name this run gives a temporary (the folder left out), read off the
// descriptor the bytes are written to.
std::string own_temporary_name() {
  scratch_dir dir;
  std::string name;
  auto fill = [](int fd, void *out) {
    char link[4096];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
    if (n <= 0) return EIO;
    link[n] = 0;
    *static_cast<std::string *>(out) = std::filesystem::path(link).filename().string();
    return 0;
  };
  cart_replace_file_with(dir.path("probe").c_str(), 0, fill, &name);
  return name;
}

TEST(CartSave, TemporaryNames) {
  const std::string dead = std::to_string(ended_process());
  const std::string mark = "0123456789abcdef";
  const struct {
    std::string name;
    long owner;
  } cases[] = {
      {".k3save." + dead + "_0", std::stol(dead)},
      {".k3save.1_42", 1},
      {".k3save.1_", 0},
      {".k3save._0", 0},
      {".k3save.12x_0", 0},
      {".k3save.12_0.k3", 0},
      {".k3save.1234567890_0", 0},
      {"k3save.12_0", 0},
      {"game.k3", 0},
      {".k3save.0_0", 0},
      // With the mark of the run that wrote it.
      {".k3save." + dead + "-" + mark + "_0", std::stol(dead)},
      {".k3save.1-" + mark + "_42", 1},
      {".k3save.1-" + mark, 0},
      {".k3save.1-" + mark + "_", 0},
      {".k3save.1-_0", 0},
      {".k3save.1-" + mark.substr(1) + "_0", 0},
      {".k3save.1-" + mark + "0_0", 0},
      {".k3save.1-0123456789ABCDEF_0", 0},
      {".k3save.1-0123456789abcdeg_0", 0},
      {".k3save.-" + mark + "_0", 0},
      {".k3save.1_" + mark + "_0", 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(cart_save_temporary_owner(c.name.c_str()), c.owner) << c.name;
    EXPECT_EQ(cart_is_save_temporary(c.name.c_str()), c.owner != 0) << c.name;
  }
}

// A temporary left by a process that no longer runs goes when the folder is
// next written; this run's own, one of a process that runs (names written
// before the mark were never locked: one goes only when, besides, no process
// has its id), and files that only look alike stay.
TEST(CartSave, StaleTemporariesGoWhenTheFolderIsNextWritten) {
  scratch_dir dir;
  const std::string stale = ".k3save." + std::to_string(ended_process()) + "_0";
  const std::string kept[] = {
      own_temporary_name(),                           // this run's own
      ".k3save." + std::to_string(getppid()) + "_0",  // a process that runs
      ".k3save.x_0",
      "game.k3",
  };
  write_file(dir.path(stale), "torn");
  for (const std::string &k : kept) write_file(dir.path(k), "keep");
  // Stale names that are no regular file (a folder, a fifo, a link) are no
  // temporary this code wrote: they stay.
  const std::string dead = std::to_string(ended_process());
  const std::string marked = dead + "-0000000000000000";
  const std::string not_files[] = {".k3save." + dead + "_1",   ".k3save." + dead + "_2",   ".k3save." + dead + "_3",
                                   ".k3save." + marked + "_1", ".k3save." + marked + "_2", ".k3save." + marked + "_3"};
  for (const std::string &n : not_files) ASSERT_NE(cart_save_temporary_owner(n.c_str()), 0) << n;
  for (size_t i = 0; i < std::size(not_files); i += 3) {
    std::filesystem::create_directory(dir.path(not_files[i]));
    ASSERT_EQ(mkfifo(dir.path(not_files[i + 1]).c_str(), 0666), 0);
    std::filesystem::create_symlink("game.k3", dir.path(not_files[i + 2]));
  }
  ccart *c = vusk_create_kuvo3_cart();
  ASSERT_EQ(vusk_save_kuvo3_cart(c, dir.path("other.k3").c_str()), 0);
  vusk_destroy_kuvo3_cart(c);
  EXPECT_FALSE(std::filesystem::exists(dir.path(stale)));
  for (const std::string &k : kept) EXPECT_EQ(read_file(dir.path(k)), "keep") << k;
  for (const std::string &n : not_files)
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir.path(n)))) << n;
  EXPECT_EQ(files_in(dir.dir), 1 + 4 + 6);
}

// A run that had this process's id before (a player that always gets the
// same id, as the first process of a container) and was killed while
// replacing a file left its temporary, held by no process: it goes too,
// this run's own stays.
TEST(CartSave, AnEarlierRunsTemporaryUnderThisIdGoes) {
  scratch_dir dir;
  const std::string own = own_temporary_name();
  ASSERT_EQ(cart_save_temporary_owner(own.c_str()), getpid()) << own;
  const std::string pid = std::to_string(getpid());
  const std::string earlier[] = {
      ".k3save." + pid + "_7",                     // written before runs were marked
      ".k3save." + pid + "-0000000000000000_0",  // by a run of another mark
  };
  for (const std::string &e : earlier) {
    EXPECT_EQ(cart_save_temporary_owner(e.c_str()), getpid()) << e;
    write_file(dir.path(e), "torn");
  }
  write_file(dir.path(own), "being written");
  ccart *c = vusk_create_kuvo3_cart();
  ASSERT_EQ(vusk_save_kuvo3_cart(c, dir.path("game.k3").c_str()), 0);
  vusk_destroy_kuvo3_cart(c);
  for (const std::string &e : earlier) EXPECT_FALSE(std::filesystem::exists(dir.path(e))) << e;
  EXPECT_EQ(read_file(dir.path(own)), "being written");
  EXPECT_EQ(files_in(dir.dir), 2);
}

// Stands in for players of other pid namespaces that share the folder: a
// child that holds a shared lock on some files, as a writer holds its
// temporary, until it is ended.
class LockHolder {
public:
  explicit LockHolder(const std::vector<std::string> &paths) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(go_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(go_[1]);
      for (const std::string &p : paths) {
        const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || flock(fd, LOCK_SH | LOCK_NB) != 0) _exit(1);
      }
      if (write(ready[1], "+", 1) != 1) _exit(1);
      char c;
      while (read(go_[0], &c, 1) < 0 && errno == EINTR) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(go_[0]);
    char c;
    holding_ = pid_ > 0 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
  }
  ~LockHolder() { end(); }
  LockHolder(const LockHolder &) = delete;
  LockHolder &operator=(const LockHolder &) = delete;
  bool holding() const { return holding_; }
  // Ends the child; its locks go with it.
  void end() {
    if (pid_ <= 0) return;
    close(go_[1]);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

private:
  int go_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool holding_ = false;
};

// A writer holds a lock on its temporary, and a sweep takes only what no
// process holds: a player of another pid namespace may carry this process's
// id, or one no process here has, and its temporary stays while it writes.
// Once that player has ended the temporary goes, as one of a running id
// that no process holds does. A name without the mark stays while held too,
// whatever its id says.
TEST(CartSave, AHeldTemporaryStaysWhateverItsId) {
  scratch_dir dir;
  const std::string other_run = "-0000000000000000_";
  const std::string self = std::to_string(getpid()), ended = std::to_string(ended_process());
  const struct {
    std::string name;
    bool held;
  } cases[] = {
      {".k3save." + self + other_run + "0", true},
      {".k3save." + ended + other_run + "1", true},
      {".k3save." + self + other_run + "2", false},
      {".k3save." + ended + other_run + "3", false},
      {".k3save." + std::to_string(getppid()) + other_run + "4", false},
      {".k3save." + ended + "_5", true},
      {".k3save." + self + "_6", true},
      {".k3save." + ended + "_7", false},
      {".k3save." + self + "_8", false},
  };
  std::vector<std::string> held, gone;
  for (const auto &c : cases) {
    ASSERT_NE(cart_save_temporary_owner(c.name.c_str()), 0) << c.name;
    write_file(dir.path(c.name), "being written");
    (c.held ? held : gone).push_back(dir.path(c.name));
  }
  LockHolder live(held), ended_player(gone);
  ASSERT_TRUE(live.holding() && ended_player.holding());
  ended_player.end();
  ccart *c = vusk_create_kuvo3_cart();
  ASSERT_EQ(vusk_save_kuvo3_cart(c, dir.path("game.k3").c_str()), 0);
  vusk_destroy_kuvo3_cart(c);
  for (const auto &k : cases) {
    EXPECT_EQ(std::filesystem::exists(dir.path(k.name)), k.held) << k.name << (k.held ? " was taken" : " stayed");
    if (k.held) {
      EXPECT_EQ(read_file(dir.path(k.name)), "being written") << k.name;
    }
  }
  EXPECT_EQ(files_in(dir.dir), 1 + 4);
}

// The writer's lock is on its temporary from the first byte written: a
// sweep of another player cannot take it meanwhile.
TEST(CartSave, TheWriterHoldsItsTemporaryWhileWriting) {
  scratch_dir dir;
  int answer = -1;
  auto fill = [](int fd, void *out) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int other = open(self.c_str(), O_RDONLY | O_CLOEXEC);  // a second open of the file, as a sweep's
    if (other < 0) return errno;
    *static_cast<int *>(out) = flock(other, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    close(other);
    return cart_write_bytes(fd, "x", 1);
  };
  ASSERT_EQ(cart_replace_file_with(dir.path("game.k3").c_str(), 0, fill, &answer), 0);
  EXPECT_EQ(answer, EWOULDBLOCK);
  EXPECT_EQ(read_file(dir.path("game.k3")), "x");
}

// A temporary this user may not open cannot be locked, so it cannot be told
// from a live writer's: it stays whatever its id says, even one no process
// has or one of this process's id, as a live player of another namespace may
// have written either. Run as an unprivileged user (root opens any file);
// the files' mode lets no one but root open them.
TEST(CartSave, ATemporaryThatCannotBeOpenedStays) {
  const k3test::SharedTempDir dir;
  const std::string other_run = "-0000000000000000_";
  const std::string ended = std::to_string(ended_process());
  const std::vector<std::string> made_here = {
      ".k3save." + ended + other_run + "0",
      ".k3save." + ended + "_1",
      ".k3save." + std::to_string(getppid()) + other_run + "2",
  };
  for (const std::string &n : made_here) {
    write_file(dir.file(n), "torn");
    std::filesystem::permissions(dir.file(n), std::filesystem::perms::none);
  }
  const std::optional<std::string> got = k3test::as_unprivileged_user([&] {
    std::vector<std::string> names = made_here;
    const std::string self = ".k3save." + std::to_string(getpid());
    for (const std::string &n : {self + other_run + "3", self + "_4"}) {
      const int fd = open(dir.file(n).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0);
      if (fd < 0) return std::string("no file");
      close(fd);
      names.push_back(n);
    }
    ccart *c = vusk_create_kuvo3_cart();
    std::string answer = std::to_string(vusk_save_kuvo3_cart(c, dir.file("game.k3").c_str()));
    vusk_destroy_kuvo3_cart(c);
    for (const std::string &n : names) answer += access(dir.file(n).c_str(), F_OK) == 0 ? " kept" : " gone";
    return answer;
  });
  if (!got) GTEST_SKIP() << "cannot drop privileges here";
  EXPECT_EQ(*got, "0 kept kept kept kept kept")
      << "saved, then: another run's and an old-form name of an ended id, one of a running id, "
         "another run's and an old-form name of this id";
}

#if defined(__x86_64__)
constexpr uint32_t THIS_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t THIS_ARCH = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
constexpr uint32_t THIS_ARCH = AUDIT_ARCH_ARM;
#elif defined(__i386__)
constexpr uint32_t THIS_ARCH = AUDIT_ARCH_I386;
#else
constexpr uint32_t THIS_ARCH = 0;
#endif

// Makes every flock of this process fail with err, or only the exclusive
// ones: as on a file system that keeps no such locks, or on NFS, which
// takes an exclusive lock only on a file opened for writing. For good: run
// it in a child. False when it did not take.
bool fail_flock(int err, bool exclusive_only) {
  if (THIS_ARCH == 0) return false;
  constexpr uint32_t op_low_word = offsetof(seccomp_data, args) + sizeof(uint64_t) +
                                   (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : sizeof(uint32_t));
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, THIS_ARCH, 0, 5),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_flock, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, op_low_word),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, exclusive_only ? LOCK_EX : ~0u, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(err) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(std::size(code)), code};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
    return false;
  // Asked of a file, in case the filter is not what this process's calls meet.
  const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool exclusive_fails = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == err;
  const bool shared_fails = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == err;
  close(fd);
  return exclusive_fails && shared_fails != exclusive_only;
}

// What fn answered, run in a child whose flock fails as fail_flock makes it;
// nothing when it could not be made to fail. A child that fails otherwise
// fails the test.
std::optional<std::string> with_flock_failing(int err, bool exclusive_only, const std::function<std::string()> &fn) {
  int out[2];
  if (pipe(out) != 0) {
    ADD_FAILURE() << "no pipe: " << strerror(errno);
    return "(no pipe)";
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    if (!fail_flock(err, exclusive_only)) _exit(99);
    if (!k3test::write_all(out[1], fn())) _exit(98);
    _exit(0);
  }
  close(out[1]);
  const std::string answer = pid > 0 ? k3test::read_all(out[0]) : std::string();
  close(out[0]);
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 99) return std::nullopt;
  if (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return answer;
  ADD_FAILURE() << "the child with flock failing ended with status " << status;
  return "(failed)";
}

// Where flock keeps no locks no writer's temporary can be told from a dead
// one's: the sweep leaves every one, whatever its id, and the save still
// goes through, unprotected. So it is where only an exclusive lock is
// refused, on a file opened to read (NFS), though writers there hold theirs.
TEST(CartSave, WhereNoLockCanBeTakenEveryTemporaryStays) {
  const struct {
    const char *what;
    int err;
    bool exclusive_only;
  } cases[] = {
      {"no locks (EOPNOTSUPP)", EOPNOTSUPP, false},
      {"no locks (ENOLCK)", ENOLCK, false},
      {"no locks (EINVAL)", EINVAL, false},
      {"no exclusive lock on a file opened to read (EBADF)", EBADF, true},
  };
  const std::string ended = std::to_string(ended_process());
  for (const auto &c : cases) {
    scratch_dir dir;
    const std::optional<std::string> got = with_flock_failing(c.err, c.exclusive_only, [&] {
      const std::string self = ".k3save." + std::to_string(getpid());
      const std::string names[] = {".k3save." + ended + "-0000000000000000_0", ".k3save." + ended + "_1",
                                   self + "-0000000000000000_2", self + "_3"};
      for (const std::string &n : names) write_file(dir.path(n), "torn");
      ccart *cart = make_full_cart(2);
      std::string answer = std::to_string(vusk_save_kuvo3_cart(cart, dir.path("game.k3").c_str()));
      answer += code_in(dir.path("game.k3")) == cart->code ? " saved" : " not saved";
      vusk_destroy_kuvo3_cart(cart);
      for (const std::string &n : names) answer += access(dir.path(n).c_str(), F_OK) == 0 ? " kept" : " gone";
      return answer + " " + std::to_string(files_in(dir.dir));
    });
    if (!got) GTEST_SKIP() << "cannot make flock fail here";
    EXPECT_EQ(*got, "0 saved kept kept kept kept 5")
        << c.what << ": saved, then another run's and an old-form name of an ended id, of this id";
  }
}

}  // namespace
