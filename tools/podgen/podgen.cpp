// k3_podgen <assets folder> <output data.pod>
//
// data.pod, by position:
//   0  the system cart (a text cart file)
//   1  the interface pod (an archive held as a file item)
//   2  the font pod (an archive held as a file item)
//   3+ embedded carts (32 KiB cart images under their file names), the head
//      cart first
//   6  the preloaded carts for install_games(): an archive of text carts
#include <stdio.h>
#include <string.h>

#include <map>

#include "cart/cart_image.h"
#include "cart/cart_text.h"
#include "cart/ccart.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_memory.h"
#include "framework/archive/vusk_podfile.h"
#include "shell/k3_preloaded_carts.h"
#include "tools/podgen/podgen.h"
#include "tests/support/test_hooks.h"

namespace {

// Positions nothing reads still hold an item, or every later one would shift.
cbitmap *placeholder() { return vusk_create_bitmap(1, 1, 8); }

cpod *build_interface_pod(const std::string &assets, cbitmap *const glyphs[PODGEN_GLYPHS]) {
  const std::string dir = assets + "/interface/";
  cpalette *palette = vusk_create_palette();
  podgen_read_palette(dir + "palette.txt", palette);

  std::map<int, cbitmap *> pictures;
  podgen_draw_pictures(dir + "pictures.txt", palette, glyphs, pictures);

  std::string title = podgen_read_file(dir + "title.txt");
  while (!title.empty() && (title.back() == '\n' || title.back() == '\r')) title.pop_back();

  cpod *pod = vusk_create_pod(PODGEN_INTERFACE_ITEMS);
  strncpy(pod->name, "gfx", sizeof pod->name - 1);
  for (int pos = 0; pos < PODGEN_INTERFACE_ITEMS; pos++) {
    if (pos == 1) {
      if (pictures.count(pos)) throw podgen_error{"pictures.txt: position 1 is the palette"};
      cpod_add_item(pod, VUSK_TYPE_PALETTE, palette);
    } else if (pos == 4) {
      if (pictures.count(pos)) throw podgen_error{"pictures.txt: position 4 is the title text"};
      // The title is read as a C string: keep its terminator in the item.
      cfile *f = vusk_create_buffer((int)title.size() + 1);
      vusk_fwrite(title.c_str(), 1, (int)title.size() + 1, f);
      strncpy(f->name, "title.txt", sizeof f->name - 1);
      f->pos = 0;
      cpod_add_item(pod, VUSK_TYPE_FILE, f);
    } else {
      auto it = pictures.find(pos);
      cpod_add_item(pod, VUSK_TYPE_BITMAP, it != pictures.end() ? it->second : placeholder());
    }
  }
  return pod;
}

cpod *build_font_pod(cbitmap *glyphs[PODGEN_GLYPHS]) {
  // Exactly 256 glyphs: a count whose low 8 bits are 0 makes one set for
  // codes 0..255.
  cpod *pod = vusk_create_pod(PODGEN_GLYPHS);
  strncpy(pod->name, "font", sizeof pod->name - 1);
  for (int c = 0; c < PODGEN_GLYPHS; c++) cpod_add_item(pod, VUSK_TYPE_BITMAP, glyphs[c]);
  return pod;
}

// Position 0: the system cart, whose sound effect 0 is the boot sound.
void add_system_cart(cpod *data, const std::string &assets) {
  std::string text = podgen_read_file(assets + "/carts/system.k3");
  ccart *cart = vusk_load_kuvo3_cart_from_memory(text.data(), (int)text.size());
  if (!cart) throw podgen_error{"carts/system.k3: not a cart"};
  vusk_destroy_kuvo3_cart(cart);
  podgen_add_file_item(data, "system.k3", text);
}

ccart *read_cart(const std::string &assets, const char *name, std::string *text = nullptr) {
  std::string bytes = podgen_read_file(assets + "/carts/" + name);
  ccart *cart = vusk_load_kuvo3_cart_from_memory(bytes.data(), (int)bytes.size());
  if (!cart) throw podgen_error{std::string("carts/") + name + ": not a cart"};
  if (text) *text = bytes;
  return cart;
}

// Positions 3 and up: the embedded carts as 32 KiB cart images.
void add_embedded_carts(cpod *data, const std::string &assets) {
  static_assert(PODGEN_FIRST_EMBEDDED_CART + k3_embedded_cart_count == K3_DATA_POD_GAMES_ITEM,
                "the embedded carts fill the positions before the preloaded-carts archive");
  for (const char *name : k3_embedded_cart_files) {
    ccart *cart = read_cart(assets, name);
    std::string image(PODGEN_CART_IMAGE_SIZE, '\0');
    bool fits = podgen_cart_image(cart, (unsigned char *)image.data());
    vusk_destroy_kuvo3_cart(cart);
    if (!fits) throw podgen_error{std::string("carts/") + name + ": code does not fit a cart image"};
    podgen_add_file_item(data, name, image);
  }
}

// Position 6: the preloaded carts as text cart files, item i for list entry i.
void add_preloaded_carts(cpod *data, const std::string &assets) {
  cpod *games = vusk_create_pod(k3_preloaded_cart_count + 1);
  strncpy(games->name, "games", sizeof games->name - 1);
  podgen_add_file_item(games, "readme.txt", "kuvo-3 games: carts that install_games() unpacks\n");
  for (const k3_preloaded_cart &g : k3_preloaded_carts) {
    std::string text;
    vusk_destroy_kuvo3_cart(read_cart(assets, g.file_name, &text));
    podgen_add_file_item(games, g.file_name, text);
  }
  podgen_add_archive_item(data, "games.pod", games);
  vusk_destroy_pod(games);
}

}  // namespace

// The player's own image writer: memory bytes, then the compressed code.
bool podgen_cart_image(ccart *cart, unsigned char *image) { return save_kuvo3_cart_32k(cart, image) == 0; }

void podgen_add_file_item(cpod *outer, const char *name, const std::string &bytes) {
  cfile *f = vusk_create_buffer((int)bytes.size());
  if (!f) throw podgen_error{std::string(name) + ": no memory"};
  if (!bytes.empty()) vusk_fwrite(bytes.data(), 1, (int)bytes.size(), f);
  f->pos = 0;
  strncpy(f->name, name, sizeof f->name - 1);
  cpod_add_item(outer, VUSK_TYPE_FILE, f);
}

void podgen_add_archive_item(cpod *outer, const char *name, cpod *inner) {
  cfile *f = vusk_create_buffer(0);
  vusk_save_pod_file(inner, f);
  f->pos = 0;
  strncpy(f->name, name, sizeof f->name - 1);
  cpod_add_item(outer, VUSK_TYPE_FILE, f);
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: k3_podgen <assets folder> <output data.pod>\n");
    return 2;
  }
  k3_test_attach();
  std::string assets = argv[1];
  try {
    cbitmap *glyphs[PODGEN_GLYPHS];
    podgen_read_font(assets + "/font/narrow.txt", assets + "/font/wide.txt", glyphs);
    cpod *interface_pod = build_interface_pod(assets, glyphs);
    cpod *font_pod = build_font_pod(glyphs);  // owns the glyphs from here

    cpod *data = vusk_create_pod(8);
    strncpy(data->name, "data", sizeof data->name - 1);
    add_system_cart(data, assets);
    podgen_add_archive_item(data, "gfx.pod", interface_pod);
    podgen_add_archive_item(data, "font.pod", font_pod);
    add_embedded_carts(data, assets);
    add_preloaded_carts(data, assets);
    vusk_destroy_pod(interface_pod);
    vusk_destroy_pod(font_pod);

    // Written to a temporary name and renamed, so a failed run never leaves
    // a half-written archive for the build to pick up.
    std::string out = argv[2], tmp = out + ".tmp";
    cfile *f = vusk_fopen(tmp.c_str(), "wb");
    if (!f) throw podgen_error{tmp + ": cannot be created"};
    vusk_save_pod_file(data, f);
    bool ok = ferror(f->fp) == 0;
    vusk_fclose(f);
    vusk_destroy_pod(data);
    if (!ok || rename(tmp.c_str(), out.c_str()) != 0) {
      remove(tmp.c_str());
      throw podgen_error{out + ": could not be written"};
    }
  } catch (const podgen_error &e) {
    fprintf(stderr, "k3_podgen: %s\n", e.message.c_str());
    return 1;
  }
  return 0;
}
