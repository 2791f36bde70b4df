// Runs the player program headless in private folders and compares its
// log.txt and config.txt with the expected text. The program is
// kuvo3_dyn_patient: kuvo3_dyn with its shipped main, built beside it, that
// gives the host loop longer than its second to answer the SIGTERM each run
// ends with, so that a slow frame on a busy host cannot end a run with the
// watchdog's status instead of 0.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <sstream>
#include <string>
#include <vector>

#include "core_test_util.h"

extern char **environ;

namespace {

using k3test::read_file;
using k3test::TempDir;

const std::string program = std::string(K3_BIN_DIR) + "/kuvo3_dyn_patient";
const std::string data_dir = K3_TEST_DATA_DIR;

struct Child {
  pid_t pid = -1;
};

// Starts the program with HOME replaced and SDL's dummy drivers.
Child start(const std::vector<std::string> &args, const std::string &home) {
  std::vector<std::string> env_store;
  for (char **e = environ; *e; e++) {
    std::string kv = *e;
    if (kv.rfind("HOME=", 0) == 0 || kv.rfind("SDL_VIDEODRIVER=", 0) == 0 || kv.rfind("SDL_AUDIODRIVER=", 0) == 0)
      continue;
    env_store.push_back(kv);
  }
  env_store.push_back("HOME=" + home);
  env_store.push_back("SDL_VIDEODRIVER=dummy");
  env_store.push_back("SDL_AUDIODRIVER=dummy");
  std::vector<char *> envp;
  for (auto &s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_store = {program};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &s : argv_store) argv.push_back(s.data());
  argv.push_back(nullptr);

  Child c;
  if (posix_spawn(&c.pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) c.pid = -1;
  return c;
}

// The exit status once the program ends (the test's time limit stops a
// program that never does); -1 when it never started.
int wait_for(Child c) {
  if (c.pid < 0) return -1;
  int status = 0;
  while (waitpid(c.pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits, however long start-up takes, until the log holds text (start-up
// has reached that far, the quit signal's handler long in place) or the
// program has ended without it; true in the first case. The program is left
// running, or reaped with its status in *status.
bool wait_for_log(Child c, const std::string &log, const std::string &text, int *status) {
  for (;;) {
    if (read_file(log).find(text) != std::string::npos) return true;
    int st = 0;
    if (waitpid(c.pid, &st, WNOHANG) == c.pid) {
      *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return read_file(log).find(text) != std::string::npos;
    }
    struct timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
}

// A headless player keeps running its cart: wait until the boot has mounted
// the head cart (the last log line of start-up; the other embedded carts
// are mounted when first looked up), then ask it to quit. A program that
// ended before that gives its own status.
int run(const std::vector<std::string> &args, const std::string &home, const std::string &user_folder) {
  std::error_code ec;
  std::filesystem::remove(user_folder + "/log.txt", ec);  // the last run's log is no sign of this one
  Child c = start(args, home);
  if (c.pid < 0) return -1;
  int status = -1;
  if (!wait_for_log(c, user_folder + "/log.txt", "mount_embedded_cart: harvest.k3", &status)) {
    ADD_FAILURE() << "the player ended before start-up was complete";
    return status;
  }
  kill(c.pid, SIGTERM);
  return wait_for(c);
}

class HeadlessRun : public ::testing::Test {
protected:
  void SetUp() override {
    if (!std::filesystem::exists(program)) GTEST_SKIP() << program << " is not built";
  }
};

// The log with the build folder replaced by "<bin>" and the embedded carts'
// lines (their hashes change with the carts) left out.
std::string portable_log(const std::string &path) {
  std::string out, line;
  std::istringstream in(read_file(path));
  const std::string bin = K3_BIN_DIR;
  while (std::getline(in, line)) {
    if (line.rfind("mount_embedded_cart: ", 0) == 0) continue;
    for (size_t at; (at = line.find(bin)) != std::string::npos;) line.replace(at, bin.size(), "<bin>");
    out += line + "\n";
  }
  return out;
}

// Config files name the per-user folder in their path keys; the expected text
// says "<user>" there.
std::string with_user(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

TEST_F(HeadlessRun, FirstRunWritesTheExpectedLogAndConfig) {
  TempDir home, user;
  ASSERT_EQ(run({"-headless", "-home", user.path()}, home.path(), user.path()), 0);
  EXPECT_EQ(portable_log(user.file("log.txt")), read_file(data_dir + "/headless_first_run_log.txt"));
  EXPECT_EQ(with_user(read_file(user.file("config.txt")), user.path(), "<user>"),
            read_file(data_dir + "/headless_first_run_config.txt"));
  // -home replaces the per-user folder: nothing lands under HOME.
  EXPECT_FALSE(std::filesystem::exists(home.file(".quorvantis")));
}

TEST_F(HeadlessRun, SecondRunReadsConfigAndCountsSessions) {
  TempDir home;
  const std::string folder = home.file(".quorvantis/kuvo-3");
  ASSERT_EQ(run({"-headless"}, home.path(), folder), 0);
  ASSERT_EQ(run({"-headless"}, home.path(), folder), 0);

  std::vector<std::string> expected = lines_of(read_file(data_dir + "/headless_first_run_log.txt"));
  std::vector<std::string> config_block = {"  Found config.txt", "  "};
  int n = 0;
  for (const std::string &line :
       lines_of(with_user(read_file(data_dir + "/headless_first_run_config.txt"), "<user>", folder))) {
    if (line.empty() || line[0] == '/') continue;
    char num[16];
    snprintf(num, sizeof num, "%02d", ++n);
    std::string entry = line.rfind("sessions ", 0) == 0 ? "sessions 1 // number of times program has been run" : line;
    config_block.push_back("    " + std::string(num) + " " + entry);
    if (line.rfind("window_position", 0) == 0) config_block.push_back("    new window position: -1, -1");
  }
  config_block.push_back("  ");
  ASSERT_EQ(n, 35);
  expected.insert(expected.begin() + 2, config_block.begin(), config_block.end());
  EXPECT_EQ(lines_of(portable_log(folder + "/log.txt")), expected);

  std::string config = read_file(folder + "/config.txt");
  EXPECT_NE(config.find("\nsessions 2 // number of times program has been run\n"), std::string::npos);
}

TEST_F(HeadlessRun, OptionsOverrideTheFileForOneRunOnly) {
  TempDir home, user;
  k3test::write_file(user.file("config.txt"), "window_size 800 600\nsound_volume 300\n");
  ASSERT_EQ(run({"-headless", "-home", user.path(), "-width", "320", "-sound", "20"}, home.path(), user.path()), 0);
  std::string config = read_file(user.file("config.txt"));
  EXPECT_NE(config.find("\nwindow_size 800 600 // window width, height\n"), std::string::npos);
  // Volumes are saved from the live record, so the option's value stays.
  EXPECT_NE(config.find("\nsound_volume 20 // 0..256\n"), std::string::npos);
}

TEST_F(HeadlessRun, QuitRequestEndsTheLoopWithStatusZero) {
  TempDir home, user;
  Child c = start({"-home", user.path()}, home.path());
  ASSERT_GT(c.pid, 0);
  // Wait until start-up is complete, then ask the program to quit.
  int status = -1;
  ASSERT_TRUE(wait_for_log(c, user.file("log.txt"), "\nok\n", &status))
      << "the player ended before start-up was complete, status " << status;
  kill(c.pid, SIGTERM);
  EXPECT_EQ(wait_for(c), 0);
  std::string log = read_file(user.file("log.txt"));
  EXPECT_NE(log.find("vusk_exit\n"), std::string::npos);
  EXPECT_EQ(log.substr(log.size() - 4), "\nok\n");
}

}  // namespace
