// Key configuration driven by key states set by hand: the release latch,
// keys that go down together, Delete, cancelling and finishing, through the
// overlay on the stopped console and the pause menu's page; and the
// configuration screen's pixels.
#include <SDL.h>
#include <gtest/gtest.h>
#include <string.h>

#include <initializer_list>

#include "console/cstate.h"
#include "console/exec/k3_exec.h"
#include "console/k3_console_hooks.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_memory.h"
#include "framework/input/vusk_keys.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_draw.h"
#include "framework/raster/vusk_font.h"
#include "shell/capp.h"
#include "shell/k3_shell_wiring.h"
#include "shell/keyconfig/k3_keyconfig.h"
#include "shell/menu/k3_pause_menu.h"
#include "tests/shell/app/shell_fixture.h"

namespace {

// The platform's view of the keyboard for one frame: the keys listed are
// down, pressed this frame unless they were already down.
void keys_down(std::initializer_list<int> keys) {
  for (int k = 0; k < VUSK_NUM_KEYS; k++) {
    bool down = false;
    for (int d : keys) down |= d == k;
    last_vuskkey[k] = vuskkey[k];
    vuskkey[k] = down ? (last_vuskkey[k] ? 1 : 3) : 0;
    if (!down) block_vuskkey[k] = 0;
  }
}

void no_keys() { keys_down({}); }

// One console frame through the update hook.
void frame() {
  k3_exec_shell.frame_debt = 0;
  k3shelltest::update_after(34);
}

class KeyConfig : public k3shelltest::ShellTest {
protected:
  void SetUp() override {
    ShellTest::SetUp();
    vusk_quit = 0;
    pstate.run.pending_action = 0;
    pstate.run.reset_glitch = 0;
    pstate.run.run_mode = 0;
    pstate.run.view = 0;
    app.pause_page = 0;
    app.overlay = 0;
    for (int i = 0; i < CAPP_BUTTON_KEYS; i++) app.button_keys[i] = 100 + i;
    sync_input_settings();
    memset(vuskkey, 0, sizeof vuskkey);
    memset(last_vuskkey, 0, sizeof last_vuskkey);
    memset(block_vuskkey, 0, sizeof block_vuskkey);
    while (vusk_keypressed()) vusk_readkey();
  }
  void TearDown() override {
    vusk_quit = 0;
    app.overlay = 0;
    app.pause_page = 0;
    pstate.run.run_mode = 0;
    pstate.run.cart_running = 0;
    memset(app.button_keys, 0, sizeof app.button_keys);
    sync_input_settings();
    no_keys();
    no_keys();
    while (vusk_keypressed()) vusk_readkey();
    ShellTest::TearDown();
  }
  // Binds the next button to key k: press, then release.
  void bind(int k) {
    keys_down({k});
    keyconfig_update();
    no_keys();
    keyconfig_update();
  }
};

TEST_F(KeyConfig, AHeldKeyBindsOnceAndTheNextWaitsForRelease) {
  keyconfig_init();
  keys_down({VUSK_SC_A});
  keyconfig_update();
  EXPECT_EQ(app.keyconfig_button, 0) << "a key already down when configuration starts binds nothing";
  no_keys();
  keyconfig_update();
  EXPECT_EQ(app.keyconfig_ready, 1);

  keys_down({VUSK_SC_A});
  keyconfig_update();
  EXPECT_EQ(app.button_keys[0], VUSK_SC_A);
  EXPECT_EQ(app.keyconfig_button, 1);
  for (int i = 0; i < 5; i++) {
    keys_down({VUSK_SC_A});
    keyconfig_update();
  }
  EXPECT_EQ(app.keyconfig_button, 1) << "holding the key does not bind the next button";
  EXPECT_EQ(app.button_keys[1], 101);
  no_keys();
  keyconfig_update();
  keys_down({VUSK_SC_B});
  keyconfig_update();
  EXPECT_EQ(app.button_keys[1], VUSK_SC_B);
  EXPECT_EQ(app.keyconfig_button, 2);
}

TEST_F(KeyConfig, KeysDownTogetherBindConsecutiveButtonsInScancodeOrder) {
  keyconfig_init();
  keyconfig_update();
  keys_down({VUSK_SC_Z, VUSK_SC_B});
  keyconfig_update();
  EXPECT_EQ(app.button_keys[0], VUSK_SC_B);
  EXPECT_EQ(app.button_keys[1], VUSK_SC_Z);
  EXPECT_EQ(app.keyconfig_button, 2);
}

TEST_F(KeyConfig, DeleteAndBackspaceBindTheBuiltInKey) {
  keyconfig_init();
  keyconfig_update();
  bind(VUSK_SC_DELETE);
  bind(VUSK_SC_BACKSPACE);
  EXPECT_EQ(app.button_keys[0], 0);
  EXPECT_EQ(app.button_keys[1], 0);
  EXPECT_EQ(app.keyconfig_button, 2);
}

TEST_F(KeyConfig, OverlayOnTheStoppedConsole) {
  // Player 0's buttons are on these keys, and stay on them while they are
  // pressed in another order.
  const int before[] = {VUSK_SC_Z, VUSK_SC_LEFT, VUSK_SC_A, VUSK_SC_B, VUSK_SC_J};
  for (int i = 0; i < 5; i++) app.button_keys[i] = before[i];
  sync_input_settings();
  // The cart's keyconfig() opened it; the console then stopped.
  keyconfig_init();
  app.overlay = 1;
  frame();
  EXPECT_EQ(app.keyconfig_ready, 1);

  // Button keys configure; they do not end the program.
  const int keys[] = {VUSK_SC_LEFT, VUSK_SC_Z, VUSK_SC_B, VUSK_SC_A, VUSK_SC_J};
  for (int k : keys) {
    keys_down({k});
    frame();
    no_keys();
    frame();
  }
  EXPECT_EQ(vusk_quit, 0);
  EXPECT_EQ(app.keyconfig_button, 5);
  for (int i = 0; i < 5; i++) EXPECT_EQ(app.button_keys[i], keys[i]);

  // Escape typed after five bindings: every binding as it was, overlay shut.
  vusk_add_key_code(27);
  keys_down({VUSK_SC_ESCAPE});
  frame();
  EXPECT_EQ(app.overlay, 0);
  for (int i = 0; i < 5; i++) EXPECT_EQ(app.button_keys[i], before[i]) << i;
  for (int i = 5; i < KEYCONFIG_BUTTONS; i++) EXPECT_EQ(app.button_keys[i], 100 + i) << i;
  no_keys();
  frame();
  EXPECT_EQ(vusk_quit, 0);
}

TEST_F(KeyConfig, FinishingOnTheOverlayKeepsTheKeysAndAnyKeyCloses) {
  keyconfig_init();
  app.overlay = 1;
  frame();
  for (int i = 0; i < KEYCONFIG_BUTTONS; i++) {
    keys_down({VUSK_SC_A + i});
    vusk_add_key_code('a' + i);
    frame();
    no_keys();
    frame();
  }
  EXPECT_EQ(app.keyconfig_button, KEYCONFIG_BUTTONS);
  EXPECT_EQ(app.overlay, 1) << "the last binding's own typed key does not close the overlay";
  for (int i = 0; i < KEYCONFIG_BUTTONS; i++) EXPECT_EQ(app.button_keys[i], VUSK_SC_A + i);

  // Player 0's O button is now on E; pressing it closes the overlay and
  // must not also end the program from the stopped screen.
  keys_down({VUSK_SC_A + 4});
  vusk_add_key_code('e');
  frame();
  EXPECT_EQ(app.overlay, 0);
  EXPECT_EQ(pstate.draw.ds.cursor_y, 120);
  frame();
  no_keys();
  frame();
  EXPECT_EQ(vusk_quit, 0);
  for (int i = 0; i < KEYCONFIG_BUTTONS; i++) EXPECT_EQ(app.button_keys[i], VUSK_SC_A + i);
}

TEST_F(KeyConfig, PausePageEscapeRestoresBeforeTheEndAndKeepsAfter) {
  pstate.run.run_mode = 1;
  pstate.run.cart_running = 1;
  for (int finish : {0, 1}) {
    SCOPED_TRACE(finish);
    for (int i = 0; i < CAPP_BUTTON_KEYS; i++) app.button_keys[i] = 100 + i;
    open_paused_menu();
    keyconfig_init();
    app.pause_page = 2;
    frame();
    int n = finish ? KEYCONFIG_BUTTONS : 5;
    for (int i = 0; i < n; i++) {
      keys_down({VUSK_SC_A + i});
      frame();
      no_keys();
      frame();
    }
    EXPECT_EQ(app.keyconfig_button, n);
    keys_down({VUSK_SC_ESCAPE});
    frame();
    EXPECT_EQ(app.pause_page, 1) << "Escape goes back to the main page";
    for (int i = 0; i < KEYCONFIG_BUTTONS; i++) EXPECT_EQ(app.button_keys[i], finish ? VUSK_SC_A + i : 100 + i) << i;
    keys_down({VUSK_SC_ESCAPE});
    frame();
    EXPECT_EQ(app.pause_page, 1) << "the same Escape held does not close the menu";
    no_keys();
    frame();
    app.pause_page = 0;
  }
}

// The configuration screen.
class KeyConfigDraw : public KeyConfig {
protected:
  void SetUp() override {
    KeyConfig::SetUp();
    b = vusk_create_bitmap(128, 128, 8);
    ref = vusk_create_bitmap(128, 128, 8);
    memset(app.button_keys, 0, sizeof app.button_keys);
    app.button_keys[0] = VUSK_SC_A;
    keyconfig_init();
  }
  void TearDown() override {
    vusk_destroy_bitmap(b);
    vusk_destroy_bitmap(ref);
    KeyConfig::TearDown();
  }
  unsigned px(int x, int y) { return vusk_getpixel(b, x, y); }
  int count(int x0, int y0, int x1, int y1, unsigned c) {
    int n = 0;
    for (int y = y0; y <= y1; y++)
      for (int x = x0; x <= x1; x++) n += px(x, y) == c;
    return n;
  }
  // The text drawn by itself in colour c on background bg, compared with
  // what the screen holds in the rectangle.
  void expect_text(const char *text, int x, int y, int c, int bg, int x1, int y1) {
    vusk_rectfill(ref, 0, 0, 127, 127, bg);
    vusk_draw_text_ex(ref, text, pstate.resources.font, x, y, VUSK_TEXT_ONE_COLOUR, c);
    for (int yy = y; yy <= y1; yy++)
      for (int xx = x; xx <= x1; xx++)
        ASSERT_EQ(px(xx, yy), vusk_getpixel(ref, xx, yy)) << '"' << text << "\" at " << xx << "," << yy;
  }
  cbitmap *b = nullptr;
  cbitmap *ref = nullptr;
};

TEST_F(KeyConfigDraw, AskingShowsTheButtonBarAndTheBindings) {
  app.keyconfig_button = 2;
  keyconfig_draw(b);
  // The bar of the current button (line 2 at y 56) runs from (7, 55) to
  // (120, 61), over the colour-6 panel.
  EXPECT_EQ(px(7, 55), 14u);
  EXPECT_EQ(px(120, 61), 14u);
  EXPECT_EQ(px(6, 55), 6u);
  EXPECT_EQ(px(121, 61), 6u);
  EXPECT_EQ(px(7, 54), 6u);
  EXPECT_EQ(px(7, 62), 6u);
  EXPECT_EQ(count(0, 0, 127, 127, 14), 114 * 7 - count(7, 55, 120, 61, 1)) << "one bar, nowhere else";
  expect_text("p1 up       : up", 10, 56, 1, 14, 120, 61);
  // A bound button shows its key's name in lower case; a free one its
  // built-in key.
  expect_text("p1 left     : a", 10, 44, 5, 6, 120, 49);
  expect_text("p1 right    : right", 10, 50, 5, 6, 120, 54);
  expect_text("pause       : p / enter", 10, 116, 5, 6, 120, 121);
  // Header and prompt.
  EXPECT_EQ(px(0, 0), 7u);
  EXPECT_EQ(px(127, 6), 7u);
  EXPECT_EQ(px(127, 7), 1u);
  EXPECT_GT(count(6, 1, 80, 5, 12), 20);
  expect_text("press key for:", 60, 12, 6, 1, 120, 16);
  // The picture for "up".
  auto *pic = static_cast<cbitmap *>(cpod_get_item(pstate.resources.interface_pod, 171, VUSK_TYPE_BITMAP));
  ASSERT_NE(pic, nullptr);
  for (int y = 0; y < pic->height; y++)
    for (int x = 0; x < pic->width; x++) ASSERT_EQ(px(6 + x, 8 + y), vusk_getpixel(pic, x, y)) << x << "," << y;
}

TEST_F(KeyConfigDraw, FinishedShowsSavedAndNoBar) {
  app.keyconfig_button = KEYCONFIG_BUTTONS;
  keyconfig_draw(b);
  EXPECT_EQ(count(0, 0, 127, 127, 14), 0);
  expect_text("saved config.", 60, 12, 11, 1, 120, 16);
  expect_text("press escape", 60, 22, 12, 1, 120, 26);
  auto *pic = static_cast<cbitmap *>(cpod_get_item(pstate.resources.interface_pod, 168, VUSK_TYPE_BITMAP));
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(px(6 + pic->width / 2, 8 + pic->height / 2), vusk_getpixel(pic, pic->width / 2, pic->height / 2));
}

}  // namespace

namespace {

// A cart's keyconfig() reaches the shell through the console's command hook.
TEST_F(KeyConfig, TheCartsCommandOpensTheOverlay) {
  ASSERT_NE(k3_console_hooks.exec.shell_command, nullptr);
  for (int i = 0; i < CAPP_BUTTON_KEYS; i++) app.button_keys_backup[i] = 0;
  app.keyconfig_button = 7;
  k3_console_hooks.exec.shell_command("keyconfig", "");
  EXPECT_EQ(app.overlay, 1);
  EXPECT_EQ(app.keyconfig_button, 0);
  EXPECT_EQ(app.keyconfig_ready, 0);
  for (int i = 0; i < CAPP_BUTTON_KEYS; i++) EXPECT_EQ(app.button_keys_backup[i], 100 + i);
}

// A key tapped within one pump of the events, in a host frame that runs no
// console frame, binds the next button at the next console frame: the
// configuration reads the keys as the cart's buttons do.
class PumpedKeyConfig : public k3shelltest::PumpedShellTest {
protected:
  void TearDown() override {
    app.overlay = 0;
    memset(app.button_keys, 0, sizeof app.button_keys);
    sync_input_settings();
    PumpedShellTest::TearDown();
  }
};

TEST_F(PumpedKeyConfig, AKeyTappedBetweenFramesBinds) {
  pstate.run.run_mode = 0;
  for (int i = 0; i < CAPP_BUTTON_KEYS; i++) app.button_keys[i] = 100 + i;
  sync_input_settings();
  keyconfig_init();
  app.overlay = CAPP_OVERLAY_KEYCONFIG;
  vusk_handle_messages();
  frame();
  ASSERT_EQ(app.keyconfig_ready, 1);
  for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = SDL_SCANCODE_J;
    e.key.keysym.sym = SDLK_j;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  }
  k3_exec_shell.frame_debt = 0;
  vusk_handle_messages();
  k3shelltest::update_after(5);
  ASSERT_LT(k3_exec_shell.frame_debt, 0x10000) << "the tap's own host frame must run no console frame";
  EXPECT_EQ(app.keyconfig_button, 0);
  vusk_handle_messages();
  frame();
  EXPECT_EQ(app.keyconfig_button, 1);
  EXPECT_EQ(app.button_keys[0], VUSK_SC_J);
}

}  // namespace
