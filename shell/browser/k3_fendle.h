// The cartridge browser ("fendle"): its eight lists (the local carts folder,
// favourites and six bulletin-board lists), their items, favourites.txt,
// favourite marks, item labels and the per-user cache paths of
// bulletin-board carts.
//
// Lists are addressed by index (0 local, 1 favourites, 2..7 bulletin-board
// lists, 7 the search). fendle_init must run before any list is used.
#pragma once

#include <stdint.h>

struct cbitmap;
struct cfile;
struct cstable;

constexpr int FENDLE_TEXT = 128;        // item text fields, terminator included
constexpr int FENDLE_MAX_LISTS = 16;    // list records
constexpr int FENDLE_LIST_COUNT = 8;    // lists in use after fendle_init
constexpr int FENDLE_SEARCH_TEXT = 22;  // characters of typed search text
constexpr int FENDLE_LABEL_SIZE = 128;

// List indices.
enum {
  FENDLE_LIST_LOCAL = 0,
  FENDLE_LIST_FAVOURITES = 1,
  FENDLE_LIST_SEARCH = 7,
};

// Item kinds.
enum {
  FENDLE_KIND_CART = 1,
  FENDLE_KIND_FOLDER = 2,
  FENDLE_KIND_UPDATE = 3,     // "[update]"
  FENDLE_KIND_LOAD_MORE = 5,  // "[load more]"
  FENDLE_KIND_SEARCH = 6,     // "[search]"
};

// Glyphs of the console font used as item and list icons.
enum {
  FENDLE_ICON_BBS_CART = 176,
  FENDLE_ICON_CART = 177,
  FENDLE_ICON_ENTRY = 178,  // header entries, "[load more]", every list in kiosk mode
  FENDLE_ICON_PNG_CART = 180,
  FENDLE_ICON_FOLDER = 181,
  FENDLE_ICON_UP = 185,
};

// One list entry. Plain data: items are copied and moved bytewise inside a
// list's buffer; the label is owned by the item that holds it.
struct cfendleitem {
  int icon;
  char title[FENDLE_TEXT];
  char author[FENDLE_TEXT];
  char path[FENDLE_TEXT];  // below the carts root
  char lid[FENDLE_TEXT];   // bulletin-board id, maybe with "-<version>"
  char mid[FENDLE_TEXT];
  int catsub;
  cbitmap *label;                   // 128x128, 8 bits, or null
  unsigned char label_map[16];      // standard colours (all 0: not computed)
  unsigned char label_map_ext[16];  // extended colours 128..143
  int kind;
  int favourite;
};

struct cfendlelist {
  cfile *buffer;  // growable memory file holding the items
  int count;
  char name[16];
  char request[256];  // query text of the bulletin-board list request
  int icon;
  char title[32];
  int cursor;
  int first_row;     // 1 when the list starts with a header entry
  int64_t scroll_y;  // smooth scroll position, 16.16 pixels
  int search_state;  // 0 none, 1 start, 2 typing, 3 letter wheel
  char search_text[FENDLE_SEARCH_TEXT + 1];
  int search_cursor;
  char last_search[256];
};

extern cfendlelist fendle_list[FENDLE_MAX_LISTS];
extern int fendle_lists;  // 0 until fendle_init, then 8
extern cfendleitem running_item;
extern cfendleitem dummy_fendle_item;

// Lists.
void fendle_init();
void fendle_enter();
// The items of a list (valid until the list grows); null before fendle_init.
cfendleitem *fendle_items(int list);
// Item i of the list, or the zeroed dummy item when out of range.
cfendleitem *get_fendle_item(int list, int i);
// A new zeroed item: appended, or with front set inserted before the first
// cart. Null when the list cannot grow.
cfendleitem *add_fendle_item(int list, int front);
void clear_fendle_list(int list);
// Ordering for sort routines: folders first, then title bytes; equal titles
// put the item further on in the buffer first.
int compare_alphabetical(const cfendleitem *a, const cfendleitem *b);
int find_item_index(int list, const char *lid, const char *path);
int is_favourite(const char *lid, const char *path);
void update_list_favourites(int list);

// The local list from carts root + folder ("" the root).
void populate_fendle_list_from_directory(int list, const char *folder);
// Fills a list from a favourites-format file; 0 read, 1 missing.
int populate_fendle_list_from_text_file(int list, const char *path);
// favourites.txt in the per-user folder, into and out of list 1. Saving does
// nothing until the file was read (or found missing) by reload_favourites;
// 0 saved or nothing to save, 1 not written.
void reload_favourites();
int save_fendle_favourites();
// 0 written, 1 not.
int save_fendle_list_to_file(int list, const char *path);

// Favourites.
cfendleitem *fendle_toggle_favourite_0(const char *lid, const char *path);
void fendle_toggle_favourite();
void fendle_toggle_favourite_ingame(const char *lid, const char *path);

// Text helpers; they change the text in place unless they return one.
void sanitise_fendle_item(cfendleitem *item);
void sanitise_title_string(char *text);
void sanitise_author_string(char *text);
// The lid cut at its first '-' (a shared buffer, at most 255 characters).
char *strip_lid_version(const char *lid);
int get_icon_for_item(const cfendleitem *item);
void clean_kuvo3_string(char *text);
void trim_trailing_space(char *text);
void get_title_from_filename(cfendleitem *item, const char *path);
// 128 characters from every fourth byte (a zero ends the text); a shared
// buffer.
char *get_string_from_rgb(const unsigned char *pixels);
// Cart ids that may become file names and request values: 1..127 letters,
// digits, '_' and '-', and no more than 9 digits when all are digits.
// Anything else counts as no id.
int is_valid_lid(const char *lid);

// From a cart info file (key/value text).
void set_item_from_nfo(cfendleitem *item, cstable *info);
void set_running_item_from_nfo(cstable *info);

// Cache paths in the per-user "bbs/" folder (folders created); a shared
// buffer valid until the next call. Empty for an empty or invalid lid.
char *get_bbs_cart_filename_ex(const char *lid, int nfo);
char *get_bbs_cart_filename_legacy(int n, int nfo);
char *get_bbs_cart_filename(const char *lid);
char *get_bbs_cart_filename_nfo(const char *lid);

// Labels.
cbitmap *create_label_from_cart_lid(const char *lid);
void save_bbs_cart_label(cfendleitem *item);
void extract_label_palette(cfendleitem *item);

// A bulletin-board list page (1024x544 PNG): 0 filled, 1 no page, 2 wrong
// size.
int populate_fendle_list_from_png_file(int list, const char *path, int append);
