/*
 * Builds, resets and frees ccart objects. Creation allocates the code block, both bitmaps and the
 * undo stacks, then sets every effect and pattern to its default. Destruction first stops the
 * cart's sounds and detaches it from the console through ccart_hooks, then frees what it owns.
 */
#include "cart/ccart.h"

#include "cart/cart_hooks.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/core/vusk_memory.h"
#include "framework/text/vusk_undo.h"

int csfx_default_speed(int index) { return index == 0 ? 1 : 16; }

void csfx_reset(csfx *sfx, int index) {
  *sfx = csfx{};
  sfx->speed = csfx_default_speed(index);
}

ccart *vusk_create_kuvo3_cart() {
  ccart *cart = (ccart *)vusk_malloc(sizeof(ccart));
  if (!cart) return nullptr;
  cart->code = (char *)vusk_malloc(CCART_CODE_SIZE);
  cart->sprites = vusk_create_bitmap(128, 128, 8);
  cart->map = vusk_create_bitmap(128, 64, 8);
  for (int i = 0; i < CCART_UNDO_STACKS; i++) cart->undo[i] = vusk_create_undo_stack();
  // Every allocation is tried before any is checked, so one failure sends the partly built cart to
  // vusk_destroy_kuvo3_cart to free whatever did succeed.
  bool ok = cart->code && cart->sprites && cart->map;
  for (int i = 0; i < CCART_UNDO_STACKS; i++) ok = ok && cart->undo[i];
  if (!ok) {
    vusk_destroy_kuvo3_cart(cart);
    return nullptr;
  }
  for (int i = 0; i < CCART_SFX_COUNT; i++) csfx_reset(&cart->sfx[i], i);
  // Channel c of every pattern starts at 65 + c, the silent value pattern_is_default expects.
  for (int p = 0; p < CCART_PATTERN_COUNT; p++)
    for (int c = 0; c < CCART_PATTERN_CHANNELS; c++) cart->patterns[p][c] = CCART_SILENT_CHANNEL_BASE + c;
  return cart;
}

void vusk_destroy_kuvo3_cart(ccart *cart) {
  if (!cart) return;
  // The mixer may be playing this cart's effects and the console may be
  // reading it as memory; cut both off before anything is freed.
  if (ccart_hooks.stop_sounds) ccart_hooks.stop_sounds(cart);
  // Only clears the field when it points at this cart; another memory cart is left in place.
  if (ccart_hooks.memory_cart && *ccart_hooks.memory_cart == cart) *ccart_hooks.memory_cart = nullptr;
  vusk_destroy_bitmap(cart->sprites);
  vusk_destroy_bitmap(cart->map);
  vusk_free(cart->code);
  for (int i = 0; i < CCART_UNDO_STACKS; i++) vusk_destroy_undo_stack(cart->undo[i]);
  vusk_destroy_bitmap(cart->label);
  vusk_free(cart);
}
