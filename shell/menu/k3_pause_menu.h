// The pause menu: opened by player 0's pause button while a cart runs; its
// main page (continue, the cart's own items, options, reset, the way back,
// quit) and its options page (sound, fullscreen, controls).
#pragma once

struct cbitmap;

constexpr int K3_PAUSE_MENU_ITEMS = 16;

struct cmenuitem {
  char label[17];
  int type;
};

// Entry types.
enum {
  MENU_CONTINUE = 0,
  MENU_RESET = 1,
  MENU_FAVOURITE = 2,
  MENU_STOP = 3,
  MENU_EDITOR = 4,
  MENU_BREADCRUMB = 5,
  MENU_QUIT = 6,
  MENU_UPDATE_CART = 7,
  MENU_OPTIONS = 8,
  MENU_SOUND = 9,
  MENU_FULLSCREEN = 10,
  MENU_BACK = 11,
  MENU_KEYCONFIG = 12,
  MENU_CONTROLS = 13,
  MENU_CART_ITEM = 256,  // + the cart's slot 1..5
};

extern cmenuitem paused_menu_item[K3_PAUSE_MENU_ITEMS];

// Fills the entries of the current page; the count goes to app.pause_items.
void build_paused_menu();
// Per console frame while a cart runs: opens the menu.
void update_paused_menu();
// Per paused frame on the main and options pages.
void process_paused_keypresses();
void add_paused_menu_item(const char *label, int type);
void set_paused_menu_state(int page);
// Opens the main page at its first entry.
void open_paused_menu();

void draw_paused_menu(cbitmap *b);
void draw_paused_controls_menu(cbitmap *b);
void draw_controls_button(cbitmap *b, int button, int player, int x, int y);

// Fullscreen toggle and the sound toggle's volume write; tests replace the
// first.
extern void (*k3_pause_toggle_fullscreen)();
