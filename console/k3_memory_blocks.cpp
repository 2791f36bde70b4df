// The block operations (memcpy, memset, reload) over the memory map: the
// byte-by-byte loops are the definition, and the fast paths take whole runs
// where they must leave every owner exactly as those loops would.
#include <algorithm>
#include <bit>
#include <cstring>

#include "cart/ccart.h"
#include "console/cstate.h"
#include "console/k3_console_hooks.h"
#include "console/k3_memory.h"
#include "framework/raster/vusk_bitmap.h"

// Nothing here allocates or owns anything: a poke to closed upper memory may
// unwind straight out of the block loops below.

namespace {

// Block operations: the byte-by-byte loops are the definition. The fast
// paths below must leave every owner exactly as those loops would.

// Copies bytes first .. first + count - 1 (address d + i from s + i), each
// peeked from the source state and cart and poked into the destination ones.
void copy_bytes(cstate *state, ccart *cart, cstate *src_state, ccart *src_cart, uint32_t d, uint32_t s, uint32_t first,
                uint32_t count, bool down) {
  for (uint32_t k = 0; k < count; k++) {
    uint32_t i = down ? first + count - 1 - k : first + k;
    kuvo3_poke(state, cart, static_cast<int32_t>((d + i) & KUVO3_ADDR_MASK),
               kuvo3_peek(src_state, src_cart, static_cast<int32_t>((s + i) & KUVO3_ADDR_MASK)));
  }
}

void memset_bytes(cstate *state, ccart *cart, uint32_t d, int32_t value, uint32_t first, uint32_t count) {
  for (uint32_t i = first; i < first + count; i++)
    kuvo3_poke(state, cart, static_cast<int32_t>((d + i) & KUVO3_ADDR_MASK), value);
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
  uint32_t ahead = (d - s) & KUVO3_ADDR_MASK;
  uint32_t behind = (s - d) & KUVO3_ADDR_MASK;
  if (ahead != 0 && ahead < count) return true;
  if (behind != 0 && behind < count) return false;
  return dest >= src;
}

// Address ranges as the block operations see them. Only a range whose
// pokes call nothing outside this file (no hook, no error, no register side
// effect) can take a whole run of bytes at once; the others go byte by byte
// when written. Sources with no simple layout are read through peek.
enum class Range : uint8_t {
  sprites,       // 0x0000-0x0fff
  shared,        // 0x1000-0x1fff
  map,           // 0x2000-0x2fff
  flags,         // 0x3000-0x30ff
  cart_records,  // 0x3100-0x31ff music, 0x3200-0x42ff sound effects
  ram,           // 0x4300-0x5dff
  registers,     // 0x5e00-0x5fff: cart data, registers, GPIO
  screen,        // 0x6000-0x7fff
  upper,         // 0x8000-0xffff
  absent,        // 0x4300 on with no state: reads 0, takes nothing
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
  const int *flags = nullptr;  // indexed by address - 0x3000
  uint32_t base = 0;
  Storage storage;
};

Source source_for(cstate *state, ccart *cart, Range r) {
  Source src;
  switch (r) {
    case Range::sprites:
    case Range::shared:
      if (cart && ccart_bitmap_ok(cart->sprites, 128, 128)) {
        src.kind = SourceKind::sheet_pixels;
        src.bitmap = cart->sprites;
        src.storage = {bitmap_key(cart->sprites), Layout::pixels, 0};
      }
      break;
    case Range::map:
      if (cart && ccart_bitmap_ok(cart->map, 128, 64)) {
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
      if (ccart_bitmap_ok(state->resources.draw_target, 128, 128)) {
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
    case Range::absent: break;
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
      if (cart && ccart_bitmap_ok(cart->sprites, 128, 128)) {
        dst.pixels = cart->sprites;
        dst.storages[dst.storage_count++] = {bitmap_key(cart->sprites), Layout::pixels, 0};
      }
      if (r == Range::shared && cart && ccart_bitmap_ok(cart->map, 128, 64)) {
        dst.cells = cart->map;
        dst.storages[dst.storage_count++] = {bitmap_key(cart->map), Layout::cells, 0};
      }
      // Pixels and cells written a block at a time instead of interleaved:
      // only the same if they are not one bitmap.
      if (dst.pixels && dst.cells && bitmap_key(dst.pixels) == bitmap_key(dst.cells)) dst.fast = false;
      break;
    case Range::map:
      dst.fast = true;
      if (cart && ccart_bitmap_ok(cart->map, 128, 64)) {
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
      if (ccart_bitmap_ok(state->resources.draw_target, 128, 128)) {
        dst.pixels = state->resources.draw_target;
        dst.pixel_base = KUVO3_ADDR_SCREEN;
        dst.storages[dst.storage_count++] = {bitmap_key(dst.pixels), Layout::pixels, KUVO3_ADDR_SCREEN};
      }
      break;
    case Range::upper: dst.fast = state->kuvo3_ram[KUVO3_ADDR_UPPER_OPEN] == 1; break;
    case Range::absent: dst.fast = true; break;
    case Range::cart_records:
      dst.fast = true;
      if (cart) {
        dst.records = cart;
        dst.storages[dst.storage_count++] = {cart->sfx, Layout::bytes, 0};
      }
      break;
    case Range::registers: break;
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
    case SourceKind::zero: std::memset(out, 0, len); return;
    case SourceKind::bytes: std::memcpy(out, src.bytes + a, len); return;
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
          out[j] = static_cast<unsigned char>(ccart_peek_sfx_byte(cart->sfx[n], k));
          if (++k == KUVO3_SFX_BYTES) k = 0, n++;
        }
        return;
      }
      if (a < KUVO3_ADDR_RAM) {
        for (uint32_t k = 0; k < len; k++) out[k] = static_cast<unsigned char>(ccart_peek(cart, a + k));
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
        ccart_poke_sfx_byte(dst.records->sfx[n], k, in[j]);
        if (++k == KUVO3_SFX_BYTES) k = 0, n++;
      }
    } else {
      for (uint32_t k = 0; k < len; k++) ccart_poke(dst.records, a + k, in[k]);
    }
  }
}

// Copies bytes first .. first + len - 1 of a block operation (addresses
// d + i from s + i, with no wrap inside), a block at a time in the byte
// loop's direction. False when the run has to go byte by byte.
bool copy_run(cstate *state, ccart *cart, cstate *src_state, ccart *src_cart, uint32_t d0, uint32_t s0, uint32_t len,
              bool down) {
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
uint32_t run_length(uint32_t d, uint32_t s, bool with_src, bool dest_state, bool src_state, uint32_t i, uint32_t limit,
                    bool down) {
  uint32_t da = (d + i) & KUVO3_ADDR_MASK;
  RangeSpan dr = range_at(da, dest_state);
  uint32_t n = down ? da - dr.start + 1 : dr.end - da;
  if (with_src) {
    uint32_t sa = (s + i) & KUVO3_ADDR_MASK;
    RangeSpan sr = range_at(sa, src_state);
    uint32_t m = down ? sa - sr.start + 1 : sr.end - sa;
    if (m < n) n = m;
  }
  return n < limit ? n : limit;
}

// Walks a copy run by run in the byte loop's direction, taking the fast
// path where it can. State is looked at again at the start of every run, so
// a byte-by-byte run that opens upper memory, say, is seen by the next one.
void copy_runs(cstate *state, ccart *cart, cstate *src_state, ccart *src_cart, uint32_t d, uint32_t s, uint32_t count,
               bool down) {
  bool dest_state = state != nullptr, with_src_state = src_state != nullptr;
  for (uint32_t done = 0; done < count;) {
    // Upwards a run starts at index i; downwards it ends at index i.
    uint32_t i = down ? count - 1 - done : done;
    uint32_t n = run_length(d, s, true, dest_state, with_src_state, i, count - done, down);
    uint32_t first = down ? i + 1 - n : i;
    uint32_t d0 = (d + first) & KUVO3_ADDR_MASK, s0 = (s + first) & KUVO3_ADDR_MASK;
    if (!copy_run(state, cart, src_state, src_cart, d0, s0, n, down))
      copy_bytes(state, cart, src_state, src_cart, d, s, first, n, down);
    done += n;
  }
}

}  // namespace

void kuvo3_memcpy(cstate *state, ccart *cart, int32_t dest, int32_t src, int32_t n) {
  if (n <= 0 || n >= KUVO3_BLOCK_LIMIT) return;
  uint32_t d = static_cast<uint32_t>(dest) & KUVO3_ADDR_MASK;
  uint32_t s = static_cast<uint32_t>(src) & KUVO3_ADDR_MASK;
  uint32_t count = static_cast<uint32_t>(n);
  copy_runs(state, cart, state, cart, d, s, count, memcpy_downwards(dest, src, d, s, count));
}

void kuvo3_memset(cstate *state, ccart *cart, int32_t dest, int32_t value, int32_t n) {
  if (n < 1 || n >= KUVO3_BLOCK_LIMIT) return;
  uint32_t d = static_cast<uint32_t>(dest) & KUVO3_ADDR_MASK;
  uint32_t count = static_cast<uint32_t>(n);
  unsigned char fill[BLOCK];
  for (unsigned char &b : fill) b = static_cast<unsigned char>(value);
  for (uint32_t i = 0; i < count;) {
    uint32_t len = run_length(d, 0, false, state != nullptr, false, i, count - i, false);
    uint32_t d0 = (d + i) & KUVO3_ADDR_MASK;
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
  ccart *working = k3_console_hooks.app.working_cart ? k3_console_hooks.app.working_cart() : nullptr;
  if (working && n > 0)
    copy_runs(state, cart, nullptr, working, static_cast<uint32_t>(dest) & KUVO3_ADDR_MASK,
              static_cast<uint32_t>(src) & KUVO3_ADDR_MASK, static_cast<uint32_t>(n), false);
  reload_busy_indication(state);
}

void kuvo3_memcpy_bytewise(cstate *state, ccart *cart, int32_t dest, int32_t src, int32_t n) {
  if (n <= 0 || n >= KUVO3_BLOCK_LIMIT) return;
  uint32_t d = static_cast<uint32_t>(dest) & KUVO3_ADDR_MASK;
  uint32_t s = static_cast<uint32_t>(src) & KUVO3_ADDR_MASK;
  uint32_t count = static_cast<uint32_t>(n);
  copy_bytes(state, cart, state, cart, d, s, 0, count, memcpy_downwards(dest, src, d, s, count));
}

void kuvo3_memset_bytewise(cstate *state, ccart *cart, int32_t dest, int32_t value, int32_t n) {
  if (n < 1 || n >= KUVO3_BLOCK_LIMIT) return;
  memset_bytes(state, cart, static_cast<uint32_t>(dest) & KUVO3_ADDR_MASK, value, 0, static_cast<uint32_t>(n));
}

void kuvo3_reload_bytewise(cstate *state, ccart *cart, int32_t dest, int32_t src, int32_t n) {
  if (n >= KUVO3_BLOCK_LIMIT) return;
  ccart *working = k3_console_hooks.app.working_cart ? k3_console_hooks.app.working_cart() : nullptr;
  if (working && n > 0)
    copy_bytes(state, cart, nullptr, working, static_cast<uint32_t>(dest) & KUVO3_ADDR_MASK,
               static_cast<uint32_t>(src) & KUVO3_ADDR_MASK, 0, static_cast<uint32_t>(n), false);
  reload_busy_indication(state);
}
