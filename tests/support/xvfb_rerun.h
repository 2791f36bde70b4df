// Window tests that need a real X server run their own program a second
// time under xvfb-run: the outer test starts the inner run and passes when
// it passes.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace k3test {

// Runs this test program again under xvfb-run with the X server's screen
// options, only the tests that filter names, and inner_var=1 plus env in
// its environment (variables of those names, DISPLAY, ASAN_OPTIONS and
// SDL_VIDEODRIVER are not inherited). Skips inside the inner run and where
// xvfb-run is missing.
inline void rerun_under_xvfb(const char *inner_var, const char *screens, const char *filter,
                             std::vector<std::string> env) {
  if (getenv(inner_var)) GTEST_SKIP() << "inner run";
  if (system("command -v xvfb-run >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xvfb-run is not installed (scripts/deps.sh installs xvfb)";
  char self[1024];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  std::vector<std::string> args = {"xvfb-run", "-a", "-s", screens, self, std::string("--gtest_filter=") + filter,
                                   "--gtest_color=no"};
  // The X client libraries keep a few buffers for the life of the process;
  // leak checking of the same code runs in the dummy-driver tests.
  env.push_back(std::string(inner_var) + "=1");
  env.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
  std::vector<std::string> dropped = {"DISPLAY=", "SDL_VIDEODRIVER="};
  for (const std::string &kv : env) dropped.push_back(kv.substr(0, kv.find('=') + 1));
  for (char **e = environ; *e; e++) {
    const std::string kv = *e;
    bool drop = false;
    for (const std::string &d : dropped) drop = drop || kv.rfind(d, 0) == 0;
    if (!drop) env.push_back(kv);
  }
  auto c_strings = [](std::vector<std::string> &v) {
    std::vector<char *> out;
    for (auto &s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
  };
  auto argv = c_strings(args);
  auto envp = c_strings(env);
  pid_t pid;
  ASSERT_EQ(posix_spawnp(&pid, "xvfb-run", nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the run under Xvfb failed; its output is above";
}

}  // namespace k3test
