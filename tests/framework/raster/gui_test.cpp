/*
 * Drives the GUI module through fake hooks. The pointer hook reports mouse_x, mouse_y and
 * mouse_mask, the window hook reports a fixed 128x128 size, a counter tracks the audio lock, and
 * the clock is now_ms. Each element's callback appends to log_, and messages() drains that log in
 * call order. SetUp saves the hooks, state and back page, installs the fakes, re-initialises keys
 * and GUI, and settles one frame. TearDown restores everything. frame() advances the clock before
 * each vusk_process_gui call, so timing rules see the step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "framework/raster/vusk_bitmap.h"
#include "framework/input/vusk_gui.h"
#include "framework/core/vusk_hooks.h"
#include "framework/input/vusk_keys.h"
#include "framework/core/vusk_main.h"
#include "raster_test_util.h"

namespace {

// One callback call with all its arguments.
struct received {
  cguie *e;
  int x, y, buttons, message;
};
// Shared by the fake hooks and the tests. Values persist between tests unless SetUp resets them.
std::vector<received> log_;
int mouse_x, mouse_y, mouse_mask;
int64_t now_ms;
int locks, max_locks;

// Always returns 0 after logging.
int record(cguie *e, int x, int y, int buttons, int message) {
  log_.push_back({e, x, y, buttons, message});
  return 0;
}
// Returns the button mask and writes the position.
int pointer(int *x, int *y) {
  *x = mouse_x;
  *y = mouse_y;
  return mouse_mask;
}
void window(int *w, int *h) { *w = *h = 128; }
// Tracks the current lock depth and the deepest it reached. A test expects 0 at the end and 1 at
// most.
void lock() { max_locks = ++locks > max_locks ? locks : max_locks; }
void unlock() { --locks; }
int64_t ticks() { return now_ms; }

class Gui : public ::testing::Test {
protected:
  void SetUp() override {
    // The input table is saved on its own as well as within the whole hooks table. TearDown
    // restores both.
    saved_input = vusk_hooks.input;
    saved_hooks = vusk_hooks;
    saved_state = vusk_state;
    saved_page = vusk_back_page;
    vusk_back_page = page;
    vusk_hooks.input = {pointer, window, nullptr};
    vusk_hooks.lock_audio = lock;
    vusk_hooks.unlock_audio = unlock;
    vusk_hooks.get_ticks = ticks;
    vusk_state.mouse_wheel_x = vusk_state.mouse_wheel_y = 0;
    vusk_state.last_mouse_button = 0;
    vusk_state.mouse_button_key[0] = vusk_state.mouse_button_key[1] = 0;
    vusk_keys_init();
    vusk_gui_init();
    vusk_gui_clear();
    // Far off every element the tests add, so the settling frame reports nothing.
    mouse_x = mouse_y = -100;
    mouse_mask = 0;
    now_ms += 100000;  // the module remembers the last press and click across tests
    locks = max_locks = 0;
    frame();  // settles the buttons remembered from any earlier test
    log_.clear();
  }
  void TearDown() override {
    vusk_gui_exit();
    vusk_hooks.input = saved_input;
    vusk_hooks = saved_hooks;
    vusk_state = saved_state;
    vusk_back_page = saved_page;
  }
  // One frame is 16 ms unless stated.
  static void frame(int ms = 16) {
    now_ms += ms;
    vusk_process_gui();
  }
  // Filtering by element still empties the whole log, so later checks start clean.
  static std::vector<int> messages(cguie *only = nullptr) {
    std::vector<int> m;
    for (const auto &r : log_)
      if (!only || r.e == only) m.push_back(r.message);
    log_.clear();
    return m;
  }
  // Built with the fixture, before SetUp runs, so SetUp can point vusk_back_page at it.
  bitmap_ptr page{128, 128, 8};
  vusk_input_hooks_table saved_input;
  vusk_hooks_table saved_hooks;
  vusk_state_record saved_state;
  cbitmap *saved_page;
};

using msgs = std::vector<int>;

// Slots are handed out from 0 upward, and a freed slot (5) is reused. Out-of-range deletes and
// lookups do nothing or give nullptr. After vusk_gui_exit, adding fails and a frame still runs.
TEST_F(Gui, FullPoolAnswersMinusOne) {
  for (int i = 0; i < VUSK_GUI_SLOTS; i++) ASSERT_EQ(vusk_add_guie(nullptr, 0, 0, 1, 1, 1, record), i);
  EXPECT_EQ(vusk_add_guie(nullptr, 0, 0, 1, 1, 1, record), -1);
  EXPECT_EQ(vusk_gui_num_elements(), VUSK_GUI_SLOTS);
  vusk_delete_guie(5);
  EXPECT_EQ(vusk_add_guie(nullptr, 0, 0, 1, 1, 1, record), 5);
  vusk_delete_guie(-1);
  vusk_delete_guie(VUSK_GUI_SLOTS);
  EXPECT_EQ(vusk_get_gui_element(VUSK_GUI_SLOTS), nullptr);
  EXPECT_EQ(vusk_get_gui_element(-1), nullptr);
  vusk_gui_exit();
  EXPECT_EQ(vusk_add_guie(nullptr, 0, 0, 1, 1, 1, record), -1);
  vusk_process_gui();
}

// A full cycle. Entering gives HOVER then ENTER, and a press gives PRESS then HELD. A quick
// release near the press point gives RELEASE, CLICK and BUTTONS_RELEASED, and moving out gives
// LEAVE.
TEST_F(Gui, EnterPressHoldReleaseClickLeave) {
  const int slot = vusk_add_guie(nullptr, 10, 10, 20, 20, 1, record);
  ASSERT_EQ(slot, 0);
  cguie *e = vusk_get_gui_element(slot);
  frame();
  EXPECT_EQ(messages(), msgs{});
  mouse_x = mouse_y = 15;
  frame();
  EXPECT_EQ(messages(), (msgs{VUSK_GUI_HOVER, VUSK_GUI_ENTER}));
  EXPECT_EQ(vusk_gui_cursor_element(), slot);
  mouse_mask = 1;
  frame();
  EXPECT_EQ(messages(), (msgs{VUSK_GUI_PRESS, VUSK_GUI_HELD}));
  EXPECT_TRUE(e->flags & VUSK_GUIE_PRESSED);
  frame();
  EXPECT_EQ(messages(), msgs{VUSK_GUI_HELD});
  mouse_mask = 0;
  frame();
  EXPECT_EQ(messages(), (msgs{VUSK_GUI_RELEASE, VUSK_GUI_CLICK, VUSK_GUI_BUTTONS_RELEASED}));
  frame();
  EXPECT_EQ(messages(), msgs{VUSK_GUI_HOVER});
  mouse_x = 40;
  frame();
  EXPECT_EQ(messages(), msgs{VUSK_GUI_LEAVE});
  EXPECT_EQ(vusk_gui_cursor_element(), -1);
  EXPECT_EQ(locks, 0);
  EXPECT_EQ(max_locks, 1);  // the whole step runs under the audio lock
}

TEST_F(Gui, SlowOrDistantReleaseIsNoClick) {
  vusk_add_guie(nullptr, 0, 0, 100, 100, 1, record);
  mouse_x = mouse_y = 10;
  frame();
  mouse_mask = 1;
  frame();
  messages();
  mouse_mask = 0;
  frame(400);
  // Held for 400 ms, so the release is too late to count as a click.
  EXPECT_EQ(messages(), (msgs{VUSK_GUI_RELEASE, VUSK_GUI_BUTTONS_RELEASED}));
  mouse_mask = 1;
  frame();
  messages();
  mouse_x = 30;  // 20 pixels away: squared distance 400 is not below 400
  mouse_mask = 0;
  frame();
  EXPECT_EQ(messages(), (msgs{VUSK_GUI_RELEASE, VUSK_GUI_BUTTONS_RELEASED}));
}

TEST_F(Gui, DoublePressAndDoubleClick) {
  // The limit is (640 / 64)^2 = 100 squared pixels for a double press.
  bitmap_ptr surface(640, 10, 8);  // double presses within (640 / 64)^2
  vusk_add_guie(surface, 0, 0, 100, 100, 1, record);
  mouse_x = mouse_y = 10;
  frame();
  // Press for 50 ms, then release and wait 50 ms.
  auto click = [](int x) {
    mouse_x = x;
    mouse_mask = 1;
    frame(50);
    mouse_mask = 0;
    frame(50);
  };
  messages();
  click(10);
  EXPECT_EQ(messages(),
            (msgs{VUSK_GUI_PRESS, VUSK_GUI_HELD, VUSK_GUI_RELEASE, VUSK_GUI_CLICK, VUSK_GUI_BUTTONS_RELEASED}));
  // 3 pixels gives 9, below 100 and below the 400 used for clicks.
  click(13);  // 3 pixels away: within both distances
  EXPECT_EQ(messages(), (msgs{VUSK_GUI_PRESS, VUSK_GUI_DOUBLE_PRESS, VUSK_GUI_HELD, VUSK_GUI_RELEASE, VUSK_GUI_CLICK,
                              VUSK_GUI_DOUBLE_CLICK, VUSK_GUI_BUTTONS_RELEASED}));
  // 12 pixels gives 144: not below 100, but below 400.
  click(25);  // 12 pixels: too far for a double press, near enough for a double click
  EXPECT_EQ(messages(), (msgs{VUSK_GUI_PRESS, VUSK_GUI_HELD, VUSK_GUI_RELEASE, VUSK_GUI_CLICK, VUSK_GUI_DOUBLE_CLICK,
                              VUSK_GUI_BUTTONS_RELEASED}));
}

// The clock is 64-bit: past 24.8 days (2^31 ms) and 49.7 days (2^32 ms) a
// second press 300 ms after the first is a double press, one 500 ms after it
// is not; the boundary falls between the two.
TEST_F(Gui, DoublePressTimingHoldsAcrossTheClockBoundaries) {
  bitmap_ptr surface(640, 10, 8);
  vusk_add_guie(surface, 0, 0, 100, 100, 1, record);
  mouse_x = mouse_y = 10;
  for (int64_t boundary : {int64_t{1} << 31, int64_t{1} << 32}) {
    for (int gap : {300, 500}) {
      // The first press lands 200 ms before the boundary. The second lands at boundary - 200 +
      // gap: 100 ms past it for 300, 300 ms past it for 500.
      now_ms = boundary - 200;
      frame(0);
      mouse_mask = 1;
      frame(0);
      mouse_mask = 0;
      frame(50);
      messages();
      mouse_mask = 1;
      frame(gap - 50);
      mouse_mask = 0;
      frame(50);
      const msgs m = messages();
      const bool doubled = std::count(m.begin(), m.end(), VUSK_GUI_DOUBLE_PRESS) > 0;
      EXPECT_EQ(doubled, gap < 400) << "boundary " << boundary << ", " << gap << " ms apart";
      now_ms += 1000;  // the next pair starts afresh
      frame();
    }
  }
}

TEST_F(Gui, LaterElementTakesTheMouseUnlessTheEarlierIsElevated) {
  const int a = vusk_add_guie(nullptr, 0, 0, 50, 50, 1, record);
  const int b = vusk_add_guie(nullptr, 20, 20, 50, 50, 1, record);
  cguie *ea = vusk_get_gui_element(a), *eb = vusk_get_gui_element(b);
  mouse_x = mouse_y = 30;
  frame();
  EXPECT_EQ(messages(ea), msgs{});
  // b was added later and overlaps a at 30,30, so b holds the mouse and a hears nothing.
  EXPECT_EQ(vusk_gui_cursor_element(), b);
  vusk_gui_elevate_element(ea);
  frame();
  // Elements are visited from the last to the first: b leaves, then a enters.
  EXPECT_EQ(messages(), (msgs{VUSK_GUI_LEAVE, VUSK_GUI_HOVER, VUSK_GUI_ENTER}));
  EXPECT_EQ(vusk_gui_cursor_element(), a);
  EXPECT_FALSE(eb->flags & VUSK_GUIE_ELEVATED);
  EXPECT_TRUE(ea->flags & VUSK_GUIE_ELEVATED);
}

// The wheel delta reaches the element in x and y after the frame's HOVER. It is then zeroed in
// vusk_state, so the next frame sends only HOVER.
TEST_F(Gui, WheelGoesToTheElementUnderTheMouseOnce) {
  vusk_add_guie(nullptr, 0, 0, 50, 50, 1, record);
  mouse_x = mouse_y = 5;
  frame();
  messages();
  vusk_state.mouse_wheel_x = 0;
  vusk_state.mouse_wheel_y = -2;
  frame();
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[1].message, VUSK_GUI_WHEEL);
  EXPECT_EQ(log_[1].x, 0);
  EXPECT_EQ(log_[1].y, -2);
  EXPECT_EQ(vusk_state.mouse_wheel_y, 0);
  log_.clear();
  frame();
  EXPECT_EQ(messages(), msgs{VUSK_GUI_HOVER});
}

// Clearing while the button is held means entering gives only ENTER. The later release gives no
// RELEASE or CLICK, and only a fresh press counts.
TEST_F(Gui, ClearMakesHeldButtonsNoNewPress) {
  mouse_x = mouse_y = 5;
  mouse_mask = 1;
  vusk_gui_clear();
  vusk_add_guie(nullptr, 0, 0, 50, 50, 1, record);
  frame();
  EXPECT_EQ(messages(), msgs{VUSK_GUI_ENTER});
  mouse_mask = 0;
  frame();
  EXPECT_EQ(messages(), (msgs{VUSK_GUI_HOVER, VUSK_GUI_BUTTONS_RELEASED}));
  mouse_mask = 1;
  frame();
  EXPECT_EQ(messages(), (msgs{VUSK_GUI_PRESS, VUSK_GUI_HELD}));
}

TEST_F(Gui, QuickClickBetweenFrames) {
  vusk_add_guie(nullptr, 0, 0, 50, 50, 1, record);
  mouse_x = mouse_y = 5;
  frame();
  messages();
  vusk_state.last_mouse_button = 2;
  // frame() adds 16 ms, so the record is 499 ms old when processed. That is young enough to give a
  // CLICK with buttons 2.
  vusk_state.last_mouse_button_time = now_ms + 16 - 499;
  frame();
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[1].message, VUSK_GUI_CLICK);
  EXPECT_EQ(log_[1].buttons, 2);
  EXPECT_EQ(vusk_state.last_mouse_button, 0);  // the record is used once
  log_.clear();
  vusk_state.last_mouse_button = 1;
  vusk_state.last_mouse_button_time = now_ms + 16 - 500;  // too old
  frame();
  EXPECT_EQ(messages(), msgs{VUSK_GUI_HOVER});
}

TEST_F(Gui, ElementsAtTheEdgeOfTheIntRange) {
  // Position and far corner both sit near INT32_MAX. A mouse at 5,5 must not be reported inside
  // it.
  vusk_add_guie(nullptr, INT32_MAX - 2, INT32_MAX - 2, INT32_MAX, INT32_MAX, 1, record);
  mouse_x = mouse_y = 5;
  frame();
  EXPECT_EQ(messages(), msgs{});
}

TEST_F(Gui, BroadcastsMessagesAndKeyboardFocus) {
  const int a = vusk_add_guie(nullptr, 0, 0, 5, 5, 4, record);
  const int b = vusk_add_guie(nullptr, 0, 0, 5, 5, 7, record);
  const int c = vusk_add_guie(nullptr, 0, 0, 5, 5, 4, record);
  cguie *ea = vusk_get_gui_element(a), *eb = vusk_get_gui_element(b), *ec = vusk_get_gui_element(c);
  // 0 reaches all three elements. 4 reaches only a and c, which were added with 4, not b with 7.
  vusk_gui_broadcast(VUSK_GUI_DRAW, 0);
  EXPECT_EQ(log_.size(), 3u);
  log_.clear();
  vusk_gui_broadcast(VUSK_GUI_DRAW, 4);
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[0].e, ea);
  EXPECT_EQ(log_[1].e, ec);
  log_.clear();

  // Focus moves, not adds: giving it to c clears it on a. The key then reaches b first and the
  // focused c second, with the key code in x.
  vusk_gui_set_keyboard_focus(ea);
  vusk_gui_set_keyboard_focus(ec);
  EXPECT_EQ(vusk_gui_get_keyboard_focus(), ec);
  EXPECT_FALSE(ea->flags & VUSK_GUIE_KEY_FOCUS);
  vusk_gui_key_event('x');
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[0].e, eb);
  EXPECT_EQ(log_[1].e, ec);
  EXPECT_EQ(log_[1].x, 'x');
  EXPECT_EQ(log_[1].message, VUSK_GUI_KEY);
  log_.clear();

  // The extra arguments pass through to the callback. Once b is deleted, messages to it, to 5000
  // or to -3 reach no one, and two elements remain.
  vusk_gui_message_ex(b, 42, 1, 2, 3);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].y, 2);
  vusk_delete_guie(b);
  vusk_gui_message(b, 42);
  vusk_gui_message(5000, 42);
  vusk_gui_message(-3, 42);
  EXPECT_EQ(log_.size(), 1u);
  EXPECT_EQ(vusk_gui_num_elements(), 2);
}

}  // namespace
