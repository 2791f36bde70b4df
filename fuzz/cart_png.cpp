// The PNG cart reader. Input starting with the PNG signature is read as a
// file; anything else is hidden as the payload of a cart picture first, so
// that the payload handling is reached past the PNG checksums. A cart the
// reader accepts must write a picture that reads back to the same image.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cart/cart_image.h"
#include "cart/cart_png.h"
#include "cart/ccart.h"
#include "framework/archive/vusk_image.h"
#include "framework/raster/vusk_bitmap.h"

namespace {

bool encode(cbitmap *picture, std::vector<unsigned char> &png) {
  unsigned char *out = nullptr;
  size_t size = 0;
  if (vusk_encode_png(picture, &out, &size) != 0) return false;
  png.assign(out, out + size);
  vusk_release_png_buffer(out);
  return true;
}

void hide_payload(const uint8_t *data, size_t size, std::vector<unsigned char> &png) {
  cbitmap *picture = vusk_create_bitmap(CART_PNG_WIDTH, CART_PNG_HEIGHT, 32);
  uint32_t *w = reinterpret_cast<uint32_t *>(picture->pixels);
  for (size_t k = 0; k < (size_t)CART_PNG_PAYLOAD; k++) {
    unsigned b = k < size ? data[k] : 0;
    w[k] = (b & 3) | (b >> 2 & 3) << 8 | (b >> 4 & 3) << 16 | (b >> 6 & 3) << 24;
  }
  if (!encode(picture, png)) abort();
  vusk_destroy_bitmap(picture);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 20)) return 0;
  std::vector<unsigned char> png;
  if (size >= 8 && memcmp(data, "\x89PNG", 4) == 0) png.assign(data, data + size);
  else hide_payload(data, size, png);
  ccart *cart = load_kuvo3_cart_png_from_memory(png.data(), (int)png.size());
  if (!cart) return 0;
  int result = 0;
  cbitmap *picture = make_kuvo3_cart_png_picture(cart, &result);
  if (picture) {
    std::vector<unsigned char> again_png;
    if (!encode(picture, again_png)) abort();
    ccart *again = load_kuvo3_cart_png_from_memory(again_png.data(), (int)again_png.size());
    if (!again) abort();
    std::vector<uint8_t> image(CART_IMAGE_SIZE), again_image(CART_IMAGE_SIZE);
    save_kuvo3_cart_32k(cart, image.data());
    save_kuvo3_cart_32k(again, again_image.data());
    if (image != again_image) abort();
    vusk_destroy_kuvo3_cart(again);
    vusk_destroy_bitmap(picture);
  }
  vusk_destroy_kuvo3_cart(cart);
  return 0;
}
