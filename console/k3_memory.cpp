// The memory map: where each address of the 64 KiB lives, byte by byte.
#include "console/k3_memory.h"

#include "cart/cart_memory.h"
#include "cart/ccart.h"
#include "console/cstate.h"
#include "console/input/k3_buttons.h"
#include "console/k3_console_hooks.h"
#include "console/k3_random.h"
#include "console/k3_runtime_error.h"
#include "framework/raster/vusk_bitmap.h"
#include "hw/k3_gpio.h"

namespace {

// The top address bit, set for 0x8000-0xffff.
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

// Reads the low 8 bits of b as a signed byte: 0xf0 gives -16.
inline int32_t sbyte(int b) { return static_cast<int8_t>(static_cast<uint8_t>(b)); }

// Camera and line bytes: the low byte brings its sign into bits 8-31, the
// high byte keeps bits 0-7; low then high gives the signed 16-bit value.
inline void poke_low_signed(int32_t &field, int b) {
  // Example: poking 0xf0 low gives -16, since the sign fills bits 8-31. Poking 0x01 high then
  // keeps 0xf0 and gives 0x01f0 = 496.
  field = static_cast<int32_t>((static_cast<uint32_t>(field) & ~0xffu) | static_cast<uint32_t>(sbyte(b)));
}
inline void poke_high_signed(int32_t &field, int b) {
  field = static_cast<int32_t>((static_cast<uint32_t>(field) & 0xffu) | (static_cast<uint32_t>(sbyte(b)) << 8));
}
// Gives byte 0 or byte 1 of the field, whatever the higher bits hold: a field of -16 peeks 0xf0
// low and 0xff high.
inline int peek_signed_pair(int32_t field, int high) {
  return static_cast<int>((static_cast<uint32_t>(field) >> (high ? 8 : 0)) & 0xff);
}

// k is 0-3 for the four clip bytes, in the order x0, y0, x1, y1; any other k lands on clip_y1.
inline int32_t &clip_field(cdrawstate &ds, int k) {
  switch (k) {
    case 0: return ds.clip_x0;
    case 1: return ds.clip_y0;
    case 2: return ds.clip_x1;
    default: return ds.clip_y1;
  }
}

// The four audio bytes 0x5f40-0x5f43 map to atomic words, stored and loaded relaxed, so another
// thread can read them while the cart pokes.
inline std::atomic<int32_t> *audio_word(cstate *s, int k) {
  switch (k) {
    case 0: return &s->audio.half_speed;
    case 1: return &s->audio.reverb;
    case 2: return &s->audio.distortion;
    default: return &s->audio.low_pass;
  }
}

// Decodes a write to register offset r (0x00-0x7f) onto its owner. kuvo3_poke has already stored
// the byte in kuvo3_ram, so offsets with no owner are still read back from there.
void poke_register(cstate *s, int r, int b) {
  cdrawstate &ds = s->draw.ds;
  if (r < REG_SCREEN_PAL) {
    ds.draw_pal[r] = b;
    return;
  }
  if (r < REG_CLIP) {
    ds.screen_pal[r - REG_SCREEN_PAL] = b;
    // Bit 7 of a screen palette entry also calls the app's hook, when one is set.
    if ((b & 0x80) && k3_console_hooks.app.activate_extpal_glitch) k3_console_hooks.app.activate_extpal_glitch();
    return;
  }
  if (r >= REG_AUDIO && r < REG_RAND) {
    audio_word(s, r - REG_AUDIO)->store(b, std::memory_order_relaxed);
    return;
  }
  if (r >= REG_RAND && r < REG_HELD) {
    // Bytes 0x5f44-0x5f47 are seed word 0 and 0x5f48-0x5f4b word 1, each least significant byte
    // first. For example, r = 0x49 gives k = 1 and shift 8, which replaces bits 8-15 of word 1.
    int k = (r - REG_RAND) >> 2, shift = ((r - REG_RAND) & 3) * 8;
    uint32_t w = get_rand_seed(k);
    set_rand_seed(k, (w & ~(0xffu << shift)) | static_cast<uint32_t>(b) << shift);
    return;
  }
  if (r >= REG_HELD && r < REG_BLOCKED) {
    int32_t *held = s->buttons.b.held[r - REG_HELD];
    // One byte per player from 0x5f4c, with bits 0-5 held buttons 0-5.
    for (int i = 0; i < 6; i++) held[i] = (b >> i) & 1;
    return;
  }
  if (r >= REG_BLOCKED && r < REG_BLOCKED + KUVO3_PLAYERS) {
    int32_t *blocked = s->buttons.b.blocked[r - REG_BLOCKED];
    for (int i = 0; i < KUVO3_BUTTONS; i++) blocked[i] = (b >> i) & 1;
    return;
  }
  switch (r) {
    case REG_CLIP + 0:
    case REG_CLIP + 1:
    case REG_CLIP + 2:
    case REG_CLIP + 3:
      clip_field(ds, r - REG_CLIP) = b;
      // Every clip byte resets the target's clip rectangle at once, so drawing sees the new edge
      // immediately.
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
    case REG_FILL:
    case REG_FILL + 1:
    case REG_FILL + 2: {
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
      // write_mask_byte keeps the byte as poked for peeks. Only 1-16 are taken as the mask, and 0
      // or 17 and up give 15.
      ds.write_mask = (b >= 1 && b <= 16) ? b : 15;
      return;
    default: return;  // lives in kuvo3_ram only
  }
}

// Encodes register offset r back into a byte, 0-255, from the owner that poke_register writes.
int peek_register(cstate *s, int r) {
  const cdrawstate &ds = s->draw.ds;
  if (r < REG_SCREEN_PAL) return ds.draw_pal[r] & 0xff;
  if (r < REG_CLIP) return ds.screen_pal[r - REG_SCREEN_PAL] & 0xff;
  if (r >= REG_AUDIO && r < REG_RAND) return audio_word(s, r - REG_AUDIO)->load(std::memory_order_relaxed) & 0xff;
  if (r >= REG_RAND && r < REG_HELD) {
    int k = (r - REG_RAND) >> 2, shift = ((r - REG_RAND) & 3) * 8;
    return static_cast<int>((get_rand_seed(k) >> shift) & 0xff);
  }
  // Held and blocked bytes are rebuilt from the per-button flags: bit i is set when button i's
  // flag is nonzero.
  if (r >= REG_HELD && r < REG_BLOCKED + KUVO3_PLAYERS) {
    // The held bytes are the cart's buttons as btn reads them: a loop that
    // polls them sees a press and a release in time.
    if (s == &pstate) k3_buttons_read_byte(r - REG_HELD);
    const int32_t *bits = r < REG_BLOCKED ? s->buttons.b.held[r - REG_HELD] : s->buttons.b.blocked[r - REG_BLOCKED];
    int v = 0;
    for (int i = 0; i < KUVO3_BUTTONS; i++)
      if (bits[i]) v |= 1 << i;
    return v;
  }
  switch (r) {
    case REG_CLIP + 0:
    case REG_CLIP + 1:
    case REG_CLIP + 2:
    case REG_CLIP + 3: return clip_field(const_cast<cdrawstate &>(ds), r - REG_CLIP) & 0xff;
    case REG_PEN: return ds.pen & 0xff;
    case REG_CURSOR_X: return ds.cursor_x & 0xff;
    case REG_CURSOR_Y: return ds.cursor_y & 0xff;
    case REG_CAMERA_X: return peek_signed_pair(ds.camera_x, 0);
    case REG_CAMERA_X + 1: return peek_signed_pair(ds.camera_x, 1);
    case REG_CAMERA_Y: return peek_signed_pair(ds.camera_y, 0);
    case REG_CAMERA_Y + 1: return peek_signed_pair(ds.camera_y, 1);
    case REG_SCREEN_MODE: return ds.screen_mode & 0xff;
    case REG_FILL:
    case REG_FILL + 1:
    case REG_FILL + 2: return static_cast<int>((static_cast<uint32_t>(ds.fill_pattern) >> ((r - REG_FILL) * 8)) & 0xff);
    case REG_LINE_INVALID: return ds.line_invalid & 0xff;
    case REG_LINE_X: return peek_signed_pair(ds.line_x, 0);
    case REG_LINE_X + 1: return peek_signed_pair(ds.line_x, 1);
    case REG_LINE_Y: return peek_signed_pair(ds.line_y, 0);
    case REG_LINE_Y + 1: return peek_signed_pair(ds.line_y, 1);
    case REG_WRITE_MASK: return ds.write_mask_byte & 0xff;
    // Offsets with no owner read the byte kuvo3_poke mirrored into kuvo3_ram.
    default: return s->kuvo3_ram[KUVO3_ADDR_REGS + r];
  }
}

}  // namespace

void kuvo3_poke(cstate *state, ccart *cart, int32_t address, int32_t value) {
  // Only the address's low 16 bits and the value's low 8 bits count, so address -1 is 0xffff and
  // value 0x1ff writes 0xff.
  uint32_t a = static_cast<uint32_t>(address) & KUVO3_ADDR_MASK;
  int b = static_cast<int>(static_cast<uint32_t>(value) & 0xff);
  bool upper = (a & UPPER_BIT) != 0;
  // With no state, upper writes are not checked here; the state-only steps below skip them.
  if (upper && state && state->kuvo3_ram[KUVO3_ADDR_UPPER_OPEN] != 1) {
    kuvo3_runtime_error("bad memory access");
    return;
  }
  // While reset_glitch is positive, writes to 0x4300-0x5eff are dropped entirely, even from
  // kuvo3_ram.
  if (state && state->run.reset_glitch > 0 && a >= KUVO3_ADDR_RAM && a < KUVO3_ADDR_REGS) return;
  // Every other write is mirrored into kuvo3_ram first, which is where upper memory and ownerless
  // registers are read from.
  if (state) state->kuvo3_ram[a] = static_cast<unsigned char>(b);
  if (upper) return;
  if (a < KUVO3_ADDR_RAM) {
    ccart_poke(cart, a, b);
    return;
  }
  // Plain RAM, 0x4300-0x5dff, lives in kuvo3_ram alone.
  if (!state || a < KUVO3_ADDR_CDATA) return;
  if (a < KUVO3_ADDR_REGS) {
    // Four addresses share one cart-data word, least significant byte first: 0x5e05 is byte 1 of
    // word 1, at shift 8.
    int32_t &word = state->cart_data.cdata[(a - KUVO3_ADDR_CDATA) >> 2];
    int shift = static_cast<int>(a & 3) * 8;
    int32_t next =
        static_cast<int32_t>((static_cast<uint32_t>(word) & ~(0xffu << shift)) | static_cast<uint32_t>(b) << shift);
    // cdata_changed is set only when the word really changes, so rewriting a byte with its own
    // value marks nothing.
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
  ccart_poke_pixels(state->resources.draw_target, a - KUVO3_ADDR_SCREEN, b);
}

int kuvo3_peek(cstate *state, ccart *cart, int32_t address) {
  uint32_t a = static_cast<uint32_t>(address) & KUVO3_ADDR_MASK;
  if (a & UPPER_BIT) {
    // Closed upper memory reads as 0 rather than raising an error as a poke does.
    if (!state || state->kuvo3_ram[KUVO3_ADDR_UPPER_OPEN] != 1) return 0;
    return state->kuvo3_ram[a];
  }
  if (a < KUVO3_ADDR_RAM) return ccart_peek(cart, a);
  if (!state) return 0;
  if (a < KUVO3_ADDR_CDATA) return state->kuvo3_ram[a];
  if (a < KUVO3_ADDR_REGS) {
    uint32_t word = static_cast<uint32_t>(state->cart_data.cdata[(a - KUVO3_ADDR_CDATA) >> 2]);
    return static_cast<int>((word >> ((a & 3) * 8)) & 0xff);
  }
  if (a < KUVO3_ADDR_GPIO) return peek_register(state, static_cast<int>(a - KUVO3_ADDR_REGS));
  if (a < KUVO3_ADDR_SCREEN) return gpio_read(static_cast<int>(a - KUVO3_ADDR_GPIO)) & 0xff;
  return ccart_peek_pixels(state->resources.draw_target, a - KUVO3_ADDR_SCREEN, true);
}

int32_t kuvo3_peek_1(int32_t x) {
  // An arithmetic shift keeps negative addresses negative, and kuvo3_peek then wraps them: -1.0
  // reads 0xffff.
  int32_t a = x >> 16;
  return static_cast<int32_t>(static_cast<uint32_t>(kuvo3_peek(&pstate, pstate.memory_cart, a)) << 16);
}

// The two bytes are read low then high; 0xffff wraps the high byte to 0x0000.
int32_t kuvo3_peek_2(int32_t x) {
  uint32_t a = static_cast<uint32_t>(x >> 16);
  uint32_t lo = static_cast<uint32_t>(kuvo3_peek(&pstate, pstate.memory_cart, static_cast<int32_t>(a)));
  uint32_t hi =
      static_cast<uint32_t>(kuvo3_peek(&pstate, pstate.memory_cart, static_cast<int32_t>((a + 1) & KUVO3_ADDR_MASK)));
  // The shift by 16 moves bit 15 into the sign bit, so bytes 0xf0, 0xff give 0xfff0, that is
  // -16.0.
  return static_cast<int32_t>((lo | hi << 8) << 16);
}

// Bytes 00 00 01 00 give 0x00010000, which as 16.16 is 1.0.
int32_t kuvo3_peek_4(int32_t x) {
  uint32_t a = static_cast<uint32_t>(x >> 16);
  uint32_t v = 0;
  for (uint32_t i = 0; i < 4; i++)
    v |= static_cast<uint32_t>(kuvo3_peek(&pstate, pstate.memory_cart, static_cast<int32_t>((a + i) & KUVO3_ADDR_MASK)))
         << (8 * i);
  return static_cast<int32_t>(v);
}
