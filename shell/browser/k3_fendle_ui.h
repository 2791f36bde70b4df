// The browser's controls: moving through the lists, opening items, the cart
// menu, the search entry with its letter wheel and the kiosk exit menu.
// Nothing in this player draws the browser or feeds it input: its update and
// draw hooks are empty, and the rest is driven by direct calls.
#pragma once

#include <stdint.h>

struct cbitmap;

constexpr int FENDLE_CART_MENU_ITEMS = 8;

struct ccartmenuitem {
  int action;
  char label[64];
};

// Cart menus.
enum {
  CART_MENU_CLOSED = 0,
  CART_MENU_CART = 1,
  CART_MENU_EXTRAS = 4,
  CART_MENU_OPTIONS = 5,
};

// Cart menu actions.
enum {
  CART_ACTION_RUN = 1,
  CART_ACTION_FAVOURITE = 3,
  CART_ACTION_EXTRAS = 4,
  CART_ACTION_OPTIONS = 5,
  CART_ACTION_BACK = 6,
  CART_ACTION_EDIT = 16,
  CART_ACTION_REDOWNLOAD = 17,
  CART_ACTION_OPEN_THREAD = 18,
  CART_ACTION_BY_AUTHOR = 19,
  CART_ACTION_SIMILAR = 20,
  CART_ACTION_THREAD = 21,
  CART_ACTION_SOUND = 32,
  CART_ACTION_FULLSCREEN = 33,
  CART_ACTION_SHUTDOWN = 34,
};

extern ccartmenuitem cart_menu_item[FENDLE_CART_MENU_ITEMS];

// The letters the search entry's wheel turns through.
extern const char fendle_letter_wheel[];  // " abc..xyz0123456789", 37 letters

// Opens a web page in the system browser; tests put a stand-in here.
extern void (*fendle_launch_html)(const char *url);

// Player 0's buttons for one frame.
void fendle_controls();
// One typed code (Enter 13, Backspace 8, Escape 27, Delete 127; -1 for a key
// without a code); keys that type nothing are read from the key state.
void fendle_keypress(int key);

void generate_cart_menu(int menu);
void cart_menu_pop();
void draw_cart_menu(cbitmap *b);
void process_cart_menu_action(int action);

void action_current_fendle_item();

// Search entry on the current list.
void initiate_search();
int fendle_entering_text();
void fendle_cancel_text_entry();
void move_search_cursor(int n);
void spin_letter_wheel(int n);
// The request text a search for text makes (its value percent-encoded).
void fendle_search_request(const char *text, char *out, int size);

void validate_current_list();
void update_list_y(int list);
void print_fendle_exit_message();

// The browser's per-frame hooks; empty.
void fendle_update();
void fendle_draw();
// Restarts the browser's animation clock when a program stops.
void reset_fendle_animation();
