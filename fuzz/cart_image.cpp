// The 32 KiB cart image reader on arbitrary bytes (short inputs are padded
// with zeros). Whatever cart it makes must write an image that reads back to
// a cart writing the very same image.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cart/cart_image.h"
#include "cart/ccart.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> image(CART_IMAGE_SIZE, 0);
  memcpy(image.data(), data, size < image.size() ? size : image.size());
  ccart *cart = vusk_create_kuvo3_cart();
  if (!cart) return 0;
  load_kuvo3_cart_32k(cart, image.data());
  if (strnlen(cart->code, CCART_CODE_SIZE) > (size_t)0xffff) abort();
  std::vector<uint8_t> first(CART_IMAGE_SIZE), second(CART_IMAGE_SIZE);
  if (save_kuvo3_cart_32k(cart, first.data()) == 0) {
    ccart *again = vusk_create_kuvo3_cart();
    load_kuvo3_cart_32k(again, first.data());
    if (save_kuvo3_cart_32k(again, second.data()) != 0 || first != second) abort();
    vusk_destroy_kuvo3_cart(again);
  } else {
    // Code too long for an image is hashed through its digest.
    char hash[CART_HASH_SIZE];
    hash_cart(cart, hash);
    if (strlen(hash) != 40 || strcmp(hash, std::string(40, '0').c_str()) == 0) abort();
  }
  vusk_destroy_kuvo3_cart(cart);
  return 0;
}
