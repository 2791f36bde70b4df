/*
 * Keeps a table of up to 64 embedded carts, each holding a file name, a hash and possibly a
 * deferred maker with its source. mount_embedded_cart hashes a cart and writes it to the virtual
 * disk at once. register_embedded_cart only records make and source; settle later calls make,
 * hashes and writes the result, then destroys it. Lookups by name, by hash or from the virtual
 * disk's missing-file hook settle the entries they match before using them, so a registered entry
 * has no hash until it is settled. clear_embedded_carts only resets the count.
 */
#include "cart/k3_embedded_carts.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "cart/cart_image.h"
#include "cart/cart_text.h"
#include "cart/ccart.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_path.h"

cembeddedcart hash_to_filename[KUVO3_EMBEDDED_CARTS];
int embedded_carts;

void clear_embedded_carts() { embedded_carts = 0; }

// If the split gives folder "dir/", name "game" and ext ".png", the result is "dir/game.k3.png".
// With ext ".txt" it is "dir/game.txt.k3".
void inject_k3_extention(const char *filename, char *out) {
  if (!filename) filename = "";
  if (strstr(filename, ".k3")) {
    snprintf(out, 1024, "%s", filename);
    return;
  }
  char folder[1024], name[1024], ext[1024];
  folder[0] = name[0] = ext[0] = 0;
  vusk_split_filename(filename, folder, name, ext);
  std::string r =
      strstr(ext, ".png") ? std::string(folder) + name + ".k3" + ext : std::string(folder) + name + ext + ".k3";
  // Cut to 1023 bytes so the text and its terminator fit the 1024-byte out.
  r.resize(std::min<size_t>(r.size(), 1023));
  memcpy(out, r.c_str(), r.size() + 1);
}

namespace {

// Hashes the cart into the entry, logs it and writes it to the virtual disk.
void mount_into(cembeddedcart &e, ccart *cart) {
  // The hash is taken before the file is opened, so an entry whose file could not be written still
  // has a hash and can be found by it.
  hash_cart(cart, e.hash);
  vusk_debugf("mount_embedded_cart: %s %s\n", e.filename, e.hash);
  cfile *f = vusk_fopen_vdisk(e.filename, "wb");
  if (!f) {
    vusk_debug("** mount_embedded_cart: failed to mount");
    return;
  }
  vusk_save_kuvo3_cart_to_file(cart, f);
  vusk_fclose(f);
}

// Encoding and hashing every cart of the archive at each start cost more
// than the rest of start-up; a registered cart is mounted when it is needed.
// One that cannot be decoded keeps no hash.
void settle(cembeddedcart &e) {
  // make is cleared before it is called, so each entry is made at most once. A failed make leaves
  // the empty hash set at registration.
  if (!e.make) return;
  ccart *(*make)(const void *) = e.make;
  e.make = nullptr;
  ccart *cart = make(e.source);
  if (!cart) {
    vusk_debugf("** embedded cart %s could not be decoded\n", e.filename);
    return;
  }
  mount_into(e, cart);
  // Only the name and hash stay in the entry once the file is written.
  vusk_destroy_kuvo3_cart(cart);
}

// A cart that could not be decoded has no hash: found, it would share the
// cstore file of every such cart ("cstore/.k3").
bool settled_with_hash(cembeddedcart &e) {
  settle(e);
  return e.hash[0] != 0;
}

const char *base_name(const char *path) {
  // The part after the last '/', or the whole path when there is none.
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

void mount_embedded_cart(ccart *cart, const char *filename) {
  if (!cart || !filename || embedded_carts >= KUVO3_EMBEDDED_CARTS) return;
  // The slot is taken before mounting, so it counts even when the disk write fails.
  cembeddedcart &e = hash_to_filename[embedded_carts++];
  snprintf(e.filename, sizeof e.filename, "%s", filename);
  e.make = nullptr;
  e.source = nullptr;
  mount_into(e, cart);
}

void register_embedded_cart(const char *filename, ccart *(*make)(const void *source), const void *source) {
  if (!make || !filename || embedded_carts >= KUVO3_EMBEDDED_CARTS) return;
  cembeddedcart &e = hash_to_filename[embedded_carts++];
  snprintf(e.filename, sizeof e.filename, "%s", filename);
  // An empty hash marks an entry that is not yet settled.
  e.hash[0] = 0;
  e.make = make;
  e.source = source;
}

int mount_missing_embedded_cart(const char *name) {
  if (!name) return 0;
  int mounted = 0;
  for (int i = 0; i < embedded_carts; i++) {
    cembeddedcart &e = hash_to_filename[i];
    // Only unsettled entries are tried, compared by base name, so "a/x.k3" matches "b/x.k3". Every
    // matching entry is settled, and 1 is returned if any of them gets a hash.
    if (!e.make || strcmp(base_name(e.filename), base_name(name)) != 0) continue;
    if (settled_with_hash(e)) mounted = 1;
  }
  return mounted;
}

cembeddedcart *get_embedded_cart_hash_for_filename(const char *filename, int variants) {
  if (!filename) return nullptr;
  char with_k3[1024];
  std::string with_png;
  if (variants) {
    inject_k3_extention(filename, with_k3);
    with_png = std::string(with_k3) + ".png";
  }
  for (int i = 0; i < embedded_carts; i++) {
    const char *n = hash_to_filename[i].filename;
    // An entry is settled only after its name matches, so unrelated entries stay unmade. A match
    // that fails to settle is passed over, and the search goes on.
    if ((!strcmp(n, filename) || (variants && (!strcmp(n, with_k3) || with_png == n))) &&
        settled_with_hash(hash_to_filename[i]))
      return &hash_to_filename[i];
  }
  return nullptr;
}

const char *get_embedded_cart_filename_for_hash(const char *hash) {
  if (!hash) return nullptr;
  // Every entry is settled first, because unsettled entries have no hash to compare.
  for (int i = 0; i < embedded_carts; i++) settle(hash_to_filename[i]);
  for (int i = 0; i < embedded_carts; i++)
    if (hash_to_filename[i].hash[0] && !strcmp(hash_to_filename[i].hash, hash)) return hash_to_filename[i].filename;
  return nullptr;
}
