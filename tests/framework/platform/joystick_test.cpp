// Controllers through SDL's virtual joysticks, and the mapping files.
#include <SDL.h>
#include <gtest/gtest.h>
#include <string.h>

#include "framework/core/vusk_config.h"
#include "framework/platform/vusk_events.h"
#include "framework/platform/vusk_joystick.h"
#include "framework/core/vusk_main.h"
#include "platform_test_util.h"

namespace {

// Each input is copied into a writable buffer before the call because vusk_mapping_line takes a
// non-const string. The cases show that empty, whitespace-only and slash-led lines give null, even
// after leading spaces. Kept lines lose their surrounding blanks and the trailing \r\n, so "
// abc,Pad,a:b0, \r\n" comes back as "abc,Pad,a:b0,".
TEST(MappingLines, TrimmedAndSkipped) {
  struct Case {
    const char *in;
    const char *want;  // null: skipped
  } cases[] = {
      {"", nullptr},
      {"   \t\r\n", nullptr},
      {"// comment", nullptr},
      {"  /also skipped", nullptr},
      {"  abc,Pad,a:b0, \r\n", "abc,Pad,a:b0,"},
      {"x", "x"},
  };
  for (const Case &c : cases) {
    char buf[256];
    strcpy(buf, c.in);
    const char *got = vusk_mapping_line(buf);
    if (!c.want) EXPECT_EQ(got, nullptr) << c.in;
    else EXPECT_STREQ(got, c.want) << c.in;
  }
}

// controller_db_mapping ends with a null entry, and the loop counts entries up to it.
// SDL_GameControllerAddMapping returns a negative value on failure, so every entry must give 0 or
// more, and there must be at least three entries.
TEST(MappingLines, BuiltInTableIsAcceptedBySdl) {
  ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  int n = 0;
  for (; controller_db_mapping[n]; n++)
    EXPECT_GE(SDL_GameControllerAddMapping(controller_db_mapping[n]), 0) << controller_db_mapping[n];
  EXPECT_GE(n, 3);
  SDL_Quit();
}

// Starts the controller, joystick and event subsystems and points cconfig.home at a temporary
// folder, so the user mapping file lands there. It also sends the framework log to a tmpfile and
// zeroes the connect and disconnect counters that the hot-plug test reads.
class Controllers : public k3plat::SdlFixture {
protected:
  Controllers() : SdlFixture(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK | SDL_INIT_EVENTS) {}
  void SetUp() override {
    SdlFixture::SetUp();
    if (IsSkipped()) return;
    snprintf(cconfig.home, sizeof cconfig.home, "%s", home_.path().c_str());
    log_ = tmpfile();
    saved_log_ = vusk_state.log;
    vusk_state.log = log_;
    vusk_state.controller_connected = vusk_state.controller_disconnected = 0;
  }
  void TearDown() override {
    // Runs before SdlFixture::TearDown calls SDL_Quit, so the joystick module shuts down while SDL
    // is still running. The saved log is restored only after that.
    vusk_joystick_exit();
    vusk_state.log = saved_log_;
    if (log_) fclose(log_);
    SdlFixture::TearDown();
  }

  int attach() {
    // A virtual joystick typed as a game controller, with one axis per controller axis, one button
    // per controller button and no hats. It returns the device index, or a negative value on
    // failure.
    return SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                     SDL_CONTROLLER_BUTTON_MAX, 0);
  }
  // Delivers pending device events to the pump.
  void pump() {
    // SDL_PumpEvents queues device add and remove events, and each polled event is handed to
    // vusk_pump_event with a zeroed frame.
    SDL_PumpEvents();
    vusk_pump_frame f = {};
    SDL_Event e;
    while (SDL_PollEvent(&e)) vusk_pump_event(&f, &e, 0, 1000);
  }
  void read(int n, int *x, int *y, int *b) {
    // Refreshes the controller state from the virtual device before vusk_get_joystick reads slot
    // n.
    SDL_GameControllerUpdate();
    vusk_get_joystick(n, x, y, b);
  }

  k3plat::TempDir home_;
  FILE *log_ = nullptr;
  FILE *saved_log_ = nullptr;
};

TEST_F(Controllers, InitCreatesTheUserMappingFile) {
  ASSERT_EQ(vusk_joystick_init(), 0);
  // After init the mapping file holds exactly the header and no mappings.
  const std::string text = k3plat::read_file(home_.file("sdl_controllers.txt"));
  EXPECT_EQ(text, vusk_controller_file_header);
}

TEST_F(Controllers, UserMappingFileLinesAreAdded) {
  k3plat::write_file(
      home_.file("sdl_controllers.txt"),
      "// mine\n\n  03000000aaaa0000bbbb000001000000,Test Pad,a:b0,b:b1,platform:Linux,  \nnot a mapping\n");
  // Of the four lines, the comment and the blank line are skipped. The return value 2 counts the
  // two remaining lines: one is added and one fails, as the log checks below confirm.
  ASSERT_EQ(vusk_read_controller_mappings(home_.file("sdl_controllers.txt").c_str()), 2);
  // Flushed and rewound so that what the framework wrote through vusk_state.log can be read back
  // from the start.
  fflush(log_);
  rewind(log_);
  char buf[4096] = {};
  fread(buf, 1, sizeof buf - 1, log_);
  const std::string log = buf;
  EXPECT_NE(log.find(" added controller mapping: 03000000aaaa0000bbbb000001000000,Test Pad"), std::string::npos) << log;
  EXPECT_NE(log.find(" failed to add controller mapping: not a mapping"), std::string::npos) << log;
  EXPECT_EQ(vusk_read_controller_mappings(home_.file("missing.txt").c_str()), -1);
}

// Input already held when init runs is ignored: the first read gives 0 for both the buttons and x.
// Once a read has seen everything released, presses count. Button A is bit 0 and D-pad right is
// bit 14, so b = 1 + 16384 = 16385, and the axes come through as raw values.
TEST_F(Controllers, ButtonsAndSticksNeedToBeSeenAtRestFirst) {
  const int device = attach();
  ASSERT_GE(device, 0) << SDL_GetError();
  SDL_Joystick *js = SDL_JoystickOpen(device);
  ASSERT_NE(js, nullptr);
  // Held from the start: button A and the stick pushed far right.
  SDL_JoystickSetVirtualButton(js, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualAxis(js, SDL_CONTROLLER_AXIS_LEFTX, 30000);
  // Commits the held values to the device before init opens it.
  SDL_JoystickUpdate();
  ASSERT_EQ(vusk_joystick_init(), 0);
  ASSERT_TRUE(vusk_joystick_slot_open(0));
  int x, y, b;
  read(0, &x, &y, &b);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(x, 0);
  SDL_JoystickSetVirtualButton(js, SDL_CONTROLLER_BUTTON_A, 0);
  SDL_JoystickSetVirtualAxis(js, SDL_CONTROLLER_AXIS_LEFTX, 0);
  read(0, &x, &y, &b);
  SDL_JoystickSetVirtualButton(js, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualButton(js, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1);
  SDL_JoystickSetVirtualAxis(js, SDL_CONTROLLER_AXIS_LEFTX, 30000);
  SDL_JoystickSetVirtualAxis(js, SDL_CONTROLLER_AXIS_LEFTY, -30000);
  read(0, &x, &y, &b);
  EXPECT_EQ(b, (1 << 0) | (1 << 14));
  EXPECT_EQ(x, 30000);
  EXPECT_EQ(y, -30000);
  // Slots without a controller read 0.
  read(3, &x, &y, &b);
  EXPECT_EQ(x | y | b, 0);
  SDL_JoystickClose(js);
}

TEST_F(Controllers, UnplugAndReplugKeepsThePadWorking) {
  ASSERT_GE(attach(), 0) << SDL_GetError();
  ASSERT_EQ(vusk_joystick_init(), 0);
  pump();
  ASSERT_TRUE(vusk_joystick_slot_open(0));
  // Each round detaches and re-attaches the pad. The counters are zeroed first so that each one
  // shows only this round's event. A re-attach must reuse device index 0 and reopen slot 0, and B,
  // which is bit 1, must register again once a released read has validated the pad.
  for (int round = 0; round < 3; round++) {
    vusk_state.controller_disconnected = 0;
    ASSERT_EQ(SDL_JoystickDetachVirtual(0), 0) << SDL_GetError();
    pump();
    EXPECT_EQ(vusk_state.controller_disconnected, 0x100) << "round " << round;
    EXPECT_FALSE(vusk_joystick_slot_open(0)) << "round " << round;

    vusk_state.controller_connected = 0;
    const int device = attach();
    ASSERT_EQ(device, 0);
    pump();
    EXPECT_EQ(vusk_state.controller_connected, 0x100) << "round " << round;
    ASSERT_TRUE(vusk_joystick_slot_open(0)) << "round " << round;

    SDL_Joystick *js = SDL_JoystickOpen(0);
    ASSERT_NE(js, nullptr);
    int x, y, b;
    read(0, &x, &y, &b);  // released: validates
    SDL_JoystickSetVirtualButton(js, SDL_CONTROLLER_BUTTON_B, 1);
    read(0, &x, &y, &b);
    EXPECT_EQ(b, 1 << 1) << "round " << round;
    SDL_JoystickClose(js);
  }
}

}  // namespace
