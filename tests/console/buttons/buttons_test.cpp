// Button sampling, auto-repeat timing, blocking, key bindings and sticks.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/cstate.h"
#include "console/input/k3_buttons.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_main.h"
#include "framework/platform/vusk_events.h"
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

// A press is the button going down, judged at each key's or controller
// button's own event through the real event pump: a new press only when
// nothing else of the button was down as one of its inputs went down, so a
// tap the last update took and another before the next are two presses
// (though no update saw the button up between), and a second key or pad
// button of a held button is none and does not start its repeat over.
enum InputKind { KEY_DOWN, KEY_UP, PAD_DOWN, PAD_UP, CTRL_DOWN, CTRL_UP, UPDATE };
struct InputStep {
  InputKind kind;
  int code = 0;  // scancode, or the pad's button bit
};
struct PressCase {
  const char *what;
  std::vector<InputStep> steps;   // pumps between the updates hold the steps before each UPDATE
  std::string pressed, held;      // per update: 1 where player 0's O (X for M) reads so
  int button = K3_BUTTON_O;
};

class ButtonPresses : public Buttons {
protected:
  void SetUp() override {
    Buttons::SetUp();
    pstate.run.run_mode = 1;
    pstate.run.cart_running = 1;
    saved_hook_ = vusk_hooks.input_went_down;
    k3_buttons_attach();
    memset(snapshot_, 0, sizeof snapshot_);
  }
  void TearDown() override {
    vusk_hooks.input_went_down = saved_hook_;
    Buttons::TearDown();
  }
  // One pump with these key events, which the snapshot has seen, as SDL's
  // keyboard state has the events its pump queued.
  void pump(const std::vector<SDL_Event> &events) {
    for (const SDL_Event &e : events)
      if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) snapshot_[e.key.keysym.scancode] = e.type == SDL_KEYDOWN;
    vusk_pump_frame f;
    vusk_pump_keyboard(&f, snapshot_, SDL_NUM_SCANCODES, mods_, now_);
    for (const SDL_Event &e : events) vusk_pump_event(&f, &e, mods_, now_);
    vusk_pump_finish(&f, mods_, now_);
    now_ += 10;
  }
  SDL_Event key_event(bool down, int s) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(s);
    e.key.keysym.mod = static_cast<Uint16>(mods_);
    return e;
  }
  // A console frame with these events pumped before it; a flip; player 0's
  // O as btnp and btn read it ("11 " for pressed and held), after reading
  // it with both.
  void console_frame(const std::vector<SDL_Event> &events = {}) {
    pump(events);
    k3_buttons_at(K3_AT_CONSOLE_FRAME, 1);
  }
  static void flip() { k3_buttons_at(K3_AT_FLIP, 1); }
  static std::string o_state() {
    const cbuttons &s = pstate.buttons.b;
    return std::to_string(s.pressed[0][K3_BUTTON_O]) + std::to_string(s.held[0][K3_BUTTON_O]) + " ";
  }
  static std::string read_o() {
    k3_buttons_read(K3_BUTTON_O, 0, 1);
    k3_buttons_read(K3_BUTTON_O, 0, 0);
    return o_state();
  }
  // Player 0's O as btn reads it ("1 " held), after reading it with btn alone.
  static std::string read_btn_o() {
    k3_buttons_read(K3_BUTTON_O, 0, 0);
    return std::to_string(pstate.buttons.b.held[0][K3_BUTTON_O]) + " ";
  }
  unsigned char snapshot_[SDL_NUM_SCANCODES];
  int mods_ = 0;
  int64_t now_ = 1000;
  void (*saved_hook_)(int, int, int) = nullptr;
};

TEST_F(ButtonPresses, APressIsTheButtonGoingDown) {
  constexpr int Z = VUSK_SC_Z, C = VUSK_SC_C, M = VUSK_SC_M, X = VUSK_SC_X, A = 0, Y = 3;
  const PressCase cases[] = {
      {"tap_taken_then_another_tap", {{KEY_DOWN, Z}, {KEY_UP, Z}, {UPDATE}, {KEY_DOWN, Z}, {KEY_UP, Z}, {UPDATE}, {UPDATE}},
       "110", "110"},
      {"tap_taken_then_a_tap_of_another_key",
       {{KEY_DOWN, Z}, {KEY_UP, Z}, {UPDATE}, {KEY_DOWN, C}, {KEY_UP, C}, {UPDATE}}, "11", "11"},
      {"second_key_of_a_held_button",
       {{KEY_DOWN, Z}, {UPDATE}, {KEY_DOWN, C}, {UPDATE}, {KEY_UP, Z}, {UPDATE}, {KEY_UP, C}, {UPDATE}}, "1000",
       "1110"},
      {"second_key_tapped_while_held", {{KEY_DOWN, Z}, {UPDATE}, {KEY_DOWN, C}, {KEY_UP, C}, {UPDATE}, {UPDATE}},
       "100", "111"},
      {"let_go_and_pressed_again_between_updates", {{KEY_DOWN, Z}, {UPDATE}, {KEY_UP, Z}, {KEY_DOWN, Z}, {UPDATE}},
       "11", "11"},
      {"ctrl_m_tapped_after_a_taken_x",
       {{KEY_DOWN, X}, {KEY_UP, X}, {UPDATE}, {CTRL_DOWN}, {KEY_DOWN, M}, {KEY_UP, M}, {CTRL_UP}, {UPDATE}, {UPDATE}},
       "100", "100", K3_BUTTON_X},
      // M held once Ctrl is let go is the cart's X, pressed as it comes.
      {"m_held_past_its_ctrl", {{CTRL_DOWN}, {KEY_DOWN, M}, {UPDATE}, {CTRL_UP}, {UPDATE}, {UPDATE}, {UPDATE}},
       "0100", "0111", K3_BUTTON_X},
      {"pad_tap_taken_then_another", {{PAD_DOWN, A}, {UPDATE}, {PAD_UP, A}, {PAD_DOWN, A}, {UPDATE}, {UPDATE}},
       "110", "111"},
      {"second_pad_button_of_a_held_button", {{PAD_DOWN, A}, {UPDATE}, {PAD_DOWN, Y}, {UPDATE}, {PAD_UP, A}, {UPDATE}},
       "100", "111"},
      {"key_while_the_pad_holds_it", {{PAD_DOWN, A}, {UPDATE}, {KEY_DOWN, Z}, {KEY_UP, Z}, {UPDATE}}, "10", "11"},
  };
  for (const PressCase &c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    std::string pressed, held;
    std::vector<SDL_Event> events;
    for (const InputStep &st : c.steps) {
      switch (st.kind) {
        case KEY_DOWN:
        case KEY_UP: events.push_back(key_event(st.kind == KEY_DOWN, st.code)); break;
        case CTRL_DOWN:
        case CTRL_UP:
          mods_ = st.kind == CTRL_DOWN ? KMOD_LCTRL : 0;
          events.push_back(key_event(st.kind == CTRL_DOWN, VUSK_SC_LCTRL));
          break;
        case PAD_DOWN:
        case PAD_UP:
          // The pad's own events go to the hook as the pump's do.
          pump(events);
          events.clear();
          if (st.kind == PAD_DOWN) pad.bits |= 1 << st.code;
          else pad.bits &= ~(1 << st.code);
          if (st.kind == PAD_DOWN) k3_buttons_input_went_down(VUSK_INPUT_PAD, st.code, 0);
          break;
        case UPDATE:
          pump(events);
          events.clear();
          update_buttons();
          pressed += pstate.buttons.b.pressed[0][c.button] ? '1' : '0';
          held += pstate.buttons.b.held[0][c.button] ? '1' : '0';
          break;
      }
    }
    EXPECT_EQ(pressed, c.pressed);
    EXPECT_EQ(held, c.held);
  }
}

// A modifier's key-down that comes after SDL took the pump's keyboard
// snapshot is found down by the next snapshot too: it is one press (left
// Shift, player 1's O), however the snapshot and the events fall.
TEST_F(ButtonPresses, ModifierDownAfterTheSnapshotIsOnePress) {
  std::string pressed;
  for (int n = 0; n < 3; n++) {
    vusk_pump_frame f;
    vusk_pump_keyboard(&f, snapshot_, SDL_NUM_SCANCODES, mods_, now_);
    if (n == 0) {
      const SDL_Event shift = key_event(true, VUSK_SC_LSHIFT);
      vusk_pump_event(&f, &shift, mods_, now_);
    }
    vusk_pump_finish(&f, mods_, now_);
    snapshot_[VUSK_SC_LSHIFT] = 1;
    now_ += 10;
    update_buttons();
    pressed += pstate.buttons.b.pressed[1][K3_BUTTON_O] ? '1' : '0';
  }
  EXPECT_EQ(pressed, "100");
  EXPECT_EQ(pstate.buttons.b.held[1][K3_BUTTON_O], 1);
}

// A second key of a held button starts no repeat over: the repeats of a
// button held from its first frame on come as they would without it.
TEST_F(ButtonPresses, SecondKeyKeepsTheRepeat) {
  std::string frames;
  std::vector<SDL_Event> z{key_event(true, VUSK_SC_Z)};
  for (int f = 1; f <= 24; f++) {
    if (f == 1) pump(z);
    else if (f == 10) pump({key_event(true, VUSK_SC_C)});
    else pump({});
    update_buttons();
    if (pstate.buttons.b.pressed[0][K3_BUTTON_O]) frames += std::to_string(f) + " ";
  }
  EXPECT_EQ(frames, "1 16 20 24 ");
}

// A cart's frame that begins before a press and first reads the buttons
// console frames after it sees the auto-repeat in console time, counted
// from the press's own console frame, however late its read. Through its
// second console frame the frame reads the state it began with.
TEST_F(ButtonPresses, ALateReadKeepsTheRepeatInConsoleTime) {
  auto btnp_frames = [&](int late) {
    TearDown();
    SetUp();
    std::string frames;
    k3_buttons_at(K3_AT_PROGRAM_START, 1);
    for (int cf = 1; cf <= 26; cf++) {
      if (cf == 2) pump({key_event(true, VUSK_SC_Z)});
      else pump({});
      k3_buttons_at(K3_AT_CONSOLE_FRAME, 1);
      // One frame that never ends: it reads at its start, then from
      // console frame 2 + late on.
      if (cf > 1 && cf < 2 + late) continue;
      k3_buttons_read(K3_BUTTON_O, 0, 1);
      if (pstate.buttons.b.pressed[0][K3_BUTTON_O]) frames += std::to_string(cf) + " ";
    }
    return frames;
  };
  EXPECT_EQ(btnp_frames(0), "3 17 21 25 ");
  for (int late : {1, 3, 6, 10}) EXPECT_EQ(btnp_frames(late), std::to_string(2 + late) + " 17 21 25 ") << late;
}

// Taps made while the cart reads nothing of the button, four in one long
// frame, are gone once it reads again two frames later: neither btnp nor
// btn shows any of them then, however many were queued.
TEST_F(ButtonPresses, TapsMadeWhileTheCartLooksAwayDoNotShowLater) {
  k3_buttons_at(K3_AT_PROGRAM_START, 1);
  std::string seen;
  for (int frame = 0; frame < 8; frame++) {
    for (int cf = 0; cf < 4; cf++) {  // frames of four console frames
      if (frame == 0) pump({key_event(true, VUSK_SC_Z), key_event(false, VUSK_SC_Z)});
      else pump({});
      k3_buttons_at(K3_AT_CONSOLE_FRAME, 1);
      if (frame >= 3 && cf == 0) {
        k3_buttons_read(K3_BUTTON_O, 0, 1);
        k3_buttons_read(K3_BUTTON_O, 0, 0);
        const cbuttons &s = pstate.buttons.b;
        seen += s.pressed[0][K3_BUTTON_O] || s.held[0][K3_BUTTON_O] ? '1' : '0';
      }
    }
    k3_buttons_at(K3_AT_FLIP, 1);
  }
  EXPECT_EQ(seen, "00000");
}

// In a cart that reads btn only, a press shown behind one no btnp took
// stays when that one goes untaken: btn shows it on the next frame, though
// it showed to a read of another button alone.
TEST_F(ButtonPresses, APressBehindAnUntakenOneStaysWhenThatOneGoes) {
  std::string seen;
  k3_buttons_at(K3_AT_PROGRAM_START, 1);
  console_frame({key_event(true, VUSK_SC_Z), key_event(false, VUSK_SC_Z)});
  seen += read_btn_o();  // Z's press
  flip();
  console_frame();
  seen += read_btn_o();  // seen already
  console_frame({key_event(true, VUSK_SC_C), key_event(false, VUSK_SC_C)});
  k3_buttons_read(K3_BUTTON_LEFT, 0, 0);  // C's press shows here
  for (int frame = 0; frame < 2; frame++) {
    flip();
    console_frame();
    seen += read_btn_o();  // Z's goes untaken; C's shows once
  }
  EXPECT_EQ(seen, "1 0 1 0 ");
}

// A press of a second key made while the first key's press waits for btnp
// comes after it, and when btnp shows it, btn shows it too, though btn saw
// the button down while the first was shown.
TEST_F(ButtonPresses, APressWaitingBehindAnotherShowsInBtnWithBtnp) {
  std::string seen;
  k3_buttons_at(K3_AT_PROGRAM_START, 1);
  console_frame({key_event(true, VUSK_SC_Z)});  // a frame begins with Z's press
  console_frame({key_event(false, VUSK_SC_Z), key_event(true, VUSK_SC_C)});
  seen += read_o();  // Z's press, C's behind it
  flip();
  console_frame();  // the next frame reads later
  console_frame({key_event(false, VUSK_SC_C)});
  seen += read_o();  // C's press, C let go
  flip();
  console_frame();
  seen += read_o();
  EXPECT_EQ(seen, "11 11 00 ");
}

// A press that came after its frame's btnp read, which that frame's btn saw
// in the frame's third console frame, is btnp's on the next frame, and btn
// shows it there too: with the key let go before that frame begins, and
// when that frame reads only in its second console frame, with the key let
// go by then.
TEST_F(ButtonPresses, APressCarriedPastBtnpShowsInBtnWhereTheNextFrameReads) {
  auto seen_with = [&](bool let_go_before_the_frame) {
    TearDown();
    SetUp();
    std::string seen;
    k3_buttons_at(K3_AT_PROGRAM_START, 1);
    console_frame();
    k3_buttons_read(K3_BUTTON_O, 0, 1);  // btnp first, before the press
    console_frame();
    console_frame({key_event(true, VUSK_SC_Z)});
    k3_buttons_read(K3_BUTTON_O, 0, 0);  // btn sees it, later in the frame
    seen += o_state();
    flip();
    if (!let_go_before_the_frame) console_frame();  // the next frame begins, Z down
    console_frame({key_event(false, VUSK_SC_Z)});
    seen += read_o();
    flip();
    console_frame();
    seen += read_o();
    return seen;
  };
  EXPECT_EQ(seen_with(true), "11 11 00 ");
  EXPECT_EQ(seen_with(false), "11 11 00 ");
}

// A press shown behind another, which a frame's btnp takes, comes up in
// that frame's third console frame, where its btn reads it (the frame
// waits): btnp shows it on the next frame, and btn with it there, though
// the key is up by then.
TEST_F(ButtonPresses, APressShownToAWaitingFramesBtnAfterItsBtnpShowsInBtnNextFrame) {
  std::string seen;
  k3_buttons_at(K3_AT_PROGRAM_START, 1);
  console_frame();
  console_frame({key_event(true, VUSK_SC_Z), key_event(false, VUSK_SC_Z)});
  console_frame();
  seen += read_btn_o();  // the third console frame: Z's press
  flip();
  console_frame({key_event(true, VUSK_SC_C), key_event(false, VUSK_SC_C)});
  seen += read_o();  // Z's press, taken; C's shown behind it
  console_frame();
  console_frame();
  seen += read_btn_o();  // the third console frame: C's press comes up
  flip();
  console_frame();
  seen += read_o();  // C's press for btnp, and btn
  flip();
  console_frame();
  seen += read_o();
  EXPECT_EQ(seen, "1 11 1 11 00 ");
}

// A button held through a block, let go and pressed again before the next
// sample, is out of its block and pressed.
TEST_F(ButtonPresses, BlockEndsWithAPressMadeBetweenSamples) {
  pump({key_event(true, VUSK_SC_Z)});
  update_buttons();
  block_buttons();
  update_buttons();
  EXPECT_EQ(pstate.buttons.b.held[0][K3_BUTTON_O], 0);
  pump({key_event(false, VUSK_SC_Z), key_event(true, VUSK_SC_Z)});
  update_buttons();
  EXPECT_EQ(pstate.buttons.b.pressed[0][K3_BUTTON_O], 1);
  // A press before the block is none after it.
  pump({key_event(false, VUSK_SC_Z), key_event(true, VUSK_SC_Z)});
  block_buttons();
  update_buttons();
  EXPECT_EQ(pstate.buttons.b.pressed[0][K3_BUTTON_O], 0);
}

// The pause check hears of a new pause press once, also when a later
// sample of the frame finds it released.
TEST_F(Buttons, PauseCheckHearsOfANewPauseOnce) {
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
