// The console's 64 KiB memory as a cart sees it. It is not one array: the
// bytes 0x0000-0x42ff are held decoded in a cart object (sprite sheet, map,
// flags, music, sound effects), the registers in the draw state, buttons,
// audio words, random generator and GPIO bytes, 0x6000-0x7fff in the draw
// target, and only the rest in kuvo3_ram alone. A poke decodes at once onto
// its owner, so the mixer and the drawing code see it immediately; a peek
// encodes from the owner.
//
// Every function takes an optional console state. Without one, only
// 0x0000-0x42ff exists (pokes above it do nothing, peeks give 0): the cart's
// own bytes, whose codec is cart/cart_memory.h.
#pragma once

#include <cstdint>

#include "cart/cart_memory.h"

struct cstate;
struct ccart;

// Addresses wrap at 64 KiB.
constexpr uint32_t KUVO3_ADDR_MASK = 0xffff;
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

// The language core's peek operators on pstate and its memory cart. x is
// 16.16; the address is its integer part.
int32_t kuvo3_peek_1(int32_t x);  // byte as whole number
int32_t kuvo3_peek_2(int32_t x);  // signed 16 bits, least significant first, as whole number
int32_t kuvo3_peek_4(int32_t x);  // 32 bits, least significant first, as raw 16.16
