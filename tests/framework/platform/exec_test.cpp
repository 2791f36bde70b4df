// External programs: stand-ins for wget and xdg-open on PATH record the
// argument vectors they are given.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/core/vusk_signals.h"
#include "framework/platform/vusk_exec.h"
#include "platform_test_util.h"

namespace {

const char recorder[] =
    "#!/bin/sh\n"
    "out=\"$K3_ARGS_OUT.tmp\"\n"
    ": > \"$out\"\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out\"; done\n"
    "mv \"$out\" \"$K3_ARGS_OUT\"\n";

// Started as a stand-in program (K3_REPORT_SIGNALS set), this program
// writes which of signals 1-31 it has blocked and ignored to $K3_ARGS_OUT, as
// "SigBlk: <hex> SigIgn: <hex> ", and ends before any test runs.
bool report_signals_when_asked() {
  const char *out = getenv("K3_ARGS_OUT");
  if (!getenv("K3_REPORT_SIGNALS") || !out) return false;
  std::string report;
  FILE *status = fopen("/proc/self/status", "r");
  char line[256];
  while (status && fgets(line, sizeof line, status))
    if (strncmp(line, "SigBlk:", 7) == 0 || strncmp(line, "SigIgn:", 7) == 0) {
      const unsigned long long mask = strtoull(line + 7, nullptr, 16) & 0x7fffffffull;
      char field[64];
      snprintf(field, sizeof field, "%.7s %llx ", line, mask);
      report += field;
    }
  if (status) fclose(status);
  const std::string tmp = std::string(out) + ".tmp";
  k3plat::write_file(tmp, report);
  rename(tmp.c_str(), out);
  _exit(0);
}
[[maybe_unused]] const bool reported = report_signals_when_asked();

// Started as a stand-in program (K3_REPORT_DESCRIPTORS set), this program
// writes the descriptors above standard error it holds to $K3_ARGS_OUT, each
// followed by a space, and ends before any test runs.
bool report_descriptors_when_asked() {
  const char *out = getenv("K3_ARGS_OUT");
  if (!getenv("K3_REPORT_DESCRIPTORS") || !out) return false;
  std::string report;
  if (DIR *dir = opendir("/proc/self/fd")) {
    while (const dirent *e = readdir(dir)) {
      char *end = nullptr;
      const long fd = strtol(e->d_name, &end, 10);
      if (end != e->d_name && !*end && fd > 2 && fd != dirfd(dir)) report += std::string(e->d_name) + " ";
    }
    closedir(dir);
  }
  const std::string tmp = std::string(out) + ".tmp";
  k3plat::write_file(tmp, report);
  rename(tmp.c_str(), out);
  _exit(0);
}
[[maybe_unused]] const bool listed = report_descriptors_when_asked();

class ExternalPrograms : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char *name : {"wget", "xdg-open"}) {
      const std::string p = bin_.file(name);
      k3plat::write_file(p, recorder);
      chmod(p.c_str(), 0755);
    }
    const char *path = getenv("PATH");
    saved_path_ = path ? path : "";
    setenv("PATH", (bin_.path() + ":" + saved_path_).c_str(), 1);
    args_ = bin_.file("args.txt");
    setenv("K3_ARGS_OUT", args_.c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("K3_ARGS_OUT");
  }
  std::string args() { return k3plat::read_file(args_); }
  bool recorded() { return access(args_.c_str(), F_OK) == 0; }
  // This program itself stands in for wget and the viewer, to report what
  // it was started with.
  void stand_in_for_started_programs() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    for (const char *name : {"wget", "xdg-open"}) {
      unlink(bin_.file(name).c_str());
      ASSERT_EQ(symlink(self, bin_.file(name).c_str()), 0);
    }
  }

  k3plat::TempDir bin_;
  std::string args_;
  std::string saved_path_;
};

TEST_F(ExternalPrograms, WgetGetsOptionsFirstAndTheAddressWhole) {
  const char *url = "http://example.com/a b\"c';$(rm -rf x)|&";
  EXPECT_EQ(vusk_wget(url, "/tmp/out file"), 0);
  EXPECT_EQ(args(), std::string("-q\n-O\n/tmp/out file\n--\n") + url + "\n");
  unlink(args_.c_str());
  EXPECT_EQ(vusk_wget_ex("https://example.com/x", "-out", "post data"), 0);
  EXPECT_EQ(args(), "-q\n-O\n-out\n--post-file=post data\n--\nhttps://example.com/x\n");
}

TEST_F(ExternalPrograms, WgetRefusesAnythingButWebAddresses) {
  for (const char *url : {"-e robots=off", "--execute=x", "ftp://example.com/", "file:///etc/passwd", "", "http:/x"})
    EXPECT_EQ(vusk_wget(url, "/tmp/out"), -1) << url;
  EXPECT_EQ(vusk_wget(nullptr, "/tmp/out"), -1);
  EXPECT_EQ(vusk_wget("http://example.com/", nullptr), -1);
  EXPECT_FALSE(recorded());
}

TEST_F(ExternalPrograms, WgetRunAnswersTheExitStatus) {
  const std::string failing = bin_.file("wget");
  k3plat::write_file(failing, "#!/bin/sh\nprintf partial > \"$3\"\nexit 4\n");
  chmod(failing.c_str(), 0755);
  const std::string out = bin_.file("out");
  EXPECT_EQ(vusk_wget_run("http://example.com/", out.c_str(), nullptr), 4);
  // The plain call still answers 0 once wget has run.
  EXPECT_EQ(vusk_wget("http://example.com/", out.c_str()), 0);
  k3plat::write_file(failing, recorder);
  EXPECT_EQ(vusk_wget_run("http://example.com/", out.c_str(), nullptr), 0);
  EXPECT_EQ(vusk_wget_run("ftp://example.com/", out.c_str(), nullptr), -1);
}

TEST_F(ExternalPrograms, MissingWgetIsReported) {
  setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(vusk_wget("http://example.com/", "/tmp/out"), -1);
}

TEST_F(ExternalPrograms, ViewerGetsOneArgumentAndIsReaped) {
  const int pid = vusk_launch_html_ex("http://example.com/?q=a b;c&d='e'");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(k3plat::wait_until([this] { return recorded(); }));
  EXPECT_EQ(args(), "http://example.com/?q=a%20b%3bc&d=%27e%27\n");
  // Once it has ended, nothing of the child is left (no zombie).
  const std::string proc = "/proc/" + std::to_string(pid);
  EXPECT_TRUE(k3plat::wait_until([&] { return access(proc.c_str(), F_OK) != 0; }));
}

TEST_F(ExternalPrograms, ViewerTargets) {
  struct Case {
    const char *target, *want;
  } cases[] = {
      // Escaping is for the plain scheme only: a secure address keeps its
      // %xx as they are instead of having them escaped twice.
      {"https://example.com/a%20b?q=1 2", "https://example.com/a%20b?q=1 2"},
      {"http://example.com/a%20b", "http://example.com/a%2520b"},
      {"/home/user/cart one.png", "/home/user/cart one.png"},
      {"file:///tmp/x.html", "file:///tmp/x.html"},
      {"cart.k3", "cart.k3"},
      // Never an option of the viewer.
      {"--help", "./--help"},
      {"-x; rm -rf ~", "./-x; rm -rf ~"},
      {"", ""},
  };
  for (const Case &c : cases) {
    unlink(args_.c_str());
    ASSERT_GT(vusk_launch_html_ex(c.target), 0) << c.target;
    ASSERT_TRUE(k3plat::wait_until([this] { return recorded(); })) << c.target;
    EXPECT_EQ(args(), std::string(c.want) + "\n") << c.target;
  }
  EXPECT_EQ(vusk_launch_html_ex(nullptr), -1);
}

TEST_F(ExternalPrograms, MissingViewerIsReported) {
  setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(vusk_launch_html_ex("/tmp/x.png"), -1);
}

// The player ignores SIGXFSZ (a write past the file size limit is refused,
// not fatal), and SDL's threads, the download thread among them, block the
// quit signals and SIGPIPE. None of that may reach the programs it starts: a
// wget that writes past the limit ends, a viewer quits on SIGTERM, as when
// started from a shell. This program itself stands in for them (a shell
// would unblock every signal as it starts, hiding the mask it was given).
TEST_F(ExternalPrograms, ProgramsStartWithDefaultSignals) {
  ASSERT_NO_FATAL_FAILURE(stand_in_for_started_programs());
  setenv("K3_REPORT_SIGNALS", "1", 1);
  struct sigaction saved_xfsz = {}, saved_pipe = {}, ignore = {};
  sigaction(SIGXFSZ, nullptr, &saved_xfsz);
  vusk_ignore_file_size_signal();
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &saved_pipe);
  sigset_t blocked, saved_mask;
  sigemptyset(&blocked);
  for (int sig : {SIGTERM, SIGINT, SIGPIPE, SIGHUP}) sigaddset(&blocked, sig);
  pthread_sigmask(SIG_BLOCK, &blocked, &saved_mask);

  EXPECT_EQ(vusk_wget_run("http://example.com/", "/tmp/out", nullptr), 0);
  const std::string from_wget = args();
  unlink(args_.c_str());
  EXPECT_GT(vusk_launch_html_ex("/tmp/x.png"), 0);
  const bool viewer_ran = k3plat::wait_until([this] { return recorded(); });

  pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  sigaction(SIGPIPE, &saved_pipe, nullptr);
  sigaction(SIGXFSZ, &saved_xfsz, nullptr);
  unsetenv("K3_REPORT_SIGNALS");
  // Signals 1-31 (the C library keeps its own real-time ones as it likes).
  const std::string none = "SigBlk: 0 SigIgn: 0 ";
  EXPECT_EQ(from_wget, none);
  ASSERT_TRUE(viewer_ran);
  EXPECT_EQ(args(), none);
}

// A started program holds standard input, output and error and nothing
// else of the player's: not a file it has open for writing without
// close-on-exec (a log, a cart file, a temporary being written).
TEST_F(ExternalPrograms, ProgramsGetNoDescriptorButTheStandardOnes) {
  ASSERT_NO_FATAL_FAILURE(stand_in_for_started_programs());
  const int held = open(bin_.file("held").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GT(held, 2);
  ASSERT_EQ(fcntl(held, F_GETFD) & FD_CLOEXEC, 0);
  setenv("K3_REPORT_DESCRIPTORS", "1", 1);
  EXPECT_EQ(vusk_wget_run("http://example.com/", "/tmp/out", nullptr), 0);
  const std::string from_wget = args();
  unlink(args_.c_str());
  EXPECT_GT(vusk_launch_html_ex("/tmp/x.png"), 0);
  const bool viewer_ran = k3plat::wait_until([this] { return recorded(); });
  unsetenv("K3_REPORT_DESCRIPTORS");
  close(held);
  EXPECT_EQ(from_wget, "");
  ASSERT_TRUE(viewer_ran);
  EXPECT_EQ(args(), "");
}

TEST(AddressEscaping, KeepsSafeCharactersOnly) {
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"http://a.b/c d?x=1&y=2", "http://a.b/c%20d?x=1&y=2"},
      {"http://a.b/100%", "http://a.b/100%25"},
      {"http://a.b/_-.:=", "http://a.b/_-.:="},
      {"http://a.b/\xc3\xa9", "http://a.b/%c3%a9"},
      {"", ""},
  };
  for (const Case &c : cases) {
    char out[1024];
    vusk_create_osx_launch_html_string(c.in, out, sizeof out);
    EXPECT_STREQ(out, c.want) << c.in;
  }
  std::string long_url = "http://a.b/" + std::string(2000, ' ');
  char out[1024];
  vusk_create_osx_launch_html_string(long_url.c_str(), out, sizeof out);
  EXPECT_LE(strlen(out), 1020u);
  EXPECT_EQ(strlen(out) % 3, (size_t)(11 % 3));  // never cut inside an escape
  char tiny[5];                                  // room for "ab" and not for a whole "%20"
  vusk_create_osx_launch_html_string("ab cd", tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "ab");
}

}  // namespace
