// Button sampling, auto-repeat timing, blocking, key bindings and sticks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/cstate.h"
#include "console/input/k3_buttons.h"
#include "framework/core/vusk_main.h"
#include "framework/input/vusk_keys.h"

namespace {

struct FakePad {
  int x = 0, y = 0, bits = 0;
  int reads = 0;
  int last_n = -100;
};
FakePad pad;

void read_fake_pad(int n, int *x, int *y, int *bits) {
  pad.reads++;
  pad.last_n = n;
  *x = n == 0 ? pad.x : 0;
  *y = n == 0 ? pad.y : 0;
  *bits = n == 0 ? pad.bits : 0;
}

class Buttons : public ::testing::Test {
protected:
  void SetUp() override {
    cstate_reset_all(&pstate);
    vusk_keys_init();
    k3_input = {};
    k3_input.read_controller = read_fake_pad;
    pad = FakePad{};
    vusk_state.paused = 0;
    pstate.frame_rate.fps_current = 30;
  }
  void TearDown() override {
    vusk_keys_init();
    k3_input = {};
    cstate_reset_all(&pstate);
  }
  // Held (or up) as a pump leaves a key that has not just changed.
  static void key(int scancode, bool down) {
    vuskkey[scancode] = down ? 1 : 0;
    last_vuskkey[scancode] = event_vuskkey[scancode] = vuskkey[scancode];
  }
  // Frames (1-based) in which button b of player 0 reads pressed.
  static std::vector<int> pressed_frames(int frames, int b = 4) {
    std::vector<int> out;
    for (int f = 1; f <= frames; f++) {
      update_buttons();
      if (pstate.buttons.b.pressed[0][b]) out.push_back(f);
    }
    return out;
  }
};

TEST_F(Buttons, RepeatTimingFollowsFrameRateAndBytes) {
  struct Case {
    int fps, delay_byte, interval_byte;
    std::vector<int> frames;
  } cases[] = {
      {30, 0, 0, {2, 17, 21, 25, 29}},
      {60, 0, 0, {2, 32, 40}},
      {30, 255, 0, {2}},
      {30, 2, 3, {2, 4, 7, 10, 13, 16, 19, 22, 25, 28}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.fps << " fps, bytes " << c.delay_byte << "/" << c.interval_byte);
    SetUp();
    pstate.frame_rate.fps_current = c.fps;
    pstate.kuvo3_ram[0x5f5c] = static_cast<unsigned char>(c.delay_byte);
    pstate.kuvo3_ram[0x5f5d] = static_cast<unsigned char>(c.interval_byte);
    // Frame 1 samples the key; it reads pressed from frame 2 on.
    key(29, true);  // Z: player 0's O
    EXPECT_EQ(pressed_frames(c.fps == 60 ? 40 : 30), c.frames);
  }
}

TEST_F(Buttons, HeldButtonBlockedStaysUnpressedUntilReleased) {
  key(29, true);
  update_buttons();
  update_buttons();
  EXPECT_EQ(pstate.buttons.b.pressed[0][4], 1);
  block_buttons();
  EXPECT_EQ(pstate.buttons.b.held[0][4], 0);
  for (int i = 0; i < 40; i++) {
    update_buttons();
    EXPECT_EQ(pstate.buttons.b.pressed[0][4], 0) << "frame " << i;
  }
  key(29, false);
  update_buttons();
  update_buttons();
  EXPECT_EQ(pstate.buttons.b.blocked[0][4], 0);
  key(29, true);
  update_buttons();
  update_buttons();
  EXPECT_EQ(pstate.buttons.b.pressed[0][4], 1);
}

TEST_F(Buttons, DefaultAndConfiguredKeys) {
  struct Case {
    int scancode, b, p;
  } cases[] = {
      {80, 0, 0},  {92, 0, 0}, {79, 1, 0}, {94, 1, 0}, {82, 2, 0}, {96, 2, 0}, {81, 3, 0}, {93, 3, 0},
      {29, 4, 0},  {6, 4, 0},  {17, 4, 0}, {89, 4, 0}, {73, 4, 0}, {27, 5, 0}, {25, 5, 0}, {16, 5, 0},
      {90, 5, 0},  {76, 5, 0}, {19, 6, 0}, {40, 6, 0}, {22, 0, 1}, {9, 1, 1},  {8, 2, 1},  {7, 3, 1},
      {225, 4, 1}, {43, 4, 1}, {26, 4, 1}, {4, 5, 1},  {20, 5, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scancode);
    key(c.scancode, true);
    for (int p = 0; p < KUVO3_PLAYERS; p++)
      for (int b = 0; b < KUVO3_BUTTONS; b++)
        EXPECT_EQ(player_key(b, p), b == c.b && p == c.p) << "button " << b << " player " << p;
    key(c.scancode, false);
  }
  // M counts for X only without CTRL.
  key(16, true);
  key(224, true);
  EXPECT_EQ(player_key(5, 0), 0);
  key(224, false);
  key(16, false);
  // ESCAPE is pause only while a cart runs and the menu is closed.
  key(41, true);
  EXPECT_EQ(player_key(6, 0), 0);
  pstate.run.cart_running = 1;
  EXPECT_EQ(player_key(6, 0), 1);
  k3_input.pause_menu_open = 1;
  EXPECT_EQ(player_key(6, 0), 0);
  key(41, false);

  // A configured key replaces every default of its button.
  k3_input.button_keys[4] = 10;  // G
  key(29, true);
  EXPECT_EQ(player_key(4, 0), 0);
  key(10, true);
  EXPECT_EQ(player_key(4, 0), 1);
  EXPECT_EQ(is_key_bound(10), 1);
  EXPECT_EQ(is_key_bound(29), 0);
  k3_input.button_keys[7] = 11;  // player 1's right
  EXPECT_EQ(is_key_bound(11), 0);
  key(11, true);
  EXPECT_EQ(player_key(1, 1), 1);
}

TEST_F(Buttons, ExtraInputMaskAddsButtonsForEveryPlayer) {
  pstate.buttons.b.extra_input[5] = 1 << 3;
  EXPECT_EQ(player_key(3, 5), 1);
  EXPECT_EQ(player_key(2, 5), 0);
  pstate.buttons.b.extra_input[5] = -1;
  EXPECT_EQ(player_key(3, 5), 0);
  pstate.buttons.b.extra_input[2] = 1 << 7;
  read_buttons();
  EXPECT_EQ(pstate.buttons.b.held[2][7], 1);
}

TEST_F(Buttons, SticksAndPadBits) {
  struct Case {
    int x, y, bits;
    int want[7];
  } cases[] = {
      {-32768, 0, 0, {255, 0, 0, 0, 0, 0, 0}},
      {-10000, 0, 0, {0, 0, 0, 0, 0, 0, 0}},
      {-10000, 0, 1 << 13, {255, 0, 0, 0, 0, 0, 0}},
      {20000, 0, 0, {0, 156, 0, 0, 0, 0, 0}},
      {0, -17000, 0, {0, 0, 132, 0, 0, 0, 0}},
      {0, 32767, 1 << 11, {0, 0, 0, 255, 0, 0, 0}},  // outside the centre the stick wins over the d-pad
      {0, 0, 1 << 3, {0, 0, 0, 0, 255, 0, 0}},
      {0, 0, 1 << 2, {0, 0, 0, 0, 0, 255, 0}},
      {0, 0, 1 << 6, {0, 0, 0, 0, 0, 0, 255}},
      {0, 0, (1 << 14) | (1 << 12) | 1, {0, 255, 0, 255, 255, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " bits " << c.bits);
    pad.x = c.x;
    pad.y = c.y;
    pad.bits = c.bits;
    for (int b = 0; b < 7; b++) EXPECT_EQ(player_button(b, 0), c.want[b]) << "button " << b;
    EXPECT_EQ(player_button(7, 0), 0);
  }
}

TEST_F(Buttons, OutOfRangeIndicesReadAsNotPressed) {
  pad.bits = 0x7fff;
  const int bad[][2] = {{-1, 0}, {0, -1}, {8, 0}, {0, 8}, {-2147483647 - 1, 0}, {0, 1000}};
  for (const auto &bp : bad) {
    EXPECT_EQ(player_button(bp[0], bp[1]), 0);
    EXPECT_EQ(player_key(bp[0], bp[1]), 0);
    EXPECT_EQ(button_pressed(bp[0], bp[1]), 0);
    EXPECT_EQ(button_pressed_nok(bp[0], bp[1]), 0);
  }
  // A controller offset above the player means no controller at all.
  k3_input.joystick_index = 2;
  pad.reads = 0;
  EXPECT_EQ(player_button(4, 1), 0);
  EXPECT_EQ(pad.reads, 0);
  EXPECT_EQ(player_button(4, 2), 255);
  EXPECT_EQ(pad.last_n, 0);
}

TEST_F(Buttons, MenuQuestionsAndRepeatSettings) {
  pad.bits = 1 << 1;  // X on the pad
  update_buttons();
  EXPECT_EQ(button_pressed(5, 0), 1);
  EXPECT_EQ(button_pressed_nok(5, 0), 1);
  update_buttons();
  EXPECT_EQ(button_pressed(5, 0), 0);
  pad.bits = 0;
  update_buttons();
  update_buttons();
  key(27, true);
  update_buttons();
  EXPECT_EQ(button_pressed(5, 0), 1);
  EXPECT_EQ(button_pressed_nok(5, 0), 0);

  EXPECT_EQ(get_repeat_delay(), 15);
  EXPECT_EQ(get_repeat_delay_2(), 4);
  pstate.kuvo3_ram[0x5f5c] = 7;
  pstate.kuvo3_ram[0x5f5d] = 9;
  EXPECT_EQ(get_repeat_delay(), 7);
  EXPECT_EQ(get_repeat_delay_2(), 9);
  k3_input.pause_menu_open = 1;
  EXPECT_EQ(get_repeat_delay(), 15);
  EXPECT_EQ(get_repeat_delay_2(), 4);
}

TEST_F(Buttons, SamplingTakesOverTheWheelAndGlitchRandomises) {
  vusk_state.mouse_wheel_x = 3;
  vusk_state.mouse_wheel_y = -2;
  read_buttons();
  EXPECT_EQ(pstate.buttons.b.wheel_x, 3);
  EXPECT_EQ(pstate.buttons.b.wheel_y, -2);
  EXPECT_EQ(vusk_state.mouse_wheel_x, 0);
  EXPECT_EQ(vusk_state.mouse_wheel_y, 0);

  k3_input.glitch_test = 1;
  int seen = 0;
  for (int i = 0; i < 20; i++) {
    read_buttons();
    for (int p = 0; p < KUVO3_PLAYERS; p++) {
      for (int b = 0; b < 6; b++) seen |= 1 << pstate.buttons.b.held[p][b];
      EXPECT_EQ(pstate.buttons.b.held[p][6], 0);
    }
  }
  EXPECT_EQ(seen, 3);
}

TEST_F(Buttons, RunningCartSamplesBeforeTheUpdate) {
  pstate.run.run_mode = 1;
  pstate.run.cart_running = 1;
  key(80, true);
  update_buttons();
  EXPECT_EQ(pstate.buttons.b.pressed[0][0], 1);
  // The pause menu stops the early sample.
  SetUp();
  pstate.run.run_mode = 1;
  pstate.run.cart_running = 1;
  k3_input.pause_menu_open = 1;
  key(80, true);
  update_buttons();
  EXPECT_EQ(pstate.buttons.b.pressed[0][0], 0);
}

// A running cart's updates sample taps kept for it: a tap sampled by one
// update and another tap of the same key sampled by the next are two
// presses, though no update saw the key up between; a key held across
// updates is pressed once, and a tap under Ctrl (the player's Ctrl+M) is
// no new press of the cart's.
TEST_F(Buttons, ATapSampledRightAfterAKeptOneIsANewPress) {
  pstate.run.run_mode = 1;
  pstate.run.cart_running = 1;
  auto tap = [](int s, unsigned char bits = VUSK_UNREAD_PRESS) { unread_vuskkey[s] = kept_vuskkey[s] = bits; };
  auto untap = [](int s) { kept_vuskkey[s] = 0; };
  const struct {
    const char *what;
    int scancode, b;
    unsigned char second;  // the second press's bits; 0: held on instead
    bool want_second;
  } cases[] = {
      {"tap_then_tap", 29, 4, VUSK_UNREAD_PRESS, true},
      {"tap_then_tap_of_another_key_of_the_button", 29, 4, VUSK_UNREAD_PRESS, true},
      {"tap_then_ctrl_m", 16, 5, VUSK_UNREAD_PRESS | VUSK_UNREAD_CHORD, false},
      {"held_on", 29, 4, 0, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    pstate.run.run_mode = 1;
    pstate.run.cart_running = 1;
    tap(c.scancode);
    update_buttons();
    EXPECT_EQ(pstate.buttons.b.pressed[0][c.b], 1);
    untap(c.scancode);
    if (c.second) {
      const int second_key = std::string(c.what).find("another") != std::string::npos ? 6 : c.scancode;
      tap(second_key, c.second);
    } else {
      key(c.scancode, true);
    }
    update_buttons();
    EXPECT_EQ(pstate.buttons.b.pressed[0][c.b], c.want_second ? 1 : 0);
    EXPECT_EQ(pstate.buttons.b.held[0][c.b], c.second & VUSK_UNREAD_CHORD ? 0 : 1);
    for (int s : {c.scancode, 6}) {
      untap(s);
      key(s, false);
    }
    update_buttons();
    EXPECT_EQ(pstate.buttons.b.held[0][c.b], 0);
  }
}

// Updates before the slices of a cart with its own frame loop: a new press
// stays pressed (and held) until the cart looks at that button through
// btnp, and held until it has looked through btn too, through the rest of
// its frame and the frame after; a cart that looks at every update gets
// what update_buttons gives; a block, or a whole frame without a look,
// lets it go; looking at another button, or at the same button of another
// player, keeps it; the pause check hears of a new pause press once.
constexpr int NO_LOOK = -2, LOOK_ALL = -1, LOOK_O = K3_BUTTON_O, LOOK_LEFT = K3_BUTTON_LEFT;
constexpr int BTN = K3_LOOKED_HELD, BTNP = K3_LOOKED_PRESSED, BOTH = BTN | BTNP;

struct SliceStep {
  bool down;                  // player 0's O (pad button A) as sampled
  bool want_pressed, want_held;
  int look;                   // in the slice after the update: the button player `look_player` looks at
  bool flip;
  int how = BOTH;             // through btn, btnp or both
};

struct SliceCase {
  const char *what;
  std::vector<SliceStep> steps;
  bool block_after_first = false;
  int look_player = 0;
};

TEST_F(Buttons, UpdatesBeforeSlicesKeepPressesUntilTheCartLooks) {
  const SliceCase cases[] = {
      {"looking_every_update_is_plain",
       {{true, true, true, LOOK_ALL, false}, {false, false, false, LOOK_ALL, true}, {true, true, true, LOOK_ALL, true},
        {true, false, true, LOOK_ALL, false}}},
      {"looking_at_the_button_every_update_is_plain",
       {{true, true, true, LOOK_O, false}, {false, false, false, LOOK_O, true}, {true, true, true, LOOK_O, true},
        {true, false, true, LOOK_O, false}}},
      {"tap_in_mid_frame_seen_at_the_next_top",
       {{false, false, false, LOOK_ALL, false}, {true, true, true, NO_LOOK, true}, {false, true, true, LOOK_ALL, false},
        {false, false, false, LOOK_ALL, false}}},
      {"tap_seen_late_in_a_long_frame",
       {{true, true, true, NO_LOOK, false}, {false, true, true, NO_LOOK, false}, {false, true, true, LOOK_ALL, true},
        {false, false, false, LOOK_ALL, false}}},
      {"another_button_looked_at_first_keeps_it",
       {{true, true, true, LOOK_LEFT, false}, {false, true, true, LOOK_LEFT, false}, {false, true, true, LOOK_O, true},
        {false, false, false, LOOK_O, false}}},
      {"the_button_of_another_player_looked_at_keeps_it",
       {{true, true, true, LOOK_O, false}, {false, true, true, LOOK_O, false}, {false, true, true, LOOK_O, true}},
       false, 1},
      {"a_whole_frame_unlooked_lets_it_go",
       {{true, true, true, NO_LOOK, true}, {false, true, true, NO_LOOK, true}, {false, false, false, NO_LOOK, true}}},
      {"held_press_seen_once_then_held",
       {{true, true, true, NO_LOOK, false}, {true, true, true, LOOK_ALL, false}, {true, false, true, LOOK_ALL, false}}},
      {"a_block_lets_it_go", {{true, true, true, NO_LOOK, false}, {false, false, false, LOOK_ALL, false}}, true},
      // Hold to charge on btn, fire on btnp later in the frame.
      {"btn_first_keeps_the_press_for_btnp",
       {{true, true, true, LOOK_O, false, BTN}, {false, true, true, LOOK_O, false, BTNP},
        {false, false, false, LOOK_O, true}}},
      {"btn_of_every_button_first_keeps_the_press_for_btnp",
       {{true, true, true, LOOK_ALL, false, BTN}, {false, true, true, LOOK_O, false, BTNP},
        {false, false, false, LOOK_O, true}}},
      {"btnp_first_counts_once_and_keeps_it_held_for_btn",
       {{true, true, true, LOOK_O, false, BTNP}, {false, false, true, NO_LOOK, false},
        {false, false, true, LOOK_O, false, BTN}, {false, false, false, LOOK_O, true}}},
  };
  for (const SliceCase &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    pstate.run.run_mode = 1;
    pstate.run.cart_running = 1;
    int n = 0;
    for (const SliceStep &st : c.steps) {
      SCOPED_TRACE(n);
      pad.bits = st.down ? 1 : 0;
      update_buttons_before_slice();
      EXPECT_EQ(pstate.buttons.b.pressed[0][K3_BUTTON_O], st.want_pressed);
      EXPECT_EQ(pstate.buttons.b.held[0][K3_BUTTON_O], st.want_held);
      if (st.look != NO_LOOK) k3_buttons_looked(st.look, st.look == LOOK_ALL ? -1 : c.look_player, st.how);
      if (st.flip) k3_buttons_frame_ended();
      if (n++ == 0 && c.block_after_first) block_buttons();
    }
  }

  // The pause check hears of a new pause press once, also when a later
  // sample of the frame finds it released.
  SetUp();
  pstate.run.run_mode = 1;
  pstate.run.cart_running = 1;
  pad.bits = 1 << 6;  // start
  update_buttons();
  pad.bits = 0;
  update_buttons();
  EXPECT_EQ(take_pause_press(), 1);
  EXPECT_EQ(take_pause_press(), 0);
  // Not while the pause menu itself reads the buttons.
  k3_input.pause_menu_open = 1;
  pad.bits = 1 << 6;
  update_buttons();
  update_buttons();
  EXPECT_EQ(take_pause_press(), 0);
}

}  // namespace
