/*
 * Turns player 0's buttons and typed keys into moves through the browser's lists: opening folders
 * and carts, the cart menu, the kiosk exit menu and the search entry. All of this state lives in
 * the shared app record and the fendle_list array. fendle_controls and fendle_keypress first give
 * input to whichever mode is active (exit menu, running download, search entry, cart menu), and
 * only then to list navigation. Each cursor move here is followed by validate_current_list, so the
 * cursor stays within the list's count. Cart menus are rebuilt into the fixed cart_menu_item array
 * and dispatched by action code, and searches write their request into the search list before
 * fetching its first page.
 */
#include "shell/browser/k3_fendle_ui.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "console/cstate.h"
#include "console/draw/k3_draw.h"
#include "console/exec/k3_console_text.h"
#include "console/input/k3_buttons.h"
#include "console/storage/k3_storage.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_path.h"
#include "framework/input/vusk_keys.h"
#include "framework/platform/vusk_exec.h"
#include "framework/platform/vusk_screen.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_blit.h"
#include "framework/raster/vusk_sprite.h"
#include "framework/archive/vusk_podfile.h"
#include "shell/browser/k3_download.h"
#include "shell/browser/k3_fendle.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"
#include "shell/k3_shell_wiring.h"
#include "shell/menu/k3_pause_menu.h"

// Only the first app.cart_menu_items entries are meaningful; generate_cart_menu zeroes the whole
// array before each rebuild.
ccartmenuitem cart_menu_item[FENDLE_CART_MENU_ITEMS];

const char fendle_letter_wheel[] = " abcdefghijklmnopqrstuvwxyz0123456789";

void (*fendle_launch_html)(const char *url) = vusk_launch_html;

namespace {

// The wheel's length without its terminator: the space, 26 letters and 10 digits.
// spin_letter_wheel wraps indices modulo this count.
constexpr int WHEEL_LETTERS = 37;
constexpr int SEARCH_MOVE_MAX = 21;  // moving right appends spaces up to this length

// Item number of the pointer sprite in the interface pod, drawn beside the selected cart menu row.
constexpr int GFX_POINTER = 245;

// The cart menu's area on the screen.
constexpr int MENU_Y = 80, MENU_ROWS = 6, MENU_ROW_HEIGHT = 8;

// Read when a program stops; nothing animates in this player.
int64_t fendle_animation_start = 0;  // ms of kuvo3_shell_clock

// The exit message's screen, kept for the console to show again.
cbitmap *exit_message_screen = nullptr;

int pressed(int b) { return pstate.buttons.b.pressed[0][b]; }

int key_pressed(int scancode) { return vusk_get_key_state(scancode) == 3; }

// Empties the typed-key queue so keys already waiting are not delivered to the mode being entered
// (search entry, or the console after leaving).
void drain_keys() {
  while (vusk_keypressed()) vusk_readkey();
}

// Null when the index is negative, past the array, or past the lists in use (fendle_lists);
// callers check before touching the list.
cfendlelist *current() {
  if (app.fendle_list_index < 0 || app.fendle_list_index >= FENDLE_MAX_LISTS || app.fendle_list_index >= fendle_lists)
    return nullptr;
  return &fendle_list[app.fendle_list_index];
}

cfendleitem *current_item() {
  cfendlelist *l = current();
  // With no current list, cursor 0 is passed.
  return get_fendle_item(app.fendle_list_index, l ? l->cursor : 0);
}

// The step is clamped afterwards: Page Down (+6) on a 3-entry list with cursor 1 gives 7, which is
// clamped to 2.
void move_cursor(int n) {
  cfendlelist *l = current();
  if (!l) return;
  l->cursor += n;
  validate_current_list();
}

void add_menu_item(const std::string &label, int action) {
  // Items past FENDLE_CART_MENU_ITEMS are dropped silently, and labels are cut to 63 characters
  // plus the terminator.
  if (app.cart_menu_items >= FENDLE_CART_MENU_ITEMS) return;
  ccartmenuitem &m = cart_menu_item[app.cart_menu_items++];
  m.action = action;
  size_t n = std::min(label.size(), sizeof m.label - 1);
  memcpy(m.label, label.data(), n);
  m.label[n] = 0;
}

// Fetches with the list's stored request from entry start, so every page of a list reuses the same
// request text.
void fetch_list_page(int list, int start) { download_list(fendle_list[list].name, fendle_list[list].request, start); }

// The info file of a cart that just loaded: fetched while the cart runs, so
// that a newer version can be offered.
void fetch_cart_info(const char *lid) {
  const char *url = get_bbs_nfo_url(lid);
  // Skips carts without an info URL and any time the downloader is not idle, so the check never
  // replaces a transfer in progress.
  if (!url[0] || download_state_now() != K3_DL_IDLE) return;
  download_file(url, get_bbs_cart_filename_nfo(lid), K3_DL_KIND_UPDATE_CHECK);
  download_to_background();
}

// Every download state above zero counts as running.
int download_running() { return download_state_now() > 0; }

// Fills the search list for text and fetches its first page.
void search_for(const std::string &text) {
  cfendlelist &s = fendle_list[FENDLE_LIST_SEARCH];
  // s is only bound as a reference above; this count check comes before any access through it.
  if (fendle_lists <= FENDLE_LIST_SEARCH) return;
  fendle_search_request(text.c_str(), s.request, sizeof s.request);
  snprintf(s.last_search, sizeof s.last_search, "%s", text.c_str());
  // Leaves text entry, so the controls return to list navigation.
  s.search_state = 0;
  fetch_list_page(FENDLE_LIST_SEARCH, 0);
  block_buttons();
}

void open_folder(const cfendleitem &item) {
  const char *root = pstate.paths.carts_root;
  if (!root[0]) return;
  // The target is the carts root plus the current folder plus the item's title. After resolving
  // it, it is kept only when it still begins with the root.
  std::string given = std::string(root) + pstate.paths.current_folder + item.title + "/";
  char resolved[VUSK_PATH_MAX];
  vusk_resolve_filename(given.c_str(), resolved);
  std::string r = resolved, base = root;
  if (base.back() != '/') base += '/';
  // The resolved root may lose its trailing slash, so both forms mean the root and give an empty
  // relative folder; for example, root "/c/" resolving to "/c" becomes rest "".
  if (r + "/" == base || r == base) {
    r = base;
  } else if (r.compare(0, base.size(), base) != 0) {
    return;  // outside the carts root
  }
  std::string rest = r.substr(base.size());
  if (rest == "/") rest.clear();
  // The stored folder always ends in a slash unless empty: "/c/games" gives rest "games/".
  if (!rest.empty() && rest.back() != '/') rest += '/';
  // A folder that would not fit with its terminator is refused, and the current folder is left
  // unchanged.
  if (rest.size() >= sizeof pstate.paths.current_folder) return;
  snprintf(pstate.paths.current_folder, sizeof pstate.paths.current_folder, "%s", rest.c_str());
  // The list is rebuilt from the new folder's contents, its cursor clamped and its scroll reset to
  // the top.
  clear_fendle_list(app.fendle_list_index);
  populate_fendle_list_from_directory(app.fendle_list_index, pstate.paths.current_folder);
  validate_current_list();
  if (cfendlelist *l = current()) l->scroll_y = 0;
}

void open_cart(const cfendleitem &item) {
  // running_item keeps a copy of the item with its label pointer cleared.
  running_item = item;
  running_item.label = nullptr;
  // A cart without a lid is a local file under the carts root; a failed load only shows a message.
  if (!item.lid[0]) {
    std::string path = std::string(pstate.paths.carts_root) + item.path;
    if (load_working_cart(path.c_str()) != 0) show_message("could not load", 1500);
    return;
  }
  // A malformed lid is ignored before it forms any cache path or URL.
  if (!is_valid_lid(item.lid)) return;
  std::string cache = get_bbs_cart_filename(item.lid);
  // A missing or unloadable cache file starts a download instead.
  if (cache.empty() || load_working_cart(cache.c_str()) != 0) {
    download_bbs_cart(item.lid);
    return;
  }
  // The update check runs only after a cached cart loaded.
  if (app.check_for_cart_updates) fetch_cart_info(item.lid);
}

void choose_exit_entry(int n) {
  // Entries by position: 0 quits, 1 prints the console banner and closes the browser overlay, and
  // 2 closes the exit menu.
  switch (n) {
    case 0: vusk_quit = 1; break;
    case 1:
      print_fendle_exit_message();
      app.overlay = CAPP_OVERLAY_NONE;
      drain_keys();
      break;
    default: app.fendle_exit_menu = 0; break;
  }
}

// Button-driven entry: up and down turn the letter at the cursor, left and right move the cursor,
// O or X submit and pause cancels. This works in every nonzero search state.
void search_controls() {
  if (pressed(K3_BUTTON_PAUSE)) {
    fendle_cancel_text_entry();
    show_message("cancelled", 1000);
    return;
  }
  if (pressed(K3_BUTTON_O) || pressed(K3_BUTTON_X)) {
    initiate_search();
    return;
  }
  if (pressed(K3_BUTTON_UP)) spin_letter_wheel(1);
  if (pressed(K3_BUTTON_DOWN)) spin_letter_wheel(-1);
  if (pressed(K3_BUTTON_LEFT)) move_search_cursor(-1);
  if (pressed(K3_BUTTON_RIGHT)) move_search_cursor(1);
}

void insert_search_char(cfendlelist &l, int c) {
  int len = (int)strlen(l.search_text);
  // Full text: the key is dropped.
  if (len >= FENDLE_SEARCH_TEXT) return;
  if (l.search_cursor > len) l.search_cursor = len;
  // Moves the tail and its terminator one place right. For "abc" with cursor 2, 'c' and the NUL
  // shift, 'x' goes in, and the result is "abxc" with cursor 3.
  memmove(l.search_text + l.search_cursor + 1, l.search_text + l.search_cursor, (size_t)(len - l.search_cursor + 1));
  l.search_text[l.search_cursor++] = (char)c;
}

void search_keypress(cfendlelist &l, int key) {
  bool printable = key >= 32 && key < 127;
  if (key == VUSK_CHAR_ESCAPE) {
    fendle_cancel_text_entry();
    return;
  }
  // State 1 is entry just opened, and the first input decides the mode. Up or Down moves to state
  // 3, where typed keys edit nothing; Return moves to state 2 without submitting; a printable key
  // moves to 2 and is then typed.
  if (l.search_state == 1) {
    if (key_pressed(VUSK_SC_UP) || key_pressed(VUSK_SC_DOWN)) {
      l.search_state = 3;
      return;
    }
    if (key == VUSK_CHAR_RETURN) {
      l.search_state = 2;
      return;
    }
    if (!printable) return;
    l.search_state = 2;
  }
  if (l.search_state != 2) return;
  int len = (int)strlen(l.search_text);
  if (printable) {
    insert_search_char(l, key);
  } else if (key == VUSK_CHAR_RETURN) {
    initiate_search();
  } else if (key == VUSK_CHAR_BACKSPACE) {
    if (l.search_cursor > 0) {
      // Backspace shifts the tail, terminator included, left over the character before the cursor.
      memmove(l.search_text + l.search_cursor - 1, l.search_text + l.search_cursor,
              (size_t)(len - l.search_cursor + 1));
      l.search_cursor--;
    }
  } else if (key == VUSK_CHAR_DELETE || key_pressed(VUSK_SC_DELETE)) {
    // Delete removes the character under the cursor; at the end of the text nothing happens.
    if (l.search_cursor < len)
      memmove(l.search_text + l.search_cursor, l.search_text + l.search_cursor + 1, (size_t)(len - l.search_cursor));
  }
}

}  // namespace

// ---------------------------------------------------------------- controls

void fendle_controls() {
  // The exit menu takes all input while open; adding 2 modulo 3 steps up, so 0 wraps to 2.
  if (app.fendle_exit_menu) {
    if (pressed(K3_BUTTON_UP)) app.fendle_exit_selection = (app.fendle_exit_selection + 2) % 3;
    if (pressed(K3_BUTTON_DOWN)) app.fendle_exit_selection = (app.fendle_exit_selection + 1) % 3;
    if (pressed(K3_BUTTON_O) || pressed(K3_BUTTON_X) || pressed(K3_BUTTON_PAUSE))
      choose_exit_entry(app.fendle_exit_selection);
    return;
  }
  // Pause during a download cancels it rather than acting on the list.
  if (download_running() && pressed(K3_BUTTON_PAUSE)) {
    cancel_download("download cancelled");
    return;
  }
  cfendlelist *l = current();
  if (!l) return;
  if (l->search_state) {
    search_controls();
    return;
  }
  if (app.cart_menu) {
    if (app.cart_menu_items > 0) {
      if (pressed(K3_BUTTON_UP))
        app.cart_menu_selection = (app.cart_menu_selection + app.cart_menu_items - 1) % app.cart_menu_items;
      if (pressed(K3_BUTTON_DOWN)) app.cart_menu_selection = (app.cart_menu_selection + 1) % app.cart_menu_items;
    }
    // Left or right rebuilds the current menu, which also clamps the selection.
    if (pressed(K3_BUTTON_LEFT) || pressed(K3_BUTTON_RIGHT)) generate_cart_menu(app.cart_menu);
    if ((pressed(K3_BUTTON_O) || pressed(K3_BUTTON_X) || pressed(K3_BUTTON_PAUSE)) &&
        app.cart_menu_selection < app.cart_menu_items)
      process_cart_menu_action(cart_menu_item[app.cart_menu_selection].action);
    return;
  }
  // Unclamped here; validate_current_list below brings the cursor back into range.
  if (pressed(K3_BUTTON_UP)) l->cursor--;
  if (pressed(K3_BUTTON_DOWN)) l->cursor++;
  if (app.kiosk) {
    // Kiosk mode pins the favourites list on every frame, so left and right never change lists.
    app.fendle_list_index = FENDLE_LIST_FAVOURITES;
  } else if (fendle_lists > 0 && (pressed(K3_BUTTON_LEFT) || pressed(K3_BUTTON_RIGHT))) {
    int step = pressed(K3_BUTTON_LEFT) ? -1 : 1;
    // The double modulo keeps the index non-negative: index 0, step -1, 4 lists gives -1 % 4 = -1,
    // then +4 and % 4 = 3.
    app.fendle_list_index = ((app.fendle_list_index + step) % fendle_lists + fendle_lists) % fendle_lists;
    update_list_favourites(app.fendle_list_index);
  }
  validate_current_list();
  cfendleitem *item = current_item();
  // Pause on a cart opens its menu instead of running it, except in kiosk mode.
  if (pressed(K3_BUTTON_PAUSE) && item->kind == FENDLE_KIND_CART && !app.kiosk) {
    generate_cart_menu(CART_MENU_CART);
    return;
  }
  if (pressed(K3_BUTTON_O) || pressed(K3_BUTTON_X) || pressed(K3_BUTTON_PAUSE)) action_current_fendle_item();
}

void fendle_keypress(int key) {
  cfendlelist *l = current();
  if (l && l->search_state) {
    search_keypress(*l, key);
    return;
  }
  // Escape does the first that applies: cancel a download, toggle the kiosk exit menu, back out of
  // the cart menu, or close the browser overlay.
  if (key == VUSK_CHAR_ESCAPE) {
    if (download_running()) cancel_download("download cancelled");
    else if (app.kiosk) app.fendle_exit_menu = !app.fendle_exit_menu;
    else if (app.cart_menu) cart_menu_pop();
    else app.overlay = CAPP_OVERLAY_NONE;
    return;
  }
  if (app.fendle_exit_menu || !l) return;
  // Shortcut keys act only while is_key_bound reports them unbound.
  if ((key == 'f' || key == 'F') && !is_key_bound(VUSK_SC_F)) {
    if (app.fendle_list_index != FENDLE_LIST_FAVOURITES) fendle_toggle_favourite();
    return;
  }
  bool remove = key == VUSK_CHAR_BACKSPACE ||
                ((key == VUSK_CHAR_DELETE || key_pressed(VUSK_SC_DELETE)) && !is_key_bound(VUSK_SC_DELETE));
  // Backspace or Delete removes an entry only in the favourites list; in other lists F adds
  // instead.
  if (remove) {
    if (app.fendle_list_index == FENDLE_LIST_FAVOURITES) fendle_toggle_favourite();
    return;
  }
  if (key_pressed(VUSK_SC_PAGE_UP) && !is_key_bound(VUSK_SC_PAGE_UP)) move_cursor(-6);
  if (key_pressed(VUSK_SC_PAGE_DOWN) && !is_key_bound(VUSK_SC_PAGE_DOWN)) move_cursor(6);
  if (key_pressed(VUSK_SC_HOME) && !is_key_bound(VUSK_SC_HOME)) {
    l->cursor = 0;
    validate_current_list();
  }
  if (key_pressed(VUSK_SC_END) && !is_key_bound(VUSK_SC_END)) {
    // On an empty list this gives -1, which validate_current_list turns into 0.
    l->cursor = l->count - 1;
    validate_current_list();
  }
}

// ---------------------------------------------------------------- cart menu

void generate_cart_menu(int menu) {
  // The selection survives the rebuild but is clamped into the new range; an unknown menu number
  // closes the menu.
  app.cart_menu = menu;
  app.cart_menu_items = 0;
  memset(cart_menu_item, 0, sizeof cart_menu_item);
  const cfendleitem *item = current_item();
  switch (menu) {
    case CART_MENU_CART: {
      add_menu_item("run cart", CART_ACTION_RUN);
      add_menu_item("options", CART_ACTION_OPTIONS);
      add_menu_item(app.fendle_list_index == FENDLE_LIST_FAVOURITES ? "remove from favourites" : "favourite",
                    CART_ACTION_FAVOURITE);
      // The bulletin-board entries need a lid. With them the cart menu holds 3 + 4 + 1 = 8 items,
      // exactly FENDLE_CART_MENU_ITEMS.
      if (item->lid[0]) {
        add_menu_item(std::string("carts by @") + item->author, CART_ACTION_BY_AUTHOR);
        add_menu_item("similar carts", CART_ACTION_SIMILAR);
        add_menu_item("search bbs thread", CART_ACTION_THREAD);
        add_menu_item("open thread in browser", CART_ACTION_OPEN_THREAD);
      }
      add_menu_item("[back]", CART_ACTION_BACK);
      break;
    }
    case CART_MENU_EXTRAS:
      add_menu_item("edit cart", CART_ACTION_EDIT);
      add_menu_item("re-download", CART_ACTION_REDOWNLOAD);
      add_menu_item("open in browser", CART_ACTION_OPEN_THREAD);
      add_menu_item("back", CART_ACTION_BACK);
      break;
    case CART_MENU_OPTIONS:
      add_menu_item("volume", CART_ACTION_SOUND);
      add_menu_item("fullscreen", CART_ACTION_FULLSCREEN);
      add_menu_item("shutdown kuvo-3", CART_ACTION_SHUTDOWN);
      add_menu_item("back", CART_ACTION_BACK);
      break;
    default: app.cart_menu = CART_MENU_CLOSED; break;
  }
  // For example, selection 6 with a new 4-item menu becomes 3; an empty menu gives 0.
  if (app.cart_menu_selection >= app.cart_menu_items)
    app.cart_menu_selection = app.cart_menu_items ? app.cart_menu_items - 1 : 0;
  if (app.cart_menu_selection < 0) app.cart_menu_selection = 0;
}

void cart_menu_pop() {
  // Backs out one level: the cart menu closes, and extras or options return to the cart menu.
  if (app.cart_menu == CART_MENU_CART) {
    app.cart_menu = CART_MENU_CLOSED;
    app.cart_menu_items = 0;
  } else if (app.cart_menu == CART_MENU_EXTRAS || app.cart_menu == CART_MENU_OPTIONS) {
    generate_cart_menu(CART_MENU_CART);
  }
}

void draw_cart_menu(cbitmap *b) {
  if (!b || !app.cart_menu) return;
  cfont *font = pstate.resources.font;
  auto *pointer = static_cast<cbitmap *>(cpod_get_item(pstate.resources.interface_pod, GFX_POINTER, VUSK_TYPE_BITMAP));
  vusk_save_clip(b);
  // Clipped to six rows of 8 pixels from y 80; rows scrolled outside are drawn but clipped away.
  vusk_set_clip(b, 0, MENU_Y, b->width, MENU_Y + MENU_ROWS * MENU_ROW_HEIGHT);
  // Past row 2 the list scrolls so the selection stays third: selection 5 gives top 3 and draws it
  // at y 96.
  int top = app.cart_menu_selection > 2 ? app.cart_menu_selection - 2 : 0;
  for (int i = 0; i < app.cart_menu_items; i++) {
    int y = MENU_Y + (i - top) * MENU_ROW_HEIGHT;
    const char *label = cart_menu_item[i].label;
    // Volume and fullscreen labels come from the current settings on each draw, not from the
    // stored label.
    if (cart_menu_item[i].action == CART_ACTION_SOUND) label = cconfig.sound_volume ? "sound:on" : "sound:off";
    if (cart_menu_item[i].action == CART_ACTION_FULLSCREEN)
      label = vusk_get_windowed() ? "fullscreen:off" : "fullscreen:on";
    bool selected = i == app.cart_menu_selection;
    if (selected && pointer) vusk_draw_sprite(pointer, b, 0, 0, 14, y, pointer->width, pointer->height);
    kuvo3_draw_text_ex(b, label, font, selected ? 25 : 24, y, 0, 7);
  }
  vusk_restore_clip(b);
}

void process_cart_menu_action(int action) {
  // Taken by value, so later steps read a copy rather than the list entry.
  const cfendleitem item = *current_item();
  switch (action) {
    case CART_ACTION_RUN:
      app.cart_menu = CART_MENU_CLOSED;
      action_current_fendle_item();
      break;
    case CART_ACTION_FAVOURITE:
      fendle_toggle_favourite();
      // In the favourites list the menu closes after the toggle; elsewhere it is rebuilt with the
      // same selection.
      if (app.fendle_list_index == FENDLE_LIST_FAVOURITES) app.cart_menu = CART_MENU_CLOSED;
      else generate_cart_menu(app.cart_menu);
      break;
    case CART_ACTION_EXTRAS:
    case CART_ACTION_OPTIONS: generate_cart_menu(action); break;
    case CART_ACTION_BACK: cart_menu_pop(); break;
    case CART_ACTION_EDIT: app.overlay = CAPP_OVERLAY_NONE; break;
    case CART_ACTION_OPEN_THREAD: {
      std::string base = k3_bbs_base_url();
      // Needs both a configured base URL and a valid lid; otherwise nothing opens.
      if (base.empty() || !is_valid_lid(item.lid)) break;
      std::string url = base + "/bbs/?pid=" + k3_url_encode(item.lid);
      if (fendle_launch_html) fendle_launch_html(url.c_str());
      break;
    }
    case CART_ACTION_BY_AUTHOR:
    case CART_ACTION_SIMILAR:
    case CART_ACTION_THREAD: {
      std::string text;
      // The search text is "by:" plus the author, or "similar:" or "thread:" plus the lid without
      // its version.
      if (action == CART_ACTION_BY_AUTHOR) text = std::string("by:") + item.author;
      else text = std::string(action == CART_ACTION_SIMILAR ? "similar:" : "thread:") + strip_lid_version(item.lid);
      if (fendle_lists <= FENDLE_LIST_SEARCH) break;
      app.fendle_list_index = FENDLE_LIST_SEARCH;
      search_for(text);
      // Called from the cart menu, this closes it so the results show.
      cart_menu_pop();
      break;
    }
    // A sound that is on goes to 0; a sound that is off returns to app.volume, or to 256 when that
    // is 0.
    case CART_ACTION_SOUND: shell_set_sound_volume(cconfig.sound_volume ? 0 : app.volume ? app.volume : 256); break;
    case CART_ACTION_FULLSCREEN:
      if (k3_pause_toggle_fullscreen) k3_pause_toggle_fullscreen();
      break;
    case CART_ACTION_SHUTDOWN: vusk_quit = 1; break;
    default: break;  // 17: re-download does nothing
  }
}

// ---------------------------------------------------------------- items

void action_current_fendle_item() {
  cfendlelist *l = current();
  if (!l) return;
  const cfendleitem item = *current_item();
  switch (item.kind) {
    case FENDLE_KIND_FOLDER: open_folder(item); break;
    case FENDLE_KIND_CART: open_cart(item); break;
    case FENDLE_KIND_UPDATE: fetch_list_page(app.fendle_list_index, 0); break;
    // The next page starts at count - 2: a list of 34 entries asks from entry 32.
    case FENDLE_KIND_LOAD_MORE: fetch_list_page(app.fendle_list_index, l->count - 2); break;
    case FENDLE_KIND_SEARCH:
      // Entry opens in state 1 with empty text; search_keypress decides typing or wheel mode on
      // the first key.
      l->search_state = 1;
      l->search_text[0] = 0;
      l->search_cursor = 0;
      drain_keys();
      break;
    default: break;
  }
}

// ---------------------------------------------------------------- search

void fendle_search_request(const char *text, char *out, int size) {
  if (!out || size <= 0) return;
  // The category and the 32-result limit are fixed; only the text varies, and snprintf truncates
  // to size.
  std::string r = "cat=7&search=" + k3_url_encode(text ? text : "") + "&max=32";
  snprintf(out, (size_t)size, "%s", r.c_str());
}

void initiate_search() {
  cfendlelist *l = current();
  if (!l) return;
  // Copied before search_for writes the lists. The text comes from the current list, but results
  // always go to the search list.
  std::string text = l->search_text;
  l->search_state = 0;
  search_for(text);
}

int fendle_entering_text() {
  cfendlelist *l = current();
  // Any nonzero state (1, 2 or 3) means text entry is active.
  return l ? l->search_state : 0;
}

void fendle_cancel_text_entry() {
  cfendlelist *l = current();
  if (!l) return;
  l->search_state = 0;
  l->search_text[0] = 0;
  l->search_cursor = 0;
}

void move_search_cursor(int n) {
  cfendlelist *l = current();
  if (!l) return;
  // Moving right past the end appends a space while the text is under SEARCH_MOVE_MAX: "ab" with
  // cursor 2 becomes "ab " with cursor 3.
  for (; n > 0; n--) {
    int len = (int)strlen(l->search_text);
    if (l->search_cursor < len) {
      l->search_cursor++;
    } else if (len < SEARCH_MOVE_MAX) {
      l->search_text[len] = ' ';
      l->search_text[len + 1] = 0;
      l->search_cursor = len + 1;
    }
  }
  // Moving left stops at 0.
  for (; n < 0; n++)
    if (l->search_cursor > 0) l->search_cursor--;
}

void spin_letter_wheel(int n) {
  cfendlelist *l = current();
  if (!l) return;
  int len = (int)strlen(l->search_text);
  if (l->search_cursor > len) l->search_cursor = len;
  // At the end, a space is appended first and then turned, so spinning from an empty position
  // starts at the wheel's space.
  if (l->search_cursor == len) {
    // An empty position turns from the space.
    if (len >= FENDLE_SEARCH_TEXT) return;
    l->search_text[len] = ' ';
    l->search_text[len + 1] = 0;
  }
  char &c = l->search_text[l->search_cursor];
  const char *at = strchr(fendle_letter_wheel, c);
  // The c check is needed because strchr finds the terminator; letters not on the wheel count as
  // index 0.
  int i = (at && c) ? (int)(at - fendle_letter_wheel) : 0;
  // Wraps both ways: 'z' (26) + 1 gives '0' (27), and the space (0) - 1 gives '9' (36).
  i = ((i + n) % WHEEL_LETTERS + WHEEL_LETTERS) % WHEEL_LETTERS;
  c = fendle_letter_wheel[i];
}

// ---------------------------------------------------------------- scrolling

void validate_current_list() {
  cfendlelist *l = current();
  if (!l) return;
  // The upper clamp comes first, so an empty list (count 0) ends with cursor 0, not -1.
  if (l->cursor > l->count - 1) l->cursor = l->count - 1;
  if (l->cursor < 0) l->cursor = 0;
}

void update_list_y(int list) {
  if (list < 0 || list >= FENDLE_MAX_LISTS) return;
  cfendlelist &l = fendle_list[list];
  // The top row is chosen from the cursor and the list's first_row: count 20, cursor 10, first_row
  // 0 gives max(0, min(8, 14)) = 8.
  int top = std::max(std::min(l.cursor, l.first_row), std::min(l.cursor - 2, l.count - 6));
  // In 16.16 fixed point, 7 pixels per row plus half a pixel: top 8 gives 3702784.
  int64_t target = (int64_t)top * 7 * 65536 + 0x8000;
  // Moves an eighth of the way per call: from 0 toward 3702784 gives 462848. The 4096 minimum step
  // below lets it reach the target exactly.
  int64_t y = (7 * l.scroll_y + target) / 8;
  if (y < target) y = std::min(y + 4096, target);
  else if (y > target) y = std::max(y - 4096, target);
  l.scroll_y = y;
}

void print_fendle_exit_message() {
  cdrawstate &ds = pstate.draw.ds;
  // Cursor and camera go back to the origin so the banner prints from the top-left of a cleared
  // screen.
  ds.cursor_x = 0;
  ds.cursor_y = 0;
  ds.camera_x = 0;
  ds.camera_y = 0;
  cbitmap *screen = pstate.resources.draw_target;
  if (screen) {
    vusk_reset_clip(screen);
    vusk_clear_bitmap(screen);
  }
  kuvo_print_col("::::::  kuvo-3 console  ::::::", 7);
  kuvo_print_col("", 7);
  kuvo_print_col("type fendle to return to fendle", 13);
  kuvo_print_col("type help for help", 13);
  kuvo_print_col("", 13);
  if (!screen) return;
  // The 128x128 screen is copied into the frame copy and into exit_message_screen, which is
  // created once and reused.
  if (pstate.resources.frame_copy) vusk_blit(screen, pstate.resources.frame_copy, 0, 0, 0, 0, 128, 128);
  if (!exit_message_screen) exit_message_screen = vusk_create_bitmap(128, 128, 8);
  if (exit_message_screen) vusk_blit(screen, exit_message_screen, 0, 0, 0, 0, 128, 128);
}

// ---------------------------------------------------------------- hooks

void fendle_update() {}

void fendle_draw() {}

// Stores the shell clock in milliseconds.
void reset_fendle_animation() { fendle_animation_start = kuvo3_shell_clock(); }
