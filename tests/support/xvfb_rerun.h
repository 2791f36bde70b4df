// Window tests that need a real X server run their own program a second
// time under xvfb-run: the outer test starts the inner run and passes when
// it passes.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

extern char **environ;

namespace k3test {

// How many tests a Google Test XML report says ran to the end (not skipped).
inline int tests_completed(const std::string &xml_report) {
  int n = 0;
  for (size_t at = xml_report.find("<testcase "); at != std::string::npos; at = xml_report.find("<testcase ", at + 1)) {
    const size_t end = xml_report.find('>', at);
    if (xml_report.substr(at, end - at).find("result=\"completed\"") != std::string::npos) n++;
  }
  return n;
}

// Runs this test program again under xvfb-run with the X server's screen
// options (the server listens on no socket file, so it leaves no folder in
// /tmp behind), only the tests that filter names, and inner_var=1 plus env in
// its environment (variables of those names, DISPLAY, ASAN_OPTIONS and
// SDL_VIDEODRIVER are not inherited). Skips inside the inner run and where
// xvfb-run is missing. Fails when the inner run fails, or when it selected
// no test or skipped every one (a renamed test or a missing server must not
// pass unseen).
inline void rerun_under_xvfb(const char *inner_var, const char *screens, const char *filter,
                             std::vector<std::string> env) {
  if (getenv(inner_var)) GTEST_SKIP() << "inner run";
  if (system("command -v xvfb-run >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xvfb-run is not installed (scripts/deps.sh installs xvfb)";
  char self[1024];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  const TempDir scratch;
  const std::string report = scratch.file("report.xml");
  std::vector<std::string> args = {"xvfb-run",
                                   "-a",
                                   "-s",
                                   std::string(screens) + " -nolisten unix",
                                   self,
                                   std::string("--gtest_filter=") + filter,
                                   "--gtest_color=no",
                                   std::string("--gtest_output=xml:") + report};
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
  const int spawned = posix_spawnp(&pid, "xvfb-run", nullptr, nullptr, argv.data(), envp.data());
  int status = 0;
  const bool waited = spawned == 0 && waitpid(pid, &status, 0) == pid;
  std::stringstream xml;
  xml << std::ifstream(report).rdbuf();
  ASSERT_EQ(spawned, 0);
  ASSERT_TRUE(waited);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the run under Xvfb failed; its output is above";
  EXPECT_GT(tests_completed(xml.str()), 0) << "the run under Xvfb ran no test of " << filter;
}

}  // namespace k3test
