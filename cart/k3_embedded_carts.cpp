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

void inject_k3_extention(const char *filename, char *out) {
  if (!filename) filename = "";
  if (strstr(filename, ".k3")) {
    snprintf(out, 1024, "%s", filename);
    return;
  }
  char folder[1024], name[1024], ext[1024];
  folder[0] = name[0] = ext[0] = 0;
  vusk_split_filename(filename, folder, name, ext);
  std::string r = strstr(ext, ".png") ? std::string(folder) + name + ".k3" + ext : std::string(folder) + name + ext + ".k3";
  r.resize(std::min<size_t>(r.size(), 1023));
  memcpy(out, r.c_str(), r.size() + 1);
}

void mount_embedded_cart(ccart *cart, const char *filename) {
  if (!cart || !filename || embedded_carts >= KUVO3_EMBEDDED_CARTS) return;
  cembeddedcart &e = hash_to_filename[embedded_carts++];
  snprintf(e.filename, sizeof e.filename, "%s", filename);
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
    if (!strcmp(n, filename)) return &hash_to_filename[i];
    if (variants && (!strcmp(n, with_k3) || with_png == n)) return &hash_to_filename[i];
  }
  return nullptr;
}

const char *get_embedded_cart_filename_for_hash(const char *hash) {
  if (!hash) return nullptr;
  for (int i = 0; i < embedded_carts; i++)
    if (!strcmp(hash_to_filename[i].hash, hash)) return hash_to_filename[i].filename;
  return nullptr;
}
