// Carts embedded in data.pod, mounted on the virtual disk as text carts so
// that a running cart's load() and reload() find them by name. Only these
// carts may be loaded by a running cart.
#pragma once

struct ccart;

constexpr int KUVO3_EMBEDDED_CARTS = 64;

struct cembeddedcart {
  char hash[41];  // 40 hex digits
  char filename[256];
};

extern cembeddedcart hash_to_filename[KUVO3_EMBEDDED_CARTS];
extern int embedded_carts;

void clear_embedded_carts();
// Registers the cart under the name and writes it to the virtual disk as a
// text cart. A 65th cart is not registered.
void mount_embedded_cart(ccart *cart, const char *filename);
// The first entry of that file name; with variants also the name with ".k3"
// ensured, or that with ".png" appended. Null when none.
cembeddedcart *get_embedded_cart_hash_for_filename(const char *filename, int variants);
const char *get_embedded_cart_filename_for_hash(const char *hash);

// The name with ".k3" ensured: unchanged when it holds ".k3"; otherwise
// ".k3" goes before an extension containing ".png", else at the end. out
// holds 1024 bytes.
void inject_k3_extention(const char *filename, char *out);
