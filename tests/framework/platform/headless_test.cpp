// Headless start: no SDL subsystem, version lines only, no pads looked for.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "framework/core/vusk_config.h"
#include "framework/platform/vusk_joystick.h"
#include "framework/core/vusk_main.h"
#include "framework/platform/vusk_platform.h"
#include "platform_test_util.h"

namespace {

// Flushes and rewinds first, so all that was written through the stream is read back from its
// start.
std::string read_all(FILE *f) {
  fflush(f);
  rewind(f);
  std::string s;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

TEST(HeadlessStart, StartsNothingAndLogsTheSdlVersions) {
  vusk_config_default();
  cconfig.headless = 1;
  k3plat::TempDir home;
  snprintf(cconfig.home, sizeof cconfig.home, "%s", home.path().c_str());
  // The log goes to a temporary file and is put back before reading, so its exact text can be
  // compared.
  FILE *saved = vusk_state.log;
  FILE *log = tmpfile();
  vusk_state.log = log;
  ASSERT_EQ(vusk_system_init(), 0);
  // Headless start must leave every SDL subsystem uninitialised.
  EXPECT_EQ(SDL_WasInit(SDL_INIT_EVERYTHING), 0u);
  EXPECT_EQ(vusk_joystick_init(), 0);
  // The joystick init reports success yet marks nothing as started.
  EXPECT_EQ(vusk_joystick_inited, 0);
  EXPECT_EQ(vusk_system_exit(), 0);
  vusk_state.log = saved;
  SDL_version linked;
  SDL_GetVersion(&linked);
  char want[256];
  snprintf(
      want, sizeof want,
      " running in headless mode\nCompiled against SDL version: %d.%d.%d\nLinked against SDL version:   %d.%d.%d\n",
      SDL_MAJOR_VERSION, SDL_MINOR_VERSION, SDL_PATCHLEVEL, linked.major, linked.minor, linked.patch);
  // The whole log must equal just these lines, with the compiled and linked SDL versions.
  EXPECT_EQ(read_all(log), want);
  fclose(log);
  // No controller file may be created in the temporary home.
  EXPECT_FALSE(std::filesystem::exists(home.file("sdl_controllers.txt")));
}

}  // namespace
