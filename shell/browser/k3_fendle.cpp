/*
 * Keeps the browser's lists as arrays of plain cfendleitem records inside growable memory files,
 * one per list record. It fills them from three sources: the carts folder on disk, the favourites
 * text file, and cached bulletin-board list pages stored as PNG images whose cells hold a label
 * picture and text lines. fendle_init creates the eight lists, reads favourites.txt and loads each
 * bulletin-board list's cached page; fendle_enter then rebuilds the local list for the current
 * folder. Every insertion goes through add_fendle_item, which may move the buffer, so item
 * pointers taken earlier go stale after any growth. Toggling a favourite edits list 1 and then
 * saves favourites.txt, and update_list_favourites recomputes the favourite mark on the browsed
 * list.
 */
#include "shell/browser/k3_fendle.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "cart/cart_file.h"
#include "cart/cart_png.h"
#include "console/cstate.h"
#include "console/draw/k3_draw.h"
#include "console/k3_console_hooks.h"
#include "framework/archive/vusk_image.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_path.h"
#include "framework/core/vusk_stable.h"
#include "framework/core/vusk_util.h"
#include "framework/raster/vusk_bitmap.h"
#include "shell/capp.h"

// Sixteen list records, of which fendle_init fills the first FENDLE_LIST_COUNT; a record with a
// null buffer counts as unusable everywhere below.
cfendlelist fendle_list[FENDLE_MAX_LISTS];
int fendle_lists = 0;
cfendleitem running_item;
// Returned by get_fendle_item for any out-of-range request and zeroed on each such return, so
// callers read an empty item and anything they write there is lost on the next miss.
cfendleitem dummy_fendle_item;

namespace {

// One row of the table below, copied into a list record by fendle_init: display title, short name
// (also the cached page's file name), icon glyph and request query text.
struct list_spec {
  const char *title, *name;
  int icon;
  const char *request;
};

// Indexed by list number, so its order must match FENDLE_LIST_LOCAL, FENDLE_LIST_FAVOURITES and
// FENDLE_LIST_SEARCH; the local and search rows carry no fixed request.
constexpr list_spec LIST_SPECS[FENDLE_LIST_COUNT] = {
    {"local", "local", 187, ""},
    {"favourites", "fav", 188, "cat=7&orderby=favourites&uid=1"},
    {"new", "new", 189, "cat=7&sub=2"},
    {"featured", "top", 190, "cat=7&sub=2&orderby=rating"},
    {"work in progress", "wip", 191, "cat=7&sub=3"},
    {"collaboration", "collab", 192, "cat=7&sub=4"},
    {"jam", "jam", 193, "cat=7&sub=8"},
    {"search", "search", 194, ""},
};

constexpr int FAVOURITES_MAX_LINES = 2048;
constexpr int FAVOURITES_LINE = 512;  // 511 characters and the terminator

// Nine digits keep an all-digit id at most 999999999, below INT_MAX, so atoi in the legacy cache
// path cannot overflow.
constexpr size_t LEGACY_LID_DIGITS = 9;

// A list page is an 8 by 4 grid of cells: 8 x 128 = 1024 wide, 4 x 136 = 544 high, 32 cells; each
// cell is a 128x128 label with 8 pixel rows of text below it.
constexpr int PAGE_WIDTH = 1024;
constexpr int PAGE_HEIGHT = 544;
constexpr int PAGE_CELLS = 32;
constexpr int CELL_WIDTH = 128;
constexpr int CELL_HEIGHT = 136;

// Byte offset of the green channel inside a 0xAARRGGBB word in memory.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr int GREEN_BYTE = 2;
#else
constexpr int GREEN_BYTE = 1;
#endif

// Set once reload_favourites has read favourites.txt (or found none), so
// that a list that was never read does not replace the file.
bool favourites_read = false;

// A list is usable only within the records fendle_init set up and with a buffer; fendle_items
// alone does not check fendle_lists.
bool valid_list(int list) {
  return list >= 0 && list < FENDLE_MAX_LISTS && list < fendle_lists && fendle_list[list].buffer;
}

// The text cut to 127 characters.
void copy_field(char *dst, const char *src) { vusk_copy_text(dst, FENDLE_TEXT, src); }

void appdata(const char *name, char *out) { vusk_prefix_with_appdata_path(name, out); }

void make_folder(const char *name) {
  char path[VUSK_PATH_MAX];
  appdata(name, path);
  vusk_mkdir(path);
}

// Labels are owned by their items, so they must be freed before the items are dropped; the
// pointers are nulled so no item keeps a pointer to a freed bitmap.
void destroy_labels(int list) {
  cfendleitem *items = fendle_items(list);
  if (!items) return;
  for (int i = 0; i < fendle_list[list].count; i++) {
    vusk_destroy_bitmap(items[i].label);
    items[i].label = nullptr;
  }
}

// Keeps the memory file's size equal to count whole items after every add, remove or clear.
void sync_buffer_size(int list) {
  cfile *b = fendle_list[list].buffer;
  b->size = fendle_list[list].count * (int)sizeof(cfendleitem);
}

// Titles of carts: the file name without its extension, a remaining ".k3"
// cut as well.
void title_from_name(const char *name, char *out) {
  // Example: "games/foo.k3.png" gives "foo.k3.png", the last dot cuts it to "foo.k3", and the
  // ".k3" rule leaves "foo". A name whose only dot is its first character, such as ".cfg", keeps
  // it because dot must be above 0.
  const char *slash = strrchr(name, '/');
  std::string t = slash ? slash + 1 : name;
  size_t dot = t.rfind('.');
  if (dot != std::string::npos && dot > 0) t.erase(dot);
  if (t.size() >= 3 && t.compare(t.size() - 3, 3, ".k3") == 0) t.erase(t.size() - 3);
  copy_field(out, t.c_str());
}

// Ids that fail validation count as absent.
void drop_invalid_ids(cfendleitem *item) {
  // Checked only when present, so an empty id stays empty rather than being tested.
  if (item->lid[0] && !is_valid_lid(item->lid)) item->lid[0] = 0;
  if (item->mid[0] && !is_valid_lid(item->mid)) item->mid[0] = 0;
}

// Index of an earlier item that a favourites line repeats, or -1.
int find_duplicate(int list, const cfendleitem *it) {
  // Same matching as find_item_index: a line with an id matches by id; a line without one matches
  // by path, and only an item that has neither id; a line with neither matches nothing.
  cfendleitem *items = fendle_items(list);
  for (int i = 0; i < fendle_list[list].count; i++) {
    if (it->lid[0]) {
      if (!strcmp(items[i].lid, it->lid)) return i;
    } else if (it->path[0] && !items[i].lid[0] && !items[i].mid[0] && !strcmp(items[i].path, it->path)) {
      return i;
    }
  }
  return -1;
}

// Splits "|a |b |..." at '|' into n fields (missing ones empty).
void split_fields(const char *line, std::string *fields, int n) {
  // Skips the leading '|' checked by the caller. Once a field ends without a following '|', p
  // becomes null and every later field is cleared. Example: "|ab |cd" with n 3 gives "ab ", "cd"
  // and "".
  const char *p = line + 1;
  for (int f = 0; f < n; f++) {
    if (!p) {
      fields[f].clear();
      continue;
    }
    const char *bar = strchr(p, '|');
    fields[f].assign(p, bar ? (size_t)(bar - p) : strlen(p));
    p = bar ? bar + 1 : nullptr;
  }
}

// Works on a copy and removes only trailing spaces, which is how the padding written by
// save_fendle_list_to_file is dropped.
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A 32-bit picture's square at (x, y) as a console-colour label.
cbitmap *label_from_picture(cbitmap *picture, int x, int y) {
  // Rejects a missing or non-32-bit picture and a square that would run past its right or bottom
  // edge.
  if (!picture || picture->bpp != 32 || x + FENDLE_LABEL_SIZE > picture->width ||
      y + FENDLE_LABEL_SIZE > picture->height)
    return nullptr;
  cbitmap *label = vusk_create_bitmap(FENDLE_LABEL_SIZE, FENDLE_LABEL_SIZE, 8);
  if (!label) return nullptr;
  // Without a palette the blank 8-bit label is still returned, so the item gets an empty label
  // rather than none.
  if (!vusk_palette) return label;
  cbitmap *square = vusk_create_bitmap(FENDLE_LABEL_SIZE, FENDLE_LABEL_SIZE, 32);
  if (!square) return label;
  for (int r = 0; r < FENDLE_LABEL_SIZE; r++)
    memcpy(square->rows[r], picture->rows[y + r] + 4 * x, 4 * FENDLE_LABEL_SIZE);
  kuvo3_convert_bitmap(square, label, vusk_palette->rgb);
  vusk_destroy_bitmap(square);
  return label;
}

cbitmap *copy_label(const cbitmap *src) {
  if (!src) return nullptr;
  cbitmap *b = vusk_create_bitmap(src->width, src->height, src->bpp);
  // Copies width x height x bpp/8 bytes; for a 128x128 8-bit label that is 16384 bytes.
  if (b) memcpy(b->pixels, src->pixels, (size_t)src->width * src->height * (src->bpp / 8));
  return b;
}

void add_header_entry(int list) {
  // Appended, so it comes first only because every caller here adds it to an empty list; first_row
  // 1 records that the list starts with this entry.
  cfendleitem *h = add_fendle_item(list, 0);
  if (!h) return;
  h->icon = FENDLE_ICON_ENTRY;
  // The search list gets a "[search]" entry, every other list "[update]".
  bool search = !strcmp(fendle_list[list].name, "search");
  copy_field(h->title, search ? "[search]" : "[update]");
  h->kind = search ? FENDLE_KIND_SEARCH : FENDLE_KIND_UPDATE;
  fendle_list[list].first_row = 1;
}

void remove_item(int list, int i) {
  cfendleitem *items = fendle_items(list);
  int &count = fendle_list[list].count;
  if (!items || i < 0 || i >= count) return;
  vusk_destroy_bitmap(items[i].label);
  // Frees the item's label, then shifts the count - i - 1 later items down one slot; removing i 2
  // of 5 moves items 3 and 4 to 2 and 3.
  memmove(&items[i], &items[i + 1], sizeof(cfendleitem) * (size_t)(count - i - 1));
  count--;
  sync_buffer_size(list);
}

// True for '|' or any control byte below 32, either of which would split or break a favourites
// line.
bool unsafe_field(const char *text) {
  for (const char *p = text; *p; p++)
    if (*p == '|' || (unsigned char)*p < 32) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------- lists

cfendleitem *fendle_items(int list) {
  // Null before fendle_init or for an index out of range; the pointer is into the memory file and
  // goes stale when add_fendle_item grows it.
  if (list < 0 || list >= FENDLE_MAX_LISTS || !fendle_list[list].buffer) return nullptr;
  return reinterpret_cast<cfendleitem *>(fendle_list[list].buffer->data);
}

cfendleitem *get_fendle_item(int list, int i) {
  cfendleitem *items = fendle_items(list);
  if (!items || i < 0 || i >= fendle_list[list].count) {
    memset(&dummy_fendle_item, 0, sizeof dummy_fendle_item);
    return &dummy_fendle_item;
  }
  return &items[i];
}

cfendleitem *add_fendle_item(int list, int front) {
  if (list < 0 || list >= FENDLE_MAX_LISTS || !fendle_list[list].buffer) return nullptr;
  cfendlelist &l = fendle_list[list];
  // Computed in 64 bits so a count near INT_MAX cannot overflow before the check; the buffer is
  // grown to hold count + 1 items before any item is touched.
  int64_t need = (int64_t)(l.count + 1) * (int64_t)sizeof(cfendleitem);
  if (need > INT_MAX || vusk_allocate_buffer_size(l.buffer, need) != 0) return nullptr;
  cfendleitem *items = fendle_items(list);
  int at = l.count;
  // With front, the new item goes before the first cart, after header and folder entries; with no
  // cart it is appended. Example: header, "..", cart A, cart B gives at 2, and A and B move to 3
  // and 4.
  if (front) {
    for (int i = 0; i < l.count; i++)
      if (items[i].kind == FENDLE_KIND_CART) {
        at = i;
        break;
      }
    memmove(&items[at + 1], &items[at], sizeof(cfendleitem) * (size_t)(l.count - at));
  }
  // The slot is zeroed so the caller gets no label pointer or text left from earlier bytes.
  memset(&items[at], 0, sizeof(cfendleitem));
  l.count++;
  sync_buffer_size(list);
  return &items[at];
}

void clear_fendle_list(int list) {
  if (list < 0 || list >= FENDLE_MAX_LISTS || !fendle_list[list].buffer) return;
  // Labels are freed first; then only the count and the reported size drop to zero.
  destroy_labels(list);
  fendle_list[list].count = 0;
  sync_buffer_size(list);
}

int compare_alphabetical(const cfendleitem *a, const cfendleitem *b) {
  bool fa = a->kind == FENDLE_KIND_FOLDER, fb = b->kind == FENDLE_KIND_FOLDER;
  if (fa != fb) return fa ? -1 : 1;
  int c = strcmp(a->title, b->title);
  if (c) return c;
  // Equal titles are ordered by address, later item first, so two distinct items never compare
  // equal; an item compared with itself gives 0.
  return a < b ? 1 : a > b ? -1 : 0;
}

int find_item_index(int list, const char *lid, const char *path) {
  cfendleitem *items = fendle_items(list);
  if (!items) return -1;
  // Null arguments count as empty, and an empty lid or path never matches. A path matches only an
  // item with no lid and no mid, so a bulletin-board cart is never found by its path alone.
  lid = lid ? lid : "";
  path = path ? path : "";
  for (int i = 0; i < fendle_list[list].count; i++) {
    const cfendleitem &it = items[i];
    if (lid[0] && !strcmp(it.lid, lid)) return i;
    if (path[0] && !strcmp(it.path, path) && !it.lid[0] && !it.mid[0]) return i;
  }
  return -1;
}

int is_favourite(const char *lid, const char *path) { return find_item_index(FENDLE_LIST_FAVOURITES, lid, path) >= 0; }

void update_list_favourites(int list) {
  // The favourites list itself is skipped; only other lists get their marks recomputed.
  if (list == FENDLE_LIST_FAVOURITES) return;
  cfendleitem *items = fendle_items(list);
  if (!items) return;
  for (int i = 0; i < fendle_list[list].count; i++) items[i].favourite = is_favourite(items[i].lid, items[i].path);
}

void fendle_init() {
  // Runs once: fendle_lists becomes nonzero below and every later call returns here.
  if (fendle_lists) return;
  vusk_debug("fendle_init\n");
  memset(&running_item, 0, sizeof running_item);
  for (int i = 0; i < FENDLE_LIST_COUNT; i++) {
    cfendlelist &l = fendle_list[i];
    memset(&l, 0, sizeof l);
    l.buffer = vusk_create_buffer((int)sizeof(cfendleitem));
    vusk_copy_text(l.title, sizeof l.title, LIST_SPECS[i].title);
    vusk_copy_text(l.name, sizeof l.name, LIST_SPECS[i].name);
    vusk_copy_text(l.request, sizeof l.request, LIST_SPECS[i].request);
    // In kiosk mode every list shows the plain entry glyph.
    l.icon = app.kiosk ? FENDLE_ICON_ENTRY : LIST_SPECS[i].icon;
    if (l.buffer) sync_buffer_size(i);
  }
  // Set before reload_favourites and the page loads, which return early or fail valid_list while
  // it is 0.
  fendle_lists = FENDLE_LIST_COUNT;
  reload_favourites();
  // Lists 2 to 7 are the bulletin-board lists; each is filled from its cached page
  // "bbs/<name>.pip.png" in the per-user folder, and a missing page leaves just its header entry.
  for (int i = 2; i < FENDLE_LIST_COUNT; i++) {
    char name[64], path[VUSK_PATH_MAX];
    snprintf(name, sizeof name, "bbs/%s.pip.png", fendle_list[i].name);
    appdata(name, path);
    populate_fendle_list_from_png_file(i, path, 0);
  }
}

void fendle_enter() {
  fendle_init();
  k3_exec_shell.program_ended = 0;
  // The local list is rebuilt from the current folder on every entry, so folder changes and new
  // carts show up.
  clear_fendle_list(FENDLE_LIST_LOCAL);
  populate_fendle_list_from_directory(FENDLE_LIST_LOCAL, pstate.paths.current_folder);
  if (valid_list(app.fendle_list_index)) {
    cfendlelist &l = fendle_list[app.fendle_list_index];
    // Clamped into 0..count-1; an empty list gives -1 first and then 0.
    if (l.cursor > l.count - 1) l.cursor = l.count - 1;
    if (l.cursor < 0) l.cursor = 0;
    update_list_favourites(app.fendle_list_index);
  }
  app.fendle_exit_menu = 0;
}

void populate_fendle_list_from_directory(int list, const char *folder) {
  if (!valid_list(list)) return;
  cfendlelist &l = fendle_list[list];
  l.search_state = 0;
  folder = folder ? folder : "";
  // first counts items already in the list plus a ".." entry, so the sort below touches only what
  // this folder adds.
  int first = l.count;
  // Only a subfolder gets the ".." entry; the carts root, given as "", has none.
  if (folder[0]) {
    cfendleitem *up = add_fendle_item(list, 0);
    if (up) {
      up->icon = FENDLE_ICON_UP;
      up->kind = FENDLE_KIND_FOLDER;
      copy_field(up->title, "..");
      first++;
    }
  }
  std::string dir = std::string(pstate.paths.carts_root) + folder;
  cfind find;
  memset(&find, 0, sizeof find);
  if (vusk_find_first(dir.c_str(), "*", &find, 0x4000 | 0x8000) == 0) {
    do {
      const char *name = find.entry_name;
      // Names starting with a dot are skipped, which also drops "." and "..".
      if (name[0] == '.' || !name[0]) continue;
      bool is_folder = (find.mode & 0xF000) == 0x4000;
      // Plain files need ".k3" anywhere in the name and must not be a temporary save file.
      if (!is_folder && (!strstr(name, ".k3") || cart_is_save_temporary(name))) continue;
      std::string path = std::string(folder) + name;
      if (path.size() >= FENDLE_TEXT) continue;  // would not survive being cut
      cfendleitem *it = add_fendle_item(list, 0);
      // A failed grow stops the scan; items added so far stay.
      if (!it) break;
      copy_field(it->path, path.c_str());
      if (is_folder) {
        it->kind = FENDLE_KIND_FOLDER;
        it->icon = FENDLE_ICON_FOLDER;
        copy_field(it->title, name);
      } else {
        it->kind = FENDLE_KIND_CART;
        title_from_name(name, it->title);
        it->icon = get_icon_for_item(it);
      }
    } while (vusk_find_next(&find) == 0);
  }
  // Called even when find_first failed, with find zeroed beforehand.
  vusk_find_close(&find);

  // Sort what the folder gave; ".." stays in front.
  cfendleitem *items = fendle_items(list);
  int n = l.count - first;
  if (items && n > 1) {
    std::vector<int> order((size_t)n);
    std::iota(order.begin(), order.end(), first);
    // Folders before carts, then titles by bytes; equal titles put the later-found item first,
    // matching compare_alphabetical.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      const cfendleitem &x = items[a], &y = items[b];
      bool fx = x.kind == FENDLE_KIND_FOLDER, fy = y.kind == FENDLE_KIND_FOLDER;
      if (fx != fy) return fx;
      int c = strcmp(x.title, y.title);
      if (c) return c < 0;
      return a > b;
    });
    // The items are gathered through the index order into a copy and written back in one block, so
    // the comparator never reads items that have already moved.
    std::vector<cfendleitem> sorted((size_t)n);
    for (int i = 0; i < n; i++) sorted[(size_t)i] = items[order[(size_t)i]];
    memcpy(&items[first], sorted.data(), sizeof(cfendleitem) * (size_t)n);
  }
  update_list_favourites(list);
}

// ---------------------------------------------------------------- favourites.txt

int populate_fendle_list_from_text_file(int list, const char *path) {
  if (!valid_list(list)) return 1;
  cfile *f = vusk_fopen(path, "r");
  if (!f) {
    vusk_debugf("could not load favourites file: %s\n", path);
    return 1;
  }
  char line[FAVOURITES_LINE];
  // Reads at most 2048 lines into a 512-byte buffer; lines not starting with '|' are skipped but
  // still count toward the limit.
  for (int n = 0; n < FAVOURITES_MAX_LINES && vusk_fgets_sensitive(line, sizeof line, f); n++) {
    if (line[0] != '|') continue;
    std::string fields[6];
    split_fields(line, fields, 6);
    cfendleitem it;
    memset(&it, 0, sizeof it);
    // An id or path that does not fit is dropped rather than cut into
    // another one.
    auto take = [](char *dst, const std::string &s) {
      std::string t = trimmed(s);
      if (t.size() < FENDLE_TEXT) copy_field(dst, t.c_str());
    };
    // Field order is lid, mid, catsub, author, path, title, as save_fendle_list_to_file writes
    // them.
    take(it.lid, fields[0]);
    take(it.mid, fields[1]);
    // atoi gives 0 for an empty or non-numeric field.
    it.catsub = atoi(fields[2].c_str());
    copy_field(it.author, fields[3].c_str());
    take(it.path, fields[4]);
    copy_field(it.title, fields[5].c_str());
    sanitise_fendle_item(&it);
    drop_invalid_ids(&it);
    // A line with neither id nor path, or one repeating an earlier line, is dropped.
    if (!it.lid[0] && !it.path[0]) continue;
    if (find_duplicate(list, &it) >= 0) continue;
    it.kind = FENDLE_KIND_CART;
    it.icon = get_icon_for_item(&it);
    // Grows the buffer, so it is called only once the item is complete; the break keeps the items
    // read so far.
    cfendleitem *slot = add_fendle_item(list, 0);
    if (!slot) break;
    *slot = it;
  }
  vusk_fclose(f);
  return 0;
}

void reload_favourites() {
  if (!fendle_lists) return;
  char path[VUSK_PATH_MAX];
  appdata("favourites.txt", path);
  // The list is cleared first, so a missing file leaves favourites empty, and favourites_read is
  // set either way.
  clear_fendle_list(FENDLE_LIST_FAVOURITES);
  populate_fendle_list_from_text_file(FENDLE_LIST_FAVOURITES, path);
  favourites_read = true;
}

int save_fendle_favourites() {
  // Until reload_favourites has run, nothing is written and 0 is returned, so a list that was
  // never read cannot replace the file.
  if (!fendle_lists || !favourites_read) return 0;
  char path[VUSK_PATH_MAX];
  appdata("favourites.txt", path);
  return save_fendle_list_to_file(FENDLE_LIST_FAVOURITES, path);
}

int save_fendle_list_to_file(int list, const char *path) {
  cfendleitem *items = fendle_items(list);
  if (!items || !path) return 1;
  // Made whole first and put in place in one step: a disk that refuses
  // part of it (file size limit, full disk) leaves the old list.
  std::string text;
  for (int i = 0; i < fendle_list[list].count; i++) {
    const cfendleitem &it = items[i];
    // Only carts are saved; header, folder and load-more entries are skipped.
    if (it.kind != FENDLE_KIND_CART) continue;
    // A separator or line break inside a field would break the line apart
    // when it is read back.
    if (unsafe_field(it.lid) || unsafe_field(it.mid) || unsafe_field(it.author) || unsafe_field(it.path)) continue;
    std::string title = it.title;
    for (char &c : title)
      if (c == '|' || (unsigned char)c < 32) c = c == '|' ? '_' : ' ';
    // 8 x 128 + 64 = 1088 bytes, more than the four padded text fields, the title, the number and
    // the separators need.
    char line[8 * FENDLE_TEXT + 64];
    // Fields are padded on the right to their width, then " |"; lid "abc" is written as "abc" and
    // 17 spaces, which trimmed removes on reading.
    snprintf(line, sizeof line, "|%-20s |%-20s |%-6d |%-16s |%-20s |%s\n", it.lid, it.mid, it.catsub, it.author,
             it.path, title.c_str());
    text += line;
  }
  // 0 only when cart_replace_file reports 0; any other result becomes 1.
  return cart_replace_file(path, text.data(), text.size()) == 0 ? 0 : 1;
}

// ---------------------------------------------------------------- favourites

cfendleitem *fendle_toggle_favourite_0(const char *lid, const char *path) {
  if (!fendle_lists) return nullptr;
  lid = lid ? lid : "";
  path = path ? path : "";
  // An item already present by id or path is removed and null is returned; otherwise a new item is
  // made and returned for the caller to fill in.
  int i = find_item_index(FENDLE_LIST_FAVOURITES, lid, path);
  if (i >= 0) {
    remove_item(FENDLE_LIST_FAVOURITES, i);
    return nullptr;
  }
  // An invalid id, or a path that is too long or holds '|' or control bytes, is dropped rather
  // than cut; with neither left nothing is added.
  if (lid[0] && !is_valid_lid(lid)) lid = "";
  if (strlen(path) >= FENDLE_TEXT || unsafe_field(path)) path = "";
  if (!lid[0] && !path[0]) return nullptr;
  cfendleitem *it = add_fendle_item(FENDLE_LIST_FAVOURITES, 0);
  if (!it) return nullptr;
  it->kind = FENDLE_KIND_CART;
  copy_field(it->lid, lid);
  copy_field(it->path, path);
  // The title comes from the path; an id-only favourite starts with an empty title until the
  // caller copies one in.
  title_from_name(path, it->title);
  it->icon = get_icon_for_item(it);
  return it;
}

void fendle_toggle_favourite() {
  if (!valid_list(app.fendle_list_index)) return;
  // get_fendle_item never returns null, so an out-of-range cursor reads the zeroed dummy, whose
  // kind 0 stops here.
  cfendleitem *cur = get_fendle_item(app.fendle_list_index, fendle_list[app.fendle_list_index].cursor);
  if (cur->kind != FENDLE_KIND_CART) return;
  cfendleitem item = *cur;  // the list may move under the toggle
  cfendleitem *added = fendle_toggle_favourite_0(item.lid, item.path);
  if (added) {
    // The copied item's label pointer belongs to the browsed item, so the favourite gets its own
    // copy to own.
    cbitmap *label = copy_label(item.label);
    *added = item;
    added->label = label;
    added->favourite = 0;
    added->icon = get_icon_for_item(added);
    // Caches the label under the item's id (first time only) and computes its colour map.
    save_bbs_cart_label(added);
    extract_label_palette(added);
  }
  cfendlelist &l = fendle_list[app.fendle_list_index];
  // When the browsed list is favourites, the removal may have shortened it, so the cursor is
  // clamped again.
  if (l.cursor > l.count - 1) l.cursor = l.count - 1;
  if (l.cursor < 0) l.cursor = 0;
  update_list_favourites(app.fendle_list_index);
  save_fendle_favourites();
}

void fendle_toggle_favourite_ingame(const char *lid, const char *path) {
  // The first use sets up the lists, which clears the running cart's details:
  // keep them, and the id and path (the caller's usually point into them).
  std::string l = lid ? lid : "", p = path ? path : "";
  if (!fendle_lists) {
    cfendleitem running = running_item;
    fendle_init();
    running_item = running;
  }
  cfendleitem *added = fendle_toggle_favourite_0(l.c_str(), p.c_str());
  if (added) {
    cfendleitem keep = *added;
    *added = running_item;
    // Cleared so the favourite never holds running_item's label pointer.
    added->label = nullptr;
    copy_field(added->lid, keep.lid);
    copy_field(added->path, keep.path);
    // When the running cart has no title, the one made from the path is kept.
    if (!added->title[0]) copy_field(added->title, keep.title);
    added->kind = FENDLE_KIND_CART;
    added->favourite = 0;
    added->icon = get_icon_for_item(added);
  }
  save_fendle_favourites();
}

// ---------------------------------------------------------------- text helpers

void trim_trailing_space(char *text) {
  if (!text) return;
  size_t n = strlen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = 0;
}

void clean_kuvo3_string(char *text) {
  if (!text) return;
  for (char *p = text; *p; p++) {
    // Lowercases ASCII letters and turns bytes below 16 into spaces; the length never changes.
    if (*p >= 'A' && *p <= 'Z') *p = (char)(*p - 'A' + 'a');
    if ((unsigned char)*p < 16) *p = ' ';
  }
}

void sanitise_title_string(char *text) {
  if (!text) return;
  // Same as clean_kuvo3_string after trimming trailing spaces, with '|' also made '_' so a title
  // cannot split a favourites line.
  trim_trailing_space(text);
  for (char *p = text; *p; p++) {
    if (*p >= 'A' && *p <= 'Z') *p = (char)(*p - 'A' + 'a');
    if ((unsigned char)*p < 16) *p = ' ';
    if (*p == '|') *p = '_';
  }
}

void sanitise_author_string(char *text) {
  if (!text) return;
  trim_trailing_space(text);
  for (char *p = text; *p; p++) {
    if (*p >= 'A' && *p <= 'Z') *p = (char)(*p - 'A' + 'a');
    // Everything but lowercase letters and digits becomes '_', then the text is cut to 16
    // characters; "Ab Cd!" becomes "ab_cd_".
    if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9'))) *p = '_';
  }
  if (strlen(text) > 16) text[16] = 0;
}

void sanitise_fendle_item(cfendleitem *item) {
  if (!item) return;
  trim_trailing_space(item->lid);
  trim_trailing_space(item->mid);
  trim_trailing_space(item->path);
  // An id of "0" means none.
  if (!strcmp(item->lid, "0")) item->lid[0] = 0;
  if (!strcmp(item->mid, "0")) item->mid[0] = 0;
  sanitise_author_string(item->author);
  sanitise_title_string(item->title);
}

char *strip_lid_version(const char *lid) {
  // Static, so the result is overwritten by the next call. "abc-3" gives "abc"; an id without '-'
  // comes back whole.
  static char out[256];
  vusk_copy_text(out, sizeof out, lid);
  char *dash = strchr(out, '-');
  if (dash) *dash = 0;
  return out;
}

int get_icon_for_item(const cfendleitem *item) {
  if (!item) return 0;
  // Non-cart items keep their own icon; a cart with either id counts as a bulletin-board cart
  // before its path is looked at.
  if (item->kind != FENDLE_KIND_CART) return item->icon;
  if (item->lid[0] || item->mid[0]) return FENDLE_ICON_BBS_CART;
  if (strstr(item->path, ".png")) return FENDLE_ICON_PNG_CART;
  return FENDLE_ICON_CART;
}

void get_title_from_filename(cfendleitem *item, const char *path) {
  // An item that already has a title keeps it.
  if (!item || !path || item->title[0]) return;
  title_from_name(path, item->title);
}

char *get_string_from_rgb(const unsigned char *pixels) {
  static char out[FENDLE_LABEL_SIZE + 1];
  int n = 0;
  if (pixels)
    for (; n < FENDLE_LABEL_SIZE; n++) {
      // Reads every fourth byte, so a pointer to one channel of 32-bit pixels gives one character
      // per pixel, at most 128, ending at the first zero.
      unsigned char c = pixels[4 * n];
      if (!c) break;
      out[n] = (char)c;
    }
  out[n] = 0;
  return out;
}

int is_valid_lid(const char *lid) {
  if (!lid || !lid[0]) return 0;
  size_t n = 0;
  for (const char *p = lid; *p; p++, n++) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return 0;
  }
  // 128 characters fail here; "123456789" passes, and "1234567890" fails the digit rule below.
  if (n >= FENDLE_TEXT) return 0;
  // All-digit ids name a numbered cache folder: keep the number in range.
  if (strspn(lid, "0123456789") == n && n > LEGACY_LID_DIGITS) return 0;
  return 1;
}

void set_item_from_nfo(cfendleitem *item, cstable *info) {
  if (!item || !info) return;
  // The item is zeroed first, so keys missing from info leave fields empty and the label null.
  memset(item, 0, sizeof *item);
  auto get = [&](const char *key, char *dst) {
    if (cdict_entries(info, key) > 0) copy_field(dst, vusk_sts(info, key, 0));
  };
  get("title", item->title);
  get("author", item->author);
  get("lid", item->lid);
  get("mid", item->mid);
  // catsub is read only when present; a value that does not parse as a number gives 0.
  if (cdict_entries(info, "catsub") > 0 && sscanf(vusk_sts(info, "catsub", 0), "%d", &item->catsub) != 1)
    item->catsub = 0;
  item->kind = FENDLE_KIND_CART;
  sanitise_fendle_item(item);
  drop_invalid_ids(item);
}

void set_running_item_from_nfo(cstable *info) { set_item_from_nfo(&running_item, info); }

// ---------------------------------------------------------------- cache paths

char *get_bbs_cart_filename_legacy(int n, int nfo) {
  static char out[VUSK_PATH_MAX];
  char folder[VUSK_PATH_MAX], name[64];
  make_folder("bbs/");
  // Carts are grouped 10000 per folder: n 123456 goes to bbs/12/ as 123456.k3.png, or as
  // temp-123456.nfo for the info file.
  snprintf(name, sizeof name, "bbs/%d/", n / 10000);
  appdata(name, folder);
  vusk_mkdir(folder);
  std::string path = std::string(folder) + (nfo ? "temp-" : "") + std::to_string(n) + (nfo ? ".nfo" : ".k3.png");
  vusk_copy_text(out, sizeof out, path.c_str());
  return out;
}

char *get_bbs_cart_filename_ex(const char *lid, int nfo) {
  static char out[VUSK_PATH_MAX];
  out[0] = 0;
  if (!is_valid_lid(lid)) return out;
  size_t len = strlen(lid);
  // All-digit ids are the old numbering.
  if (strspn(lid, "0123456789") == len) return get_bbs_cart_filename_legacy(atoi(lid), nfo);
  char folder[VUSK_PATH_MAX];
  make_folder("bbs");
  appdata("bbs/carts", folder);
  vusk_mkdir(folder);
  std::string path = std::string(folder) + (nfo ? "/temp-" : "/") + lid + (nfo ? ".nfo" : ".k3.png");
  vusk_copy_text(out, sizeof out, path.c_str());
  return out;
}

char *get_bbs_cart_filename(const char *lid) { return get_bbs_cart_filename_ex(lid, 0); }

char *get_bbs_cart_filename_nfo(const char *lid) { return get_bbs_cart_filename_ex(lid, 1); }

// ---------------------------------------------------------------- labels

namespace {

// Label pictures saved by save_bbs_cart_label live at bbs/labels/<lid>.png.
std::string label_file(const char *lid) {
  char folder[VUSK_PATH_MAX];
  appdata("bbs/labels/", folder);
  return std::string(folder) + lid + ".png";
}

}  // namespace

cbitmap *create_label_from_cart_lid(const char *lid) {
  if (!is_valid_lid(lid)) return nullptr;
  // The cached cart file is tried first; only when it yields no label is the saved label picture
  // used, through its top-left 128x128 square.
  std::string cart = get_bbs_cart_filename(lid);
  cbitmap *label = create_label_from_file(cart.c_str());
  if (label) return label;
  std::string path = label_file(lid);
  if (!vusk_file_exists(path.c_str())) return nullptr;
  cbitmap *picture = vusk_load_png(path.c_str());
  label = label_from_picture(picture, 0, 0);
  vusk_destroy_bitmap(picture);
  return label;
}

void save_bbs_cart_label(cfendleitem *item) {
  if (!item || !item->label || !is_valid_lid(item->lid)) return;
  make_folder("bbs/");
  make_folder("bbs/labels/");
  std::string path = label_file(item->lid);
  // An existing label file is never replaced, so the first saved label stays.
  if (vusk_file_exists(path.c_str())) return;
  vusk_save_png(path.c_str(), item->label);
}

void extract_label_palette(cfendleitem *item) {
  // Works only on 8-bit labels and only once: any nonzero label_map entry means it was computed,
  // and the identity map below makes entries 1..15 nonzero.
  if (!item || !item->label || item->label->bpp != 8) return;
  for (int i = 0; i < 16; i++)
    if (item->label_map[i]) return;
  // Pixel counts per colour index over the whole label.
  int64_t count[256] = {};
  for (int y = 0; y < item->label->height; y++)
    for (int x = 0; x < item->label->width; x++) count[item->label->rows[y][x]]++;
  for (int i = 0; i < 16; i++) item->label_map[i] = (unsigned char)i;
  int64_t used[16];
  for (int i = 0; i < 16; i++) used[i] = count[i];
  // Each extended colour 128+j in use takes a standard slot: slot j if colour j is unused, else
  // the least-used slot, the first on ties; a taken slot is set to INT64_MAX so no later colour
  // reuses it. Example: colour 3 on 50 pixels, 131 on 10, colour 0 unused: 131 takes slot 0, so
  // label_map[0] becomes 131 and label_map_ext[3] becomes 0.
  for (int j = 0; j < 16; j++) {
    if (!count[128 + j]) continue;
    int k = j;
    if (used[j]) {
      k = 0;
      for (int c = 1; c < 16; c++)
        if (used[c] < used[k]) k = c;
    }
    item->label_map_ext[j] = (unsigned char)k;
    item->label_map[k] = (unsigned char)(128 + j);
    used[k] = INT64_MAX;
  }
}

// ---------------------------------------------------------------- list pages

int populate_fendle_list_from_png_file(int list, const char *path, int append) {
  if (!valid_list(list)) return 1;
  cfendlelist &l = fendle_list[list];
  // A missing file counts as no page.
  cbitmap *page = path && vusk_file_exists(path) ? vusk_load_png(path) : nullptr;
  l.first_row = 0;
  bool favourites = list == FENDLE_LIST_FAVOURITES;
  // Appending needs a page and first drops a trailing "[load more]" entry, which is added again
  // below when this page is full.
  if (append) {
    if (!page) return 1;
    if (l.count > 0 && get_fendle_item(list, l.count - 1)->kind == FENDLE_KIND_LOAD_MORE)
      remove_item(list, l.count - 1);
  } else if (!page) {
    if (l.count == 0 && !favourites) add_header_entry(list);
    return 1;
  } else if (!favourites) {
    clear_fendle_list(list);
    add_header_entry(list);
  }
  // A page of the wrong size or depth is freed and 2 returned, after any clearing above.
  if (page->width != PAGE_WIDTH || page->height != PAGE_HEIGHT || page->bpp != 32) {
    vusk_destroy_bitmap(page);
    return 2;
  }
  bool last_page = false;
  for (int cell = 0; cell < PAGE_CELLS; cell++) {
    // Cells run left to right, 8 per row: cell 9 is at x 128, y 136. Text line n is pixel row 128
    // + n of the cell, read from the green byte of each pixel.
    int cx = (cell % 8) * CELL_WIDTH, cy = (cell / 8) * CELL_HEIGHT;
    auto line = [&](int n) { return std::string(get_string_from_rgb(page->rows[cy + 128 + n] + 4 * cx + GREEN_BYTE)); };
    int lid_number = 0, mid_number = 0, catsub = 0;
    if (sscanf(line(0).c_str(), "%d %d %d", &lid_number, &mid_number, &catsub) < 1) lid_number = 0;
    if (lid_number == 0) {
      last_page = true;
      continue;
    }
    cfendleitem *it = add_fendle_item(list, 0);
    if (!it) break;
    it->catsub = catsub;
    copy_field(it->title, line(1).c_str());
    copy_field(it->author, line(2).c_str());
    copy_field(it->lid, line(3).c_str());
    copy_field(it->mid, line(4).c_str());
    drop_invalid_ids(it);
    // Text ids win; when missing or invalid the numbers are used, so a cell with lid number 1234
    // and no text id gets lid "1234", and a mid number of 0 gives mid "0".
    if (!it->lid[0]) snprintf(it->lid, sizeof it->lid, "%d", lid_number);
    if (!it->mid[0]) snprintf(it->mid, sizeof it->mid, "%d", mid_number);
    sanitise_title_string(it->title);
    sanitise_author_string(it->author);
    it->kind = FENDLE_KIND_CART;
    it->icon = get_icon_for_item(it);
    it->label = label_from_picture(page, cx, cy);
    extract_label_palette(it);
  }
  // "[load more]" is added only when no cell was empty and the list holds more than one entry.
  if (l.count > 1 && !last_page) {
    cfendleitem *more = add_fendle_item(list, 0);
    if (more) {
      more->icon = FENDLE_ICON_ENTRY;
      more->kind = FENDLE_KIND_LOAD_MORE;
      copy_field(more->title, "[load more]");
      more->label = vusk_create_bitmap(FENDLE_LABEL_SIZE, FENDLE_LABEL_SIZE, 8);
    }
  }
  vusk_destroy_bitmap(page);
  // Marks this list's items that are in favourites; for favourites itself nothing changes.
  update_list_favourites(list);
  return 0;
}
