/*
 * Maps each address from 0 to 0x42ff onto a cart object's decoded fields and back. ccart_poke and
 * ccart_peek split the range into sprite sheet, map, sprite flags, music patterns and sound
 * effects, and the image codec walks every address through them. Addresses 0x1000-0x1fff are
 * written to both the sprites and map rows 32-63 but read from the sprites alone. The sync
 * functions bring the two back into step after one is edited by itself.
 */
#include "cart/cart_memory.h"

#include "cart/ccart.h"
#include "framework/core/k3_relaxed.h"

namespace {

// The map is 128 cells wide, so cell 4100 is row 32, column 4; shared addresses 0x1000-0x1fff fall
// on rows 32-63.
inline void set_map_cell(ccart *cart, uint32_t cell, int v) {
  if (!ccart_bitmap_ok(cart->map, 128, 64)) return;
  cart->map->rows[cell >> 7][cell & 127] = static_cast<unsigned char>(v);
}

inline int map_cell(const ccart *cart, uint32_t cell) {
  if (!ccart_bitmap_ok(cart->map, 128, 64)) return 0;
  return cart->map->rows[cell >> 7][cell & 127];
}

void poke_sfx(ccart *cart, uint32_t offset, int b) {
  // Effects are 68 bytes each, and 64 of them fill 0x3200-0x42ff; offset 140 is byte 4 of effect
  // 2.
  ccart_poke_sfx_byte(cart->sfx[offset / KUVO3_SFX_BYTES], offset % KUVO3_SFX_BYTES, b);
}

int peek_sfx(const ccart *cart, uint32_t offset) {
  return ccart_peek_sfx_byte(cart->sfx[offset / KUVO3_SFX_BYTES], offset % KUVO3_SFX_BYTES);
}

}  // namespace

// This thread is the fields' only writer.
void ccart_poke_sfx_byte(csfx &sfx, uint32_t k, int b) {
  switch (k) {
    case 64: k3_relaxed_store(sfx.editor_mode, b); return;
    case 65: k3_relaxed_store(sfx.speed, b); return;
    case 66: k3_relaxed_store(sfx.loop_start, b); return;
    case 67: k3_relaxed_store(sfx.loop_end, b); return;
    default: break;
  }
  // Bytes 0-63 are 32 two-byte notes, and each half rebuilds only its own waveform bits while
  // keeping the other's. Byte 0x85 gives pitch 5 and low waveform bits 2; the odd byte carries the
  // third waveform bit, volume, effect and instrument bit.
  csfx_note &note = sfx.notes[k / 2];
  if ((k & 1) == 0) {
    k3_relaxed_store(note.pitch, b & 63);
    k3_relaxed_store(note.waveform, (note.waveform & 4) | (b >> 6));
  } else {
    k3_relaxed_store(note.waveform, (note.waveform & 3) | (b & 1) << 2);
    k3_relaxed_store(note.volume, (b >> 1) & 7);
    k3_relaxed_store(note.effect, (b >> 4) & 7);
    k3_relaxed_store(note.instrument, b & CSFX_CUSTOM_INSTRUMENT);
  }
}

int ccart_peek_sfx_byte(const csfx &sfx, uint32_t k) {
  switch (k) {
    case 64: return sfx.editor_mode & 0xff;
    case 65: return sfx.speed & 0xff;
    case 66: return sfx.loop_start & 0xff;
    case 67: return sfx.loop_end & 0xff;
    default: break;
  }
  const csfx_note &note = sfx.notes[k / 2];
  if ((k & 1) == 0) return ((note.waveform << 6) & 0xff) | (note.pitch & 0xff);
  return ((note.waveform >> 2) & 1) | ((note.volume << 1) & 15) | ((note.effect << 4) & 0x70) | (note.instrument & 128);
}

void ccart_poke(ccart *cart, uint32_t a, int b) {
  if (!cart) return;
  if (a < KUVO3_ADDR_MAP) {
    ccart_poke_pixels(cart->sprites, a, b);
    if (a >= KUVO3_ADDR_MAP_SHARED) set_map_cell(cart, a, b);
  } else if (a < KUVO3_ADDR_SPRITE_FLAGS) {
    set_map_cell(cart, a - KUVO3_ADDR_MAP, b);
  } else if (a < KUVO3_ADDR_MUSIC) {
    cart->sprite_flags[a - KUVO3_ADDR_SPRITE_FLAGS] = b;
  } else if (a < KUVO3_ADDR_SFX) {
    // Each pattern takes four bytes, one per channel: the low 7 bits are the channel's value and
    // bit 7 is flag bit c. Address 0x3105 with 0x85 gives pattern 1, channel 1, value 5, flag set.
    uint32_t p = (a - KUVO3_ADDR_MUSIC) >> 2, c = a & 3;
    // The audio thread reads patterns while a cart pokes them: whole-word stores.
    k3_relaxed_store(cart->patterns[p][c], b & 127);
    const int flags = cart->pattern_flags[p];
    k3_relaxed_store(cart->pattern_flags[p], (b & 128) ? flags | (1 << c) : flags & ~(1 << c));
  } else {
    poke_sfx(cart, a - KUVO3_ADDR_SFX, b);
  }
}

int ccart_peek(const ccart *cart, uint32_t a) {
  if (!cart) return 0;
  if (a < KUVO3_ADDR_MAP) return ccart_peek_pixels(cart->sprites, a, false);
  if (a < KUVO3_ADDR_SPRITE_FLAGS) return map_cell(cart, a - KUVO3_ADDR_MAP);
  if (a < KUVO3_ADDR_MUSIC) return cart->sprite_flags[a - KUVO3_ADDR_SPRITE_FLAGS] & 0xff;
  if (a < KUVO3_ADDR_SFX) {
    uint32_t p = (a - KUVO3_ADDR_MUSIC) >> 2, c = a & 3;
    return (cart->patterns[p][c] & 127) + ((cart->pattern_flags[p] >> c) & 1 ? 128 : 0);
  }
  return peek_sfx(cart, a - KUVO3_ADDR_SFX);
}

void kuvo3_encode_cart_image(ccart *cart, unsigned char *bytes) {
  for (int a = 0; a < KUVO3_ADDR_RAM; a++) bytes[a] = static_cast<unsigned char>(ccart_peek(cart, a));
}

void kuvo3_decode_cart_image(const unsigned char *bytes, ccart *cart) {
  for (int a = 0; a < KUVO3_ADDR_RAM; a++) ccart_poke(cart, a, bytes[a]);
}

void sync_shared_gfx_to_map(ccart *cart) {
  // Both bitmaps are checked up front, since a missing sprite sheet would otherwise read 0 and
  // blank the shared map cells.
  if (!cart || !ccart_bitmap_ok(cart->sprites, 128, 128) || !ccart_bitmap_ok(cart->map, 128, 64)) return;
  for (uint32_t a = KUVO3_ADDR_MAP_SHARED; a < KUVO3_ADDR_MAP; a++)
    set_map_cell(cart, a, ccart_peek_pixels(cart->sprites, a, false));
}

void sync_shared_map_to_gfx(ccart *cart) {
  if (!cart || !ccart_bitmap_ok(cart->sprites, 128, 128) || !ccart_bitmap_ok(cart->map, 128, 64)) return;
  for (uint32_t a = KUVO3_ADDR_MAP_SHARED; a < KUVO3_ADDR_MAP; a++)
    ccart_poke_pixels(cart->sprites, a, map_cell(cart, a));
}
