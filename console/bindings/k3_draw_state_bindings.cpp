// Bindings that read and set the draw state, single pixels, the sprite
// sheet, the map and the sprite flags.
#include <algorithm>

#include "cart/ccart.h"
#include "console/bindings/k3_binding_args.h"
#include "console/bindings/k3_bindings.h"
#include "console/cstate.h"
#include "console/draw/k3_draw.h"
#include "console/exec/k3_exec.h"
#include "console/k3_memory.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_draw.h"

namespace {

// These accessors always reach the single console record, so every binding below works on the same
// draw state and draw target.
cdrawstate &ds() { return pstate.draw.ds; }
cbitmap *target() { return pstate.resources.draw_target; }

// Pen, palette, camera and sheet changes go through the console's memory poke rather than the
// fields. The memory image at 0x5f00-0x5f7f and cdrawstate hold each field as its poke gave it.
void poke(int32_t address, int32_t value) { kuvo3_poke(&pstate, pstate.memory_cart, address, value); }
int peek(int32_t address) { return kuvo3_peek(&pstate, pstate.memory_cart, address); }

// Unsigned comparison: a negative value fails the upper bound too.
bool below(int32_t v, uint32_t limit) { return static_cast<uint32_t>(v) < limit; }

// Clip bounds are held in 0..128. The input is 64-bit so that x + w in k3_clip cannot overflow
// before clamping. For example, -10 gives 0 and 300 gives 128.
int clamp128(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, 128)); }

}  // namespace

// Reads an optional colour argument at stack slot i and returns the pen mapped through the draw
// palette. If the slot is absent, the current pen is used unchanged.
int getp_col(lua_State *L, int i) {
  cdrawstate &d = ds();
  if (lua_gettop(L) >= i) {
    const int32_t raw = k3_arg_raw(L, i);
    // The upper 16 bits of the raw argument are its integer part. Its low byte becomes the pen.
    const int32_t ip = raw >> 16;
    d.pen = ip & 255;
    // Only when memory byte 0x5f34 is 1 and integer bit 0x1000 is set, the low 16 raw bits become
    // the fill pattern. Integer bit 0x100 sets the transparency bit 16.
    if (pstate.kuvo3_ram[0x5f34] == 1 && (ip & 0x1000)) d.fill_pattern = (raw & 0xffff) | ((ip & 0x100) ? 0x10000 : 0);
  }
  const int pen = d.pen & 255;
  // Each nibble of the pen is mapped separately. For example, pen 0x12 with draw_pal[1]=3 and
  // draw_pal[2]=5 gives 0x35.
  return ((d.draw_pal[pen >> 4] & 15) << 4) + (d.draw_pal[pen & 15] & 15);
}

// Charges 1024 cycles and homes the cursor. The clip is reset to the full screen before the fill,
// so the fill always covers all 128x128 pixels. The colour is the low byte of the first argument,
// or 0.
int k3_cls(lua_State *L) {
  spend_cpu(1024);
  const int c = lua_gettop(L) >= 1 ? k3_arg_int(L, 1) & 255 : 0;
  cdrawstate &d = ds();
  d.cursor_x = d.cursor_y = 0;
  d.clip_x0 = d.clip_y0 = 0;
  d.clip_x1 = d.clip_y1 = 128;
  cbitmap *t = target();
  vusk_set_clip(t, 0, 0, 128, 128);
  vusk_rectfill(t, 0, 0, 127, 127, c);
  return 0;
}

int k3_pset(lua_State *L) {
  if (lua_gettop(L) < 2) return 0;
  const int col = getp_col(L, 3);
  // The colour is read through getp_col, so a third argument also changes the current pen. The
  // fill pattern is passed on for putpixel to apply.
  putpixel(target(), k3_arg_int(L, 1) - ds().camera_x, k3_arg_int(L, 2) - ds().camera_y, col, ds().fill_pattern);
  return 0;
}

int k3_pget(lua_State *L) {
  int v = 0;
  const cbitmap *t = target();
  // The coordinates are widened to 64 bits so the camera subtraction cannot overflow. Pixels
  // outside the bitmap's clip, or a missing target, read as 0. Only the low nibble is returned.
  if (lua_gettop(L) >= 2 && t && t->rows) {
    const int64_t x = static_cast<int64_t>(k3_arg_int(L, 1)) - ds().camera_x;
    const int64_t y = static_cast<int64_t>(k3_arg_int(L, 2)) - ds().camera_y;
    if (x >= t->clip_x0 && x < t->clip_x1 && y >= t->clip_y0 && y < t->clip_y1) v = t->rows[y][x] & 15;
  }
  k3_push_int(L, v);
  return 1;
}

int k3_sget(lua_State *L) {
  const int32_t x = k3_arg_int(L, 1), y = k3_arg_int(L, 2);
  const ccart *cart = pstate.memory_cart;
  int v = 0;
  // The sheet bitmap holds one pixel per byte. Out-of-range or negative coordinates read 0.
  if (cart && cart->sprites && below(x, 128) && below(y, 128)) v = cart->sprites->rows[y][x] & 15;
  k3_push_int(L, v);
  return 1;
}

int k3_sset(lua_State *L) {
  const int32_t x = k3_arg_int(L, 1), y = k3_arg_int(L, 2);
  const int c = (lua_gettop(L) >= 3 ? k3_arg_int(L, 3) : ds().pen) & 15;
  if (!below(x, 128) || !below(y, 128)) return 0;
  // Memory packs two sheet pixels per byte, 64 bytes a row. Even x is the low nibble and odd x the
  // high nibble. For example, x=5, y=2 gives address 133, high nibble.
  const int32_t address = y * 64 + x / 2;
  const int old = peek(address);
  poke(address, (x & 1) ? (old & 0x0f) | (c << 4) : (old & 0xf0) | c);
  return 0;
}

int k3_mget(lua_State *L) {
  const int32_t x = k3_arg_int(L, 1), y = k3_arg_int(L, 2);
  const ccart *cart = pstate.memory_cart;
  int v = 0;
  // The map is 128 by 64 tiles, one byte each. Anything outside that reads 0.
  if (cart && cart->map && below(x, 128) && below(y, 64)) v = cart->map->rows[y][x];
  k3_push_int(L, v);
  return 1;
}

int k3_mset(lua_State *L) {
  const int32_t x = k3_arg_int(L, 1), y = k3_arg_int(L, 2);
  const int v = k3_arg_int(L, 3) & 255;
  ccart *cart = pstate.memory_cart;
  if (!cart || !cart->map || !below(x, 128) || !below(y, 64)) return 0;
  cart->map->rows[y][x] = static_cast<unsigned char>(v);
  // k counts bytes from the sheet's start, so map row 32 lands on sheet rows 64 and 65. For
  // example, x=3, y=32 gives k=4099, sheet row 64, bytes 6 (low nibble) and 7 (high nibble).
  if (y >= 32 && cart->sprites) {
    // Map rows 32-63 share their bytes with the lower half of the sheet.
    const int k = x + 128 * y;
    unsigned char *row = cart->sprites->rows[k >> 6];
    row[2 * (k & 63)] = static_cast<unsigned char>(v & 15);
    row[2 * (k & 63) + 1] = static_cast<unsigned char>((v >> 4) & 15);
  }
  return 0;
}

int k3_fget(lua_State *L) {
  const int n_args = lua_gettop(L);
  // With no arguments nothing is returned at all, not even 0.
  if (n_args == 0) return 0;
  const int32_t n = k3_arg_int(L, 1);
  const ccart *cart = pstate.memory_cart;
  // An out-of-range sprite number, or a missing cart, reads as no flags.
  const int flags = (cart && below(n, 256)) ? cart->sprite_flags[n] & 255 : 0;
  if (n_args == 1) {
    k3_push_int(L, flags);
  } else {
    const int32_t f = k3_arg_int(L, 2);
    // A flag index outside 0-7 answers false.
    lua_pushboolean(L, below(f, 8) && ((flags >> f) & 1));
  }
  return 1;
}

int k3_fset(lua_State *L) {
  const int n_args = lua_gettop(L);
  const int32_t n = k3_arg_int(L, 1);
  ccart *cart = pstate.memory_cart;
  // An out-of-range sprite number, a missing cart or fewer than two arguments change nothing.
  if (n_args < 2 || !below(n, 256) || !cart) return 0;
  if (n_args == 2) {
    // With two arguments the whole flag byte is replaced, keeping its low 8 bits.
    cart->sprite_flags[n] = k3_arg_int(L, 2) & 255;
    return 0;
  }
  const int32_t f = k3_arg_int(L, 2);
  if (!below(f, 8)) return 0;
  if (lua_toboolean(L, 3)) cart->sprite_flags[n] |= 1 << f;
  else cart->sprite_flags[n] &= ~(1 << f);
  return 0;
}

int k3_color(lua_State *L) {
  const int old = ds().pen & 255;
  // With no arguments the pen resets to 6. Otherwise getp_col sets it. The previous pen is
  // returned either way.
  if (lua_gettop(L) == 0) ds().pen = 6;
  else getp_col(L, 1);
  k3_push_int(L, old);
  return 1;
}

int k3_cursor(lua_State *L) {
  cdrawstate &d = ds();
  const int old_x = d.cursor_x, old_y = d.cursor_y, old_pen = d.pen & 255;
  d.cursor_x = k3_arg_int(L, 1);
  d.cursor_y = k3_arg_int(L, 2);
  // getp_col changes the pen only if a third argument is present. The old cursor and pen are
  // returned as three values.
  getp_col(L, 3);
  k3_push_int(L, old_x);
  k3_push_int(L, old_y);
  k3_push_int(L, old_pen);
  return 3;
}

int k3_camera(lua_State *L) {
  // The camera is stored as two little-endian 16-bit words at 0x5f28-0x5f2b. The old value is
  // rebuilt from those bytes.
  const int old_x = peek(0x5f28) + 256 * peek(0x5f29);
  const int old_y = peek(0x5f2a) + 256 * peek(0x5f2b);
  const int32_t x = k3_arg_int(L, 1), y = k3_arg_int(L, 2);
  // Only the low 16 bits of each argument are kept. For example, x=300 stores 44 and 1.
  poke(0x5f28, x & 255);
  poke(0x5f29, (x >> 8) & 255);
  poke(0x5f2a, y & 255);
  poke(0x5f2b, (y >> 8) & 255);
  k3_push_int(L, old_x);
  k3_push_int(L, old_y);
  return 2;
}

int k3_clip(lua_State *L) {
  cdrawstate &d = ds();
  // The previous clip is packed as x0 | y0<<8 | x1<<16 | y1<<24 before it changes. That is the
  // value returned.
  const uint32_t packed = static_cast<uint32_t>(clamp128(d.clip_x0)) | static_cast<uint32_t>(clamp128(d.clip_y0)) << 8 |
                          static_cast<uint32_t>(clamp128(d.clip_x1)) << 16 |
                          static_cast<uint32_t>(clamp128(d.clip_y1)) << 24;
  const int n_args = lua_gettop(L);
  // Zero, two or three arguments fall back to the full screen.
  int64_t x = 0, y = 0, w = 128, h = 128;
  if (n_args == 1) {
    // A single argument is unpacked in the same layout as the return value. Passing a clip's
    // return value back therefore restores that clip.
    const uint32_t r = static_cast<uint32_t>(k3_arg_raw(L, 1));
    x = r & 255;
    y = (r >> 8) & 255;
    w = (r >> 16) & 255;
    h = r >> 24;
  } else if (n_args >= 4) {
    x = k3_arg_int(L, 1);
    y = k3_arg_int(L, 2);
    w = k3_arg_int(L, 3);
    h = k3_arg_int(L, 4);
  }
  // The ends are computed as x + w and y + h in 64 bits, then clamped to 0..128.
  d.clip_x0 = clamp128(x);
  d.clip_y0 = clamp128(y);
  d.clip_x1 = clamp128(x + w);
  d.clip_y1 = clamp128(y + h);
  vusk_set_clip(target(), d.clip_x0, d.clip_y0, d.clip_x1, d.clip_y1);
  lua_pushnumber(L, static_cast<int32_t>(packed));
  return 1;
}

int k3_pal(lua_State *L) {
  cdrawstate &d = ds();
  const int n_args = lua_gettop(L);
  // Table form: each numeric key k (taken as k&15) sets entry k. When the second argument p is 0,
  // the draw palette is set and its transparency bit 0x10 is kept. Otherwise the screen palette is
  // set.
  if (lua_type(L, 1) == LUA_TTABLE) {
    const int32_t p = k3_arg_int(L, 2);
    int visited = 0;
    lua_pushnil(L);
    while (lua_next(L, 1)) {
      visited++;
      if (lua_type(L, -2) == LUA_TNUMBER) {
        const int k = k3_arg_int(L, -2) & 15;
        const int32_t v = k3_arg_int(L, -1);
        if (p == 0) poke(0x5f00 + k, (d.draw_pal[k] & 0x10) | (v & 15));
        else poke(0x5f10 + k, v & 0x8f);  // bit 7 starts the extended-palette glitch
      }
      lua_pop(L, 1);
    }
    // Two cycles are charged per table entry visited, numeric or not.
    if (visited) spend_cpu(2 * visited);
    return 0;
  }
  // With fewer than two arguments both palettes return to identity. Only colour 0 is transparent
  // in the draw palette. The call returns 0.
  if (n_args < 2) {
    for (int i = 0; i < 16; i++) {
      poke(0x5f10 + i, i);
      poke(0x5f00 + i, i == 0 ? 0x10 : i);
    }
    k3_push_int(L, 0);
    return 1;
  }
  const int i = k3_arg_int(L, 1) & 15;
  const int32_t c1 = k3_arg_int(L, 2);
  // A third argument whose raw value, read unsigned, is at least 0x10000 selects the screen
  // palette. That covers an integer part of 1 or more, or a negative value. The old entry is
  // returned.
  if (n_args >= 3 && static_cast<uint32_t>(k3_arg_raw(L, 3)) >= 0x10000) {
    const int old = d.screen_pal[i];
    poke(0x5f10 + i, c1 & 0x8f);
    k3_push_int(L, old);
  } else {
    const int old = d.draw_pal[i];
    poke(0x5f00 + i, (old & 0x10) | (c1 & 15));
    k3_push_int(L, old);
  }
  return 1;
}

int k3_palt(lua_State *L) {
  cdrawstate &d = ds();
  const int n_args = lua_gettop(L);
  if (n_args == 0) {
    // With no arguments only colour 0 becomes transparent. Each entry's colour mapping is kept.
    for (int i = 0; i < 16; i++) poke(0x5f00 + i, (d.draw_pal[i] & ~0x10) | (i == 0 ? 0x10 : 0));
    lua_pushboolean(L, 0);
    return 1;
  }
  if (n_args == 1) {
    spend_cpu(2);
    int old = 0;
    for (int i = 0; i < 16; i++)
      if (d.draw_pal[i] & 0x10) old |= 1 << (15 - i);
    const int32_t m = k3_arg_int(L, 1);
    for (int i = 0; i < 16; i++) poke(0x5f00 + i, (d.draw_pal[i] & ~0x10) | (((m >> (15 - i)) & 1) ? 0x10 : 0));
    k3_push_int(L, old);
    return 1;
  }
  const int c = k3_arg_int(L, 1) & 15;
  // Two arguments set or clear one colour's bit and return its previous state.
  const bool was = d.draw_pal[c] & 0x10;
  poke(0x5f00 + c, (d.draw_pal[c] & ~0x10) | (lua_toboolean(L, 2) ? 0x10 : 0));
  lua_pushboolean(L, was);
  return 1;
}

int k3_fillp(lua_State *L) {
  cdrawstate &d = ds();
  if (lua_gettop(L) == 0) {
    d.fill_pattern = 0;
    return 0;
  }
  const int old = d.fill_pattern;
  const int32_t raw = k3_arg_raw(L, 1);
  // The integer part of the raw argument is the 16-bit pattern. Raw bit 0x8000, the half in the
  // fraction, sets the transparency bit 16.
  d.fill_pattern = ((raw >> 16) & 0xffff) | ((raw & 0x8000) ? 0x10000 : 0);
  // The old pattern is returned as a signed 16-bit value, without its transparency bit.
  k3_push_int(L, static_cast<int16_t>(old & 0xffff));
  return 1;
}
