/*
 * Builds and drives the pause menu. The entries sit in the fixed array paused_menu_item, with
 * their count in app.pause_items, mirrored into pstate.cart_data.menu_item_count.
 * update_paused_menu runs each console frame while a cart runs: it shows the update-cart notice
 * when flagged, and on a pause press opens the main page unless the cart's suppress byte is set.
 * process_paused_keypresses moves the selection with player 0's up and down and runs choose() on
 * O, X or pause. Page changes go through set_paused_menu_state, which syncs input settings, or
 * through to_page, which rebuilds the entries and resets the selection.
 */
#include "shell/menu/k3_pause_menu.h"

#include <stdio.h>

#include "console/cstate.h"
#include "console/exec/k3_exec.h"
#include "console/k3_console_hooks.h"
#include "console/exec/k3_run_chain.h"
#include "console/input/k3_buttons.h"
#include "console/k3_memory.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_main.h"
#include "framework/input/vusk_keys.h"
#include "framework/platform/vusk_screen.h"
#include "shell/browser/k3_fendle.h"
#include "shell/capp.h"
#include "shell/k3_shell_wiring.h"
#include "shell/keyconfig/k3_keyconfig.h"

// Holds the current page's entries. Only the first app.pause_items of them are valid.
cmenuitem paused_menu_item[K3_PAUSE_MENU_ITEMS];
// Defaults to the framework's toggle. When it is null, the fullscreen entry only rebuilds the
// menu.
void (*k3_pause_toggle_fullscreen)() = vusk_toggle_fullscreen;

namespace {

// When the cart has stored 1 in this RAM byte, the next pause press sets it back to 0 instead of
// opening the menu.
constexpr int ADDR_SUPPRESS_PAUSE = 0x5f30;

void block_escape_and_buttons() {
  block_vuskkey[VUSK_SC_ESCAPE] = 1;
  block_buttons();
}

void close_menu() { set_paused_menu_state(CAPP_PAUSE_CLOSED); }

// Sets the page directly, without set_paused_menu_state, so input settings are synced only by the
// sync_input_settings at the end of process_paused_keypresses.
void to_page(int page) {
  app.pause_page = page;
  build_paused_menu();
  app.pause_selection = 0;
}

// If sound is on, volume goes to 0. If it is off, volume goes to app.volume, or to 256 when
// app.volume is 0.
void toggle_sound() { shell_set_sound_volume(cconfig.sound_volume ? 0 : app.volume ? app.volume : 256); }

void choose(int type) {
  // Cart entries have types MENU_CART_ITEM + 1 onward, and each maps to menu_selected index type -
  // 257. Type 258 sets menu_selected[1].
  if (type > MENU_CART_ITEM && type <= MENU_CART_ITEM + KUVO3_MENU_ITEMS) {
    pstate.cart_data.menu_selected[type - MENU_CART_ITEM - 1] = 1;
    close_menu();
    return;
  }
  switch (type) {
    case MENU_CONTINUE: close_menu(); break;
    case MENU_RESET:
      close_menu();
      // Schedules the reset directly, so the 500 ms limit in shell_extcmd does not apply here.
      pstate.run.reset_glitch = 1;
      break;
    case MENU_BREADCRUMB: follow_current_breadcrumb(); break;
    case MENU_QUIT: vusk_quit = 1; break;
    case MENU_OPTIONS: to_page(CAPP_PAUSE_OPTIONS); break;
    case MENU_SOUND:
      toggle_sound();
      build_paused_menu();
      break;
    case MENU_FULLSCREEN:
      if (k3_pause_toggle_fullscreen) k3_pause_toggle_fullscreen();
      build_paused_menu();
      break;
    case MENU_BACK: to_page(CAPP_PAUSE_MAIN); break;
    // Changes the page without rebuilding entries. The controls page draws a picture, not the
    // entry list.
    case MENU_CONTROLS: app.pause_page = CAPP_PAUSE_CONTROLS; break;
    case MENU_FAVOURITE: fendle_toggle_favourite_ingame(running_item.lid, running_item.path); break;
    case MENU_STOP:
      pstate.run.pending_action = K3_ACTION_STOP;
      k3_exec_shell.program_ended = 1;
      close_menu();
      break;
    case MENU_EDITOR:
      // Back to the console: the program stops where it is.
      close_menu();
      suspend_program(0);
      app.overlay = CAPP_OVERLAY_NONE;
      pstate.run.run_mode = K3_RUN_STOPPED;
      pstate.draw.ds.pen = 6;
      break;
    case MENU_KEYCONFIG:
      // The backup is taken before the page changes, and the buttons are blocked so the choosing
      // press is not bound or read again.
      keyconfig_init();
      app.pause_page = CAPP_PAUSE_KEYCONFIG;
      block_buttons();
      break;
    // MENU_UPDATE_CART and any unhandled type do nothing here.
    default: break;  // update cart: nothing to do here
  }
}

}  // namespace

void add_paused_menu_item(const char *label, int type) {
  // When the count is out of range or full, the entry is silently dropped, so a page holds at most
  // K3_PAUSE_MENU_ITEMS entries.
  if (app.pause_items < 0 || app.pause_items >= K3_PAUSE_MENU_ITEMS) return;
  cmenuitem &it = paused_menu_item[app.pause_items++];
  // Labels longer than 16 characters are cut to fit, and a null label becomes empty.
  snprintf(it.label, sizeof it.label, "%s", label ? label : "");
  it.type = type;
  pstate.cart_data.menu_item_count = app.pause_items;
}

void set_paused_menu_state(int page) {
  // On a change from an open page to closed, the key queue is emptied so keys typed in the menu do
  // not reach the cart.
  if (app.pause_page && !page) pstate.buttons.key_queue_len = 0;
  app.pause_page = page;
  sync_input_settings();
}

void build_paused_menu() {
  // Clears both counts first. Pages other than main and options end up with no entries.
  app.pause_items = 0;
  pstate.cart_data.menu_item_count = 0;
  if (app.pause_page == CAPP_PAUSE_MAIN) {
    add_paused_menu_item("continue", MENU_CONTINUE);
    for (int i = 0; i < KUVO3_MENU_ITEMS; i++)
      if (pstate.cart_data.menu_labels[i][0])
        add_paused_menu_item(pstate.cart_data.menu_labels[i], MENU_CART_ITEM + i + 1);
    add_paused_menu_item("options", MENU_OPTIONS);
    add_paused_menu_item("reset cart", MENU_RESET);
    if (const char *back = get_run_chain_label()) add_paused_menu_item(back, MENU_BREADCRUMB);
    add_paused_menu_item("quit", MENU_QUIT);
    // When app.run is set, a second entry of the quit type is added, labelled "shutdown".
    if (app.run) add_paused_menu_item("shutdown", MENU_QUIT);
  } else if (app.pause_page == CAPP_PAUSE_OPTIONS) {
    add_paused_menu_item(cconfig.sound_volume ? "sound:on" : "sound:off", MENU_SOUND);
    // The label names the mode the entry switches to.
    add_paused_menu_item(vusk_get_windowed() ? "fullscreen:off" : "fullscreen:on", MENU_FULLSCREEN);
    add_paused_menu_item("controls", MENU_CONTROLS);
    add_paused_menu_item("back", MENU_BACK);
  }
}

void open_paused_menu() {
  set_paused_menu_state(CAPP_PAUSE_MAIN);
  build_paused_menu();
  app.pause_selection = 0;
}

void update_paused_menu() {
  if (app.update_cart_notice) {
    // The flag is cleared so the notice is built only once. It replaces the main page's entries
    // with two, bypassing build_paused_menu.
    app.update_cart_notice = 0;
    set_paused_menu_state(CAPP_PAUSE_MAIN);
    app.pause_items = 0;
    add_paused_menu_item("update cart", MENU_UPDATE_CART);
    add_paused_menu_item("skip", MENU_CONTINUE);
    app.pause_selection = 0;
    block_escape_and_buttons();
  }
  // Held now, or newly pressed since the last check: the cart's main loop
  // may have sampled the buttons again since, with the key let go.
  const bool pause = take_pause_press() != 0;
  // A pause press counts only while a cart runs and the menu is closed.
  if (pause && pstate.run.cart_running && !app.pause_page) {
    if (pstate.kuvo3_ram[ADDR_SUPPRESS_PAUSE] == 1) pstate.kuvo3_ram[ADDR_SUPPRESS_PAUSE] = 0;
    else open_paused_menu();
    // Escape and the buttons are blocked whether the menu opened or the press was suppressed.
    block_escape_and_buttons();
  }
}

void process_paused_keypresses() {
  cbuttons &b = pstate.buttons.b;
  // n is at least 1, so the modulo never divides by zero when the page has no entries.
  int n = app.pause_items > 0 ? app.pause_items : 1;
  if (b.pressed[0][K3_BUTTON_UP]) app.pause_selection--;
  if (b.pressed[0][K3_BUTTON_DOWN]) app.pause_selection++;
  // The selection wraps both ways: with 5 entries, -1 becomes ((-1 % 5) + 5) % 5 = 4, and 5
  // becomes 0.
  app.pause_selection = ((app.pause_selection % n) + n) % n;
  if (b.pressed[0][K3_BUTTON_O] || b.pressed[0][K3_BUTTON_X] || b.pressed[0][K3_BUTTON_PAUSE]) {
    // Clears and blocks player 0's button slots 4 to 6, so the choosing press does not carry into
    // the next page or the cart.
    for (int i = 4; i <= 6; i++) {
      b.held[0][i] = b.pressed[0][i] = 0;
      b.blocked[0][i] = 1;
    }
    // With no entries, the press is swallowed and nothing is chosen.
    if (app.pause_items > 0) choose(paused_menu_item[app.pause_selection].type);
  }
  // The press that closed the menu must not reach the cart.
  if (!app.pause_page) block_buttons();
  // Carries any page change made by choose() to the button reader.
  sync_input_settings();
}
