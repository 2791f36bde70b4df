// The console's 64 KiB memory as a cart sees it. It is not one array: the
// bytes 0x0000-0x42ff are held decoded in a cart object (sprite sheet, map,
// flags, music, sound effects), the registers in the draw state, buttons,
// audio words, random generator and GPIO bytes, 0x6000-0x7fff in the draw
// target, and only the rest in kuvo3_ram alone. A poke decodes at once onto
// its owner, so the mixer and the drawing code see it immediately; a peek
// encodes from the owner.
//
// Every function takes an optional console state. Without one, only
// 0x0000-0x42ff exists (pokes above it do nothing, peeks give 0): that is the
// codec between a cart object and the first 0x4300 bytes of a 32 KiB cart
// image.
#pragma once

#include <cstdint>

struct cstate;
struct ccart;

constexpr int KUVO3_ADDR_MAP_SHARED = 0x1000;
constexpr int KUVO3_ADDR_MAP = 0x2000;
constexpr int KUVO3_ADDR_SPRITE_FLAGS = 0x3000;
constexpr int KUVO3_ADDR_MUSIC = 0x3100;
constexpr int KUVO3_ADDR_SFX = 0x3200;
constexpr int KUVO3_SFX_BYTES = 68;
constexpr int KUVO3_ADDR_RAM = 0x4300;
constexpr int KUVO3_ADDR_CDATA = 0x5e00;
constexpr int KUVO3_ADDR_REGS = 0x5f00;
constexpr int KUVO3_ADDR_GPIO = 0x5f80;
constexpr int KUVO3_ADDR_SCREEN = 0x6000;
constexpr int KUVO3_ADDR_UPPER = 0x8000;
// Byte 1 here opens 0x8000-0xffff.
constexpr int KUVO3_ADDR_UPPER_OPEN = 0x5f35;
// Block operations refuse lengths of this or more.
constexpr int KUVO3_BLOCK_LIMIT = 0x8000;

// Writes the low 8 bits of value. A write to closed upper memory raises
// "bad memory access" and, while a cart runs, does not return.
void kuvo3_poke(cstate *state, ccart *cart, int32_t address, int32_t value);
// The byte, 0-255.
int kuvo3_peek(cstate *state, ccart *cart, int32_t address);

// Copies n bytes through peek and poke; n must be below 0x8000. Overlapping
// ranges copy correctly in both directions, also across the address wrap.
void kuvo3_memcpy(cstate *state, ccart *cart, int32_t dest, int32_t src, int32_t n);
// Pokes n copies of value's low byte; n must be 1 to 0x7fff.
void kuvo3_memset(cstate *state, ccart *cart, int32_t dest, int32_t value, int32_t n);
// Pokes n bytes of the working cart's encoding from src on to dest; n must
// be below 0x8000. Afterwards, when a partial reload or cstore left its name,
// the name is cleared and the busy indication restarts.
void kuvo3_reload(cstate *state, ccart *cart, int32_t dest, int32_t src, int32_t n);

// The same three, one peek and one poke a byte all the way. The block
// operations above take whole runs at once where a poke calls nothing
// outside the memory map (sprite sheet, map, flags, music, sound effects,
// general RAM, screen, open upper memory) and must leave every owner exactly
// as these do; tests compare the two.
void kuvo3_memcpy_bytewise(cstate *state, ccart *cart, int32_t dest, int32_t src, int32_t n);
void kuvo3_memset_bytewise(cstate *state, ccart *cart, int32_t dest, int32_t value, int32_t n);
void kuvo3_reload_bytewise(cstate *state, ccart *cart, int32_t dest, int32_t src, int32_t n);

// The cart bytes of a 32 KiB cart image: KUVO3_ADDR_RAM bytes encoded from,
// or decoded into, a cart object, through peek and poke with no state.
void kuvo3_encode_cart_image(ccart *cart, unsigned char *bytes);
void kuvo3_decode_cart_image(const unsigned char *bytes, ccart *cart);

// The language core's peek operators on pstate and its memory cart. x is
// 16.16; the address is its integer part.
int32_t kuvo3_peek_1(int32_t x);  // byte as whole number
int32_t kuvo3_peek_2(int32_t x);  // signed 16 bits, least significant first, as whole number
int32_t kuvo3_peek_4(int32_t x);  // 32 bits, least significant first, as raw 16.16

// Map rows 32-63 and sprite rows 64-127 are the same memory. Sets each map
// byte of those rows from its two sprite pixels (left + 16 x right)...
void sync_shared_gfx_to_map(ccart *cart);
// ...or the two pixels from the map byte (low nibble left, high right).
void sync_shared_map_to_gfx(ccart *cart);

// An editor operation (nothing in the player calls it): moves the sprites of
// a rectangle of the sprite sheet, at least 8x8 pixels and taken in whole
// 8x8 cells, so that its top-left cell lands on the selected sprite. Cells
// that would leave the sheet stay where they are; the places the moved cells
// leave are cleared. Sprite flags move with their sprites, and map cells that
// showed a moved sprite show its new number, in the selected map area (in
// cells) or, when none is selected (width or height 0), in map rows 0-31.
// The shared rows are then synced from the sprite sheet.
struct k3_sprite_move {
  int x, y, w, h;       // the rectangle, in sprite-sheet pixels
  int selected_sprite;  // 0-255
  int map_x, map_y, map_w, map_h;
};
void move_map_sprites(ccart *cart, const k3_sprite_move *move);
