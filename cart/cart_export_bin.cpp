// The package of stand-alone players: the icon, the player archive and the
// four targets' folders.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cart/cart_export.h"
#include "cart/cart_hooks.h"
#include "cart/cart_image.h"
#include "cart/ccart.h"
#include "framework/archive/vusk_image.h"
#include "framework/archive/vusk_podfile.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_folders.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_memory.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_palette.h"

// Four pixels (blue, green, red, alpha) no drawn icon is likely to end with.
const unsigned char export_icon_end_pattern[16] = {0x4b, 0x33, 0x6b, 0xff, 0x75, 0x76, 0x6f, 0xfe,
                                                   0x33, 0x5f, 0x69, 0xfd, 0x63, 0x6f, 0x6e, 0xfc};

namespace {

constexpr int ICON_SIDE = 128;
// 65536 bytes: 128x128 pixels of 4 bytes each.
constexpr int64_t ICON_BYTES = ICON_SIDE * ICON_SIDE * 4;
// Slots of the interface pod that export_bin fills with the export's title text and icon while the
// archive is made.
constexpr int INTERFACE_TITLE = 4, INTERFACE_ICON = 6;
// Framework files above 1 MiB are written with mode 0755; smaller ones get no chmod.
constexpr int64_t LARGE_FRAMEWORK_FILE = 1 << 20;

// Both say helpers print nothing when their hook is unset.
void say(const std::string &text) {
  if (ccart_hooks.print) ccart_hooks.print(text.c_str());
}

void say_col(const std::string &text, int colour) {
  if (ccart_hooks.print_col) ccart_hooks.print_col(text.c_str(), colour);
}

bool is_icon(const cbitmap *b) { return b && b->bpp == 32 && b->width == ICON_SIDE && b->height == ICON_SIDE; }

// A path given relative to a folder that stays inside it: not absolute, no
// ".." part.
bool stays_inside(const std::string &path) {
  // "a/../b", "/x" and "" fail, while "a/b" and "..a" pass, since only a whole ".." part counts.
  if (path.empty() || path[0] == '/') return false;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

}  // namespace

int inject_windows_icon(unsigned char *exe, int64_t size, cbitmap *icon) {
  if (!exe || !is_icon(icon)) return 1;
  // Only a match at least a whole icon's bytes from the start can end one.
  unsigned char *found = nullptr;
  if (size >= ICON_BYTES) {
    // Starting the search 65520 bytes in means any match ends at least a whole icon's bytes from
    // the start; std::search returns the first such match.
    unsigned char *from = exe + ICON_BYTES - sizeof export_icon_end_pattern;
    unsigned char *at = std::search(from, exe + size, export_icon_end_pattern,
                                    export_icon_end_pattern + sizeof export_icon_end_pattern);
    if (at != exe + size) found = at;
  }
  if (!found) {
    vusk_debug("export: couldn't find icon in exe\n");
    return 1;
  }
  // The icon ends where the pattern ends: a match at offset 70000 puts the icon's first byte at
  // 70000 + 16 - 65536 = 4480.
  unsigned char *out = found + sizeof export_icon_end_pattern - ICON_BYTES;
  for (int y = ICON_SIDE - 1; y >= 0; y--) {
    const uint32_t *row = reinterpret_cast<const uint32_t *>(icon->rows[y]);
    for (int x = 0; x < ICON_SIDE; x++)
      for (int i = 0; i < 4; i++) *out++ = (unsigned char)(row[x] >> (8 * i));
  }
  return 0;
}

cbitmap *make_export_icon(ccart *cart, int sprite, int sprites, int transparent) {
  // The sprite sheet is required even when the label is used.
  if (!cart || !cart->sprites || (sprite < 0 && !cart->label)) return nullptr;
  cbitmap *flat = vusk_create_bitmap(ICON_SIDE, ICON_SIDE, 8);
  cbitmap *icon = vusk_create_bitmap(ICON_SIDE, ICON_SIDE, 32);
  if (!flat || !icon) {
    vusk_destroy_bitmap(flat);
    vusk_destroy_bitmap(icon);
    return nullptr;
  }
  // transparent is cut to one byte, so 256 matches colour 0.
  const unsigned char clear = (unsigned char)transparent;
  if (sprite >= 0) {
    // Example: sprites 1 gives margin 8 and side 112, so each of the 8 sheet pixels spans 14 icon
    // pixels; sprites 4 gives margin 0 and 4 icon pixels each.
    const int s = std::clamp(sprites, 1, 16);
    const int margin = s == 4 ? 0 : (s == 3 || s == 5) ? 4 : 8;
    const int side = ICON_SIDE - 2 * margin, span = s * 8;
    // Sprites are 8x8 and 16 to a sheet row: sprite 17 starts at (8, 8).
    const int sx = (sprite % 16) * 8, sy = (sprite / 16) * 8;
    cbitmap *sheet = cart->sprites;
    // The whole square, margins included, starts as the transparent colour.
    for (int y = 0; y < ICON_SIDE; y++) memset(flat->rows[y], clear, ICON_SIDE);
    for (int y = 0; y < side; y++)
      for (int x = 0; x < side; x++) {
        // Nearest-pixel scaling: x from 0 to side-1 maps onto span sheet pixels from sx.
        const int px = sx + x * span / side, py = sy + y * span / side;
        // Blocks reaching past the sheet's edge show nothing there.
        const bool inside = px < sheet->width && py < sheet->height;
        flat->rows[margin + y][margin + x] = inside ? sheet->rows[py][px] : clear;
      }
  } else {
    // Label mode copies the label's top-left 128x128 corner, padding with the transparent colour.
    for (int y = 0; y < ICON_SIDE; y++)
      for (int x = 0; x < ICON_SIDE; x++)
        flat->rows[y][x] = x < cart->label->width && y < cart->label->height ? cart->label->rows[y][x] : clear;
  }
  // Zero-initialised, and used only when vusk_palette is null.
  static cpalette black;
  const cpalette *pal = vusk_palette ? vusk_palette : &black;
  if (ccart_hooks.convert_bitmap) ccart_hooks.convert_bitmap(flat, icon, pal->rgb);
  else vusk_convert_bitmap(flat, icon, pal);
  // The chosen colour is the transparent one, colour 0 included or not.
  for (int y = 0; y < ICON_SIDE; y++) {
    uint32_t *row = reinterpret_cast<uint32_t *>(icon->rows[y]);
    // Alpha comes from the palette index, not from the converted colour, so another index of the
    // same colour stays opaque.
    for (int x = 0; x < ICON_SIDE; x++)
      row[x] = (row[x] & 0x00ffffffu) | (flat->rows[y][x] == clear ? 0u : 0xff000000u);
  }
  vusk_destroy_bitmap(flat);
  // The shadow reads the alpha just set, so it must follow this loop; the caller owns the icon and
  // destroys it.
  generate_shadow(icon);
  return icon;
}

cpod *find_player_programs(cpod *program_archive) {
  if (!program_archive) return nullptr;
  for (int slot = 0; slot < program_archive->count; slot++) {
    cfile *f = static_cast<cfile *>(cpod_get_item(program_archive, slot, VUSK_TYPE_FILE));
    if (!f || strcmp(f->name, EXPORT_PLAYERS_NAME) != 0) continue;
    // Rewound so the load reads the item from its start; the caller destroys the returned pod.
    f->pos = 0;
    return vusk_load_pod_file(f);
  }
  return nullptr;
}

namespace {

// Writes the package's files; a file that cannot be written is reported and
// the export goes on with the others.
struct package_writer {
  // Set by any failed write and never cleared; export_bin returns it.
  int failed = 0;

  // mkdir's result is not checked: an existing folder is fine, and one that could not be made
  // shows up as failed writes of the files in it.
  void folder(const std::string &path) { vusk_mkdir(path.c_str()); }

  bool file(const std::string &path, const void *data, int64_t n, int mode) {
    // The 'e' flag opens close-on-exec; n of 0 writes an empty file, as for a missing player
    // program.
    FILE *f = fopen(path.c_str(), "wbe");
    bool ok = f != nullptr;
    if (f && n > 0 && fwrite(data, 1, (size_t)n, f) != (size_t)n) ok = false;
    if (f && fclose(f) != 0) ok = false;
    // mode 0 keeps the mode fopen gave; chmod runs only after a good write.
    if (ok && mode) ok = chmod(path.c_str(), (mode_t)mode) == 0;
    if (!ok) fail(path);
    return ok;
  }

  void fail(const std::string &path) {
    say("could not write " + path);
    failed = 1;
  }
};

// A player program's bytes; empty when the pod lacks it.
std::vector<unsigned char> player_program(cpod *players, int item) {
  // A missing item or one of no bytes gives an empty vector; the bytes are copied, so
  // inject_windows_icon can change them without touching the pod.
  cfile *f = static_cast<cfile *>(cpod_get_item(players, item, VUSK_TYPE_FILE));
  if (!f || !f->data || f->size <= 0) return {};
  return std::vector<unsigned char>(f->data, f->data + f->size);
}

void write_framework(package_writer &w, cpod *players, const std::string &framework) {
  cfile *f = static_cast<cfile *>(cpod_get_item(players, EXPORT_PLAYER_MACOS_FRAMEWORK, VUSK_TYPE_FILE));
  if (!f) return;
  f->pos = 0;
  cpod *files = vusk_load_pod_file(f);
  if (!files) return;
  for (int slot = 0; slot < files->count; slot++) {
    cfile *e = static_cast<cfile *>(cpod_get_item(files, slot, VUSK_TYPE_FILE));
    if (!e) continue;
    const std::string name = e->name;
    // The signature would not match the package's contents.
    if (name.find("_CodeSignature") != std::string::npos) continue;
    // Escaping names and folder entries ending in '/' are skipped.
    if (!stays_inside(name) || name.back() == '/') continue;
    // Makes each parent first: "Versions/A/SDL2" makes framework/Versions, then
    // framework/Versions/A.
    for (size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 1))
      w.folder(framework + "/" + name.substr(0, at));
    w.file(framework + "/" + name, e->data, e->size, e->size > LARGE_FRAMEWORK_FILE ? 0755 : 0);
  }
  vusk_destroy_pod(files);
}

// Puts an item into a pod slot for the time of the export and gives the old
// one back afterwards, so the running program keeps its own title and icon.
struct slot_swap {
  cpod *pod = nullptr;
  int slot = -1, old_type = 0;
  void *old_item = nullptr;

  void put(cpod *p, int s, int type, void *item) {
    // A null pod, a slot past its count or a null item leaves the swap empty, and the destructor
    // then restores nothing.
    if (!p || s >= p->count || !item) return;
    pod = p;
    slot = s;
    old_type = p->types[s];
    old_item = p->items[s];
    p->types[s] = type;
    p->items[s] = item;
  }
  // Runs when export_bin's block ends, before the title buffer is destroyed, so the pod never
  // keeps a freed item.
  ~slot_swap() {
    if (!pod) return;
    pod->types[slot] = old_type;
    pod->items[slot] = old_item;
  }
};

std::string package_name(const char *first) {
  std::string n = first;
  // Case-sensitive and only after a non-empty stem: "game.bin" gives "game", while ".bin" and
  // "game.BIN" stay as they are.
  if (n.size() > 4 && n.compare(n.size() - 4, 4, ".bin") == 0) n.erase(n.size() - 4);
  return n;
}

// The cart file's own name, without its folder.
std::string base_name(const char *path) {
  const char *slash = path ? strrchr(path, '/') : nullptr;
  // "carts/game.k3" gives "game.k3"; null gives "".
  return slash ? slash + 1 : path ? path : "";
}

// The player archive's bytes, with the further carts read from the folder;
// empty (the reason printed) when a cart cannot be read or does not fit.
std::vector<unsigned char> make_archive(const export_params &p, const export_sources *src, const std::string &folder) {
  std::vector<ccart *> more;
  std::vector<const char *> more_names;
  // Name 0 is the package, so further carts start at 1; the first that cannot be read frees those
  // already loaded.
  for (int i = 1; i < p.names; i++) {
    const std::string path = folder + p.name[i];
    ccart *c = stays_inside(p.name[i]) ? load_kuvo3_cart_any_format(path.c_str()) : nullptr;
    if (!c) {
      say_col(std::string("** ") + p.name[i] + " not found", 6);
      for (ccart *m : more) vusk_destroy_kuvo3_cart(m);
      return {};
    }
    more.push_back(c);
    more_names.push_back(p.name[i]);
  }
  int error = 0, which = 0;
  const std::string working_name = base_name(src->working_name);
  cpod *pod = generate_dat_file(src->system_cart, src->interface_pod, src->font, src->working, working_name.c_str(),
                                more.data(), more_names.data(), (int)more.size(), &error, &which);
  // The further carts are freed whether or not the pod was made, since generate_dat_file has
  // already written their images into its items.
  for (ccart *c : more) vusk_destroy_kuvo3_cart(c);
  if (!pod) {
    if (error == 1) {
      say("failed: code block too large");
      // which 0 is the working cart, which gets no number line.
      if (which > 0) {
        char line[32];
        snprintf(line, sizeof line, "  (cart #%d)\n", which);
        say(line);
      }
    } else {
      say("failed: out of memory");
    }
    return {};
  }
  // The pod is serialized into a buffer and copied out, then buffer and pod are freed.
  cfile *bytes = vusk_create_buffer(0);
  vusk_save_pod_file(pod, bytes);
  std::vector<unsigned char> archive(bytes->data, bytes->data + bytes->size);
  vusk_destroy_buffer(bytes);
  vusk_destroy_pod(pod);
  return archive;
}

}  // namespace

int export_bin(const char *text, const export_sources *src) {
  if (!src || !src->working) return 1;
  export_params p;
  extract_parameters(text, &p);
  // The parser has already said "bad argument".
  if (p.bad) return 1;
  if (p.names == 0) {
    say("no output file");
    return 1;
  }
  // -i picks the sprite (absent or negative: the label), -s the block size (default 1), -c the
  // transparent colour (default 0).
  const int sprite = p.option['i' - 'a'];
  if (sprite < 0 && !src->working->label) {
    say("no icon found");
    say("please capture a label or use -i");
    return 1;
  }
  if (p.names > EXPORT_MAX_CARTS) {
    say("too many carts! max: 16");
    return 1;
  }
  if (p.names > 1) {
    char line[64];
    snprintf(line, sizeof line, "exporting %d carts\n", p.names);
    say(line);
  }
  // The name becomes one folder and the programs' file names in it.
  const std::string name = package_name(p.name[0]);
  // The name must make exactly one folder: "a/b", "." and ".." are refused, as is an empty name.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    say("bad output name");
    return 1;
  }

  const int sprites = p.option['s' - 'a'] < 0 ? 1 : p.option['s' - 'a'];
  const int transparent = p.option['c' - 'a'] < 0 ? 0 : p.option['c' - 'a'];
  cbitmap *icon = make_export_icon(src->working, sprite, sprites, transparent);
  if (!icon) {
    say("no icon found");
    return 1;
  }

  const std::string folder = src->folder ? src->folder : "";
  const std::string package = folder + name + ".bin";
  package_writer w;
  w.folder(package);
  say_col(package, 12);

  // The title carries its terminating zero: "game" makes a 5-byte item.
  cfile *title = vusk_create_buffer((int)name.size() + 1);
  vusk_fwrite(name.c_str(), 1, (int)name.size() + 1, title);
  title->pos = 0;
  snprintf(title->name, sizeof title->name, "%s", "title.txt");

  std::vector<unsigned char> archive;
  {
    // Both swaps end with this block, so the interface pod has its own title and icon back right
    // after the archive, whose gfx.pod was serialized with the export's.
    slot_swap title_slot, icon_slot;
    title_slot.put(src->interface_pod, INTERFACE_TITLE, VUSK_TYPE_FILE, title);
    icon_slot.put(src->interface_pod, INTERFACE_ICON, VUSK_TYPE_BITMAP, icon);
    archive = make_archive(p, src, folder);
  }
  vusk_destroy_buffer(title);
  // A failed archive stops the export before any target folder is made, though the package folder
  // already exists.
  if (archive.empty()) {
    vusk_destroy_bitmap(icon);
    return 1;
  }

  cpod *players = find_player_programs(src->program_archive);
  auto write_program = [&](const std::string &path, int item) {
    std::vector<unsigned char> bytes = player_program(players, item);
    w.file(path, bytes.data(), (int64_t)bytes.size(), 0775);
  };
  auto write_png_icon = [&](const std::string &path) {
    if (vusk_save_png(path.c_str(), icon) != 0) w.fail(path);
  };

  // Windows.
  const std::string windows = package + "/windows";
  w.folder(windows);
  w.file(windows + "/data.pod", archive.data(), (int64_t)archive.size(), 0);
  {
    std::vector<unsigned char> exe = player_program(players, EXPORT_PLAYER_WINDOWS);
    // When no icon is found the exe is written with its built-in icon.
    inject_windows_icon(exe.data(), (int64_t)exe.size(), icon);
    w.file(windows + "/" + name + ".exe", exe.data(), (int64_t)exe.size(), 0775);
    std::vector<unsigned char> dll = player_program(players, EXPORT_PLAYER_SDL2_DLL);
    w.file(windows + "/SDL2.dll", dll.data(), (int64_t)dll.size(), 0);
  }

  // Linux.
  const std::string linux_ = package + "/linux";
  w.folder(linux_);
  w.file(linux_ + "/data.pod", archive.data(), (int64_t)archive.size(), 0);
  write_program(linux_ + "/" + name, EXPORT_PLAYER_LINUX);
  write_png_icon(linux_ + "/" + name + ".png");

  // macOS: an application bundle.
  const std::string app = package + "/" + name + ".app";
  const std::string contents = app + "/Contents";
  const std::string framework = contents + "/Frameworks/SDL2.framework";
  // Parents come before children in this list, since each folder is made by a single mkdir.
  for (const std::string &f :
       {app, contents, contents + "/MacOS", contents + "/Resources", contents + "/Frameworks", framework,
        framework + "/Versions", framework + "/Versions/A", framework + "/Versions/Current"})
    w.folder(f);
  w.file(contents + "/MacOS/data.pod", archive.data(), (int64_t)archive.size(), 0);
  write_program(contents + "/MacOS/" + name, EXPORT_PLAYER_MACOS);
  const std::string icns = contents + "/Resources/" + name + ".icns";
  if (save_icns(icns.c_str(), icon) != 0) w.fail(icns);
  write_framework(w, players, framework);
  const std::string plist = export_info_plist(name.c_str());
  w.file(contents + "/Info.plist", plist.data(), (int64_t)plist.size(), 0);

  // Raspberry Pi: both programs.
  const std::string raspi = package + "/raspi";
  w.folder(raspi);
  w.file(raspi + "/data.pod", archive.data(), (int64_t)archive.size(), 0);
  write_program(raspi + "/" + name, EXPORT_PLAYER_RASPI);
  write_program(raspi + "/" + name + "_dyn", EXPORT_PLAYER_RASPI_DYN);
  write_png_icon(raspi + "/" + name + ".png");

  vusk_destroy_pod(players);
  vusk_destroy_bitmap(icon);
  // 1 when any file failed; the export still wrote every other file.
  return w.failed;
}
