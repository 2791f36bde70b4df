// Writes a PNG cart with any version byte, for the readers' version checks.
#pragma once

#include <stdint.h>

#include <string>

#include "cart/cart_image.h"
#include "cart/cart_png.h"
#include "cart/cart_text.h"
#include "cart/ccart.h"
#include "framework/archive/vusk_image.h"
#include "framework/raster/vusk_bitmap.h"
#include "tests/support/test_files.h"

namespace k3shelltest {

// The text cart at text_path as a PNG cart at png_path whose version byte
// (the one after the image, two bits a channel) is version.
inline bool write_png_cart_of_version(const std::string &text_path, const std::string &png_path, int version) {
  ccart *cart = vusk_load_kuvo3_cart(text_path.c_str());
  if (!cart) return false;
  int result = -1;
  cbitmap *picture = make_kuvo3_cart_png_picture(cart, &result);
  vusk_destroy_kuvo3_cart(cart);
  if (!picture) return false;
  uint32_t &word = reinterpret_cast<uint32_t *>(picture->pixels)[CART_IMAGE_SIZE];
  auto b = (uint32_t)version;
  word = (word & 0xfcfcfcfcu) | (b & 3) | (b >> 2 & 3) << 8 | (b >> 4 & 3) << 16 | (b >> 6 & 3) << 24;
  unsigned char *png = nullptr;
  size_t size = 0;
  bool ok = vusk_encode_png(picture, &png, &size) == 0;
  vusk_destroy_bitmap(picture);
  if (ok) k3test::write_file(png_path, std::string((const char *)png, size));
  vusk_release_png_buffer(png);
  return ok;
}

// A one-line text cart of this player's version.
inline std::string text_cart(const std::string &code) {
  return "kuvo-3 cartridge // https://kuvo3.example/\nversion " + std::to_string(KUVO3_CART_VERSION) + "\n__lua__\n" +
         code + "\n";
}

}  // namespace k3shelltest
