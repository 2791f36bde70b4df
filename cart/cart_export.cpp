/*
 * Builds the pieces of a stand-alone player export. extract_parameters turns a command line into
 * an export_params record. generate_dat_file packs the system cart, the interface and font
 * archives and one flattened image per cart into a new pod, through add_file, add_archive and
 * add_image; each of these fills a fresh buffer, rewinds it and adds it to the pod as a file item.
 * generate_shadow, save_icns and export_info_plist make the icon's soft shadow, the macOS icon
 * file and the property list. do_export and do_import have empty bodies.
 */
#include "cart/cart_export.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cart/cart_hooks.h"
#include "cart/cart_image.h"
#include "cart/cart_text.h"
#include "cart/ccart.h"
#include "framework/archive/vusk_podfile.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_memory.h"
#include "framework/raster/vusk_bitmap.h"

void do_export(const char *) {}
void do_import(const char *) {}

// Every option starts at -1 so that "not given" differs from a given 0, and tokens are gathered
// first so an option can take the token after it. Example: "-i 5 -f game.k3, more.k3" gives option
// i 5, option f 1 and the names game.k3 and more.k3. A trailing "-i" with nothing after it leaves
// option i at -1, and a repeated option keeps its last value.
void extract_parameters(const char *text, export_params *params) {
  memset(params, 0, sizeof *params);
  for (int &o : params->option) o = -1;
  std::vector<std::string> tokens;
  std::string t;
  for (const char *p = text ? text : "";; p++) {
    if (!*p || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == ',') {
      if (!t.empty()) tokens.push_back(t);
      t.clear();
      if (!*p) break;
    } else {
      t += *p;
    }
  }
  for (size_t i = 0; i < tokens.size(); i++) {
    const std::string &tok = tokens[i];
    // Tokens are never empty, so tok[0] exists; "-" alone gives letter 0 and, like "-F" or "-1",
    // counts as bad.
    if (tok[0] == '-') {
      char letter = tok.size() > 1 ? tok[1] : 0;
      if (letter < 'a' || letter > 'z') {
        if (ccart_hooks.print) ccart_hooks.print("bad argument");
        params->bad = 1;
        return;
      }
      int &option = params->option[letter - 'a'];
      if (letter == 'f' || letter == 'j' || letter == 'w') {
        option = 1;
      } else if (i + 1 < tokens.size()) {
        const std::string &value = tokens[++i];
        // atoi gives 0 for a value that is not a number, so "-c red" sets option c to 0.
        option = atoi(value.c_str());
        if (letter == 'p') snprintf(params->text, sizeof params->text, "%s", value.c_str());
      }
    } else if (params->names < EXPORT_MAX_NAMES) {
      // Names past the 31st are dropped without a message.
      snprintf(params->name[params->names++], EXPORT_NAME_SIZE, "%s", tok.c_str());
    }
  }
}

namespace {

// The buffer is rewound after the write so a reader of the item starts at its first byte; a size
// of 0 gives an empty item.
void add_file(cpod *pod, const char *name, const void *data, int size) {
  cfile *f = vusk_create_buffer(size);
  if (size > 0) vusk_fwrite(data, 1, size, f);
  f->pos = 0;
  snprintf(f->name, sizeof f->name, "%s", name);
  cpod_add_item(pod, VUSK_TYPE_FILE, f);
}

void add_archive(cpod *pod, const char *name, cpod *inner) {
  cfile *f = vusk_create_buffer(0);
  vusk_save_pod_file(inner, f);
  f->pos = 0;
  snprintf(f->name, sizeof f->name, "%s", name);
  cpod_add_item(pod, VUSK_TYPE_FILE, f);
}

bool add_image(cpod *pod, ccart *cart, const char *name) {
  std::vector<unsigned char> image(CART_IMAGE_SIZE);
  if (!cart || save_kuvo3_cart_32k_flattened(cart, image.data()) != 0) return false;
  std::string n = name ? name : "";
  size_t png = n.find(".png");
  // Only the first ".png" is cut, wherever it is: "game.png" becomes "game" and "a.png.k3" becomes
  // "a.k3".
  if (png != std::string::npos) n.erase(png, 4);
  add_file(pod, n.c_str(), image.data(), CART_IMAGE_SIZE);
  return true;
}

}  // namespace

cpod *generate_dat_file(ccart *system_cart, cpod *interface_pod, cpod *font, ccart *working, const char *name,
                        ccart *const *more, const char *const *more_names, int more_count, int *error, int *which) {
  *error = 0;
  *which = 0;
  // Room for the system cart, the two archives and the working cart, plus one image per further
  // cart.
  cpod *pod = vusk_create_pod(4 + more_count);
  if (!pod) {
    *error = 2;
    return nullptr;
  }
  cfile *text = vusk_create_buffer(0);
  // A null system cart still gets an empty "system.k3" item, so the later items keep their
  // positions.
  if (system_cart) vusk_save_kuvo3_cart_to_file(system_cart, text);
  text->pos = 0;
  snprintf(text->name, sizeof text->name, "%s", "system.k3");
  cpod_add_item(pod, VUSK_TYPE_FILE, text);
  add_archive(pod, "gfx.pod", interface_pod);
  add_archive(pod, "font.pod", font);
  // i = -1 stands for the working cart, so *which is 0 for it and n for more[n-1]; with two
  // further carts, a failure on more[1] sets *which to 2.
  for (int i = -1; i < more_count; i++) {
    bool ok = i < 0 ? add_image(pod, working, name) : add_image(pod, more[i], more_names[i]);
    if (!ok) {
      *error = 1;
      *which = i + 1;
      vusk_destroy_pod(pod);
      return nullptr;
    }
  }
  return pod;
}

// Bitmaps that are null or not 32-bit are left alone; only pixels with alpha 0 change, their alpha
// becoming the weighted share of opaque pixels near them.
void generate_shadow(cbitmap *b) {
  if (!b || b->bpp != 32) return;
  const int w = b->width, h = b->height;
  // Opacity is taken from every pixel before any is changed, so shadow alpha written earlier never
  // counts as cover for later pixels.
  std::vector<unsigned char> opaque((size_t)w * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) opaque[(size_t)y * w + x] = (reinterpret_cast<uint32_t *>(b->rows[y])[x] >> 24) != 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      if (opaque[(size_t)y * w + x]) continue;
      long total = 0, covered = 0;
      for (int dy = -5; dy <= 5; dy++)
        for (int dx = -5; dx <= 5; dx++) {
          // Weight falls with squared distance through integer division: 2048 at the centre and at
          // distance 1, 1024 at (1,1), 40 at (5,5).
          int weight = dx || dy ? 2048 / (dx * dx + dy * dy) : 2048;
          total += weight;
          // The 11x11 window is centred two pixels up and left, so the shadow falls down and right
          // of the shapes.
          int sx = x - 2 + dx, sy = y - 2 + dy;
          if (sx >= 0 && sy >= 0 && sx < w && sy < h && opaque[(size_t)sy * w + sx]) covered += weight;
        }
      uint32_t &px = reinterpret_cast<uint32_t *>(b->rows[y])[x];
      // Alpha is at most 80, reached when every pixel of the window is opaque.
      px = (uint32_t)(80 * covered / total) << 24 | (px & 0x100820);
    }
}

namespace {

// Most significant byte first: 0x01020304 gives bytes 01 02 03 04.
void put_be32(std::string &s, uint32_t v) {
  for (int i = 3; i >= 0; i--) s += (char)(v >> (8 * i));
}

}  // namespace

int save_icns(const char *path, cbitmap *icon) {
  if (!path || !icon || icon->bpp != 32 || icon->width != 128 || icon->height != 128) return 1;
  std::string it32 = "it32";
  // The it32 length counts its 8-byte header, 4 zero bytes, and per channel 128 rows of one
  // control byte plus 128 pixel bytes.
  put_be32(it32, 8 + 4 + 3 * 128 * 129);
  put_be32(it32, 0);
  for (int channel = 2; channel >= 0; channel--)  // red, green, blue
    for (int y = 0; y < 128; y++) {
      it32 += (char)127;  // 128 bytes follow as they are
      for (int x = 0; x < 128; x++) it32 += (char)(reinterpret_cast<uint32_t *>(icon->rows[y])[x] >> (8 * channel));
    }
  std::string mask = "t8mk";
  // The mask is each pixel's alpha byte, one byte per pixel.
  put_be32(mask, 8 + 128 * 128);
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) mask += (char)(reinterpret_cast<uint32_t *>(icon->rows[y])[x] >> 24);
  std::string file = "icns";
  // The file length counts the 8-byte "icns" header too.
  put_be32(file, (uint32_t)(8 + it32.size() + mask.size()));
  file += it32 + mask;
  // The 'e' mode flag is a glibc extension that opens the file close-on-exec.
  FILE *f = fopen(path, "wbe");
  if (!f) return 1;
  bool ok = fwrite(file.data(), 1, file.size(), f) == file.size();
  // A failed fclose can mean buffered bytes were never written, so it fails the save too.
  if (fclose(f) != 0) ok = false;
  return ok ? 0 : 1;
}

std::string export_info_plist(const char *name) {
  std::string n;
  // The name is escaped once and reused for every key: "A&B" becomes "A&amp;B", and a null name
  // gives empty strings.
  for (const char *p = name ? name : ""; *p; p++) {
    switch (*p) {
      case '&': n += "&amp;"; break;
      case '<': n += "&lt;"; break;
      case '>': n += "&gt;"; break;
      case '"': n += "&quot;"; break;
      case '\'': n += "&apos;"; break;
      default: n += *p;
    }
  }
  auto key = [](const std::string &k, const std::string &v) {
    return "\t<key>" + k + "</key>\n\t<string>" + v + "</string>\n";
  };
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n";
  s += key("CFBundleExecutable", n) + key("CFBundleGetInfoString", n) + key("CFBundleIconFile", n + ".icns") +
       key("CFBundleIdentifier", "com.kuvo3_author." + n) + key("CFBundleInfoDictionaryVersion", "6.0") +
       key("CFBundleName", n) + key("CFBundlePackageType", "APPL") + key("CFBundleShortVersionString", n) +
       key("CFBundleSignature", "????") + key("CFBundleVersion", n) + key("LSMinimumSystemVersion", "10.6");
  s += "</dict>\n</plist>\n";
  return s;
}
