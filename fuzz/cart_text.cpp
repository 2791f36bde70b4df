// Text cart reader on arbitrary bytes. Whatever it accepts must write out
// and read back to the same text: the writer's output is a fixed point.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cart/cart_text.h"
#include "cart/ccart.h"
#include "framework/core/vusk_file.h"

namespace {

cfile *write_cart(ccart *cart) {
  cfile *out = vusk_create_buffer(0);
  if (vusk_save_kuvo3_cart_to_file(cart, out) != 0) abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 22)) return 0;
  ccart *cart = vusk_load_kuvo3_cart_from_memory(data, (int)size);
  if (!cart) return 0;
  if (strlen(cart->code) > (size_t)CCART_CODE_MAX) abort();
  cfile *first = write_cart(cart);
  ccart *again = vusk_load_kuvo3_cart_from_memory(first->data, first->size);
  if (!again) abort();
  cfile *second = write_cart(again);
  if (first->size != second->size || memcmp(first->data, second->data, first->size) != 0) abort();
  vusk_destroy_buffer(first);
  vusk_destroy_buffer(second);
  vusk_destroy_kuvo3_cart(again);
  vusk_destroy_kuvo3_cart(cart);
  return 0;
}
