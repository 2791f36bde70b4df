// Shared helpers for the platform tests: temporary folders and whole files
// (from tests/support), and a fixture that starts SDL subsystems with fresh framework settings.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/core/vusk_config.h"
#include "framework/core/vusk_main.h"
#include "tests/support/test_files.h"

namespace k3plat {

using k3test::read_file;
using k3test::TempDir;
using k3test::write_file;

// Polls cond every 10 ms until it holds, however long that takes (the
// test's time limit stops a wait for something that never comes); true.
template <typename F>
bool wait_until(F cond) {
  while (!cond()) SDL_Delay(10);
  return true;
}

// Default settings, the given SDL subsystems for the test's lifetime.
class SdlFixture : public ::testing::Test {
protected:
  explicit SdlFixture(Uint32 flags) : flags_(flags) {}
  void SetUp() override {
    vusk_config_default();
    if (flags_ && SDL_Init(flags_) != 0) GTEST_SKIP() << "SDL could not start: " << SDL_GetError();
  }
  void TearDown() override {
    if (flags_) SDL_Quit();
  }

private:
  Uint32 flags_;
};

}  // namespace k3plat
