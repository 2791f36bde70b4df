#include "console/storage/k3_storage.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cart/cart_file.h"
#include "cart/cart_image.h"
#include "cart/cart_png.h"
#include "cart/cart_text.h"
#include "cart/ccart.h"
#include "cart/code_compress.h"
#include "cart/k3_cart_items.h"
#include "cart/k3_embedded_carts.h"
#include "console/cstate.h"
#include "console/exec/k3_cdata.h"
#include "console/exec/k3_console_text.h"
#include "console/exec/k3_program.h"
#include "console/k3_console_hooks.h"
#include "console/k3_memory.h"
#include "console/storage/k3_file_quota.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_folders.h"
#include "framework/core/vusk_path.h"
#include "framework/core/vusk_util.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/text/vusk_ctext.h"
#include "framework/text/vusk_undo.h"

const char *k3_legacy_demo_title_call = "print(\"kuvo demo\",98,34,7)";

namespace {

constexpr int CODE_SIZE_LIMIT = 15360;
constexpr int FLATTEN_LIMIT = 0x40000;
constexpr int BACKUP_COPY_LIMIT = 0x100000;
constexpr int32_t CART_MEMORY = 0x4300;

// Distinct files cstore wrote this run, each as "|name|": whole entries are
// compared, so a prefix of an earlier name is a new file and counts.
std::string cstore_files;

bool contains(const char *text, const char *part) { return text && strstr(text, part) != nullptr; }

ccart *working() { return pitem[0].cart; }

// A cart read for one call, freed on every way out: a copy into closed
// memory raises an error that unwinds through the copy.
struct cart_deleter {
  void operator()(ccart *c) const { vusk_destroy_kuvo3_cart(c); }
};
using owned_cart = std::unique_ptr<ccart, cart_deleter>;

void print_line(const char *text, int colour = 6) { kuvo_print_col(text, colour); }

void record_hash(ccart *cart) {
  pstate.paths.cart_hash[0] = 0;
  if (cart) hash_cart(cart, pstate.paths.cart_hash);
}

int sfx_duration(const ccart *c, int index) { return std::max(1, c->sfx[index].speed) * 32; }
bool sfx_loops(const ccart *c, int index) { return c->sfx[index].loop_start < c->sfx[index].loop_end; }

// Old carts kept the longest non-looping effect of a pattern anywhere; the
// sequencer now times a pattern by channel 0's effect when it does not loop.
void legacy_channel_order(ccart *c) {
  for (int p = 0; p < CCART_PATTERN_COUNT; p++) {
    int *ch = c->patterns[p];
    int r = -1, m = -1;
    for (int k = 0; k < 4; k++) {
      if (ch[k] < 0 || ch[k] >= 64) continue;
      int d = sfx_duration(c, ch[k]);
      m = std::max(m, d);
      if (r < 0 && !sfx_loops(c, ch[k])) r = d;
    }
    if (r < 0 || m == r) continue;
    auto qualifies = [&](int k) {
      return ch[k] >= 0 && ch[k] < 64 && !sfx_loops(c, ch[k]) && sfx_duration(c, ch[k]) == m;
    };
    if (qualifies(0)) continue;
    for (int k = 1; k < 4; k++) {
      if (!qualifies(k)) continue;
      std::swap(ch[0], ch[k]);
      char line[64];
      snprintf(line, sizeof line, "legacy: pat %d swap chan: %d %d", p, 0, k);
      print_line(line);
      break;
    }
  }
}

const char *const legacy_api_prelude =
    "--------------------------------\n"
    "-- legacy 0.1.1 api injected\n"
    "--------------------------------\n"
    "function _validate(c) if (c._num == nil) then local i=0 while (c[i+1] ~= nil) do i=i+1 end "
    "c._num=i c._max=i c._min=i+1 c._ci=i end end\n"
    "function foreach(c,f) if (c == nil) then return end _validate(c) for i=1,c._max do "
    "if (c[i] ~= nil) then c._ci=i f(c[i]) end end end\n"
    "function all(c) if (c == nil) then return function() end end _validate(c) local i=0 "
    "return function() while (i < c._max) do i=i+1 if (c[i] ~= nil) then c._ci=i return c[i] end end end end\n"
    "function add(c,v) if (c == nil) then return end _validate(c) for j=c._min,c._max+1 do "
    "if (c[j] == nil) then if (j > c._max) then c._max=j end c._min=j+1 c._num=c._num+1 c[j]=v return v end end end\n"
    "function count(c) if (c == nil) then return 0 end _validate(c) return c._num end\n"
    "function del(c,v) if (c == nil or v == nil) then return end _validate(c) "
    "local function rm(j) c[j]=nil if (j < c._min) then c._min=j end c._num=c._num-1 end "
    "if (c[c._ci] == v) then rm(c._ci) return end "
    "for j=1,c._max do if (c[j] == v) then rm(j) return end end "
    "while (c._max > 1 and c[c._max] == nil) do c._max=c._max-1 end end\n"
    "nd=0\n"
    "--------------------------------\n"
    "\n";

void legacy_api(ccart *c) {
  if (!k3_legacy_demo_title_call[0] || !strstr(c->code, k3_legacy_demo_title_call)) return;
  std::string code = std::string(legacy_api_prelude) + c->code;
  if (code.size() > static_cast<size_t>(CCART_CODE_MAX)) code.resize(CCART_CODE_MAX);
  memcpy(c->code, code.c_str(), code.size() + 1);
  print_line("legacy: 0.1.1 api injected");
}

bool label_blank(const ccart *c) {
  const cbitmap *l = c->label;
  if (!l || !l->pixels) return true;
  size_t n = static_cast<size_t>(l->width) * l->height * (l->bpp / 8);
  for (size_t i = 1; i < n; i++)
    if (l->pixels[i] != l->pixels[0]) return false;
  return true;
}

// Folder, base name and extension of a path.
struct split_name {
  char folder[VUSK_PATH_MAX], name[VUSK_PATH_MAX], ext[VUSK_PATH_MAX];
  explicit split_name(const char *path) {
    folder[0] = name[0] = ext[0] = 0;
    vusk_split_filename(path ? path : "", folder, name, ext);
  }
};

// Bytes a cart-side copy may move: beyond 64 KiB every address repeats, so a
// longer count only burns time.
int32_t clamp_count(int32_t n) { return std::clamp<int32_t>(n, 0, 0x10000); }

int cart_byte(ccart *cart, int32_t address) {
  if (address < 0 || address >= CART_MEMORY) return 0;
  return kuvo3_peek(nullptr, cart, address);
}

bool save_cart_as(ccart *cart, const char *path) {
  // A text cart whose code did not fit the code block holds only the part
  // that did: writing it would lose the rest of the file's code.
  if (cart->code_length_in_file > 0) return false;
  int64_t before = k3_disk_size(path);
  bool ok = contains(path, ".png") ? save_kuvo3_cart_png(cart, path) == 0 : vusk_save_kuvo3_cart(cart, path) == 0;
  k3_disk_wrote(path, before);
  return ok;
}

// The path resolved through its links as far as it exists, with the rest
// appended as written; empty when it cannot be resolved. Something that is
// there but does not resolve (a link to nowhere) is not resolved: opening
// it for writing would create the link's target wherever it points.
std::string real_path_of(std::string path) {
  std::string tail;
  for (;;) {
    char buf[PATH_MAX];
    if (realpath(path.c_str(), buf)) {
      std::string r = buf;
      if (!tail.empty()) r += (r == "/" ? "" : "/") + tail;
      return r;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) return "";
    size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return "";
    std::string part = path.substr(cut + 1);
    if (part == "..") return "";  // never walk up past a missing folder
    if (!part.empty() && part != ".") tail = tail.empty() ? part : part + "/" + tail;
    path = cut == 0 ? "/" : path.substr(0, cut);
  }
}

}  // namespace

int k3_path_inside_root(const char *path) { return k3_path_inside(path, pstate.paths.carts_root); }

int k3_path_inside_cstore(const char *path) {
  char folder[VUSK_PATH_MAX];
  kuvo3_prefix_with_cstore_path("", "", folder);
  return k3_path_inside(path, folder);
}

std::string k3_cart_file_path(const char *name) {
  if (!name || !name[0] || name[0] == '/' || !pstate.paths.carts_root[0]) return name ? name : "";
  return std::string(pstate.paths.carts_root) + name;
}

int k3_path_inside(const char *path, const char *folder) {
  if (!path || !path[0] || !folder || !folder[0]) return 0;
  char buf[PATH_MAX];
  if (!realpath(folder, buf)) return 0;
  std::string root = buf;
  std::string target = real_path_of(path);
  if (target.empty()) return 0;
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  if (target == root) return 1;
  if (root == "/") return 1;
  return target.size() > root.size() && target.compare(0, root.size(), root) == 0 && target[root.size()] == '/';
}

void kuvo3_prefix_with_cstore_path(const char *name, const char *prefix, char *out) {
  std::string rel = std::string("cstore/") + (prefix ? prefix : "") + (name ? name : "");
  vusk_prefix_with_appdata_path(rel.c_str(), out);
}

const char *get_sandboxed_cstore_filename(const char *hash_or_name) {
  static char path[VUSK_PATH_MAX];
  std::string name = std::string(hash_or_name ? hash_or_name : "") + ".k3";
  kuvo3_prefix_with_cstore_path(name.c_str(), "__", path);
  return path;
}

void apply_legacy_changes(ccart *c) {
  if (!c) return;
  c->legacy_applied = 1;
  if (c->version <= 4) {
    legacy_channel_order(c);
    for (csfx &s : c->sfx)
      for (csfx_note &n : s.notes)
        if (n.waveform == 6 && n.volume > 5) n.volume = 5;
    legacy_api(c);
  }
  if (c->version <= 10) {
    // Carts that use instruments or long loops were made after slides with
    // volume 0 started to mean something; leave those alone.
    bool newer = false;
    for (const csfx &s : c->sfx) {
      if (s.editor_mode > 1 || s.loop_start > 63 || s.loop_end > 63) newer = true;
      for (const csfx_note &n : s.notes)
        if (n.instrument) newer = true;
    }
    if (!newer)
      for (csfx &s : c->sfx)
        for (csfx_note &n : s.notes)
          if (n.effect == 1 && n.volume == 0) n.effect = 0;
  }
}

void sync_shared_data_on_load(ccart *c) {
  if (!c || !c->map) return;
  for (int y = 32; y < 64; y++)
    for (int x = 0; x < 128; x++)
      if (c->map->rows[y][x]) {
        sync_shared_map_to_gfx(c);
        return;
      }
  sync_shared_gfx_to_map(c);
}

void prepare_loaded_cart(ccart *cart, const char *filename) {
  if (!cart) return;
  if (pitem[0].cart != cart) vusk_destroy_kuvo3_cart(pitem[0].cart);
  pitem[0].cart = cart;
  vusk_copy_text(pitem[0].filename, sizeof pitem[0].filename, filename);
  pitem_count = std::max(pitem_count, 1);
  if (!cart->legacy_applied) apply_legacy_changes(cart);
  sync_shared_data_on_load(cart);
  split_code_to_tabs();
  merge_code_from_tabs();
  record_hash(cart);
  vusk_copy_text(pstate.paths.cart_filename, sizeof pstate.paths.cart_filename, filename);

  // The private cstore file overlays the cart's memory; the recorded hash
  // stays the file's so that the overlay is found again next time.
  if (ccart *own = vusk_load_kuvo3_cart(get_sandboxed_cstore_filename(pstate.paths.cart_hash))) {
    for (int32_t a = 0; a < CART_MEMORY; a++) kuvo3_poke(nullptr, cart, a, kuvo3_peek(nullptr, own, a));
    vusk_destroy_kuvo3_cart(own);
  }
  set_code_tab(-1);
  for (ctext *t : pstate.tabs.tabs)
    if (t && t->undo) vusk_clear_undo_stack(t->undo);
}

int load_working_cart(const char *filename) {
  if (!filename) return 1;
  // A refusal left over from an earlier load must not stop these trials.
  pstate.paths.newer_version = 0;
  char with_k3[VUSK_PATH_MAX];
  inject_k3_extention(filename, with_k3);
  const std::string names[4] = {filename, with_k3, std::string(with_k3) + ".png", std::string(filename) + ".png"};
  for (const std::string &name : names) {
    if (ccart *cart = load_kuvo3_cart_any_format(k3_cart_file_path(name.c_str()).c_str())) {
      prepare_loaded_cart(cart, name.c_str());
      return 0;
    }
    if (pstate.paths.newer_version == 1) return 1;
  }
  return 1;
}

void k3_backup_filename(const char *filename, int year, int month, int day, int hour, int minute, int second,
                        char *out) {
  split_name s(filename && filename[0] ? filename : "untitled.k3");
  char stamp[128];
  snprintf(stamp, sizeof stamp, "backup/%4d%02d%02d_%02d%02d%02d_", year, month, day, hour, minute, second);
  std::string rel = std::string(stamp) + s.name + s.ext;
  vusk_prefix_with_appdata_path(rel.c_str(), out);
}

int save_backup(const char *filename, int copy) {
  cdatetime dt{};
  vusk_get_datetime(&dt, 0);
  char path[VUSK_PATH_MAX];
  k3_backup_filename(filename, dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second, path);
  if (copy) {
    cfile *in = vusk_fopen(filename, "rb");
    if (!in) return 0;
    std::vector<unsigned char> bytes(BACKUP_COPY_LIMIT);
    int n = vusk_fread(bytes.data(), 1, BACKUP_COPY_LIMIT, in);
    vusk_fclose(in);
    int64_t before = k3_disk_size(path);
    // Not through a link planted in backup/ under a name to come: the copy
    // of a cart's file would land wherever it points. Written beside its
    // name and put in place only whole: a copy the disk refuses (file size
    // limit, full disk) leaves no part of itself, and a backup made earlier
    // in the same second keeps its place.
    cart_replace_file(path, bytes.data(), n > 0 ? static_cast<size_t>(n) : 0,
                      CART_REPLACE_NO_SYNC | CART_REPLACE_NO_LINK);
    k3_disk_wrote(path, before);
    return 0;
  }
  if (!working()) return 0;
  merge_code_from_tabs();
  save_cart_as(working(), path);
  return 0;
}

int save_working_cart(const char *filename) {
  ccart *cart = working();
  if (!cart || !filename) return 1;
  merge_code_from_tabs();
  bool png = contains(filename, ".png");

  std::string flat;
  if (kuvo3_flatten_includes(cart->code, flat) != 0 || flat.size() >= static_cast<size_t>(FLATTEN_LIMIT)) {
    if (png) return 1;
    flat = cart->code;
  }
  if (flat.size() > static_cast<size_t>(CCART_CODE_MAX) || cart->code_length_in_file > 0) {
    print_line("program over size limit\n");
    return 1;
  }
  std::vector<unsigned char> packed(CODE_COMPRESS_BUFFER);
  int b = compress_mini(flat.c_str(), packed.data(), static_cast<int>(flat.size()), CODE_COMPRESS_BUFFER);
  if (b < 0) b = static_cast<int>(flat.size());

  if (png) {
    if (b > CODE_SIZE_LIMIT) {
      print_line("compressed code size too large\n", 8);
      kuvo_print_2("%d / %d bytes", b, CODE_SIZE_LIMIT);
      return 1;
    }
    if (label_blank(cart)) {
      print_line("warning: label is blank", 9);
      print_line("run cart and ctrl-7 to capture", 10);
    }
  } else if (b > CODE_SIZE_LIMIT) {
    print_line("warning: compressed code too big", 9);
    print_line("to be exported or saved as png", 9);
    kuvo_print_2("%d / %d bytes", b, CODE_SIZE_LIMIT);
    print_line("(saving .k3 anyway)\n");
  }

  char path[VUSK_PATH_MAX];
  inject_k3_extention(filename, path);
  const std::string file = k3_cart_file_path(path);
  if (strcmp(path, pstate.paths.cart_filename) != 0 && vusk_file_exists(file.c_str())) save_backup(file.c_str(), 1);

  bool ok;
  int64_t size_before = k3_disk_size(file.c_str());
  if (png) {
    size_t before = strlen(cart->code);
    memcpy(cart->code, flat.c_str(), flat.size() + 1);
    split_code_to_tabs();
    ok = save_kuvo3_cart_png(cart, file.c_str()) == 0;
    if (flat.size() != before) print_line("flattened #includes", 9);
  } else {
    ok = vusk_save_kuvo3_cart(cart, file.c_str()) == 0;
  }
  k3_disk_wrote(file.c_str(), size_before);
  if (!ok) {
    k3_show_message("** failed to save **", 1500);
    return 1;
  }
  vusk_copy_text(pstate.paths.cart_filename, sizeof pstate.paths.cart_filename, path);
  record_hash(cart);
  return 0;
}

int reload_cart_partial(const char *filename, int32_t dest, int32_t src, int32_t n) {
  if (!filename) return 1;
  cstate_run &run = pstate.run;
  if (strcmp(filename, pstate.paths.last_partial_name) != 0) {
    vusk_copy_text(pstate.paths.last_partial_name, sizeof pstate.paths.last_partial_name, filename);
    run.disk_counter = run.disk_counter_2 <= 0 ? 30 : std::max(0, 30 - run.disk_counter_2);
    run.disk_counter_2 = 28;
  }
  const std::string file = k3_cart_file_path(filename);
  owned_cart cart(load_kuvo3_cart_any_format(file.c_str()));
  if (!cart && contains(filename, ".bin")) cart.reset(load_kuvo3_cart_bin(file.c_str()));
  if (!cart) return 1;
  n = clamp_count(n);
  for (int32_t i = 0; i < n; i++) kuvo3_poke(&pstate, pstate.memory_cart, dest + i, cart_byte(cart.get(), src + i));
  return 0;
}

void clear_cstore_files() { cstore_files.clear(); }

int cstore_cart_partial(const char *filename, int32_t dest, int32_t src, int32_t n, int also_working) {
  if (!filename) return 2;
  std::string entry = std::string("|") + filename + "|";
  if (cstore_files.find(entry) == std::string::npos) {
    if (std::count(cstore_files.begin(), cstore_files.end(), '|') / 2 >= K3_CSTORE_FILES_MAX) return 3;
    cstore_files += entry;
  }
  vusk_copy_text(pstate.paths.last_partial_name, sizeof pstate.paths.last_partial_name, filename);
  pstate.run.disk_counter_2 = 30;
  // A cart writes only inside the cstore folder; a link there must not
  // carry the write elsewhere.
  if (!k3_path_inside_cstore(filename)) return 2;

  bool png = contains(filename, ".png");
  owned_cart target(png ? load_kuvo3_cart_png(filename) : vusk_load_kuvo3_cart(filename));
  if (!target) {
    // A file that is there but that no reader takes (damaged, or from a
    // newer player) is not replaced by an empty cart.
    if (k3_disk_size(filename) >= 0) return 2;
    target.reset(vusk_create_kuvo3_cart());
    if (!target) return 2;
  }
  n = clamp_count(n);
  ccart *wc = also_working ? working() : nullptr;
  for (int32_t i = 0; i < n; i++) {
    int32_t from = src + i;
    int v = kuvo3_peek(&pstate, pstate.memory_cart, from);
    kuvo3_poke(nullptr, target.get(), from + dest - src, v);
    if (wc) kuvo3_poke(nullptr, wc, from + dest - src, v);
  }
  return save_cart_as(target.get(), filename) ? 0 : 2;
}

int start_private_cstore_file(const char *path, ccart *cart) {
  if (!path || !k3_path_inside_cstore(path)) return 1;
  if (vusk_file_exists(path)) return 0;
  if (!cart) return 1;
  return save_cart_as(cart, path) ? 0 : 1;
}

int32_t kuvo3_cstore(ccart *cart, int32_t dest, int32_t src, int32_t n) {
  if (!cart) return 0;
  int32_t count = clamp_count(n);
  for (int32_t i = 0; i < count; i++)
    kuvo3_poke(nullptr, cart, dest + i, kuvo3_peek(&pstate, pstate.memory_cart, src + i));
  int32_t result = n;
  if (pstate.paths.cart_filename[0] && !save_cart_as(cart, k3_cart_file_path(pstate.paths.cart_filename).c_str()))
    result = 0;
  pstate.paths.last_partial_name[0] = 0;
  pstate.run.disk_counter = pstate.run.disk_counter < 20 ? pstate.run.disk_counter + 20 : 40;
  return result;
}

void do_quick_save(int to_console) {
  const char *name = pstate.paths.cart_filename;
  if (!name[0]) {
    if (to_console) print_line("please speficy a filename");
    k3_show_message("*** no filename. not saved! ***", 1500);
    return;
  }
  char bbs[VUSK_PATH_MAX];
  vusk_prefix_with_appdata_path("bbs", bbs);
  if (strstr(name, bbs)) {
    if (to_console) print_line("can not overwrite bbs cart");
    k3_show_message("* can not overwrite bbs cart! *", 1500);
    return;
  }
  std::string saved_name = name;
  if (save_working_cart(saved_name.c_str()) != 0) {
    if (to_console) print_line("save failed");
    k3_show_message("** save failed **", 1500);
    return;
  }
  split_name s(saved_name.c_str());
  if (to_console) {
    // The folder is shown from the carts root on, without the current folder.
    std::string shown = s.folder;
    const std::string root = pstate.paths.carts_root;
    if (!root.empty() && shown.compare(0, root.size(), root) == 0) {
      shown = shown.substr(root.size() - 1);
      std::string cur = std::string("/") + pstate.paths.current_folder;
      if (pstate.paths.current_folder[0] && shown.compare(0, cur.size(), cur) == 0) shown = shown.substr(cur.size());
    }
    print_line(("saved " + shown + s.name + s.ext + "\n").c_str());
  }
  k3_show_message((std::string("saved ") + s.name + s.ext + "\n").c_str(), 1000);
}

namespace {

// The current file as it is on disk now, hashed the way a load records it;
// null when there is none or it did not change.
ccart *read_changed_file() {
  if (!pstate.paths.cart_filename[0] || !working()) return nullptr;
  ccart *file = load_kuvo3_cart_any_format(k3_cart_file_path(pstate.paths.cart_filename).c_str());
  if (!file) return nullptr;
  if (!file->legacy_applied) apply_legacy_changes(file);
  sync_shared_data_on_load(file);
  char file_hash[CART_HASH_SIZE], cart_hash[CART_HASH_SIZE];
  hash_cart(file, file_hash);
  hash_cart(working(), cart_hash);
  if (!strcmp(file_hash, cart_hash) || !strcmp(file_hash, pstate.paths.cart_hash)) {
    vusk_destroy_kuvo3_cart(file);
    return nullptr;
  }
  return file;
}

}  // namespace

int detect_external_changes() {
  ccart *file = read_changed_file();
  if (!file) return 0;
  vusk_destroy_kuvo3_cart(file);
  return 1;
}

void do_quick_load() {
  ccart *file = read_changed_file();
  if (!file) return;
  if (file->version != KUVO3_CART_VERSION) {
    vusk_destroy_kuvo3_cart(file);
    return;
  }
  k3_show_message("loaded external changes", 1000);
  std::string name = pstate.paths.cart_filename;
  prepare_loaded_cart(file, name.c_str());
}

int detect_unsaved_changes() { return 0; }
int unsaved_changes_confirmation() { return 0; }

void k3_storage_attach() {
  k3_console_hooks.exec.load_working_cart = load_working_cart;
  k3_console_hooks.exec.load_cart_file = load_kuvo3_cart_any_format;
  k3_console_hooks.exec.clear_cstore_files = clear_cstore_files;
}
