// The first 0x4300 bytes of the console's memory are a cart's own: sprite
// sheet, map, sprite flags, music and sound effects, held decoded in a cart
// object. This is their codec, byte by byte, and the cart image built from
// it. The console's memory map (console/k3_memory.h) places it at the
// bottom of the 64 KiB.
#pragma once

#include <cstdint>

#include "framework/raster/vusk_bitmap.h"

struct ccart;
struct csfx;

constexpr int KUVO3_ADDR_MAP_SHARED = 0x1000;
constexpr int KUVO3_ADDR_MAP = 0x2000;
constexpr int KUVO3_ADDR_SPRITE_FLAGS = 0x3000;
constexpr int KUVO3_ADDR_MUSIC = 0x3100;
constexpr int KUVO3_ADDR_SFX = 0x3200;
constexpr int KUVO3_SFX_BYTES = 68;
constexpr int KUVO3_ADDR_RAM = 0x4300;

// Writes byte b at address a (0 to 0x42ff) onto the cart object; nothing
// without a cart.
void ccart_poke(ccart *cart, uint32_t a, int b);
// The byte at address a (0 to 0x42ff), 0 without a cart.
int ccart_peek(const ccart *cart, uint32_t a);

// Byte k (0-67) of one sound effect. The audio thread reads these fields
// while a cart pokes them, so each is stored as one whole word.
void ccart_poke_sfx_byte(csfx &sfx, uint32_t k, int b);
int ccart_peek_sfx_byte(const csfx &sfx, uint32_t k);

// The cart bytes of a 32 KiB cart image: KUVO3_ADDR_RAM bytes encoded from,
// or decoded into, a cart object.
void kuvo3_encode_cart_image(ccart *cart, unsigned char *bytes);
void kuvo3_decode_cart_image(const unsigned char *bytes, ccart *cart);

// Map rows 32-63 and sprite rows 64-127 are the same memory. Sets each map
// byte of those rows from its two sprite pixels (left + 16 x right)...
void sync_shared_gfx_to_map(ccart *cart);
// ...or the two pixels from the map byte (low nibble left, high right).
void sync_shared_map_to_gfx(ccart *cart);

// Sprite sheet pixels at 0x0000-0x1fff and the console's draw target at
// 0x6000-0x7fff share one packing: two pixels a byte, left in the low
// nibble. A bitmap that is not 8-bit and at least w x h takes nothing and
// reads 0.
inline bool ccart_bitmap_ok(const cbitmap *b, int w, int h) {
  return b && b->bpp == 8 && b->width >= w && b->height >= h && b->rows;
}

inline void ccart_poke_pixels(cbitmap *b, uint32_t offset, int v) {
  if (!ccart_bitmap_ok(b, 128, 128)) return;
  unsigned char *row = b->rows[offset >> 6];
  int x = static_cast<int>(offset & 63) * 2;
  row[x] = static_cast<unsigned char>(v & 15);
  row[x + 1] = static_cast<unsigned char>(v >> 4);
}

// masked: only the low nibble of each pixel counts (how the screen reads).
inline int ccart_peek_pixels(const cbitmap *b, uint32_t offset, bool masked) {
  if (!ccart_bitmap_ok(b, 128, 128)) return 0;
  const unsigned char *row = b->rows[offset >> 6];
  int x = static_cast<int>(offset & 63) * 2;
  if (masked) return (row[x] & 15) | (row[x + 1] & 15) << 4;
  return (row[x] + 16 * row[x + 1]) & 0xff;
}
