// The package export: the tree for all four targets with its modes, the
// player archive read back, player programs taken from the program's own
// archive, the icon (sprites, margins, label) and its injection into the
// Windows program, and the messages that stop an export.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <utility>

#include "cart/cart_export.h"
#include "cart/cart_image.h"
#include "cart/cart_png.h"
#include "framework/archive/vusk_image.h"
#include "tests/cart/image/cart_image_support.h"

namespace {

namespace fs = std::filesystem;

// Fixture over CartFormats: SetUp loads the system cart from item 0 of the data pod, makes a
// working cart, records every printed line with its colour in said, and points src at the
// temporary folder so that export_bin writes there and tree() can read the result back.
class Export : public CartFormats {
protected:
  void SetUp() override {
    CartFormats::SetUp();
    ASSERT_NE(data, nullptr);
    said.clear();
    // Plain print is stored with colour -1 and coloured print with its own colour, so a test can
    // compare both kinds in one list; the lambdas capture nothing, which is why said is a static
    // member they can reach.
    ccart_hooks.print = [](const char *t) { said.push_back({t, -1}); };
    ccart_hooks.print_col = [](const char *t, int c) { said.push_back({t, c}); };
    // The system cart is stored in the data pod as a file item and is loaded from its bytes, so
    // the export can pack it again and the tests can compare its text with what they read back.
    auto *sys = static_cast<cfile *>(cpod_get_item(data, 0, VUSK_TYPE_FILE));
    ASSERT_NE(sys, nullptr);
    system = vusk_load_kuvo3_cart_from_memory(sys->data, sys->size);
    ASSERT_NE(system, nullptr);
    working = make_cart(1);
    // The trailing slash lets tree() cut folder off each path to get names such as
    // "game.bin/linux/game".
    folder = dir.path() + "/";
    // src keeps folder.c_str(), so folder must not change while src is in use; the working cart
    // goes in under the name "carts/game.k3.png".
    src = {working, "carts/game.k3.png", system, interface_pod, font, data, folder.c_str()};
  }
  // Both carts made in SetUp are destroyed before the base fixture tears down its pods.
  void TearDown() override {
    vusk_destroy_kuvo3_cart(system);
    vusk_destroy_kuvo3_cart(working);
    CartFormats::TearDown();
  }

  // Every file and folder under the package with its permission bits.
  std::map<std::string, int> tree(const std::string &package) {
    // Folders get a trailing slash and mode 0 so they cannot be mistaken for files; files keep
    // only the nine permission bits, e.g. st_mode 0100775 becomes 0775.
    std::map<std::string, int> out;
    for (const auto &e : fs::recursive_directory_iterator(folder + package)) {
      struct stat st;
      stat(e.path().c_str(), &st);
      std::string rel = e.path().string().substr(folder.size());
      out[rel + (e.is_directory() ? "/" : "")] = e.is_directory() ? 0 : (int)(st.st_mode & 0777);
    }
    return out;
  }

  // One entry per printed message: the text and its colour, or -1 for plain print.
  static inline std::vector<std::pair<std::string, int>> said;
  ccart *system = nullptr, *working = nullptr;
  std::string folder;
  export_sources src{};
};

cfile *file_item(cpod *pod, int i) { return static_cast<cfile *>(cpod_get_item(pod, i, VUSK_TYPE_FILE)); }

// Items 1 and 2 of an export archive are pods stored as files; the read position is set to 0 so
// parsing starts at the file's first byte.
cpod *nested_pod(cpod *pod, int i) {
  cfile *f = file_item(pod, i);
  if (!f) return nullptr;
  f->pos = 0;
  return vusk_load_pod_file(f);
}

// Files without the owner's execute bit carry whatever the umask leaves.
constexpr int PLAIN = -1;

// Checks both ways: each wanted path must exist with its mode, and each path found must be wanted,
// so a missing or an extra file both fail; for PLAIN only the absence of all three execute bits
// (0111) is checked.
void expect_tree(const std::map<std::string, int> &got, const std::map<std::string, int> &want) {
  for (const auto &[path, mode] : want) {
    auto it = got.find(path);
    if (it == got.end()) {
      ADD_FAILURE() << "missing " << path;
      continue;
    }
    if (mode == PLAIN) EXPECT_EQ(it->second & 0111, 0) << path;
    else EXPECT_EQ(it->second, mode) << path;
  }
  for (const auto &[path, mode] : got) EXPECT_TRUE(want.count(path)) << "unexpected " << path;
}

// The layout expected when the program archive holds no player programs: each target folder has
// its own data.pod, and the SDL2 framework inside the macOS bundle is only empty folders.
std::map<std::string, int> package_tree() {
  const std::string app = "game.bin/game.app/Contents/";
  const std::string fw = app + "Frameworks/SDL2.framework/";
  return {
      {"game.bin/windows/", 0},
      {"game.bin/windows/data.pod", PLAIN},
      {"game.bin/windows/game.exe", 0775},
      {"game.bin/windows/SDL2.dll", PLAIN},
      {"game.bin/linux/", 0},
      {"game.bin/linux/data.pod", PLAIN},
      {"game.bin/linux/game", 0775},
      {"game.bin/linux/game.png", PLAIN},
      {"game.bin/game.app/", 0},
      {app, 0},
      {app + "MacOS/", 0},
      {app + "MacOS/data.pod", PLAIN},
      {app + "MacOS/game", 0775},
      {app + "Resources/", 0},
      {app + "Resources/game.icns", PLAIN},
      {app + "Frameworks/", 0},
      {fw, 0},
      {fw + "Versions/", 0},
      {fw + "Versions/A/", 0},
      {fw + "Versions/Current/", 0},
      {app + "Info.plist", PLAIN},
      {"game.bin/raspi/", 0},
      {"game.bin/raspi/data.pod", PLAIN},
      {"game.bin/raspi/game", 0775},
      {"game.bin/raspi/game_dyn", 0775},
      {"game.bin/raspi/game.png", PLAIN},
  };
}

TEST_F(Export, WritesTheTreeForAllFourTargets) {
  // A second cart saved beside the output, so the export packs two carts: the working one and this
  // one.
  ccart *second = make_cart(2);
  strcpy(second->code, "-- the second cart");
  ASSERT_EQ(vusk_save_kuvo3_cart(second, dir.file("second.k3").c_str()), 0);
  // The current title (item 4) and icon (item 6) of the interface pod are kept, to show that the
  // export writes its own copies into the archive and leaves the running ones in place.
  void *old_title = cpod_get_item(interface_pod, 4, 0), *old_icon = cpod_get_item(interface_pod, 6, 0);

  ASSERT_EQ(export_bin("game.bin second.k3", &src), 0);

  expect_tree(tree("game.bin"), package_tree());
  ASSERT_GE(said.size(), 2u);
  EXPECT_EQ(said[0], std::make_pair(std::string("exporting 2 carts\n"), -1));
  // The second message is the package path, in colour 12, and nothing else is printed on success.
  EXPECT_EQ(said[1], std::make_pair(folder + "game.bin", 12));
  EXPECT_EQ(said.size(), 2u);
  // The running program keeps its own title and icon.
  EXPECT_EQ(cpod_get_item(interface_pod, 4, 0), old_title);
  EXPECT_EQ(cpod_get_item(interface_pod, 6, 0), old_icon);

  // Without player programs in the archive they are written empty.
  EXPECT_EQ(fs::file_size(folder + "game.bin/linux/game"), 0u);
  EXPECT_EQ(fs::file_size(folder + "game.bin/windows/game.exe"), 0u);

  // All four targets carry the same archive bytes; the Raspberry Pi copy is read back as the
  // reference.
  const std::string pod_bytes = k3test::read_file(folder + "game.bin/raspi/data.pod");
  for (const char *other : {"windows/data.pod", "linux/data.pod", "game.app/Contents/MacOS/data.pod"})
    EXPECT_EQ(k3test::read_file(folder + "game.bin/" + other), pod_bytes) << other;

  // The archive holds the system cart at item 0, the interface pod at 1, the font pod at 2 and the
  // cart images from 3 on.
  cpod *back = vusk_load_pod((folder + "game.bin/raspi/data.pod").c_str());
  ASSERT_NE(back, nullptr);
  ASSERT_NE(file_item(back, 0), nullptr);
  ccart *sys = vusk_load_kuvo3_cart_from_memory(file_item(back, 0)->data, file_item(back, 0)->size);
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(cart_text(sys), cart_text(system));
  vusk_destroy_kuvo3_cart(sys);

  cpod *gfx = nested_pod(back, 1);
  ASSERT_NE(gfx, nullptr);
  EXPECT_EQ(gfx->count, interface_pod->count);
  cfile *title = file_item(gfx, 4);
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char *>(title->data), "game");
  auto *icon = static_cast<cbitmap *>(cpod_get_item(gfx, 6, VUSK_TYPE_BITMAP));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->width, 128);
  EXPECT_EQ(icon->bpp, 32);
  // Only the title and icon are replaced in the archived interface pod; item 145 shows the other
  // items are still there.
  ASSERT_NE(cpod_get_item(gfx, 145, VUSK_TYPE_BITMAP), nullptr) << "the rest of the interface pod stays";
  vusk_destroy_pod(gfx);
  cpod *font_back = nested_pod(back, 2);
  ASSERT_NE(font_back, nullptr);
  EXPECT_EQ(font_back->count, font->count);
  vusk_destroy_pod(font_back);

  // Images follow the command-line order: the working cart first, stored as "game.k3" without its
  // folder and ".png", then second.k3.
  const std::pair<const char *, ccart *> carts[] = {{"game.k3", working}, {"second.k3", second}};
  for (int i = 0; i < 2; i++) {
    cfile *img = file_item(back, 3 + i);
    ASSERT_NE(img, nullptr);
    EXPECT_STREQ(img->name, carts[i].first);
    // Each image has the fixed image size; its code and all 128 * 128 sprite bytes must survive
    // the round trip.
    ASSERT_EQ(img->size, CART_IMAGE_SIZE);
    ccart *c = vusk_create_kuvo3_cart();
    load_kuvo3_cart_32k(c, img->data);
    EXPECT_STREQ(c->code, carts[i].second->code);
    EXPECT_EQ(memcmp(c->sprites->pixels, carts[i].second->sprites->pixels, 128 * 128), 0);
    vusk_destroy_kuvo3_cart(c);
  }
  // Two carts give items 3 and 4 only.
  EXPECT_EQ(file_item(back, 5), nullptr);
  vusk_destroy_pod(back);

  // The Linux icon is a 128-pixel PNG, and the macOS plist names the icns file written into
  // Resources.
  cbitmap *png = vusk_load_png((folder + "game.bin/linux/game.png").c_str());
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->width, 128);
  vusk_destroy_bitmap(png);
  const std::string plist = k3test::read_file(folder + "game.bin/game.app/Contents/Info.plist");
  EXPECT_NE(plist.find("<string>game.icns</string>"), std::string::npos);
  EXPECT_EQ(k3test::read_file(folder + "game.bin/game.app/Contents/Resources/game.icns").substr(0, 4), "icns");
  vusk_destroy_kuvo3_cart(second);
}

// The buffer is rewound after writing so the pod sees its contents from the start; snprintf cuts a
// name that is too long for the field.
void add_named(cpod *pod, const char *name, const std::string &bytes) {
  cfile *f = vusk_create_buffer((int)bytes.size());
  vusk_fwrite(bytes.data(), 1, (int)bytes.size(), f);
  f->pos = 0;
  snprintf(f->name, sizeof f->name, "%s", name);
  cpod_add_item(pod, VUSK_TYPE_FILE, f);
}

// Serialises a pod into a memory buffer and copies the bytes out, so a pod can be nested as a file
// item of another pod.
std::string pod_bytes(cpod *pod) {
  cfile *f = vusk_create_buffer(0);
  vusk_save_pod_file(pod, f);
  std::string s((const char *)f->data, (size_t)f->size);
  vusk_destroy_buffer(f);
  return s;
}

TEST_F(Export, PlayerProgramsComeFromTheProgramArchive) {
  // A framework pod whose SDL2 binary is one byte over 1 MiB; the expected tree below has no
  // _CodeSignature entry and nothing written at "../outside".
  cpod *framework = vusk_create_pod(4);
  const std::string big((1 << 20) + 1, 'L');
  add_named(framework, "Versions/A/SDL2", big);
  add_named(framework, "Versions/A/Resources/Info.plist", "<plist/>");
  add_named(framework, "Versions/A/_CodeSignature/CodeResources", "sig");
  add_named(framework, "../outside", "no");
  // The end pattern placed at 70000 makes the icon slot end at 70016 and start 128 * 128 * 4 =
  // 65536 bytes earlier, at 4480.
  std::string exe(80000, 'x');
  memcpy(&exe[70000], export_icon_end_pattern, 16);
  // Player programs are given by position: Windows program, SDL2.dll, Linux, macOS, the framework
  // pod, Raspberry Pi, Raspberry Pi dynamic.
  const std::string programs[] = {exe, "dll", "linux", "mac", pod_bytes(framework), "pi", "pi dyn"};
  vusk_destroy_pod(framework);
  cpod *players = vusk_create_pod(7);
  for (const std::string &p : programs) add_named(players, "program", p);
  cpod *archive = vusk_create_pod(2);
  add_named(archive, "other", "not it");
  // The players pod goes second, after an unrelated item, so it must be found by its name and not
  // by position.
  add_named(archive, EXPORT_PLAYERS_NAME, pod_bytes(players));
  vusk_destroy_pod(players);
  src.program_archive = archive;

  // "-i 0 -s 4" builds the icon from sprite 0 at size 4, the same icon make_export_icon(working,
  // 0, 4, 0) gives below.
  ASSERT_EQ(export_bin("game -i 0 -s 4", &src), 0);

  const std::string app = "game.bin/game.app/Contents/";
  const std::string fw = app + "Frameworks/SDL2.framework/";
  std::map<std::string, int> want = package_tree();
  // Besides the base tree, the framework's SDL2 binary is written with mode 0755 and its Resources
  // folder with the plist.
  want[fw + "Versions/A/SDL2"] = 0755;
  want[fw + "Versions/A/Resources/"] = 0;
  want[fw + "Versions/A/Resources/Info.plist"] = PLAIN;
  expect_tree(tree("game.bin"), want);

  const std::pair<const char *, std::string> files[] = {
      {"windows/SDL2.dll", "dll"},
      {"linux/game", "linux"},
      {"game.app/Contents/MacOS/game", "mac"},
      {"raspi/game", "pi"},
      {"raspi/game_dyn", "pi dyn"},
      {"game.app/Contents/Frameworks/SDL2.framework/Versions/A/Resources/Info.plist", "<plist/>"}};
  for (const auto &[path, bytes] : files) EXPECT_EQ(k3test::read_file(folder + "game.bin/" + path), bytes) << path;

  // The icon went over the built-in one and nothing else changed.
  const std::string got = k3test::read_file(folder + "game.bin/windows/game.exe");
  ASSERT_EQ(got.size(), exe.size());
  // 70016 - 65536 = 4480: only these 65536 bytes may differ from the original program.
  const size_t start = 70016 - 128 * 128 * 4;
  EXPECT_EQ(got.substr(0, start), exe.substr(0, start));
  EXPECT_EQ(got.substr(70016), exe.substr(70016));
  cbitmap *icon = make_export_icon(working, 0, 4, 0);
  ASSERT_NE(icon, nullptr);
  uint32_t first;
  memcpy(&first, got.data() + start, 4);
  // The slot starts with the bottom row, so its first four bytes equal pixel 0 of row 127.
  EXPECT_EQ(first, reinterpret_cast<uint32_t *>(icon->rows[127])[0]);
  vusk_destroy_bitmap(icon);
  vusk_destroy_pod(archive);
}

TEST(ExportIconInjection, BottomRowFirstEndingAtThePattern) {
  cbitmap *icon = vusk_create_bitmap(128, 128, 32);
  // Each pixel encodes its own row and column (y << 8 | x) under a set top bit, so any four bytes
  // read back show where they came from.
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) reinterpret_cast<uint32_t *>(icon->rows[y])[x] = 0x80000000u | y << 8 | x;
  auto pixel = [](const std::vector<unsigned char> &b, size_t at) {
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
  };
  const size_t icon_bytes = 128 * 128 * 4;

  // The pattern right where the first whole icon can end, and later.
  for (size_t end : {icon_bytes, icon_bytes + 777}) {
    std::vector<unsigned char> exe(icon_bytes + 1000, 0x11);
    // The pattern's own 16 bytes are the last four pixels of the icon, so they are overwritten
    // too.
    memcpy(&exe[end - 16], export_icon_end_pattern, 16);
    ASSERT_EQ(inject_windows_icon(exe.data(), (int64_t)exe.size(), icon), 0) << end;
    const size_t start = end - icon_bytes;
    EXPECT_EQ(pixel(exe, start), 0x80000000u | 127 << 8 | 0) << "bottom row first";
    EXPECT_EQ(pixel(exe, start + 4 * 5), 0x80000000u | 127 << 8 | 5);
    // Row r of the bitmap lies at start + 512 * (127 - r): here row 0, pixel 3, sits in the slot's
    // last row.
    EXPECT_EQ(pixel(exe, start + 128 * 4 * 127 + 4 * 3), 0x80000000u | 0 << 8 | 3);
    EXPECT_EQ(pixel(exe, end - 4), 0x80000000u | 0 << 8 | 127) << "the last pixel ends at the pattern's end";
    // Every byte outside the 65536-byte slot keeps its fill value.
    for (size_t i = 0; i < start; i++) ASSERT_EQ(exe[i], 0x11) << i;
    for (size_t i = end; i < exe.size(); i++) ASSERT_EQ(exe[i], 0x11) << i;
  }

  // No pattern, or one too near the start to end an icon: nothing written.
  std::vector<unsigned char> exe(icon_bytes + 1000, 0x22);
  std::vector<unsigned char> same = exe;
  // Without a pattern the call returns 1.
  EXPECT_EQ(inject_windows_icon(exe.data(), (int64_t)exe.size(), icon), 1);
  // A pattern ending at 116 leaves fewer than 65536 bytes before it, so it is refused and the
  // buffer stays as it was.
  memcpy(&exe[100], export_icon_end_pattern, 16);
  same = exe;
  EXPECT_EQ(inject_windows_icon(exe.data(), (int64_t)exe.size(), icon), 1);
  EXPECT_EQ(exe, same);
  // A buffer holding only the pattern, and a null buffer of size 0, are refused the same way.
  std::vector<unsigned char> tiny(export_icon_end_pattern, export_icon_end_pattern + 16);
  EXPECT_EQ(inject_windows_icon(tiny.data(), 16, icon), 1);
  EXPECT_EQ(inject_windows_icon(nullptr, 0, icon), 1);
  vusk_destroy_bitmap(icon);
}

TEST_F(Export, IconFromSpritesWithMarginsOrFromTheLabel) {
  const unsigned char *pal = vusk_palette->rgb;
  // Palette entry c as an opaque ARGB value: alpha 0xff, then red, green and blue from the three
  // RGB bytes.
  auto colour = [&](int c) {
    return 0xff000000u | (uint32_t)pal[3 * c] << 16 | (uint32_t)pal[3 * c + 1] << 8 | pal[3 * c + 2];
  };
  struct row {
    int sprite, size, margin;
  };
  // Sprite index, size in 8-pixel blocks and the margin expected for it: sizes 1, 2 and 6 give 8,
  // sizes 3 and 5 give 4, size 4 gives 0.
  for (const row r : {row{0, 1, 8}, row{17, 2, 8}, row{0, 3, 4}, row{1, 4, 0}, row{0, 5, 4}, row{0, 6, 8}}) {
    SCOPED_TRACE(r.size);
    cbitmap *icon = make_export_icon(working, r.sprite, r.size, 3);
    ASSERT_NE(icon, nullptr);
    auto px = [&](int x, int y) { return reinterpret_cast<uint32_t *>(icon->rows[y])[x]; };
    // side is the drawn square, span the source square; sprite 17 starts at (8, 8) on the
    // 16-sprite-wide sheet.
    const int side = 128 - 2 * r.margin, span = r.size * 8;
    const int sx = (r.sprite % 16) * 8, sy = (r.sprite / 16) * 8;
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 128; x++) {
        const bool inside = x >= r.margin && y >= r.margin && x < 128 - r.margin && y < 128 - r.margin;
        // Nearest-neighbour scaling: for size 2, margin 8, side 112 and x = 15 the source column
        // is sx + 7 * 16 / 112 = sx + 1.
        const int c =
            inside ? working->sprites->rows[sy + (y - r.margin) * span / side][sx + (x - r.margin) * span / side] : 3;
        // Margin pixels and pixels of colour 3, the colour passed last, only need alpha at most
        // 80; every other pixel must be its exact palette colour.
        if (c == 3) ASSERT_LE(px(x, y) >> 24, 80u) << x << "," << y;
        else ASSERT_EQ(px(x, y), colour(c)) << x << "," << y;
      }
    vusk_destroy_bitmap(icon);
  }
  // Without a sprite the label, colour 0 transparent by default.
  cbitmap *icon = make_export_icon(working, -1, 1, 0);
  ASSERT_NE(icon, nullptr);
  auto px = [&](int x, int y) { return reinterpret_cast<uint32_t *>(icon->rows[y])[x]; };
  // Column 8 of the label's top row shows up unscaled at (8, 0).
  EXPECT_EQ(px(8, 0), colour(working->label->rows[0][8]));
  EXPECT_LE(px(0, 0) >> 24, 80u) << "label colour 0";
  vusk_destroy_bitmap(icon);
  // A cart without a label and no sprite yields no icon.
  vusk_destroy_bitmap(working->label);
  working->label = nullptr;
  EXPECT_EQ(make_export_icon(working, -1, 1, 0), nullptr);
  // A block past the sheet's edge draws nothing there.
  icon = make_export_icon(working, 255, 16, 0);
  ASSERT_NE(icon, nullptr);
  EXPECT_LE(reinterpret_cast<uint32_t *>(icon->rows[100])[100] >> 24, 80u);
  vusk_destroy_bitmap(icon);
}

TEST_F(Export, MessagesThatStopTheExport) {
  ccart *fat = make_cart(3);
  std::mt19937 rng(1);
  // 40000 random non-zero bytes, seeded for a fixed result, form code too large for the code
  // block; the byte at 40000 ends the string.
  for (int i = 0; i < 40000; i++) fat->code[i] = (char)(1 + rng() % 255);
  fat->code[40000] = 0;
  ASSERT_EQ(vusk_save_kuvo3_cart(fat, dir.file("fat.k3").c_str()), 0);
  ASSERT_EQ(vusk_save_kuvo3_cart(working, dir.file("ok.k3").c_str()), 0);
  std::string many = "game";
  // "game" and 16 carts make 17 carts, one more than the limit.
  for (int i = 0; i < 16; i++) many += " c" + std::to_string(i) + ".k3";

  using said_t = std::vector<std::pair<std::string, int>>;
  struct row {
    const char *name;
    std::string params;
    bool label, fat_working;
    said_t want;
    // Each row gives the command line, whether the working cart keeps its label, whether its code
    // is swapped for the oversized code, and the exact messages expected, with "FOLDER" standing
    // for the package path.
    bool package;  // the package folder was made before the export stopped
  };
  const row rows[] = {
      {"no names", "-i 1", true, false, {{"no output file", -1}}, false},
      {"no icon", "game", false, false, {{"no icon found", -1}, {"please capture a label or use -i", -1}}, false},
      {"too many", many, true, false, {{"too many carts! max: 16", -1}}, false},
      {"bad argument", "game -X", true, false, {{"bad argument", -1}}, false},
      {"name with a folder", "sub/game.bin", true, false, {{"bad output name", -1}}, false},
      {"name of a folder", "...bin", true, false, {{"bad output name", -1}}, false},
      {"missing cart",
       "game missing.k3",
       true,
       false,
       {{"exporting 2 carts\n", -1}, {"FOLDER", 12}, {"** missing.k3 not found", 6}},
       true},
      {"cart outside the folder",
       "game ../ok.k3",
       true,
       false,
       {{"exporting 2 carts\n", -1}, {"FOLDER", 12}, {"** ../ok.k3 not found", 6}},
       true},
      {"working code too large", "game", true, true, {{"FOLDER", 12}, {"failed: code block too large", -1}}, true},
      {"further code too large",
       "game ok.k3 fat.k3",
       true,
       false,
       {{"exporting 3 carts\n", -1}, {"FOLDER", 12}, {"failed: code block too large", -1}, {"  (cart #2)\n", -1}},
       true},
  };
  // The working cart's code is saved so each row can swap in the oversized code and the test can
  // put it back at the end.
  std::string saved_code = working->code;
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    said.clear();
    // The package is removed before each row so its presence reflects this row only.
    fs::remove_all(folder + "game.bin");
    cbitmap *label = working->label;
    if (!r.label) working->label = nullptr;
    strcpy(working->code, r.fat_working ? fat->code : saved_code.c_str());
    EXPECT_EQ(export_bin(r.params.c_str(), &src), 1);
    // The label is restored right after the export, before any check can stop the loop.
    working->label = label;
    said_t want = r.want;
    for (auto &w : want)
      if (w.first == "FOLDER") w.first = folder + "game.bin";
    EXPECT_EQ(said, want);
    // Rows that got past the name checks have made the package folder, but none may have written a
    // target.
    EXPECT_EQ(fs::exists(folder + "game.bin"), r.package);
    if (r.package) {
      EXPECT_FALSE(fs::exists(folder + "game.bin/windows")) << "no target written";
    }
  }
  strcpy(working->code, saved_code.c_str());
  vusk_destroy_kuvo3_cart(fat);
}

TEST_F(Export, FileThatCannotBeWrittenIsReported) {
  // A file where the Linux folder belongs: its files fail, the others are written.
  fs::create_directory(folder + "game.bin");
  // A plain file named "linux" where the Linux folder belongs makes all three Linux files fail;
  // each failure is printed with its full path, the export returns 1, and the other targets are
  // still written, as raspi/game_dyn shows.
  k3test::write_file(folder + "game.bin/linux", "in the way");
  EXPECT_EQ(export_bin("game", &src), 1);
  for (const char *f : {"linux/data.pod", "linux/game", "linux/game.png"})
    EXPECT_NE(std::find(said.begin(), said.end(), std::make_pair("could not write " + folder + "game.bin/" + f, -1)),
              said.end())
        << f;
  EXPECT_TRUE(fs::exists(folder + "game.bin/raspi/game_dyn"));
}

}  // namespace
