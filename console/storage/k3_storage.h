// The working cart (item 0 of the cart item table) and the files around it:
// loading by name, saving with backups, partial reload and cstore with the
// per-cart private cstore files, quick save and outside changes.
//
// Every path a cart names is held to the carts root (k3_path_inside_root)
// or to the per-user "cstore/" folder (k3_path_inside_cstore); relative
// cart names are opened under the carts root (k3_cart_file_path).
#pragma once

#include <cstdint>
#include <string>

struct ccart;

// 0 loaded (now the working cart), 1 failed. Tries the name, then with
// ".k3" ensured, that with ".png" appended, then the name with ".png"
// appended; a text cart too new for this player stops the trials.
int load_working_cart(const char *filename);
// Makes the cart the working cart under the name (null does nothing).
void prepare_loaded_cart(ccart *cart, const char *filename);
void apply_legacy_changes(ccart *cart);
void sync_shared_data_on_load(ccart *cart);
// The code that legacy fix 3 looks for (a demo cart's title call); the
// compatibility prelude goes before code containing it. Empty: never.
extern const char *k3_legacy_demo_title_call;

// 0 saved, 1 failed (with the reason printed on the console).
int save_working_cart(const char *filename);
// Writes a dated copy to "backup/" of the per-user folder: of the named file
// (copy set) or of the working cart. 0.
int save_backup(const char *filename, int copy);
// The backup path of a file name at the given time (UTC parts).
void k3_backup_filename(const char *filename, int year, int month, int day, int hour, int minute, int second,
                        char *out);

// 0 done, 1 no cart readable.
int reload_cart_partial(const char *filename, int32_t dest, int32_t src, int32_t n);
// 0 stored, 2 saving failed (or an existing target that no reader accepts),
// 3 too many distinct files this run.
int cstore_cart_partial(const char *filename, int32_t dest, int32_t src, int32_t n, int also_working);
// The distinct files cstore wrote this run; cleared when no cart runs.
void clear_cstore_files();
constexpr int K3_CSTORE_FILES_MAX = 256;

// A private cstore file stands for its whole cart: loading the cart lays all
// of it over the cart's data, and reload() reads it in place of the cart. So
// the first store to it starts from the cart (written as a text cart), not
// from an empty one. 0 when the file exists or was made, 1 otherwise.
int start_private_cstore_file(const char *path, ccart *cart);

// Memory into a cart, then the current cart file saved: n, or 0 when saving
// failed.
int32_t kuvo3_cstore(ccart *cart, int32_t dest, int32_t src, int32_t n);

void do_quick_save(int to_console);
void do_quick_load();
int detect_external_changes();
// This player has no editors: nothing is ever unsaved.
int detect_unsaved_changes();
int unsaved_changes_confirmation();

// The private cstore file of a cart hash or name: "cstore/__<hash>.k3" in
// the per-user folder. One shared buffer, valid until the next call.
const char *get_sandboxed_cstore_filename(const char *hash_or_name);
// out = per-user "cstore/" + prefix + name (1024 bytes).
void kuvo3_prefix_with_cstore_path(const char *name, const char *prefix, char *out);

// 1 when the path, resolved (symbolic links followed for the part that
// exists), is the folder or lies below it. A part that exists but does not
// resolve (a link to nowhere) makes it 0.
int k3_path_inside(const char *path, const char *folder);
// The same for the carts root, and for the per-user "cstore/" folder.
int k3_path_inside_root(const char *path);
int k3_path_inside_cstore(const char *path);

// Where a cart file the console names is opened: a relative name lies under
// the carts root, never in the process's working folder (the virtual disk
// still answers reads of the embedded carts, which have bare names, when
// the carts root holds no such file). Absolute paths are kept.
std::string k3_cart_file_path(const char *name);

// Fills the cart runner's storage hooks. Called once at start-up.
void k3_storage_attach();
