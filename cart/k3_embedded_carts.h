// Carts embedded in data.pod, mounted on the virtual disk as text carts so
// that a running cart's load() and reload() find them by name. Only these
// carts may be loaded by a running cart.
#pragma once

struct ccart;

constexpr int KUVO3_EMBEDDED_CARTS = 64;

struct cembeddedcart {
  char hash[41];  // 40 hex digits
  char filename[256];
  // A cart registered before it was read: make(source) gives it when it is
  // first looked up, and then its hash and virtual-disk file are made. Null
  // once that has happened.
  ccart *(*make)(const void *source);
  const void *source;
};

extern cembeddedcart hash_to_filename[KUVO3_EMBEDDED_CARTS];
extern int embedded_carts;

void clear_embedded_carts();
// Registers the cart under the name and writes it to the virtual disk as a
// text cart. A 65th cart is not registered.
void mount_embedded_cart(ccart *cart, const char *filename);
// Registers the cart that make(source) gives under the name without making
// it: it is mounted as mount_embedded_cart does when it is first looked up
// (by name, by hash, or as a missing virtual-disk file). A 65th cart is not
// registered. make's cart is destroyed after mounting; source must outlive
// the registration.
void register_embedded_cart(const char *filename, ccart *(*make)(const void *source), const void *source);
// The virtual disk's hook for a file it does not hold: mounts a registered
// cart of that name. 1 when one was mounted.
//
// A registered cart that make() cannot give (its image does not decode) is
// never found by the lookups below, and is mounted by none.
int mount_missing_embedded_cart(const char *name);
// The first entry of that file name; with variants also the name with ".k3"
// ensured, or that with ".png" appended. Null when none. The entry is
// mounted first when it was only registered.
cembeddedcart *get_embedded_cart_hash_for_filename(const char *filename, int variants);
// Mounts every registered entry before comparing.
const char *get_embedded_cart_filename_for_hash(const char *hash);

// The name with ".k3" ensured: unchanged when it holds ".k3"; otherwise
// ".k3" goes before an extension containing ".png", else at the end. out
// holds 1024 bytes.
void inject_k3_extention(const char *filename, char *out);
