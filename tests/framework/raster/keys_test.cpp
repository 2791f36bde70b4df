/*
 * Exercises the keyboard and mouse input layer against a fake platform whose three input hooks
 * read one global record, so each test steers the pointer, buttons, window size and picture
 * rectangle by assigning its fields. The fixture saves the hooks, config, state and back page,
 * installs the fakes and a 128x128 back page, clears the key tables, and restores all of it in
 * TearDown, so tests may change these globals freely. Key tests write vuskkey and last_vuskkey
 * directly, with next_frame acting as one platform frame; mouse tests read through vusk_get_mouse,
 * and one test feeds the event pump functions to show when a right click is decided.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "framework/raster/vusk_bitmap.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_hooks.h"
#include "framework/input/vusk_keys.h"
#include "framework/core/vusk_main.h"
#include "framework/platform/vusk_events.h"
#include "raster_test_util.h"

namespace {

// Fake platform: pointer, buttons, window and picture rectangle.
struct fake_platform {
  // mask is what the fake pointer hook returns; the layer renumbers it, so mask 2 reads back as
  // button 4 and mask 4 as button 2 in the button test.
  int x = 0, y = 0, mask = 0;
  // A zero width makes vusk_get_mouse leave its outputs untouched.
  int win_w = 640, win_h = 640;
  // Picture rectangle in window pixels; the default 640x640 shows the 128-pixel back page at 5
  // window pixels per page pixel.
  int rx = 0, ry = 0, rw = 640, rh = 640;
};
// The fakes take no context, so they all read this one record; SetUp resets it to the defaults
// above.
fake_platform plat;
int fake_pointer(int *x, int *y) {
  *x = plat.x;
  *y = plat.y;
  return plat.mask;
}
void fake_window(int *w, int *h) {
  *w = plat.win_w;
  *h = plat.win_h;
}
void fake_rect(int *x, int *y, int *w, int *h) {
  *x = plat.rx;
  *y = plat.ry;
  *w = plat.rw;
  *h = plat.rh;
}

class Input : public ::testing::Test {
protected:
  // Every global a test may touch is saved before the fakes go in, so TearDown can put the program
  // back as it was.
  void SetUp() override {
    saved_input = vusk_hooks.input;
    saved_hooks = vusk_hooks;
    saved_config = cconfig;
    saved_state = vusk_state;
    saved_page = vusk_back_page;
    // Mouse mapping scales to the back page's size, so the page must be installed before any
    // pointer read.
    vusk_back_page = page;
    plat = {};
    vusk_hooks.input = {fake_pointer, fake_window, fake_rect};
    vusk_hooks.lock_audio = vusk_hooks.unlock_audio = nullptr;
    cconfig.rmb_key = 0;
    // Zero in both slots leaves key-emulated mouse buttons off unless a test sets them.
    vusk_state.mouse_button_key[0] = vusk_state.mouse_button_key[1] = 0;
    // Clears the key tables so no key state leaks in from an earlier test.
    vusk_keys_init();
    // Empties the typed-code queue that vusk_add_key_code fills.
    vuskkey_buffer_pos = 0;
  }
  void TearDown() override {
    vusk_hooks.input = saved_input;
    vusk_hooks = saved_hooks;
    cconfig = saved_config;
    vusk_state = saved_state;
    vusk_back_page = saved_page;
    vusk_keys_init();
    vuskkey_buffer_pos = 0;
  }
  // One platform frame: this frame's states become last frame's.
  static void next_frame(std::initializer_list<std::pair<int, int>> now) {
    // The whole table becomes last frame's; then each 3 (went down this frame) drops to 1 (held)
    // unless the list sets it again, e.g. frame {4,3} then frame {} leaves last=3, now=1, which
    // reads as held.
    memcpy(last_vuskkey, vuskkey, sizeof vuskkey);
    for (auto &k : vuskkey)
      if (k == 3) k = 1;
    for (auto [code, state] : now) vuskkey[code] = (unsigned char)state;
  }
  // 8-bit 128x128 page; a 640-pixel window maps to it at 5:1, so pointer x 320 gives 64.
  bitmap_ptr page{128, 128, 8};
  vusk_input_hooks_table saved_input;
  vusk_hooks_table saved_hooks;
  vusk_config saved_config;
  vusk_state_record saved_state;
  cbitmap *saved_page;
};

TEST_F(Input, KeyStatesAcrossFrames) {
  next_frame({{4, 3}});
  // 3 in vuskkey reads back as 3 whatever last frame held.
  EXPECT_EQ(vusk_get_key_state(4), 3);  // went down this frame
  next_frame({});
  EXPECT_EQ(vusk_get_key_state(4), 1);  // held
  next_frame({{4, 3}});
  EXPECT_EQ(vusk_get_key_state(4), 3);  // auto-repeat tick
  next_frame({{4, 0}});
  EXPECT_EQ(vusk_get_key_state(4), 0);
  next_frame({{5, 1}});
  // Setting 1 while last frame had 0 still reads 3: a key that is down now and was up before
  // counts as going down.
  EXPECT_EQ(vusk_get_key_state(5), 3);  // down now, up last frame

  // While blocked, the key reads 0 even though it is held.
  block_vuskkey[5] = 1;
  next_frame({});
  EXPECT_EQ(vusk_get_key_state(5), 0);  // blocked until released
  next_frame({{5, 0}});
  // The test clears the block by hand because no platform code runs here.
  block_vuskkey[5] = 0;  // the platform clears blocks of keys that read 0
  next_frame({{5, 3}});
  EXPECT_EQ(vusk_get_key_state(5), 3);
}

// Each case sets one code down and reads one group; 500 and 501 answer for both CTRL and SYSTEM,
// while 224 counts for CTRL only, not SHIFT or SYSTEM.
TEST_F(Input, GroupCodes) {
  struct {
    int down, group, want;
  } cases[] = {
      {225, VUSK_KEY_SHIFT, 3},  {229, VUSK_KEY_SHIFT, 3},  {224, VUSK_KEY_CTRL, 3},  {228, VUSK_KEY_CTRL, 3},
      {500, VUSK_KEY_CTRL, 3},   {501, VUSK_KEY_CTRL, 3},   {226, VUSK_KEY_ALT, 3},   {230, VUSK_KEY_ALT, 3},
      {500, VUSK_KEY_SYSTEM, 3}, {501, VUSK_KEY_SYSTEM, 3}, {502, VUSK_KEY_EXTRA, 3}, {503, VUSK_KEY_EXTRA, 3},
      {224, VUSK_KEY_SHIFT, 0},  {224, VUSK_KEY_SYSTEM, 0}, {4, VUSK_KEY_ALT, 0},
  };
  for (const auto &c : cases) {
    // Re-initialised per case so the previous case's down code cannot satisfy this group.
    vusk_keys_init();
    vuskkey[c.down] = 3;
    EXPECT_EQ(vusk_get_key_state(c.group), c.want) << c.down << " " << c.group;
  }
  // The first key of the group that is down answers for it.
  vusk_keys_init();
  // 225 is held (1 now, 1 last frame) and 229 just went down (3), yet SHIFT reads 1: the first
  // group member found down supplies the state, not the strongest one.
  vuskkey[225] = 1;
  last_vuskkey[225] = 1;
  vuskkey[229] = 3;
  EXPECT_EQ(vusk_get_key_state(VUSK_KEY_SHIFT), 1);
}

// Only codes 0 to 511 are looked up; anything else, including INT_MIN and INT_MAX, reads 0 from
// all three queries even with every table entry set.
TEST_F(Input, OutOfRangeCodesReadAsUp) {
  memset(vuskkey, 3, sizeof vuskkey);
  // Every unread flag is set so a stray read through a bad index would show as a non-zero result.
  memset(unread_vuskkey, VUSK_UNREAD_PRESS | VUSK_UNREAD_CHORD, sizeof unread_vuskkey);
  for (int code : {512, 513, 100000, INT_MAX, -1, -7, -100, INT_MIN}) {
    EXPECT_EQ(vusk_get_key_state(code), 0) << code;
    EXPECT_EQ(vusk_get_kept_key_state(code), 0) << code;
    EXPECT_EQ(vusk_key_went_down_as_chord(code), 0) << code;
  }
  EXPECT_EQ(vusk_get_key_state(511), 3);
  EXPECT_EQ(vusk_get_key_state(0), 3);
}

// Caps lock alone does not count as a key down.
TEST_F(Input, AnyKeyDownSkipsCapsLock) {
  EXPECT_EQ(vusk_get_any_key_down(), 0);
  vuskkey[VUSK_KEY_CAPSLOCK] = 1;
  EXPECT_EQ(vusk_get_any_key_down(), 0);
  vuskkey[300] = 1;
  vuskkey[80] = 3;
  // With 80 and 300 both down the answer is 80, so the scan meets the lower code first.
  EXPECT_EQ(vusk_get_any_key_down(), 80);
}

// The queue takes 32 codes: adds 1 to 32 return 1, the last eight (132 to 139) return 0 and are
// dropped, and reads come back in insertion order.
TEST_F(Input, TypedCodeQueueKeepsOrderAndDropsOverflow) {
  EXPECT_EQ(vusk_keypressed(), 0);
  for (int i = 0; i < 40; i++) EXPECT_EQ(vusk_add_key_code(100 + i), i < 32 ? 1 : 0);
  EXPECT_EQ(vuskkey_buffer_pos, 32);
  EXPECT_EQ(vusk_keypressed(), 1);
  for (int i = 0; i < 32; i++) EXPECT_EQ(vusk_readkey(), 100 + i);
  EXPECT_EQ(vusk_keypressed(), 0);
}

// Counts handle_system_messages calls and queues 'q' only on the third, to show that readkey keeps
// pumping while the queue is empty.
int pump_calls = 0;
int pump_delivers_on_third_call() {
  if (++pump_calls == 3) vusk_add_key_code('q');
  return 0;
}

TEST_F(Input, ReadkeyRunsTheMessageHandlingUntilACodeArrives) {
  pump_calls = 0;
  vusk_hooks.handle_system_messages = pump_delivers_on_third_call;
  EXPECT_EQ(vusk_readkey(), 'q');
  // Exactly three calls: readkey stops as soon as a code is queued.
  EXPECT_EQ(pump_calls, 3);
}

struct mouse_case {
  const char *name;
  int px, py, rx, ry, rw, rh;
  int want_x, want_y;
};

// Page x is (pointer x minus rx) times 128 divided by rw, with no clamping: offset picture gives
// 36*128/512 = 9, left of it gives -54*128/512 = -13.5, truncated to -13, and right of it gives
// 536*128/512 = 134; a zero-sized rectangle passes window pixels through.
TEST_F(Input, MousePositionMapsWindowToPage) {
  const mouse_case cases[] = {
      {"5x scale", 320, 100, 0, 0, 640, 640, 64, 20},
      {"offset picture", 100, 40, 64, 0, 512, 512, 9, 10},
      {"left of picture", 10, 40, 64, 0, 512, 512, -13, 10},  // truncates toward zero
      {"right of picture", 600, 600, 64, 0, 512, 512, 134, 150},
      {"no picture: window pixels", 321, 99, 0, 0, 0, 0, 321, 99},
  };
  for (const auto &c : cases) {
    plat.x = c.px, plat.y = c.py, plat.rx = c.rx, plat.ry = c.ry, plat.rw = c.rw, plat.rh = c.rh;
    // Sentinels show that each output pointer is written.
    int x = -99, y = -99, b = -99;
    vusk_get_mouse(&x, &y, &b);
    EXPECT_EQ(x, c.want_x) << c.name;
    EXPECT_EQ(y, c.want_y) << c.name;
    EXPECT_EQ(b, 0) << c.name;
  }
  // Null outputs are accepted and skipped.
  vusk_get_mouse(nullptr, nullptr, nullptr);

  // Without a window size the outputs are left alone; without a back page they are 0.
  plat.win_w = 0;
  int x = -5, y = -6, b = -7;
  vusk_get_mouse(&x, &y, &b);
  EXPECT_EQ(x, -5);
  EXPECT_EQ(b, -7);
  // With no back page all three outputs are set to 0 rather than left alone.
  vusk_back_page = nullptr;
  vusk_get_mouse(&x, &y, &b);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(b, 0);
}

// Mask 1 gives 1, mask 4 gives 2 and mask 2 gives 4; a held rmb_key (or any key of an rmb group
// code) turns a left click into 2; mouse_button_key[0] and [1] make a held key act as buttons 1
// and 2; codes out of range are ignored.
TEST_F(Input, MouseButtonsAndTheirKeyEmulation) {
  struct {
    const char *name;
    int mask, rmb_key, held_key, emul0, emul1, want;
  } cases[] = {
      {"left", 1, 0, 0, 0, 0, 1},
      {"middle", 2, 0, 0, 0, 0, 4},
      {"right", 4, 0, 0, 0, 0, 2},
      {"left with rmb key held", 1, 225, 225, 0, 0, 2},
      {"left with rmb key up", 1, 225, 0, 0, 0, 1},
      {"rmb group key", 1, VUSK_KEY_CTRL, 224, 0, 0, 2},
      {"rmb key out of range", 1, 4000, 0, 0, 0, 1},
      {"negative rmb key", 1, -1000, 0, 0, 0, 1},
      {"emulated left", 0, 0, 44, 44, 0, 1},
      {"emulated right", 0, 0, 44, 0, 44, 2},
      {"emulation key out of range", 0, 0, 0, 99999, -99999, 0},
  };
  for (const auto &c : cases) {
    vusk_keys_init();
    // held_key 0 means no key; otherwise that key is marked held (1).
    if (c.held_key) vuskkey[c.held_key] = 1;
    plat.mask = c.mask;
    cconfig.rmb_key = c.rmb_key;
    vusk_state.mouse_button_key[0] = c.emul0;
    vusk_state.mouse_button_key[1] = c.emul1;
    int b = -1;
    vusk_get_mouse(nullptr, nullptr, &b);
    EXPECT_EQ(b, c.want) << c.name;
  }
}

// The right-click key makes a right click only of a click made while it is
// down, judged at the click through the event pump: tapped before it (in
// the same poll too), or pressed while the button is held, it makes none;
// the click stays what it was judged while the button is held.
TEST_F(Input, RightClickKeyIsJudgedAtTheClick) {
  // key true is a press or release of the case's rmb_key (down says which); key false is a
  // left-button press.
  struct Ev {
    bool key, down;
  };
  const struct {
    const char *name;
    int rmb_key;
    std::vector<std::vector<Ev>> polls;  // each poll's events; the button stays held after its click
    int live, kept;                      // vusk_get_mouse and vusk_get_kept_mouse after the last poll
  } cases[] = {
      {"letter_tapped_then_click_in_one_poll", VUSK_SC_E, {{{true, true}, {true, false}, {false, true}}}, 1, 1},
      {"letter_held_with_the_click", VUSK_SC_E, {{{true, true}, {false, true}}}, 2, 2},
      {"letter_let_go_after_the_click", VUSK_SC_E, {{{true, true}, {false, true}}, {{true, false}}}, 2, 2},
      {"alt_pressed_after_the_click", VUSK_SC_LALT, {{{false, true}}, {{true, true}}}, 1, 1},
      {"alt_held_from_the_poll_before", VUSK_SC_LALT, {{{true, true}}, {{false, true}}}, 2, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    vusk_keys_init();
    plat.mask = 0;
    cconfig.rmb_key = c.rmb_key;
    // The snapshot lives across the case's polls, so a key pressed in one poll is still down in
    // the next unless released.
    unsigned char snapshot[VUSK_NUM_KEYS] = {};
    int mods = 0;
    // Before each poll's events, the snapshot and modifier bits already show the key state at the
    // end of that poll, as SDL reports them at pump time; vusk_pump_keyboard sees that, then each
    // event in order, then vusk_pump_finish.
    for (const auto &poll : c.polls) {
      // SDL's snapshot and modifier state have the poll's key events.
      for (const Ev &e : poll) {
        if (!e.key) continue;
        snapshot[c.rmb_key] = e.down;
        // mods follows the last key event of the poll, so a tap inside one poll leaves it 0.
        if (c.rmb_key == VUSK_SC_LALT) mods = e.down ? 0x100 : 0;  // KMOD_LALT
      }
      vusk_pump_frame f;
      vusk_pump_keyboard(&f, snapshot, VUSK_NUM_KEYS, mods, 1000);
      int event_mods = 0;
      for (const Ev &e : poll) {
        SDL_Event ev{};
        if (e.key) {
          ev.type = e.down ? SDL_KEYDOWN : SDL_KEYUP;
          ev.key.keysym.scancode = static_cast<SDL_Scancode>(c.rmb_key);
          if (c.rmb_key == VUSK_SC_LALT) event_mods = e.down ? KMOD_LALT : 0;
          ev.key.keysym.mod = static_cast<Uint16>(event_mods);
        } else {
          ev.type = SDL_MOUSEBUTTONDOWN;
          ev.button.button = SDL_BUTTON_LEFT;
          // The button stays pressed through later polls, so the last reads see a held click whose
          // kind was fixed earlier.
          plat.mask = 1;
        }
        vusk_pump_event(&f, &ev, mods, 1000);
      }
      vusk_pump_finish(&f, mods, 1000);
    }
    int live = -1, kept = -1;
    vusk_get_mouse(nullptr, nullptr, &live);
    vusk_get_kept_mouse(nullptr, nullptr, &kept);
    EXPECT_EQ(live, c.live);
    EXPECT_EQ(kept, c.kept);
  }
}

// vusk_set_mouse(7, 8) is reported until the pointer has left its warp-time position (100, 200) on
// both axes.
TEST_F(Input, WarpHoldsUntilThePointerMovesBothWays) {
  plat.x = 100, plat.y = 200;
  vusk_set_mouse(7, 8);
  int x, y;
  vusk_get_mouse(&x, &y, nullptr);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 8);
  plat.x = 150;  // y unchanged: still warped
  vusk_get_mouse(&x, &y, nullptr);
  EXPECT_EQ(x, 7);
  plat.y = 250;
  vusk_get_mouse(&x, &y, nullptr);
  // Both axes moved, so real mapping resumes: y is 128*250/640 = 50.
  EXPECT_EQ(x, 30);  // 128 * 150 / 640
  EXPECT_EQ(y, 50);
  plat.x = 100, plat.y = 200;  // back where the warp was: the warp is over for good
  vusk_get_mouse(&x, &y, nullptr);
  // 128*100/640 = 20: returning to the warp spot does not bring the warp back.
  EXPECT_EQ(x, 20);

  // Deltas are the current page position minus these: 20-15 = 5 and 40-45 = -5, y being
  // 200*128/640 = 40.
  vusk_state.last_mouse_x = 15, vusk_state.last_mouse_y = 45;
  int dx, dy;
  vusk_get_mouse_deltas(&dx, &dy);
  EXPECT_EQ(dx, 5);
  EXPECT_EQ(dy, -5);
}

// The built-in cursor is 33 pixels wide with its hot spot at (16, 16); W and G mark white and grey
// pixels and 0 transparent ones.
TEST_F(Input, BuiltInCursorIsAHollowCross) {
  vusk_mouse_init();
  ASSERT_NE(vusk_mouse_bmp, nullptr);
  EXPECT_EQ(vusk_current_mouse_bmp, vusk_mouse_bmp);
  EXPECT_EQ(vusk_mouse_focus_x, 16);
  EXPECT_EQ(vusk_mouse_focus_y, 16);
  cbitmap *c = vusk_mouse_bmp;
  EXPECT_EQ(c->width, 33);
  EXPECT_EQ(c->bpp, 32);
  const uint32_t W = 0xffffffff, G = 0xffa0a0a0;
  struct {
    int x, y;
    uint32_t want;
  } spots[] = {
      {16, 16, 0}, {14, 14, 0}, {18, 18, 0}, {13, 16, W}, {16, 19, W}, {16, 11, W}, {11, 16, W}, {16, 8, W},
      {15, 8, W},  {17, 24, W}, {16, 9, G},  {16, 10, G}, {9, 16, G},  {23, 16, G}, {15, 9, W},  {12, 12, 0},
      {15, 12, 0}, {21, 21, 0}, {7, 16, 0},  {16, 25, 0}, {0, 0, 0},   {24, 15, W}, {22, 16, G}, {21, 16, W},
  };
  for (const auto &s : spots) EXPECT_EQ(px(c, s.x, s.y), s.want) << s.x << "," << s.y;
  // Drawn with its hot spot on the pointer.
  bitmap_ptr target(64, 64, 32);
  // 160*128/640 = 32, so the hot spot lands at target (32, 32).
  plat.x = 160, plat.y = 160;  // page (32, 32)
  vusk_draw_mouse_cursor(target);
  // The white pixel 8 above the hot spot is copied without its alpha; the target's alpha byte, 0
  // here, stays.
  EXPECT_EQ(px(target, 32, 32 - 8), 0x00ffffffu);  // the target's alpha byte is kept
  EXPECT_EQ(px(target, 32, 32), 0u);
  // A hidden cursor draws nothing, so the cleared target stays 0.
  vusk_hide_mouse();
  vusk_clear_bitmap(target);
  vusk_draw_mouse_cursor(target);
  EXPECT_EQ(px(target, 32, 24), 0u);
  vusk_show_mouse();
  // The test frees the cursor and clears both pointers so no later test sees a dangling bitmap.
  vusk_destroy_bitmap(vusk_mouse_bmp);
  vusk_mouse_bmp = vusk_current_mouse_bmp = nullptr;
}

}  // namespace
