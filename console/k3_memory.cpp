#include "console/k3_memory.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "cart/ccart.h"
#include "console/cstate.h"
#include "console/k3_console_hooks.h"
#include "console/k3_fixmath.h"
#include "console/k3_runtime_error.h"
#include "framework/raster/vusk_bitmap.h"
#include "hw/k3_gpio.h"
#include "sound/k3_relaxed.h"

// Nothing here allocates or owns anything: a poke to closed upper memory may
// unwind straight out of the block loops below.

namespace {

constexpr uint32_t ADDR_MASK = 0xffff;
constexpr uint32_t UPPER_BIT = 0x8000;

// Register offsets within 0x5f00-0x5f7f.
enum : int {
  REG_DRAW_PAL = 0x00,
  REG_SCREEN_PAL = 0x10,
  REG_CLIP = 0x20,
  REG_PEN = 0x25,
  REG_CURSOR_X = 0x26,
  REG_CURSOR_Y = 0x27,
  REG_CAMERA_X = 0x28,
  REG_CAMERA_Y = 0x2a,
  REG_SCREEN_MODE = 0x2c,
  REG_FILL = 0x31,
  REG_LINE_INVALID = 0x3b,
  REG_LINE_X = 0x3c,
  REG_LINE_Y = 0x3e,
  REG_AUDIO = 0x40,
  REG_RAND = 0x44,
  REG_HELD = 0x4c,
  REG_BLOCKED = 0x54,
  REG_WRITE_MASK = 0x5e,
};

inline int32_t sbyte(int b) { return static_cast<int8_t>(static_cast<uint8_t>(b)); }

// Camera and line bytes: the low byte brings its sign into bits 8-31, the
// high byte keeps bits 0-7; low then high gives the signed 16-bit value.
inline void poke_low_signed(int32_t &field, int b) {
  field = static_cast<int32_t>((static_cast<uint32_t>(field) & ~0xffu) | static_cast<uint32_t>(sbyte(b)));
}
inline void poke_high_signed(int32_t &field, int b) {
  field = static_cast<int32_t>((static_cast<uint32_t>(field) & 0xffu) | (static_cast<uint32_t>(sbyte(b)) << 8));
}
inline int peek_signed_pair(int32_t field, int high) {
  return static_cast<int>((static_cast<uint32_t>(field) >> (high ? 8 : 0)) & 0xff);
}

inline int32_t &clip_field(cdrawstate &ds, int k) {
  switch (k) {
    case 0: return ds.clip_x0;
    case 1: return ds.clip_y0;
    case 2: return ds.clip_x1;
    default: return ds.clip_y1;
  }
}

inline std::atomic<int32_t> *audio_word(cstate *s, int k) {
  switch (k) {
    case 0: return &s->audio.half_speed;
    case 1: return &s->audio.reverb;
    case 2: return &s->audio.distortion;
    default: return &s->audio.low_pass;
  }
}

// Sprite sheet pixels at 0x0000-0x1fff and the draw target at 0x6000-0x7fff
// share one packing: two pixels a byte, left in the low nibble.
inline bool bitmap_ok(const cbitmap *b, int w, int h) {
  return b && b->bpp == 8 && b->width >= w && b->height >= h && b->rows;
}

inline void poke_pixels(cbitmap *b, uint32_t offset, int v) {
  if (!bitmap_ok(b, 128, 128)) return;
  unsigned char *row = b->rows[offset >> 6];
  int x = static_cast<int>(offset & 63) * 2;
  row[x] = static_cast<unsigned char>(v & 15);
  row[x + 1] = static_cast<unsigned char>(v >> 4);
}

inline int peek_pixels(const cbitmap *b, uint32_t offset, bool masked) {
  if (!bitmap_ok(b, 128, 128)) return 0;
  const unsigned char *row = b->rows[offset >> 6];
  int x = static_cast<int>(offset & 63) * 2;
  if (masked) return (row[x] & 15) | (row[x + 1] & 15) << 4;
  return (row[x] + 16 * row[x + 1]) & 0xff;
}

inline void set_map_cell(ccart *cart, uint32_t cell, int v) {
  if (!bitmap_ok(cart->map, 128, 64)) return;
  cart->map->rows[cell >> 7][cell & 127] = static_cast<unsigned char>(v);
}

inline int map_cell(const ccart *cart, uint32_t cell) {
  if (!bitmap_ok(cart->map, 128, 64)) return 0;
  return cart->map->rows[cell >> 7][cell & 127];
}

// Byte k (0-67) of one sound effect.
// The audio thread reads these fields while a cart pokes them, so each is
// stored as one whole word (this thread is their only writer).
inline void poke_sfx_byte(csfx &sfx, uint32_t k, int b) {
  switch (k) {
    case 64: k3_relaxed_store(sfx.editor_mode, b); return;
    case 65: k3_relaxed_store(sfx.speed, b); return;
    case 66: k3_relaxed_store(sfx.loop_start, b); return;
    case 67: k3_relaxed_store(sfx.loop_end, b); return;
    default: break;
  }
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

inline int peek_sfx_byte(const csfx &sfx, uint32_t k) {
  switch (k) {
    case 64: return sfx.editor_mode & 0xff;
    case 65: return sfx.speed & 0xff;
    case 66: return sfx.loop_start & 0xff;
    case 67: return sfx.loop_end & 0xff;
    default: break;
  }
  const csfx_note &note = sfx.notes[k / 2];
  if ((k & 1) == 0) return ((note.waveform << 6) & 0xff) | (note.pitch & 0xff);
  return ((note.waveform >> 2) & 1) | ((note.volume << 1) & 15) | ((note.effect << 4) & 0x70) |
         (note.instrument & 128);
}

void poke_sfx(ccart *cart, uint32_t offset, int b) {
  poke_sfx_byte(cart->sfx[offset / KUVO3_SFX_BYTES], offset % KUVO3_SFX_BYTES, b);
}

int peek_sfx(const ccart *cart, uint32_t offset) {
  return peek_sfx_byte(cart->sfx[offset / KUVO3_SFX_BYTES], offset % KUVO3_SFX_BYTES);
}

// 0x0000-0x42ff: the cart's own bytes.
void poke_cart(ccart *cart, uint32_t a, int b) {
  if (!cart) return;
  if (a < KUVO3_ADDR_MAP) {
    poke_pixels(cart->sprites, a, b);
    if (a >= KUVO3_ADDR_MAP_SHARED) set_map_cell(cart, a, b);
  } else if (a < KUVO3_ADDR_SPRITE_FLAGS) {
    set_map_cell(cart, a - KUVO3_ADDR_MAP, b);
  } else if (a < KUVO3_ADDR_MUSIC) {
    cart->sprite_flags[a - KUVO3_ADDR_SPRITE_FLAGS] = b;
  } else if (a < KUVO3_ADDR_SFX) {
    uint32_t p = (a - KUVO3_ADDR_MUSIC) >> 2, c = a & 3;
    // The audio thread reads patterns while a cart pokes them: whole-word stores.
    k3_relaxed_store(cart->patterns[p][c], b & 127);
    const int flags = cart->pattern_flags[p];
    k3_relaxed_store(cart->pattern_flags[p], (b & 128) ? flags | (1 << c) : flags & ~(1 << c));
  } else {
    poke_sfx(cart, a - KUVO3_ADDR_SFX, b);
  }
}

int peek_cart(const ccart *cart, uint32_t a) {
  if (!cart) return 0;
  if (a < KUVO3_ADDR_MAP) return peek_pixels(cart->sprites, a, false);
  if (a < KUVO3_ADDR_SPRITE_FLAGS) return map_cell(cart, a - KUVO3_ADDR_MAP);
  if (a < KUVO3_ADDR_MUSIC) return cart->sprite_flags[a - KUVO3_ADDR_SPRITE_FLAGS] & 0xff;
  if (a < KUVO3_ADDR_SFX) {
    uint32_t p = (a - KUVO3_ADDR_MUSIC) >> 2, c = a & 3;
    return (cart->patterns[p][c] & 127) + ((cart->pattern_flags[p] >> c) & 1 ? 128 : 0);
  }
  return peek_sfx(cart, a - KUVO3_ADDR_SFX);
}

void poke_register(cstate *s, int r, int b) {
  cdrawstate &ds = s->draw.ds;
  if (r < REG_SCREEN_PAL) {
    ds.draw_pal[r] = b;
    return;
  }
  if (r < REG_CLIP) {
    ds.screen_pal[r - REG_SCREEN_PAL] = b;
    if ((b & 0x80) && k3_console_hooks.activate_extpal_glitch) k3_console_hooks.activate_extpal_glitch();
    return;
  }
  if (r >= REG_AUDIO && r < REG_RAND) {
    audio_word(s, r - REG_AUDIO)->store(b, std::memory_order_relaxed);
    return;
  }
  if (r >= REG_RAND && r < REG_HELD) {
    int k = (r - REG_RAND) >> 2, shift = ((r - REG_RAND) & 3) * 8;
    uint32_t w = get_rand_seed(k);
    set_rand_seed(k, (w & ~(0xffu << shift)) | static_cast<uint32_t>(b) << shift);
    return;
  }
  if (r >= REG_HELD && r < REG_BLOCKED) {
    int32_t *held = s->buttons.b.held[r - REG_HELD];
    for (int i = 0; i < 6; i++) held[i] = (b >> i) & 1;
    return;
  }
  if (r >= REG_BLOCKED && r < REG_BLOCKED + KUVO3_PLAYERS) {
    int32_t *blocked = s->buttons.b.blocked[r - REG_BLOCKED];
    for (int i = 0; i < KUVO3_BUTTONS; i++) blocked[i] = (b >> i) & 1;
    return;
  }
  switch (r) {
    case REG_CLIP + 0: case REG_CLIP + 1: case REG_CLIP + 2: case REG_CLIP + 3:
      clip_field(ds, r - REG_CLIP) = b;
      vusk_set_clip(s->resources.draw_target, ds.clip_x0, ds.clip_y0, ds.clip_x1, ds.clip_y1);
      return;
    case REG_PEN: ds.pen = b; return;
    case REG_CURSOR_X: ds.cursor_x = b; return;
    case REG_CURSOR_Y: ds.cursor_y = b; return;
    case REG_CAMERA_X: poke_low_signed(ds.camera_x, b); return;
    case REG_CAMERA_X + 1: poke_high_signed(ds.camera_x, b); return;
    case REG_CAMERA_Y: poke_low_signed(ds.camera_y, b); return;
    case REG_CAMERA_Y + 1: poke_high_signed(ds.camera_y, b); return;
    case REG_SCREEN_MODE: ds.screen_mode = b; return;
    case REG_FILL: case REG_FILL + 1: case REG_FILL + 2: {
      int shift = (r - REG_FILL) * 8;
      ds.fill_pattern = static_cast<int32_t>((static_cast<uint32_t>(ds.fill_pattern) & ~(0xffu << shift)) |
                                             static_cast<uint32_t>(b) << shift);
      return;
    }
    case REG_LINE_INVALID: ds.line_invalid = b; return;
    case REG_LINE_X: poke_low_signed(ds.line_x, b); return;
    case REG_LINE_X + 1: poke_high_signed(ds.line_x, b); return;
    case REG_LINE_Y: poke_low_signed(ds.line_y, b); return;
    case REG_LINE_Y + 1: poke_high_signed(ds.line_y, b); return;
    case REG_WRITE_MASK:
      ds.write_mask_byte = b;
      ds.write_mask = (b >= 1 && b <= 16) ? b : 15;
      return;
    default: return;  // lives in kuvo3_ram only
  }
}

int peek_register(cstate *s, int r) {
  const cdrawstate &ds = s->draw.ds;
  if (r < REG_SCREEN_PAL) return ds.draw_pal[r] & 0xff;
  if (r < REG_CLIP) return ds.screen_pal[r - REG_SCREEN_PAL] & 0xff;
  if (r >= REG_AUDIO && r < REG_RAND) return audio_word(s, r - REG_AUDIO)->load(std::memory_order_relaxed) & 0xff;
  if (r >= REG_RAND && r < REG_HELD) {
    int k = (r - REG_RAND) >> 2, shift = ((r - REG_RAND) & 3) * 8;
    return static_cast<int>((get_rand_seed(k) >> shift) & 0xff);
  }
  if (r >= REG_HELD && r < REG_BLOCKED + KUVO3_PLAYERS) {
    const int32_t *bits = r < REG_BLOCKED ? s->buttons.b.held[r - REG_HELD] : s->buttons.b.blocked[r - REG_BLOCKED];
    int v = 0;
    for (int i = 0; i < KUVO3_BUTTONS; i++)
      if (bits[i]) v |= 1 << i;
    return v;
  }
  switch (r) {
    case REG_CLIP + 0: case REG_CLIP + 1: case REG_CLIP + 2: case REG_CLIP + 3:
      return clip_field(const_cast<cdrawstate &>(ds), r - REG_CLIP) & 0xff;
    case REG_PEN: return ds.pen & 0xff;
    case REG_CURSOR_X: return ds.cursor_x & 0xff;
    case REG_CURSOR_Y: return ds.cursor_y & 0xff;
    case REG_CAMERA_X: return peek_signed_pair(ds.camera_x, 0);
    case REG_CAMERA_X + 1: return peek_signed_pair(ds.camera_x, 1);
    case REG_CAMERA_Y: return peek_signed_pair(ds.camera_y, 0);
    case REG_CAMERA_Y + 1: return peek_signed_pair(ds.camera_y, 1);
    case REG_SCREEN_MODE: return ds.screen_mode & 0xff;
    case REG_FILL: case REG_FILL + 1: case REG_FILL + 2:
      return static_cast<int>((static_cast<uint32_t>(ds.fill_pattern) >> ((r - REG_FILL) * 8)) & 0xff);
    case REG_LINE_INVALID: return ds.line_invalid & 0xff;
    case REG_LINE_X: return peek_signed_pair(ds.line_x, 0);
    case REG_LINE_X + 1: return peek_signed_pair(ds.line_x, 1);
    case REG_LINE_Y: return peek_signed_pair(ds.line_y, 0);
    case REG_LINE_Y + 1: return peek_signed_pair(ds.line_y, 1);
    case REG_WRITE_MASK: return ds.write_mask_byte & 0xff;
    default: return s->kuvo3_ram[KUVO3_ADDR_REGS + r];
  }
}

}  // namespace

void kuvo3_poke(cstate *state, ccart *cart, int32_t address, int32_t value) {
  uint32_t a = static_cast<uint32_t>(address) & ADDR_MASK;
  int b = static_cast<int>(static_cast<uint32_t>(value) & 0xff);
  bool upper = (a & UPPER_BIT) != 0;
  if (upper && state && state->kuvo3_ram[KUVO3_ADDR_UPPER_OPEN] != 1) {
    kuvo3_runtime_error("bad memory access");
    return;
  }
  if (state && state->run.reset_glitch > 0 && a >= KUVO3_ADDR_RAM && a < KUVO3_ADDR_REGS) return;
  if (state) state->kuvo3_ram[a] = static_cast<unsigned char>(b);
  if (upper) return;
  if (a < KUVO3_ADDR_RAM) {
    poke_cart(cart, a, b);
    return;
  }
  if (!state || a < KUVO3_ADDR_CDATA) return;
  if (a < KUVO3_ADDR_REGS) {
    int32_t &word = state->cart_data.cdata[(a - KUVO3_ADDR_CDATA) >> 2];
    int shift = static_cast<int>(a & 3) * 8;
    int32_t next = static_cast<int32_t>((static_cast<uint32_t>(word) & ~(0xffu << shift)) |
                                        static_cast<uint32_t>(b) << shift);
    if (next != word) {
      word = next;
      state->cart_data.cdata_changed = 1;
    }
    return;
  }
  if (a < KUVO3_ADDR_GPIO) {
    poke_register(state, static_cast<int>(a - KUVO3_ADDR_REGS), b);
    return;
  }
  if (a < KUVO3_ADDR_SCREEN) {
    gpio_write(static_cast<int>(a - KUVO3_ADDR_GPIO), b);
    return;
  }
  poke_pixels(state->resources.draw_target, a - KUVO3_ADDR_SCREEN, b);
}

int kuvo3_peek(cstate *state, ccart *cart, int32_t address) {
  uint32_t a = static_cast<uint32_t>(address) & ADDR_MASK;
  if (a & UPPER_BIT) {
    if (!state || state->kuvo3_ram[KUVO3_ADDR_UPPER_OPEN] != 1) return 0;
    return state->kuvo3_ram[a];
  }
  if (a < KUVO3_ADDR_RAM) return peek_cart(cart, a);
  if (!state) return 0;
  if (a < KUVO3_ADDR_CDATA) return state->kuvo3_ram[a];
  if (a < KUVO3_ADDR_REGS) {
    uint32_t word = static_cast<uint32_t>(state->cart_data.cdata[(a - KUVO3_ADDR_CDATA) >> 2]);
    return static_cast<int>((word >> ((a & 3) * 8)) & 0xff);
  }
  if (a < KUVO3_ADDR_GPIO) return peek_register(state, static_cast<int>(a - KUVO3_ADDR_REGS));
  if (a < KUVO3_ADDR_SCREEN) return gpio_read(static_cast<int>(a - KUVO3_ADDR_GPIO)) & 0xff;
  return peek_pixels(state->resources.draw_target, a - KUVO3_ADDR_SCREEN, true);
}

namespace {

// Block operations: the byte-by-byte loops are the definition. The fast
// paths below must leave every owner exactly as those loops would.

// Copies bytes first .. first + count - 1 (address d + i from s + i), each
// peeked from the source state and cart and poked into the destination ones.
void copy_bytes(cstate *state, ccart *cart, cstate *src_state, ccart *src_cart, uint32_t d, uint32_t s,
                uint32_t first, uint32_t count, bool down) {
  for (uint32_t k = 0; k < count; k++) {
    uint32_t i = down ? first + count - 1 - k : first + k;
    kuvo3_poke(state, cart, static_cast<int32_t>((d + i) & ADDR_MASK),
               kuvo3_peek(src_state, src_cart, static_cast<int32_t>((s + i) & ADDR_MASK)));
  }
}

void memset_bytes(cstate *state, ccart *cart, uint32_t d, int32_t value, uint32_t first, uint32_t count) {
  for (uint32_t i = first; i < first + count; i++)
    kuvo3_poke(state, cart, static_cast<int32_t>((d + i) & ADDR_MASK), value);
}

void reload_busy_indication(cstate *state) {
  if (state && state->paths.last_partial_name[0]) {
    state->paths.last_partial_name[0] = 0;
    int32_t activity = state->run.disk_counter_2;
    state->run.disk_counter = activity <= 0 ? 30 : (30 - activity > 0 ? 30 - activity : 0);
    state->run.disk_counter_2 = 28;
  }
}

// Overlap is measured around the 64 KiB ring, so ranges that overlap across
// the wrap are caught too: a destination that starts inside the source,
// ahead of it, is filled from the end.
bool memcpy_downwards(int32_t dest, int32_t src, uint32_t d, uint32_t s, uint32_t count) {
  uint32_t ahead = (d - s) & ADDR_MASK;
  uint32_t behind = (s - d) & ADDR_MASK;
  if (ahead != 0 && ahead < count) return true;
  if (behind != 0 && behind < count) return false;
  return dest >= src;
}

// Address ranges as the block operations see them. Only a range whose
// pokes call nothing outside this file (no hook, no error, no register side
// effect) can take a whole run of bytes at once; the others go byte by byte
// when written. Sources with no simple layout are read through peek.
enum class Range : uint8_t {
  sprites,      // 0x0000-0x0fff
  shared,       // 0x1000-0x1fff
  map,          // 0x2000-0x2fff
  flags,        // 0x3000-0x30ff
  cart_records, // 0x3100-0x31ff music, 0x3200-0x42ff sound effects
  ram,          // 0x4300-0x5dff
  registers,    // 0x5e00-0x5fff: cart data, registers, GPIO
  screen,       // 0x6000-0x7fff
  upper,        // 0x8000-0xffff
  absent,       // 0x4300 on with no state: reads 0, takes nothing
};

struct RangeSpan {
  Range range;
  uint32_t start, end;  // end exclusive; never past 0x10000, so a run never wraps
};

RangeSpan range_at(uint32_t a, bool with_state) {
  if (a < KUVO3_ADDR_MAP_SHARED) return {Range::sprites, 0, KUVO3_ADDR_MAP_SHARED};
  if (a < KUVO3_ADDR_MAP) return {Range::shared, KUVO3_ADDR_MAP_SHARED, KUVO3_ADDR_MAP};
  if (a < KUVO3_ADDR_SPRITE_FLAGS) return {Range::map, KUVO3_ADDR_MAP, KUVO3_ADDR_SPRITE_FLAGS};
  if (a < KUVO3_ADDR_MUSIC) return {Range::flags, KUVO3_ADDR_SPRITE_FLAGS, KUVO3_ADDR_MUSIC};
  // Music and sound effects apart, so a run is all one or the other.
  if (a < KUVO3_ADDR_SFX) return {Range::cart_records, KUVO3_ADDR_MUSIC, KUVO3_ADDR_SFX};
  if (a < KUVO3_ADDR_RAM) return {Range::cart_records, KUVO3_ADDR_SFX, KUVO3_ADDR_RAM};
  if (!with_state) return {Range::absent, KUVO3_ADDR_RAM, 0x10000};
  if (a < KUVO3_ADDR_CDATA) return {Range::ram, KUVO3_ADDR_RAM, KUVO3_ADDR_CDATA};
  if (a < KUVO3_ADDR_SCREEN) return {Range::registers, KUVO3_ADDR_CDATA, KUVO3_ADDR_SCREEN};
  if (a < KUVO3_ADDR_UPPER) return {Range::screen, KUVO3_ADDR_SCREEN, KUVO3_ADDR_UPPER};
  return {Range::upper, KUVO3_ADDR_UPPER, 0x10000};
}

// The storage a run reads or writes, and how an address maps into it
// (offset = address - base). Two runs touching the same storage through
// the same mapping alias address for address; through different mappings
// (the draw target being the sprite sheet, say) they are left to the byte
// loops.
enum class Layout : uint8_t { bytes, pixels, cells };

struct Storage {
  const void *object = nullptr;
  Layout layout = Layout::bytes;
  uint32_t base = 0;
};

inline const void *bitmap_key(const cbitmap *b) { return b->pixels ? static_cast<const void *>(b->pixels) : b; }

// A run's source: what each byte reads as.
enum class SourceKind : uint8_t { zero, bytes, sheet_pixels, screen_pixels, cells, flags, peek };

struct Source {
  SourceKind kind = SourceKind::zero;
  const unsigned char *bytes = nullptr;  // indexed by address
  const cbitmap *bitmap = nullptr;
  const int *flags = nullptr;            // indexed by address - 0x3000
  uint32_t base = 0;
  Storage storage;
};

Source source_for(cstate *state, ccart *cart, Range r) {
  Source src;
  switch (r) {
    case Range::sprites:
    case Range::shared:
      if (cart && bitmap_ok(cart->sprites, 128, 128)) {
        src.kind = SourceKind::sheet_pixels;
        src.bitmap = cart->sprites;
        src.storage = {bitmap_key(cart->sprites), Layout::pixels, 0};
      }
      break;
    case Range::map:
      if (cart && bitmap_ok(cart->map, 128, 64)) {
        src.kind = SourceKind::cells;
        src.bitmap = cart->map;
        src.base = KUVO3_ADDR_MAP;
        src.storage = {bitmap_key(cart->map), Layout::cells, KUVO3_ADDR_MAP};
      }
      break;
    case Range::flags:
      if (cart) {
        src.kind = SourceKind::flags;
        src.flags = cart->sprite_flags;
        src.storage = {cart->sprite_flags, Layout::bytes, KUVO3_ADDR_SPRITE_FLAGS};
      }
      break;
    case Range::cart_records:
      // A note's two bytes share its waveform field, but each byte's peek
      // reads only the bits its own poke writes: address for address, as
      // plain bytes would be.
      src.kind = SourceKind::peek;
      if (cart) src.storage = {cart->sfx, Layout::bytes, 0};
      break;
    case Range::registers:
      // Peeks here have no side effects and read nothing a fast run writes.
      src.kind = SourceKind::peek;
      break;
    case Range::ram:
      src.kind = SourceKind::bytes;
      src.bytes = state->kuvo3_ram;
      src.storage = {state->kuvo3_ram, Layout::bytes, 0};
      break;
    case Range::screen:
      if (bitmap_ok(state->resources.draw_target, 128, 128)) {
        src.kind = SourceKind::screen_pixels;
        src.bitmap = state->resources.draw_target;
        src.base = KUVO3_ADDR_SCREEN;
        src.storage = {bitmap_key(src.bitmap), Layout::pixels, KUVO3_ADDR_SCREEN};
      }
      break;
    case Range::upper:
      if (state->kuvo3_ram[KUVO3_ADDR_UPPER_OPEN] == 1) {
        src.kind = SourceKind::bytes;
        src.bytes = state->kuvo3_ram;
        src.storage = {state->kuvo3_ram, Layout::bytes, 0};
      }
      break;
    case Range::absent:
      break;
  }
  return src;
}

// A run's destination: every owner a poke there writes. `fast` is false
// where a poke may call out, raise an error or change a register.
struct Dest {
  bool fast = false;
  unsigned char *ram = nullptr;  // indexed by address
  cbitmap *pixels = nullptr;
  uint32_t pixel_base = 0;
  cbitmap *cells = nullptr;
  uint32_t cell_base = 0;
  int *flags = nullptr;
  ccart *records = nullptr;  // music and sound effects, decoded byte by byte
  Storage storages[3];
  int storage_count = 0;
};

Dest dest_for(cstate *state, ccart *cart, Range r) {
  Dest dst;
  if (state) {
    dst.ram = state->kuvo3_ram;
    dst.storages[dst.storage_count++] = {state->kuvo3_ram, Layout::bytes, 0};
  }
  switch (r) {
    case Range::sprites:
    case Range::shared:
      dst.fast = true;
      if (cart && bitmap_ok(cart->sprites, 128, 128)) {
        dst.pixels = cart->sprites;
        dst.storages[dst.storage_count++] = {bitmap_key(cart->sprites), Layout::pixels, 0};
      }
      if (r == Range::shared && cart && bitmap_ok(cart->map, 128, 64)) {
        dst.cells = cart->map;
        dst.storages[dst.storage_count++] = {bitmap_key(cart->map), Layout::cells, 0};
      }
      // Pixels and cells written a block at a time instead of interleaved:
      // only the same if they are not one bitmap.
      if (dst.pixels && dst.cells && bitmap_key(dst.pixels) == bitmap_key(dst.cells)) dst.fast = false;
      break;
    case Range::map:
      dst.fast = true;
      if (cart && bitmap_ok(cart->map, 128, 64)) {
        dst.cells = cart->map;
        dst.cell_base = KUVO3_ADDR_MAP;
        dst.storages[dst.storage_count++] = {bitmap_key(cart->map), Layout::cells, KUVO3_ADDR_MAP};
      }
      break;
    case Range::flags:
      dst.fast = true;
      if (cart) {
        dst.flags = cart->sprite_flags;
        dst.storages[dst.storage_count++] = {cart->sprite_flags, Layout::bytes, KUVO3_ADDR_SPRITE_FLAGS};
      }
      break;
    case Range::ram:
      dst.fast = true;
      if (state->run.reset_glitch > 0) {
        dst.ram = nullptr;
        dst.storage_count = 0;
      }
      break;
    case Range::screen:
      dst.fast = true;
      if (bitmap_ok(state->resources.draw_target, 128, 128)) {
        dst.pixels = state->resources.draw_target;
        dst.pixel_base = KUVO3_ADDR_SCREEN;
        dst.storages[dst.storage_count++] = {bitmap_key(dst.pixels), Layout::pixels, KUVO3_ADDR_SCREEN};
      }
      break;
    case Range::upper:
      dst.fast = state->kuvo3_ram[KUVO3_ADDR_UPPER_OPEN] == 1;
      break;
    case Range::absent:
      dst.fast = true;
      break;
    case Range::cart_records:
      dst.fast = true;
      if (cart) {
        dst.records = cart;
        dst.storages[dst.storage_count++] = {cart->sfx, Layout::bytes, 0};
      }
      break;
    case Range::registers:
      break;
  }
  return dst;
}

// Reading a run in blocks and then writing it gives what the byte loop
// gives unless a byte of the run is written before a later byte of the same
// run reads it. Runs through one storage with one mapping are safe when the
// copy goes away from the overlap; any other sharing is not.
bool runs_independent(const Source &src, const Dest &dst, uint32_t s0, uint32_t d0, uint32_t len, bool down) {
  if (!src.storage.object) return true;
  for (int k = 0; k < dst.storage_count; k++) {
    const Storage &w = dst.storages[k];
    if (w.object != src.storage.object) continue;
    if (w.layout != src.storage.layout || w.base != src.storage.base) return false;
    if (down ? (d0 < s0 && s0 < d0 + len) : (s0 < d0 && d0 < s0 + len)) return false;
  }
  return true;
}

constexpr uint32_t BLOCK = 256;

// Pixels go 8 (4 bytes) at a time as 64-bit words where the byte order
// allows; the byte loops finish the rest and serve other machines.
constexpr bool LITTLE_ENDIAN_WORDS = std::endian::native == std::endian::little;
constexpr uint64_t EVEN_BYTES = 0x00ff00ff00ff00ffull;
constexpr uint64_t LOW_NIBBLES = 0x0f0f0f0f0f0f0f0full;

void pack_pixels(unsigned char *out, const unsigned char *row, uint32_t n, bool masked) {
  uint32_t j = 0;
  if constexpr (LITTLE_ENDIAN_WORDS) {
    for (; j + 4 <= n; j += 4) {
      uint64_t w;
      std::memcpy(&w, row + 2 * j, 8);
      if (masked) w &= LOW_NIBBLES;
      // Each 16-bit lane: left + 16 x right, at most 4335, so lanes never
      // carry into each other; the low byte is the one wanted.
      uint64_t x = ((w & EVEN_BYTES) + (((w >> 8) & EVEN_BYTES) << 4)) & EVEN_BYTES;
      x = (x | x >> 8) & 0x0000ffff0000ffffull;
      x = (x | x >> 16) & 0xffffffffull;
      uint32_t four = static_cast<uint32_t>(x);
      std::memcpy(out + j, &four, 4);
    }
  }
  for (; j < n; j++) {
    int left = row[2 * j], right = row[2 * j + 1];
    out[j] = static_cast<unsigned char>(masked ? (left & 15) | (right & 15) << 4 : left + 16 * right);
  }
}

void unpack_pixels(unsigned char *row, const unsigned char *in, uint32_t n) {
  uint32_t j = 0;
  if constexpr (LITTLE_ENDIAN_WORDS) {
    auto spread = [](uint32_t v) {
      uint64_t x = v;
      x = (x | x << 16) & 0x0000ffff0000ffffull;
      return (x | x << 8) & EVEN_BYTES;
    };
    for (; j + 4 <= n; j += 4) {
      uint32_t v;
      std::memcpy(&v, in + j, 4);
      uint64_t w = spread(v & 0x0f0f0f0fu) | spread((v >> 4) & 0x0f0f0f0fu) << 8;
      std::memcpy(row + 2 * j, &w, 8);
    }
  }
  for (; j < n; j++) {
    row[2 * j] = in[j] & 15;
    row[2 * j + 1] = in[j] >> 4;
  }
}

void read_block(cstate *state, ccart *cart, const Source &src, uint32_t a, uint32_t len, unsigned char *out) {
  switch (src.kind) {
    case SourceKind::zero:
      std::memset(out, 0, len);
      return;
    case SourceKind::bytes:
      std::memcpy(out, src.bytes + a, len);
      return;
    case SourceKind::flags:
      for (uint32_t k = 0; k < len; k++)
        out[k] = static_cast<unsigned char>(src.flags[a - KUVO3_ADDR_SPRITE_FLAGS + k]);
      return;
    case SourceKind::cells:
      for (uint32_t k = 0; k < len;) {
        uint32_t cell = a - src.base + k;
        uint32_t n = 128 - (cell & 127);
        if (n > len - k) n = len - k;
        std::memcpy(out + k, src.bitmap->rows[cell >> 7] + (cell & 127), n);
        k += n;
      }
      return;
    case SourceKind::sheet_pixels:
    case SourceKind::screen_pixels: {
      bool masked = src.kind == SourceKind::screen_pixels;
      for (uint32_t k = 0; k < len;) {
        uint32_t off = a - src.base + k;
        uint32_t n = 64 - (off & 63);
        if (n > len - k) n = len - k;
        pack_pixels(out + k, src.bitmap->rows[off >> 6] + (off & 63) * 2, n, masked);
        k += n;
      }
      return;
    }
    case SourceKind::peek:
      if (a >= KUVO3_ADDR_SFX && a < KUVO3_ADDR_RAM && cart) {
        // One division for the run, then byte k steps through the effects.
        uint32_t off = a - KUVO3_ADDR_SFX, n = off / KUVO3_SFX_BYTES, k = off % KUVO3_SFX_BYTES;
        for (uint32_t j = 0; j < len; j++) {
          out[j] = static_cast<unsigned char>(peek_sfx_byte(cart->sfx[n], k));
          if (++k == KUVO3_SFX_BYTES) k = 0, n++;
        }
        return;
      }
      if (a < KUVO3_ADDR_RAM) {
        for (uint32_t k = 0; k < len; k++) out[k] = static_cast<unsigned char>(peek_cart(cart, a + k));
        return;
      }
      for (uint32_t k = 0; k < len; k++) out[k] = static_cast<unsigned char>(kuvo3_peek(state, cart, a + k));
      return;
  }
}

void write_block(const Dest &dst, uint32_t a, uint32_t len, const unsigned char *in) {
  if (dst.ram) std::memcpy(dst.ram + a, in, len);
  if (dst.pixels) {
    for (uint32_t k = 0; k < len;) {
      uint32_t off = a - dst.pixel_base + k;
      uint32_t n = 64 - (off & 63);
      if (n > len - k) n = len - k;
      unpack_pixels(dst.pixels->rows[off >> 6] + (off & 63) * 2, in + k, n);
      k += n;
    }
  }
  if (dst.cells) {
    for (uint32_t k = 0; k < len;) {
      uint32_t cell = a - dst.cell_base + k;
      uint32_t n = 128 - (cell & 127);
      if (n > len - k) n = len - k;
      std::memcpy(dst.cells->rows[cell >> 7] + (cell & 127), in + k, n);
      k += n;
    }
  }
  if (dst.flags)
    for (uint32_t k = 0; k < len; k++) dst.flags[a - KUVO3_ADDR_SPRITE_FLAGS + k] = in[k];
  // The two bytes of a note each keep the other's waveform bits, so their
  // order within a block does not matter.
  if (dst.records) {
    if (a >= KUVO3_ADDR_SFX) {
      uint32_t off = a - KUVO3_ADDR_SFX, n = off / KUVO3_SFX_BYTES, k = off % KUVO3_SFX_BYTES;
      for (uint32_t j = 0; j < len; j++) {
        poke_sfx_byte(dst.records->sfx[n], k, in[j]);
        if (++k == KUVO3_SFX_BYTES) k = 0, n++;
      }
    } else {
      for (uint32_t k = 0; k < len; k++) poke_cart(dst.records, a + k, in[k]);
    }
  }
}

// Copies bytes first .. first + len - 1 of a block operation (addresses
// d + i from s + i, with no wrap inside), a block at a time in the byte
// loop's direction. False when the run has to go byte by byte.
bool copy_run(cstate *state, ccart *cart, cstate *src_state, ccart *src_cart, uint32_t d0, uint32_t s0,
              uint32_t len, bool down) {
  Dest dst = dest_for(state, cart, range_at(d0, state != nullptr).range);
  if (!dst.fast) return false;
  Source src = source_for(src_state, src_cart, range_at(s0, src_state != nullptr).range);
  if (!runs_independent(src, dst, s0, d0, len, down)) return false;
  unsigned char buf[BLOCK];
  if (down) {
    for (uint32_t end = len; end > 0;) {
      uint32_t n = end < BLOCK ? end : BLOCK;
      end -= n;
      read_block(src_state, src_cart, src, s0 + end, n, buf);
      write_block(dst, d0 + end, n, buf);
    }
  } else {
    for (uint32_t k = 0; k < len; k += BLOCK) {
      uint32_t n = len - k < BLOCK ? len - k : BLOCK;
      read_block(src_state, src_cart, src, s0 + k, n, buf);
      write_block(dst, d0 + k, n, buf);
    }
  }
  return true;
}

// The length of the run that starts (upwards) or ends (downwards) at index
// i: as far as both addresses stay inside their ranges.
uint32_t run_length(uint32_t d, uint32_t s, bool with_src, bool dest_state, bool src_state, uint32_t i,
                    uint32_t limit, bool down) {
  uint32_t da = (d + i) & ADDR_MASK;
  RangeSpan dr = range_at(da, dest_state);
  uint32_t n = down ? da - dr.start + 1 : dr.end - da;
  if (with_src) {
    uint32_t sa = (s + i) & ADDR_MASK;
    RangeSpan sr = range_at(sa, src_state);
    uint32_t m = down ? sa - sr.start + 1 : sr.end - sa;
    if (m < n) n = m;
  }
  return n < limit ? n : limit;
}

// Walks a copy run by run in the byte loop's direction, taking the fast
// path where it can. State is looked at again at the start of every run, so
// a byte-by-byte run that opens upper memory, say, is seen by the next one.
void copy_runs(cstate *state, ccart *cart, cstate *src_state, ccart *src_cart, uint32_t d, uint32_t s,
               uint32_t count, bool down) {
  bool dest_state = state != nullptr, with_src_state = src_state != nullptr;
  for (uint32_t done = 0; done < count;) {
    // Upwards a run starts at index i; downwards it ends at index i.
    uint32_t i = down ? count - 1 - done : done;
    uint32_t n = run_length(d, s, true, dest_state, with_src_state, i, count - done, down);
    uint32_t first = down ? i + 1 - n : i;
    uint32_t d0 = (d + first) & ADDR_MASK, s0 = (s + first) & ADDR_MASK;
    if (!copy_run(state, cart, src_state, src_cart, d0, s0, n, down))
      copy_bytes(state, cart, src_state, src_cart, d, s, first, n, down);
    done += n;
  }
}

}  // namespace

void kuvo3_memcpy(cstate *state, ccart *cart, int32_t dest, int32_t src, int32_t n) {
  if (n <= 0 || n >= KUVO3_BLOCK_LIMIT) return;
  uint32_t d = static_cast<uint32_t>(dest) & ADDR_MASK;
  uint32_t s = static_cast<uint32_t>(src) & ADDR_MASK;
  uint32_t count = static_cast<uint32_t>(n);
  copy_runs(state, cart, state, cart, d, s, count, memcpy_downwards(dest, src, d, s, count));
}

void kuvo3_memset(cstate *state, ccart *cart, int32_t dest, int32_t value, int32_t n) {
  if (n < 1 || n >= KUVO3_BLOCK_LIMIT) return;
  uint32_t d = static_cast<uint32_t>(dest) & ADDR_MASK;
  uint32_t count = static_cast<uint32_t>(n);
  unsigned char fill[BLOCK];
  for (unsigned char &b : fill) b = static_cast<unsigned char>(value);
  for (uint32_t i = 0; i < count;) {
    uint32_t len = run_length(d, 0, false, state != nullptr, false, i, count - i, false);
    uint32_t d0 = (d + i) & ADDR_MASK;
    Dest dst = dest_for(state, cart, range_at(d0, state != nullptr).range);
    if (dst.fast) {
      for (uint32_t k = 0; k < len; k += BLOCK) write_block(dst, d0 + k, len - k < BLOCK ? len - k : BLOCK, fill);
    } else {
      memset_bytes(state, cart, d, value, i, len);
    }
    i += len;
  }
}

void kuvo3_reload(cstate *state, ccart *cart, int32_t dest, int32_t src, int32_t n) {
  if (n >= KUVO3_BLOCK_LIMIT) return;
  ccart *working = k3_console_hooks.working_cart ? k3_console_hooks.working_cart() : nullptr;
  if (working && n > 0)
    copy_runs(state, cart, nullptr, working, static_cast<uint32_t>(dest) & ADDR_MASK,
              static_cast<uint32_t>(src) & ADDR_MASK, static_cast<uint32_t>(n), false);
  reload_busy_indication(state);
}

void kuvo3_memcpy_bytewise(cstate *state, ccart *cart, int32_t dest, int32_t src, int32_t n) {
  if (n <= 0 || n >= KUVO3_BLOCK_LIMIT) return;
  uint32_t d = static_cast<uint32_t>(dest) & ADDR_MASK;
  uint32_t s = static_cast<uint32_t>(src) & ADDR_MASK;
  uint32_t count = static_cast<uint32_t>(n);
  copy_bytes(state, cart, state, cart, d, s, 0, count, memcpy_downwards(dest, src, d, s, count));
}

void kuvo3_memset_bytewise(cstate *state, ccart *cart, int32_t dest, int32_t value, int32_t n) {
  if (n < 1 || n >= KUVO3_BLOCK_LIMIT) return;
  memset_bytes(state, cart, static_cast<uint32_t>(dest) & ADDR_MASK, value, 0, static_cast<uint32_t>(n));
}

void kuvo3_reload_bytewise(cstate *state, ccart *cart, int32_t dest, int32_t src, int32_t n) {
  if (n >= KUVO3_BLOCK_LIMIT) return;
  ccart *working = k3_console_hooks.working_cart ? k3_console_hooks.working_cart() : nullptr;
  if (working && n > 0)
    copy_bytes(state, cart, nullptr, working, static_cast<uint32_t>(dest) & ADDR_MASK,
               static_cast<uint32_t>(src) & ADDR_MASK, 0, static_cast<uint32_t>(n), false);
  reload_busy_indication(state);
}

void kuvo3_encode_cart_image(ccart *cart, unsigned char *bytes) {
  for (int a = 0; a < KUVO3_ADDR_RAM; a++) bytes[a] = static_cast<unsigned char>(kuvo3_peek(nullptr, cart, a));
}

void kuvo3_decode_cart_image(const unsigned char *bytes, ccart *cart) {
  for (int a = 0; a < KUVO3_ADDR_RAM; a++) kuvo3_poke(nullptr, cart, a, bytes[a]);
}

int32_t kuvo3_peek_1(int32_t x) {
  int32_t a = x >> 16;
  return static_cast<int32_t>(static_cast<uint32_t>(kuvo3_peek(&pstate, pstate.memory_cart, a)) << 16);
}

int32_t kuvo3_peek_2(int32_t x) {
  uint32_t a = static_cast<uint32_t>(x >> 16);
  uint32_t lo = static_cast<uint32_t>(kuvo3_peek(&pstate, pstate.memory_cart, static_cast<int32_t>(a)));
  uint32_t hi = static_cast<uint32_t>(kuvo3_peek(&pstate, pstate.memory_cart, static_cast<int32_t>((a + 1) & ADDR_MASK)));
  return static_cast<int32_t>((lo | hi << 8) << 16);
}

int32_t kuvo3_peek_4(int32_t x) {
  uint32_t a = static_cast<uint32_t>(x >> 16);
  uint32_t v = 0;
  for (uint32_t i = 0; i < 4; i++)
    v |= static_cast<uint32_t>(kuvo3_peek(&pstate, pstate.memory_cart, static_cast<int32_t>((a + i) & ADDR_MASK)))
         << (8 * i);
  return static_cast<int32_t>(v);
}

void sync_shared_gfx_to_map(ccart *cart) {
  if (!cart || !bitmap_ok(cart->sprites, 128, 128) || !bitmap_ok(cart->map, 128, 64)) return;
  for (uint32_t a = KUVO3_ADDR_MAP_SHARED; a < KUVO3_ADDR_MAP; a++)
    set_map_cell(cart, a, peek_pixels(cart->sprites, a, false));
}

void sync_shared_map_to_gfx(ccart *cart) {
  if (!cart || !bitmap_ok(cart->sprites, 128, 128) || !bitmap_ok(cart->map, 128, 64)) return;
  for (uint32_t a = KUVO3_ADDR_MAP_SHARED; a < KUVO3_ADDR_MAP; a++) poke_pixels(cart->sprites, a, map_cell(cart, a));
}

void move_map_sprites(ccart *cart, const k3_sprite_move *move) {
  if (!cart || !move || !bitmap_ok(cart->sprites, 128, 128) || !bitmap_ok(cart->map, 128, 64)) return;
  if (move->w < 8 || move->h < 8 || move->selected_sprite < 0 || move->selected_sprite > 255) return;
  // Whole sprite cells: the rectangle's corner snaps down to the grid and
  // its sides to whole cells, cut at the sheet's edge.
  const int cx0 = std::clamp(move->x, 0, 127) / 8, cy0 = std::clamp(move->y, 0, 127) / 8;
  const int cw = std::min(move->w / 8, 16 - cx0), ch = std::min(move->h / 8, 16 - cy0);
  const int ox = move->selected_sprite % 16 - cx0, oy = move->selected_sprite / 16 - cy0;
  if (ox == 0 && oy == 0) return;
  auto moves = [&](int cx, int cy) {
    return cx >= cx0 && cx < cx0 + cw && cy >= cy0 && cy < cy0 + ch && cx + ox >= 0 && cx + ox < 16 &&
           cy + oy >= 0 && cy + oy < 16;
  };
  // Work from copies so that overlapping source and destination move whole.
  unsigned char sheet[128][128];
  int flags[CCART_SPRITE_FLAGS];
  for (int y = 0; y < 128; y++) memcpy(sheet[y], cart->sprites->rows[y], 128);
  memcpy(flags, cart->sprite_flags, sizeof flags);
  for (int cy = 0; cy < 16; cy++)
    for (int cx = 0; cx < 16; cx++) {
      if (!moves(cx, cy)) continue;
      for (int y = 0; y < 8; y++) memset(cart->sprites->rows[cy * 8 + y] + cx * 8, 0, 8);
      cart->sprite_flags[cy * 16 + cx] = 0;
    }
  int renumber[256];
  for (int s = 0; s < 256; s++) renumber[s] = s;
  for (int cy = 0; cy < 16; cy++)
    for (int cx = 0; cx < 16; cx++) {
      if (!moves(cx, cy)) continue;
      const int to = (cy + oy) * 16 + cx + ox;
      for (int y = 0; y < 8; y++) memcpy(cart->sprites->rows[(cy + oy) * 8 + y] + (cx + ox) * 8, &sheet[cy * 8 + y][cx * 8], 8);
      cart->sprite_flags[to] = flags[cy * 16 + cx];
      renumber[cy * 16 + cx] = to;
    }
  // The selected map area, or the map's own rows when none is selected.
  int mx0 = 0, my0 = 0, mx1 = 128, my1 = 32;
  if (move->map_w > 0 && move->map_h > 0) {
    mx0 = std::clamp(move->map_x, 0, 128);
    my0 = std::clamp(move->map_y, 0, 64);
    mx1 = std::clamp(move->map_x + move->map_w, mx0, 128);
    my1 = std::clamp(move->map_y + move->map_h, my0, 64);
  }
  for (int y = my0; y < my1; y++)
    for (int x = mx0; x < mx1; x++) cart->map->rows[y][x] = (unsigned char)renumber[cart->map->rows[y][x]];
  // Sprite rows 64-127 are map rows 32-63: the moved pixels decide them.
  sync_shared_gfx_to_map(cart);
}
