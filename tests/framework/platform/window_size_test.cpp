// The window size both the screen layer and the software window open at.
#include <gtest/gtest.h>

#include "framework/core/vusk_config.h"
#include "framework/core/vusk_main.h"
#include "framework/platform/vusk_screen.h"

namespace {

// One table row: whether a size was already set, the configured size, the size the caller asks
// for, and the fallback height passed in.
struct WindowSizeCase {
  const char *what;
  int size_set, config_w, config_h, asked_w, asked_h;
  int fallback_h;      // 540 for the screen layer, 480 for the software window
  int want_w, want_h;  // also what the settings hold afterwards
};

class WindowSize : public ::testing::TestWithParam<WindowSizeCase> {
protected:
  // The test writes the global cconfig and vusk_state.window_size_set, and the settle call writes
  // the size back into cconfig, so both are saved here and restored in TearDown to keep other
  // tests unaffected.
  void SetUp() override {
    saved_config_ = cconfig;
    saved_set_ = vusk_state.window_size_set;
  }
  void TearDown() override {
    cconfig = saved_config_;
    vusk_state.window_size_set = saved_set_;
  }

private:
  vusk_config saved_config_;
  int saved_set_ = 0;
};

TEST_P(WindowSize, Settles) {
  const WindowSizeCase &c = GetParam();
  vusk_state.window_size_set = c.size_set;
  cconfig.window_width = c.config_w;
  cconfig.window_height = c.config_h;
  int w = c.asked_w, h = c.asked_h;
  // The fallback width is always 640; only the fallback height differs per row.
  vusk_settle_window_size(&w, &h, 640, c.fallback_h);
  EXPECT_EQ(w, c.want_w);
  EXPECT_EQ(h, c.want_h);
  EXPECT_EQ(cconfig.window_width, c.want_w);
  EXPECT_EQ(cconfig.window_height, c.want_h);
}

// Unset takes the asked size. Set keeps the configured size unless either side is below 32, in
// which case it becomes 640 by the fallback height: 31 falls back, while 32 by 32 is kept.
const WindowSizeCase window_size_cases[] = {
    {"unset_takes_the_asked_size", 0, 800, 600, 384, 216, 540, 384, 216},
    {"set_keeps_the_setting", 1, 800, 600, 384, 216, 540, 800, 600},
    {"set_too_narrow_falls_back", 1, 31, 600, 384, 216, 540, 640, 540},
    {"set_too_low_falls_back", 1, 800, 31, 384, 216, 540, 640, 540},
    {"software_window_falls_back_to_480", 1, 31, 600, 384, 216, VUSK_SOFTWARE_WINDOW_H, 640, 480},
    {"set_at_the_smallest", 1, 32, 32, 384, 216, 540, 32, 32},
};

// Test names come from what, so each one must be a valid gtest name, hence the underscores.
INSTANTIATE_TEST_SUITE_P(Table, WindowSize, ::testing::ValuesIn(window_size_cases),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace
