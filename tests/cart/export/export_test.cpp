// Export helpers: parameters, the player archive read back, the icon file,
// the shadow and the escaped property list.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "cart/cart_export.h"
#include "cart/cart_hooks.h"
#include "cart/cart_image.h"
#include "cart/cart_text.h"
#include "cart/ccart.h"
#include "framework/archive/vusk_podfile.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_memory.h"
#include "framework/raster/vusk_bitmap.h"
#include "tests/support/test_files.h"

namespace {

// Collects the text passed to the print hook for the parameter test.
std::string printed;

TEST(ExportParameters, Table) {
  // The hooks are saved so the print hook swapped in here can be put back at the end.
  const ccart_hooks_t saved_hooks = ccart_hooks;
  ccart_hooks.print = [](const char *t) { printed += t; };
  export_params p;
  // "-f,-j" sets two flags in one word; a flag without a value is 1, -i and -s take a number, -p
  // takes a text, an unset option is -1, and the other words are names in order.
  extract_parameters("game.k3.png -f,-j -w -i 12 -s 2 -p hello more.k3", &p);
  EXPECT_EQ(p.option['f' - 'a'], 1);
  EXPECT_EQ(p.option['j' - 'a'], 1);
  EXPECT_EQ(p.option['w' - 'a'], 1);
  EXPECT_EQ(p.option['i' - 'a'], 12);
  EXPECT_EQ(p.option['s' - 'a'], 2);
  EXPECT_EQ(p.option['c' - 'a'], -1);
  EXPECT_STREQ(p.text, "hello");
  ASSERT_EQ(p.names, 2);
  EXPECT_STREQ(p.name[0], "game.k3.png");
  EXPECT_STREQ(p.name[1], "more.k3");
  EXPECT_EQ(p.bad, 0);

  printed.clear();
  // An unknown option sets bad, prints "bad argument" and stops there, so b.k3 after it is not
  // counted.
  extract_parameters("a.k3 -X b.k3", &p);
  EXPECT_EQ(p.bad, 1);
  EXPECT_EQ(p.names, 1);
  EXPECT_EQ(printed, "bad argument");

  std::string many, long_name(2000, 'n');
  for (int i = 0; i < 40; i++) many += "c" + std::to_string(i) + " ";
  // Limits: 41 names are cut to EXPORT_MAX_NAMES, a 2000-character name to 1023 characters, and a
  // 300-character text to 127.
  extract_parameters((long_name + " " + many + "-p " + std::string(300, 't')).c_str(), &p);
  EXPECT_EQ(p.names, EXPORT_MAX_NAMES);
  EXPECT_EQ(strlen(p.name[0]), 1023u);
  EXPECT_EQ(strlen(p.text), 127u);
  ccart_hooks = saved_hooks;
}

cfile *item(cpod *pod, int i) { return static_cast<cfile *>(cpod_get_item(pod, i, VUSK_TYPE_FILE)); }

TEST(ExportArchive, WrittenAndReadBack) {
  ccart *system = vusk_create_kuvo3_cart(), *working = vusk_create_kuvo3_cart(), *other = vusk_create_kuvo3_cart();
  strcpy(system->code, "-- system");
  strcpy(working->code, "-- working\nprint(1)");
  strcpy(other->code, "-- other");
  // A sprite pixel set to 5 shows that sprites travel inside the cart image.
  working->sprites->rows[1][2] = 5;
  cpod *gfx = vusk_create_pod(2), *font = vusk_create_pod(1);
  cpod_add_item(gfx, VUSK_TYPE_BITMAP, vusk_create_bitmap(4, 4, 8));
  cpod_add_item(font, VUSK_TYPE_BITMAP, vusk_create_bitmap(3, 5, 8));
  ccart *more[] = {other};
  const char *names[] = {"other.k3"};
  // Both outputs start at -1 so the checks show they were written.
  int error = -1, which = -1;
  cpod *pod = generate_dat_file(system, gfx, font, working, "game.k3.png", more, names, 1, &error, &which);
  ASSERT_NE(pod, nullptr);
  EXPECT_EQ(error, 0);

  k3test::TempDir dir;
  std::string path = dir.file("data.pod");
  ASSERT_EQ(vusk_save_pod(path.c_str(), pod), 0);
  cpod *back = vusk_load_pod(path.c_str());
  ASSERT_NE(back, nullptr);
  cfile *sys = item(back, 0);
  ASSERT_NE(sys, nullptr);
  ccart *sys_cart = vusk_load_kuvo3_cart_from_memory(sys->data, sys->size);
  ASSERT_NE(sys_cart, nullptr);
  EXPECT_STREQ(sys_cart->code, "-- system");
  for (int i : {1, 2}) {
    cfile *f = item(back, i);
    ASSERT_NE(f, nullptr);
    f->pos = 0;
    cpod *inner = vusk_load_pod_file(f);
    ASSERT_NE(inner, nullptr) << i;
    vusk_destroy_pod(inner);
  }
  cfile *img = item(back, 3);
  ASSERT_NE(img, nullptr);
  // The ".png" of "game.k3.png" is dropped in the image's name.
  EXPECT_STREQ(img->name, "game.k3");
  ASSERT_EQ(img->size, CART_IMAGE_SIZE);
  ccart *w = vusk_create_kuvo3_cart();
  load_kuvo3_cart_32k(w, img->data);
  EXPECT_STREQ(w->code, working->code);
  EXPECT_EQ(w->sprites->rows[1][2], 5);
  ASSERT_NE(item(back, 4), nullptr);
  EXPECT_STREQ(item(back, 4)->name, "other.k3");

  // A further cart whose code does not fit stops the archive.
  std::mt19937 rng(1);
  for (int i = 0; i < 40000; i++) other->code[i] = (char)(1 + rng() % 255);
  other->code[40000] = 0;
  EXPECT_EQ(generate_dat_file(system, gfx, font, working, "game.k3", more, names, 1, &error, &which), nullptr);
  EXPECT_EQ(error, 1);
  EXPECT_EQ(which, 1);

  vusk_destroy_kuvo3_cart(w);
  vusk_destroy_kuvo3_cart(sys_cart);
  vusk_destroy_pod(back);
  vusk_destroy_pod(pod);
  vusk_destroy_pod(gfx);
  vusk_destroy_pod(font);
  for (ccart *c : {system, working, other}) vusk_destroy_kuvo3_cart(c);
}

// icns sizes are big-endian 32-bit values.
uint32_t be32(const std::string &s, size_t at) {
  return (uint32_t)(unsigned char)s[at] << 24 | (uint32_t)(unsigned char)s[at + 1] << 16 |
         (uint32_t)(unsigned char)s[at + 2] << 8 | (unsigned char)s[at + 3];
}

TEST(ExportIcon, IcnsLayoutAndShadow) {
  cbitmap *icon = vusk_create_bitmap(128, 128, 32);
  reinterpret_cast<uint32_t *>(icon->rows[10])[20] = 0xff336699;
  // Only this pixel is opaque, so the shadow around it comes from it alone.
  generate_shadow(icon);
  auto px = [&](int x, int y) { return reinterpret_cast<uint32_t *>(icon->rows[y])[x]; };
  EXPECT_EQ(px(20, 10), 0xff336699u) << "opaque pixels stay";
  // Two pixels down and right the opaque one is the centre of the window.
  long total = 0;
  for (int dy = -5; dy <= 5; dy++)
    for (int dx = -5; dx <= 5; dx++) total += dx || dy ? 2048 / (dx * dx + dy * dy) : 2048;
  EXPECT_EQ(px(22, 12) >> 24, (uint32_t)(80 * 2048 / total));
  // The shadow is black: only its alpha is set.
  EXPECT_EQ(px(22, 12) & 0x00ffffff, 0u);
  EXPECT_EQ(px(100, 100), 0u);

  k3test::TempDir dir;
  std::string path = dir.file("i.icns");
  ASSERT_EQ(save_icns(path.c_str(), icon), 0);
  std::string f = k3test::read_file(path);
  // 8 bytes of file header, then it32 with its 8-byte header and 4 zero bytes, three planes of 128
  // rows of 129 bytes (a run byte and 128 values), and t8mk with an 8-byte header and 128 * 128
  // mask bytes: 65948 bytes in all.
  ASSERT_EQ(f.size(), 8u + 12 + 3 * 128 * 129 + 8 + 128 * 128);
  EXPECT_EQ(f.substr(0, 4), "icns");
  EXPECT_EQ(be32(f, 4), f.size());
  EXPECT_EQ(f.substr(8, 4), "it32");
  EXPECT_EQ(be32(f, 12), 12u + 3 * 128 * 129);
  EXPECT_EQ(be32(f, 16), 0u);
  // Red of pixel (20, 10): row 10 of the red plane, after its run byte.
  size_t red = 20 + (size_t)10 * 129;
  // Run byte 127 announces 128 literal bytes, so each row is stored unpacked.
  EXPECT_EQ((unsigned char)f[red], 127);
  EXPECT_EQ((unsigned char)f[red + 1 + 20], 0x33);
  // The mask follows the three planes; its byte for (20, 10) is the pixel's alpha, 0xff.
  size_t mask = 20 + 3 * 128 * 129;
  EXPECT_EQ(f.substr(mask, 4), "t8mk");
  EXPECT_EQ((unsigned char)f[mask + 8 + 10 * 128 + 20], 0xff);
  cbitmap *small = vusk_create_bitmap(16, 16, 32);
  // A 16 x 16 bitmap is refused with 1.
  EXPECT_EQ(save_icns(path.c_str(), small), 1);
  vusk_destroy_bitmap(small);
  vusk_destroy_bitmap(icon);
}

TEST(ExportPlist, NameIsEscaped) {
  std::string p = export_info_plist("a&b<c>\"d");
  // &, <, > and " are all escaped, and the raw name never appears.
  EXPECT_NE(p.find("<string>a&amp;b&lt;c&gt;&quot;d</string>"), std::string::npos);
  EXPECT_EQ(p.find("a&b"), std::string::npos);
  EXPECT_NE(p.find("<key>CFBundleIdentifier</key>\n\t<string>com.kuvo3_author.a&amp;b"), std::string::npos);
  EXPECT_NE(p.find("<string>" + std::string(4, '?') + "</string>"), std::string::npos);
  // The list ends with "</plist>\n", nine characters.
  EXPECT_EQ(p.rfind("</plist>\n"), p.size() - 9);
}

}  // namespace
