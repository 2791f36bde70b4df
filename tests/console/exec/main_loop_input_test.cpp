// The main loop the cart's update function runs in: btnp's auto-repeat and
// time() as a cart sees them frame by frame, at 30 and 60 frames a second.
#include "console/exec/exec_fixture.h"
#include "console/input/k3_buttons.h"

namespace exec_test {
namespace {

// The real bindings (buttons, ticks, frame rate), with emit for reports.
int input_registration(lua_State *L) {
  add_c_functions(L);
  lua_register(L, "emit", t_emit);
  return 0;
}

using MainLoopInput = ExecTest;

TEST_F(MainLoopInput, RepeatsAndTimeFollowTheFrameRate) {
  const struct {
    const char *update;     // the cart's update function
    int frames;             // frames run, the button held from frame 2 on
    const char *pressed;    // frames on which btnp(4) was true
    const char *last_time;  // time() on the last frame
  } cases[] = {
      // First press, 15 frames to the first repeat, then every 4.
      {"_update", 30, "2 17 21 25 29", "1"},
      // At 60 a second the same settings take 30 frames, then 8.
      {"_update60", 60, "2 32 40 48 56", "1"},
  };
  k3_console_hooks.exec.add_c_functions = input_registration;
  for (const auto &c : cases) {
    record.emitted.clear();
    start(std::string("function ") + c.update + "() emit(btnp(4) and 1 or 0, time()) end");
    std::string pressed, last_time;
    for (int f = 0; f < c.frames; f++) {
      pstate.buttons.b.extra_input[0] = f >= 2 ? 1 << 4 : 0;
      size_t before = record.emitted.size();
      // Each frame is a console frame of its own, as the player runs them.
      k3_buttons_at(K3_AT_CONSOLE_FRAME, 1);
      frames(1);
      ASSERT_EQ(record.emitted.size(), before + 1) << c.update << " frame " << f;
      const std::string &e = record.emitted.back();
      if (e[0] == '1') pressed += (pressed.empty() ? "" : " ") + std::to_string(f);
      last_time = e.substr(2);
    }
    EXPECT_EQ(pressed, c.pressed) << c.update;
    EXPECT_EQ(last_time, c.last_time) << c.update;
  }
}

}  // namespace
}  // namespace exec_test
