// Working-cart storage and the file commands as a cart sees them: headless
// exec-mode runs of the player on small carts that report through printh.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

const std::string player = K3_BIN_DIR "/kuvo3_dyn";

class StoragePlayer : public ::testing::Test {
protected:
  k3test::TempDir home, work, outside;

  std::string user(const std::string &rel = "") const { return home.path() + "/.quorvantis/kuvo-3/" + rel; }

  void SetUp() override { fs::create_directories(user("carts")); }

  // Runs code as a cart file of the given name in the work folder; what the
  // cart printed with printh.
  std::string run_cart(const std::string &code, const std::string &name = "cart.k3") {
    std::string path = work.file(name);
    k3test::write_file(path, "kuvo-3 cartridge // http://www.example.org\nversion 19\n__lua__\n" + code + "\n");
    return run_file(path);
  }

  std::string run_file(const std::string &path) {
    std::string line = "cd '" + work.path() + "' && HOME='" + home.path() +
                       "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 300 " + player + " -x '" + path +
                       "' 2>/dev/null";
    std::string out;
    FILE *p = popen(line.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    size_t start = out.find('\n');  // the "RUNNING:" line
    return start == std::string::npos ? "" : out.substr(start + 1);
  }

  // Runs code as a cart file in the work folder in a child whose file size
  // limit is limit bytes (0: none set); the child's wait status, what the
  // cart printed with printh in out.
  int run_limited(const std::string &code, rlim_t limit, std::string &out) {
    std::string path = work.file("cart.k3");
    k3test::write_file(path, "kuvo-3 cartridge // http://www.example.org\nversion 19\n__lua__\n" + code + "\n");
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      if (freopen("/dev/null", "w", stderr) == nullptr || chdir(work.path().c_str()) != 0) _exit(98);
      if (limit) {
        rlimit r{};
        getrlimit(RLIMIT_FSIZE, &r);
        r.rlim_cur = limit;
        if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(97);
      }
      setenv("HOME", home.path().c_str(), 1);
      setenv("SDL_VIDEODRIVER", "dummy", 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      // A player that never ends fails the test instead of hanging it (the
      // guard is far beyond any run on a busy host, within the test's limit).
      alarm(300);
      execl(player.c_str(), player.c_str(), "-x", path.c_str(), static_cast<char *>(nullptr));
      _exit(96);
    }
    close(fds[1]);
    out.clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = -1;
    waitpid(pid, &status, 0);
    size_t start = out.find('\n');  // the "RUNNING:" line
    out = start == std::string::npos ? "" : out.substr(start + 1);
    return status;
  }

  // Lines of log.txt that hold the text.
  int log_lines_with(const std::string &text) {
    std::string log = k3test::read_file(user("log.txt"));
    int n = 0;
    for (size_t at = 0; (at = log.find(text, at)) != std::string::npos; at += text.size()) n++;
    return n;
  }

  // Every file below a folder, as paths relative to it.
  static std::vector<std::string> files_below(const std::string &dir) {
    std::vector<std::string> r;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it)
      if (!it->is_directory()) r.push_back(fs::relative(it->path(), dir).string());
    return r;
  }
};

TEST_F(StoragePlayer, OnlyEmbeddedCartsLoadByName) {
  // A cart file beside the player that is not embedded is refused as well.
  k3test::write_file(work.file("other.k3"), "kuvo-3 cartridge\nversion 19\n__lua__\n");
  std::string out = run_cart(
      "printh(tostr(load(\"not_there\")))\n"
      "printh(tostr(load(\"#123\")))\n"
      "printh(tostr(load(\"__x\")))\n"
      "printh(tostr(load(\"@clip\")))\n"
      "printh(tostr(load(\"other.k3\")))\n"
      // The embedded cart's sprite bytes replace what the running cart poked.
      "memset(0,0x11,0x2000)\n"
      "printh(tostr(load(\"snake\")))\n"
      "local same=0 for a=0,0x1fff do if peek(a)==0x11 then same=same+1 end end\n"
      "printh(same<0x2000)\n"
      "printh(tostr(load(\"snake.k3\")))\n");
  EXPECT_EQ(out, "false\nfalse\nfalse\nfalse\nfalse\ntrue\ntrue\ntrue\n");
}

TEST_F(StoragePlayer, SavedCartRunsWithWhatWasSaved) {
  const std::string code =
      "if peek(0)==0x5a then printh(\"kept\") else poke(0,0x5a) save(\"kept\") printh(\"saved\") end";
  EXPECT_EQ(run_cart(code), "saved\n");
  ASSERT_TRUE(fs::exists(user("carts/kept.k3")));
  EXPECT_EQ(run_file(user("carts/kept.k3")), "kept\n");
}

TEST_F(StoragePlayer, SavingOverAFileAsksFirstAndKeepsABackup) {
  run_cart("poke(0,1) save(\"over\")");
  std::string first = k3test::read_file(user("carts/over.k3"));
  ASSERT_FALSE(first.empty());
  // The first save over it only asks; the second writes and keeps a copy.
  run_cart("poke(0,2) save(\"over\") printh(\"asked\")");
  EXPECT_EQ(k3test::read_file(user("carts/over.k3")), first);
  run_cart("poke(0,2) save(\"over\") save(\"over\")");
  EXPECT_NE(k3test::read_file(user("carts/over.k3")), first);
  std::vector<std::string> backups = files_below(user("backup"));
  ASSERT_EQ(backups.size(), 1u);
  const std::string &b = backups[0];
  EXPECT_EQ(b.size(), std::string("20261214_130000_over.k3").size()) << b;
  EXPECT_EQ(b.substr(8, 1) + b.substr(15), "__over.k3") << b;
  EXPECT_EQ(k3test::read_file(user("backup/" + b)), first);
}

TEST_F(StoragePlayer, CstoreWritesPrivateFilesThatReloadAndTheNextLoadRead) {
  const std::string code =
      "printh(peek(8))\n"
      "poke(0x4300,42)\n"
      "printh(cstore(0,0x4300,1,\"mine.k3\"))\n"
      "printh(reload(0x4400,0,1,\"mine.k3\")..\" \"..peek(0x4400))\n"
      "printh(reload(0x4400,0,1,\"/mine.k3\")..\" \"..peek(0x4400))\n"
      "printh(cstore(8,0x4300,1))\n"
      "printh(#ls())\n";
  EXPECT_EQ(run_cart(code), "0\n1\n1 42\n1 42\n1\n2\n");
  EXPECT_TRUE(fs::exists(user("cstore/mine.k3")));
  // The cart's own private file overlays its memory when it is loaded again.
  EXPECT_EQ(run_cart(code).substr(0, 3), "42\n");
}

TEST_F(StoragePlayer, CstoredDataCarriesOverEveryRunAndKeepsTheRestOfTheCart) {
  // A save counter kept with cstore() in the cart's own private file; the
  // cart's sprite sheet starts with a byte of 0x77.
  std::string path = work.file("counter.k3");
  k3test::write_file(path,
                     "kuvo-3 cartridge // http://www.example.org\nversion 19\n__lua__\n"
                     "printh(peek(0)..\",\"..peek(0x10))\n"
                     "poke(0x4300,peek(0x10)+1)\n"
                     "cstore(0x10,0x4300,1)\n"
                     "__gfx__\n77\n");
  EXPECT_EQ(run_file(path), "119,0\n");
  EXPECT_EQ(run_file(path), "119,1\n");
  EXPECT_EQ(run_file(path), "119,2\n");
  EXPECT_EQ(files_below(user("cstore")).size(), 1u);
}

TEST_F(StoragePlayer, CstoreToAnEmbeddedCartKeepsTheRestOfThatCart) {
  std::string out = run_cart(
      "function sum() local s=0 for a=1,0x2fff do s+=peek(a) end return s end\n"
      "load(\"snake\") local before=sum()\n"
      "poke(0x4300,7) cstore(0,0x4300,1,\"snake\")\n"
      "load(\"snake\") printh(peek(0)..\" \"..tostr(sum()==before)..\" \"..tostr(before!=0))\n");
  EXPECT_EQ(out, "7 true true\n");
}

TEST_F(StoragePlayer, CstoreToAnEmbeddedCartGoesToItsPrivateFile) {
  std::string out = run_cart(
      "poke(0x4300,7)\n"
      "printh(cstore(0,0x4300,1,\"snake\"))\n"
      "printh(reload(0x4400,0,1,\"snake.k3\")..\" \"..peek(0x4400))\n"
      "printh(tostr(load(\"snake\")))\n"
      "printh(peek(0))\n");
  EXPECT_EQ(out, "1\n1 7\ntrue\n7\n");
  std::vector<std::string> stored = files_below(user("cstore"));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].substr(0, 2), "__");
  EXPECT_EQ(stored[0].size(), 2u + 40u + 3u);
}

TEST_F(StoragePlayer, MkdirCdAndSaveStayInsideTheCartsRoot) {
  run_cart(
      "mkdir(\"sub\")\n"
      "cd(\"sub\")\n"
      "save(\"inner\")\n"
      "cd(\"..\")\n"
      "save(\"top\")\n");
  EXPECT_TRUE(fs::exists(user("carts/sub/inner.k3")));
  EXPECT_TRUE(fs::exists(user("carts/top.k3")));
}

TEST_F(StoragePlayer, EscapesFromTheCartsRootAreRefused) {
  fs::create_directory_symlink(outside.path(), user("carts/out"));
  fs::create_directories(user("carts/sub"));
  const char *attempts[] = {
      "cd(\"..\") save(\"a\")",
      "cd(\"~\") save(\"b\")",
      "cd(\"../..\") mkdir(\"c\")",
      "cd(\"/../..\") save(\"d\")",
      "cd(\"sub/../..\") save(\"e\")",
      "cd(\"out\") save(\"f\")",
      "cd(\""
      "/tmp"
      "\") save(\"g\")",
      "save(\"../h\")",
      "save(\"sub/../../i\")",
      "save(\"out/j\")",
      "mkdir(\"../k\")",
      "mkdir(\"out/l\")",
      "printh(cstore(0,0,4,\"../m.k3\"))",
      "printh(reload(0,0,4,\"../../carts/top.k3\"))",
  };
  // One run; each attempt starts again from the root.
  std::string code;
  for (const char *a : attempts) code += std::string(a) + " cd(\"/\")\n";
  EXPECT_EQ(run_cart(code), "0\n0\n");
  EXPECT_TRUE(files_below(outside.path()).empty());
  // Whatever was saved landed in the root itself.
  for (const std::string &f : files_below(home.path())) {
    bool allowed = f.rfind(".quorvantis/kuvo-3/carts/", 0) == 0 || f.rfind(".quorvantis/kuvo-3/cstore/", 0) == 0 ||
                   f == ".quorvantis/kuvo-3/log.txt" || f == ".quorvantis/kuvo-3/config.txt";
    EXPECT_TRUE(allowed) << f;
    EXPECT_EQ(f.find("/out/"), std::string::npos) << f;
  }
  EXPECT_FALSE(fs::exists(home.path() + "/a.k3"));
  EXPECT_FALSE(fs::exists(home.path() + "/.quorvantis/kuvo-3/h.k3"));
  EXPECT_FALSE(fs::exists("/tmp/g.k3"));
}

const std::string OLD_CART = "kuvo-3 cartridge\nversion 19\n__lua__\nprint('old')\n";

// A cart that fills its memory and stores all of it (a text cart of some 35
// KB) into an existing small file, twice, with cart data open.
const std::string STORE_PAST_THE_LIMIT =
    "memset(0,0x55,0x4300) cartdata('hlimit') dset(0,7)\n"
    "printh(cstore(0,0,0x4300,'big.k3'))\n"
    "printh(cstore(0,0,0x4300,'big.k3'))\n"
    "printh('carried on')\n";

// Written past the file size limit (ulimit -f), a file is refused as a write
// the disk would not take: the old file stays whole, no temporary is left,
// the refusal is logged once, and the run goes on to its exit sequence,
// which writes the cart data and config.txt (the process once ended on
// SIGXFSZ, status 153, with none of that).
TEST_F(StoragePlayer, AWritePastTheFileSizeLimitIsRefusedAndTheRunEndsAsUsual) {
  fs::create_directories(user("cstore"));
  k3test::write_file(user("cstore/big.k3"), OLD_CART);
  std::string out;
  int status = run_limited(STORE_PAST_THE_LIMIT, 16 << 10, out);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(out, "0\n0\ncarried on\n");
  EXPECT_EQ(k3test::read_file(user("cstore/big.k3")), OLD_CART);
  EXPECT_EQ(files_below(user("cstore")), std::vector<std::string>{"big.k3"});
  EXPECT_NE(k3test::read_file(user("cdata/hlimit.k3d.txt")), "");
  EXPECT_NE(k3test::read_file(user("config.txt")), "");
  EXPECT_EQ(log_lines_with("file writes refused: past the file size limit"), 1) << k3test::read_file(user("log.txt"));
}

// A full disk (a small file system mounted over cstore/, where this test may
// mount one) refuses the same way.
TEST_F(StoragePlayer, AWriteToAFullDiskIsRefusedAndTheOldFileKept) {
  fs::create_directories(user("cstore"));
  if (mount("tmpfs", user("cstore").c_str(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "cannot mount a small file system here";
  struct unmount {
    std::string at;
    ~unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount_after{user("cstore")};
  k3test::write_file(user("cstore/big.k3"), OLD_CART);
  // Nearly all the rest of the space taken.
  k3test::write_file(user("cstore/filler"), std::string(12 << 10, 'x'));
  std::string out;
  int status = run_limited(STORE_PAST_THE_LIMIT + "printh(cstore(0,0,0x4300,'new.k3'))\n", 0, out);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(out, "0\n0\ncarried on\n0\n");
  EXPECT_EQ(k3test::read_file(user("cstore/big.k3")), OLD_CART);
  for (const std::string &f : files_below(user("cstore"))) EXPECT_EQ(f.find(".k3save."), std::string::npos) << f;
  EXPECT_NE(k3test::read_file(user("cdata/hlimit.k3d.txt")), "");
  EXPECT_EQ(log_lines_with("file writes refused: no space left on the disk"), 1) << k3test::read_file(user("log.txt"));
}

// ls() lists no temporary a replaced file was written through; one left by
// a process that has ended goes when cstore/ is next written, one of a
// process that runs stays.
TEST_F(StoragePlayer, TemporariesAreNotListedAndStaleOnesGo) {
  fs::create_directories(user("cstore"));
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  const std::string stale = ".k3save." + std::to_string(ended) + "_0";
  const std::string running = ".k3save." + std::to_string(getpid()) + "_0";
  k3test::write_file(user("cstore/" + stale), "torn");
  k3test::write_file(user("cstore/" + running), "being written");
  k3test::write_file(user("cstore/kept.k3"), OLD_CART);
  std::string out = run_cart(
      "for n in all(ls()) do printh(n) end\n"
      "printh(cstore(0,0,1,'kept.k3'))\n"
      "for n in all(ls()) do printh(n) end\n");
  EXPECT_EQ(out, "kept.k3\n1\nkept.k3\n");
  EXPECT_FALSE(fs::exists(user("cstore/" + stale)));
  EXPECT_EQ(k3test::read_file(user("cstore/" + running)), "being written");
}

}  // namespace
