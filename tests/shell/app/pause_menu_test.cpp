// The pause menu: entries per state, selection wrap-around, the actions and
// the press that closes the menu; and the hooks the console calls up into
// the shell.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "console/cstate.h"
#include "console/exec/k3_run_chain.h"
#include "console/input/k3_buttons.h"
#include "console/k3_console_hooks.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_main.h"
#include "shell/browser/k3_fendle.h"
#include "shell/capp.h"
#include "shell/k3_shell_wiring.h"
#include "shell/menu/k3_pause_menu.h"
#include "tests/shell/app/shell_fixture.h"

namespace {

// Tests the pause menu by calling the shell's paused-menu functions directly on the shared globals
// in app, pstate and k3_input. Each test sets that state, builds or opens a page, then simulates
// one paused frame with press() and checks the page, the selection, the entries or a side effect.
// SetUp puts a cart in run mode with the run chain cleared and swaps the fullscreen hook for a
// counter, so a toggle can be seen without touching the window. The last tests cover hooks the
// console calls into the shell: extcmd, messages and syncing the key bindings into k3_input.
std::vector<std::string> entries() {
  std::vector<std::string> out;
  for (int i = 0; i < app.pause_items; i++) out.push_back(paused_menu_item[i].label);
  return out;
}

// Counts calls to the swapped-in fullscreen hook; SetUp sets it back to 0 for each test.
int toggles;
void count_toggle() { toggles++; }

class PauseMenu : public k3shelltest::ShellTest {
protected:
  void SetUp() override {
    ShellTest::SetUp();
    memset(pstate.cart_data.menu_labels, 0, sizeof pstate.cart_data.menu_labels);
    memset(pstate.cart_data.menu_selected, 0, sizeof pstate.cart_data.menu_selected);
    memset(&pstate.buttons.b, 0, sizeof pstate.buttons.b);
    // Overwrites the zeroes the memset left; ClosingPressDoesNotReachTheCart later puts a button
    // mask in slot 0.
    for (int32_t &m : pstate.buttons.b.extra_input) m = -1;
    reset_run_chain();
    app.run = 0;
    app.pause_page = 0;
    app.pause_selection = 0;
    pstate.run.run_mode = 1;
    pstate.run.cart_running = 1;
    pstate.run.reset_glitch = 0;
    // Cleared so the pause button is not suppressed: PauseButtonOpensUnlessTheCartSuppressesIt
    // shows a 1 here swallows one press and is reset to 0.
    pstate.kuvo3_ram[0x5f30] = 0;
    vusk_quit = 0;
    toggles = 0;
    // The fixture never restores the old hook, so toggles is only meaningful within this file's
    // tests.
    k3_pause_toggle_fullscreen = count_toggle;
  }
  void TearDown() override {
    vusk_quit = 0;
    app.pause_page = 0;
    pstate.run.cart_running = 0;
    pstate.run.run_mode = 0;
    sync_input_settings();
    ShellTest::TearDown();
  }
  // One paused frame where player 0's button b was just pressed.
  void press(int b) {
    // Every pressed flag is cleared first, so each call is exactly one new press of player 0's
    // button b and nothing from the last call repeats.
    memset(pstate.buttons.b.pressed, 0, sizeof pstate.buttons.b.pressed);
    pstate.buttons.b.pressed[0][b] = 1;
    process_paused_keypresses();
  }
};

TEST_F(PauseMenu, MainPageEntriesPerState) {
  struct Case {
    const char *name;
    int run;
    const char *labels[KUVO3_MENU_ITEMS];
    bool chain;
    std::vector<std::string> want;
  } cases[] = {
      {"plain", 0, {}, false, {"continue", "options", "reset cart", "quit"}},
      {"run flag", 1, {}, false, {"continue", "options", "reset cart", "quit", "shutdown"}},
      {"cart items",
       0,
       {"", "a", "", "bbbbbbbbbbbbbbbb", ""},
       false,
       {"continue", "a", "bbbbbbbbbbbbbbbb", "options", "reset cart", "quit"}},
      {"way back", 0, {}, true, {"continue", "options", "reset cart", "to menu", "quit"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // All rows run inside one test, so SetUp is called again to clear the cart labels and the run
    // chain a previous row added.
    SetUp();
    app.run = c.run;
    // Labels a row leaves out of its initializer are null and are written as empty strings; the
    // "cart items" row shows empty slots are skipped and the rest go after "continue" in slot
    // order.
    for (int i = 0; i < KUVO3_MENU_ITEMS; i++)
      snprintf(pstate.cart_data.menu_labels[i], 32, "%s", c.labels[i] ? c.labels[i] : "");
    if (c.chain) add_run_chain_item("menu.k3", "to menu", 0);
    app.pause_page = 1;
    build_paused_menu();
    EXPECT_EQ(entries(), c.want);
    // The panel's corners that stat() reports follow the count.
    EXPECT_EQ(pstate.cart_data.menu_item_count, (int)c.want.size());
  }
}

TEST_F(PauseMenu, CartItemsCarryTheirSlot) {
  snprintf(pstate.cart_data.menu_labels[3], 32, "slot four");
  app.pause_page = 1;
  build_paused_menu();
  ASSERT_EQ(entries()[1], "slot four");
  // The cart label sits at index 3 but the type carries 4, one past the index; pressing button 5
  // on it sets menu_selected[3] and closes the menu.
  EXPECT_EQ(paused_menu_item[1].type, MENU_CART_ITEM + 4);
  app.pause_selection = 1;
  press(5);
  EXPECT_EQ(pstate.cart_data.menu_selected[3], 1);
  EXPECT_EQ(app.pause_page, 0);
}

TEST_F(PauseMenu, SelectionWrapsBothWays) {
  open_paused_menu();
  ASSERT_EQ(app.pause_items, 4);
  // With 4 entries, button 2 from selection 0 wraps to 3, and button 3 from 3 wraps back to 0.
  press(2);
  EXPECT_EQ(app.pause_selection, 3);
  press(3);
  EXPECT_EQ(app.pause_selection, 0);
}

TEST_F(PauseMenu, PauseButtonOpensUnlessTheCartSuppressesIt) {
  // The first update sees the flag at 1, keeps the menu shut and clears the flag; the same held
  // button on the second update opens page 1 at selection 0.
  pstate.buttons.b.held[0][6] = 1;
  pstate.kuvo3_ram[0x5f30] = 1;
  update_paused_menu();
  EXPECT_EQ(app.pause_page, 0);
  EXPECT_EQ(pstate.kuvo3_ram[0x5f30], 0);  // consumed by one press
  pstate.buttons.b.held[0][6] = 1;
  update_paused_menu();
  EXPECT_EQ(app.pause_page, 1);
  EXPECT_EQ(app.pause_selection, 0);
  EXPECT_EQ(k3_input.pause_menu_open, 1);
}

TEST_F(PauseMenu, ClosingPressDoesNotReachTheCart) {
  open_paused_menu();
  press(4);  // "continue"
  EXPECT_EQ(app.pause_page, 0);
  EXPECT_EQ(k3_input.pause_menu_open, 0);
  // Button 4 still held on the next frame: not a new press for the cart.
  pstate.buttons.b.extra_input[0] = 1 << 4;
  update_buttons();
  EXPECT_EQ(pstate.buttons.b.pressed[0][4], 0);
}

TEST_F(PauseMenu, Actions) {
  open_paused_menu();
  app.pause_selection = 2;  // reset cart
  press(4);
  EXPECT_EQ(app.pause_page, 0);
  EXPECT_EQ(pstate.run.reset_glitch, 1);

  open_paused_menu();
  app.pause_selection = 3;  // quit
  press(6);
  EXPECT_EQ(vusk_quit, 1);
  // Cleared so the next steps and TearDown do not see a pending quit.
  vusk_quit = 0;

  open_paused_menu();
  app.pause_selection = 1;  // options
  press(4);
  EXPECT_EQ(app.pause_page, 4);
  EXPECT_EQ(app.pause_selection, 0);
  ASSERT_EQ(app.pause_items, 4);
  EXPECT_EQ(entries()[2], "controls");
  EXPECT_EQ(entries()[3], "back");
  app.pause_selection = 1;  // fullscreen
  press(4);
  EXPECT_EQ(toggles, 1);
  EXPECT_EQ(app.pause_page, 4);
  app.pause_selection = 2;  // controls
  press(4);
  EXPECT_EQ(app.pause_page, 3);
  // Choosing controls moved to page 3, so the test goes back to the options page and rebuilds it
  // to reach "back".
  app.pause_page = 4;
  build_paused_menu();
  app.pause_selection = 3;  // back
  press(4);
  EXPECT_EQ(app.pause_page, 1);
  EXPECT_EQ(entries()[0], "continue");
}

// Entries the menu does not offer today still act when chosen: the running
// cart's favourite mark, a stop request and the way back to the console.
TEST_F(PauseMenu, UnofferedEntryTypesAct) {
  // Builds a main page holding only the given entry and presses button 4 on it, so an entry type
  // can be acted on outside the menu's usual list.
  auto choose_only = [&](const char *label, int type) {
    app.pause_page = 1;
    app.pause_items = 0;
    add_paused_menu_item(label, type);
    app.pause_selection = 0;
    press(4);
  };

  // The running item is the browser's: its first use clears it, so the lists
  // are made before the item is set, as when a cart is run from the browser.
  fendle_init();
  snprintf(running_item.lid, sizeof running_item.lid, "%s", "73571");
  snprintf(running_item.path, sizeof running_item.path, "%s", "bbs/carts/73571.k3.png");
  snprintf(running_item.title, sizeof running_item.title, "%s", "menu test");
  ASSERT_FALSE(is_favourite("73571", "bbs/carts/73571.k3.png"));
  // Choosing the entry twice toggles the mark: on after the first, off after the second.
  choose_only("favourite", MENU_FAVOURITE);
  EXPECT_TRUE(is_favourite("73571", "bbs/carts/73571.k3.png"));
  EXPECT_EQ(app.pause_page, 1) << "the menu stays open";
  choose_only("favourite", MENU_FAVOURITE);
  EXPECT_FALSE(is_favourite("73571", "bbs/carts/73571.k3.png"));
  // Cleared so the browser's running item does not reach later tests.
  memset(&running_item, 0, sizeof running_item);

  pstate.run.pending_action = 0;
  k3_exec_shell.program_ended = 0;
  choose_only("stop", MENU_STOP);
  EXPECT_EQ(pstate.run.pending_action, 2);
  EXPECT_EQ(k3_exec_shell.program_ended, 1);
  EXPECT_EQ(app.pause_page, 0);
  EXPECT_EQ(pstate.run.run_mode, 1) << "the stop is only requested";
  pstate.run.pending_action = 0;
  k3_exec_shell.program_ended = 0;

  // Overlay and pen are set to other values first so the editor choice is seen resetting them, to
  // 0 and 6.
  app.overlay = 2;
  pstate.draw.ds.pen = 9;
  choose_only("editor", MENU_EDITOR);
  EXPECT_EQ(app.pause_page, 0);
  EXPECT_EQ(pstate.run.run_mode, 0);
  EXPECT_EQ(app.overlay, 0);
  EXPECT_EQ(pstate.draw.ds.pen, 6);
  EXPECT_EQ(k3_exec_shell.program_ended, 1) << "the program stopped";
  k3_exec_shell.program_ended = 0;
}

TEST_F(PauseMenu, SoundToggleRestoresTheSavedVolume) {
  struct Case {
    int saved, want;
  } cases[] = {{100, 100}, {0, 256}};
  for (const Case &c : cases) {
    app.volume = c.saved;
    cconfig.sound_volume = 0;
    app.pause_page = 4;
    build_paused_menu();
    EXPECT_EQ(entries()[0], "sound:off");
    app.pause_selection = 0;
    press(4);
    EXPECT_EQ(cconfig.sound_volume, c.want);
    EXPECT_EQ(entries()[0], "sound:on");
    press(4);
    EXPECT_EQ(cconfig.sound_volume, 0);
  }
  app.volume = 0;
}

TEST_F(PauseMenu, ClosingEmptiesTheDevkitKeyBuffer) {
  open_paused_menu();
  pstate.buttons.key_queue_len = 3;
  press(4);
  EXPECT_EQ(pstate.buttons.key_queue_len, 0);
}

TEST_F(PauseMenu, ExtcmdPauseOpensTheMenu) {
  ASSERT_NE(k3_console_hooks.app.extcmd, nullptr);
  k3_console_hooks.app.extcmd("pause");
  EXPECT_EQ(app.pause_page, 1);
  EXPECT_EQ(app.pause_items, 4);
}

TEST_F(PauseMenu, ConsoleNoticesReachTheMessageBar) {
  k3_show_message("serial buffer overflow", 1000);
  EXPECT_STREQ(app.message, "serial buffer overflow");
}

TEST_F(PauseMenu, BindingsOutsideTheKeyTableReadAsUnbound) {
  // 0, 29 and 511 pass through; -5, 512 and 100000 read as 0 (unbound).
  int keys[] = {-5, 0, 29, 511, 512, 100000};
  int want[] = {0, 0, 29, 511, 0, 0};
  for (int i = 0; i < 6; i++) app.button_keys[i] = keys[i];
  app.joystick_index = 2;
  sync_input_settings();
  for (int i = 0; i < 6; i++) EXPECT_EQ(k3_input.button_keys[i], want[i]) << i;
  EXPECT_EQ(k3_input.joystick_index, 2);
  // The bindings and joystick are reset and synced again so later tests start with unbound keys.
  memset(app.button_keys, 0, sizeof app.button_keys);
  app.joystick_index = 0;
  sync_input_settings();
}

}  // namespace
