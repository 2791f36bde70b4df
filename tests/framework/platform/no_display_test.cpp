// Started with no display and no driver asked for, SDL falls back to a video
// driver that draws into memory: the player says so and ends with status 1
// instead of running unseen. Asked for by SDL_VIDEODRIVER, that driver runs.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "framework/core/vusk_config.h"
#include "framework/platform/vusk_platform.h"

namespace {

void forget_displays() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("SDL_VIDEODRIVER");
}

// The video driver SDL picks in a child with no display and nothing asked
// for ("" when none starts).
std::string fallback_driver() {
  int fds[2];
  if (pipe(fds) != 0) return "";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    forget_displays();
    const char *d = SDL_VideoInit(nullptr) == 0 ? SDL_GetCurrentVideoDriver() : nullptr;
    if (d && write(fds[1], d, strlen(d)) < 0) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  std::string name;
  char buf[64];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) name.append(buf, (size_t)n);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return name;
}

TEST(NoDisplay, AnInvisibleDriverNobodyAskedForEndsTheStartWithStatusOne) {
  const std::string d = fallback_driver();
  if (d != "offscreen" && d != "dummy" && d != "evdev") GTEST_SKIP() << "SDL found a display here: " << d;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        forget_displays();
        vusk_config_default();
        vusk_system_init();
        exit(0);
      },
      ::testing::ExitedWithCode(1), "no display: the only video driver that started is \"" + d + "\"");
}

TEST(NoDisplay, TheSameDriverAskedForRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        forget_displays();
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        vusk_config_default();
        const int r = vusk_system_init();
        const char *d = SDL_GetCurrentVideoDriver();
        vusk_system_exit();
        exit(r == 0 && d && strcmp(d, "offscreen") == 0 ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
