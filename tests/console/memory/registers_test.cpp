// Register bytes 0x5f00-0x5f7f, cart data, GPIO bytes, the screen, upper
// memory, address wrap and the peek operators of the language core.
#include <functional>
#include <string>
#include <vector>

#include "cart/cart_hooks.h"
#include "console/cstate.h"
#include "hw/k3_gpio.h"
#include "lang/lconsole.h"
#include "memory_fixture.h"

namespace {

// Pairs an address with a byte; it serves both as a poke and as an expected peek result.
struct Poke {
  int address, value;
};

// One table row holds an optional setup, pokes applied in order, a field read back with its
// expected value, and bytes that peek must return afterwards.
struct RegisterCase {
  const char *name;
  std::function<void()> before;  // may be empty
  std::vector<Poke> pokes;
  std::function<int32_t()> field;
  int32_t want_field;
  std::vector<Poke> want_peeks;  // address, byte
};

}  // namespace

TEST_F(MemoryTest, RegisterTable) {
  cdrawstate &ds = pstate.draw.ds;
  cbuttons &bt = pstate.buttons.b;
  // A camera low-byte poke sets the whole value: starting from 0x100, poking 0x80 gives -128, and
  // the high byte then reads 0xff. From camera_y -1, poking 0x05 gives 0xffffff05. A high-byte
  // poke keeps the low byte, so 0x12 with high byte 0xfe becomes -512 + 0x12. That is why a 16-bit
  // poke must go low then high: 0x80 gives -128, then 0x01 gives 384.
  const RegisterCase cases[] = {
      {"camera x low byte takes its sign",
       [&] { ds.camera_x = 0x0100; },
       {{0x5f28, 0x80}},
       [&] { return ds.camera_x; },
       -128,
       {{0x5f28, 0x80}, {0x5f29, 0xff}}},
      {"camera x poke2 of 0xff80", nullptr, {{0x5f28, 0x80}, {0x5f29, 0xff}}, [&] { return ds.camera_x; }, -128, {}},
      {"camera x poke2 of 0x0180 writes low first",
       nullptr,
       {{0x5f28, 0x80}, {0x5f29, 0x01}},
       [&] { return ds.camera_x; },
       384,
       {{0x5f28, 0x80}, {0x5f29, 0x01}}},
      {"camera x high byte keeps the low byte",
       [&] { ds.camera_x = 0x12; },
       {{0x5f29, 0xfe}},
       [&] { return ds.camera_x; },
       -512 + 0x12,
       {}},
      {"camera y low byte below 0x80",
       [&] { ds.camera_y = -1; },
       {{0x5f2a, 0x05}},
       [&] { return ds.camera_y; },
       static_cast<int32_t>(0xffffff05),
       {}},
      {"line x poke2 of -2",
       nullptr,
       {{0x5f3c, 0xfe}, {0x5f3d, 0xff}},
       [&] { return ds.line_x; },
       -2,
       {{0x5f3c, 0xfe}, {0x5f3d, 0xff}}},
      {"line y poke2 of 300", nullptr, {{0x5f3e, 0x2c}, {0x5f3f, 0x01}}, [&] { return ds.line_y; }, 300, {}},
      {"line end flag keeps the byte",
       nullptr,
       {{0x5f3b, 0x81}},
       [&] { return ds.line_invalid; },
       0x81,
       {{0x5f3b, 0x81}}},
      {"held buttons set 0-5 and keep 6 and 7",
       [&] {
         // Bits 6 and 7 of a held byte are not written by a poke. Poking 0xff therefore gives
         // held[0][5] = 1, keeps held[0][6] = 1 and held[0][7] = 0, for 1 + 10 + 0 = 11, and the
         // byte reads back as 0x7f.
         bt.held[0][6] = 1;
         bt.held[0][7] = 0;
       },
       {{0x5f4c, 0xff}},
       [&] { return bt.held[0][5] + bt.held[0][6] * 10 + bt.held[0][7] * 100; },
       11,
       {{0x5f4c, 0x7f}}},
      {"held buttons of player 7",
       nullptr,
       {{0x5f53, 0x21}},
       [&] { return bt.held[7][0] + bt.held[7][5] * 2; },
       3,
       {{0x5f53, 0x21}}},
      {"blocked buttons take all 8 bits",
       nullptr,
       {{0x5f54, 0xc1}},
       [&] { return bt.blocked[0][0] + bt.blocked[0][6] * 2 + bt.blocked[0][7] * 4 + bt.blocked[0][1] * 8; },
       7,
       {{0x5f54, 0xc1}}},
      {"write mask 0 gives 15", nullptr, {{0x5f5e, 0}}, [&] { return ds.write_mask; }, 15, {{0x5f5e, 0}}},
      {"write mask 17 gives 15", nullptr, {{0x5f5e, 17}}, [&] { return ds.write_mask; }, 15, {{0x5f5e, 17}}},
      {"write mask 16 kept", nullptr, {{0x5f5e, 16}}, [&] { return ds.write_mask; }, 16, {{0x5f5e, 16}}},
      {"write mask 7 kept", nullptr, {{0x5f5e, 7}}, [&] { return ds.write_mask_byte * 100 + ds.write_mask; }, 707, {}},
      {"fill pattern bytes",
       nullptr,
       {{0x5f31, 0x5a}, {0x5f32, 0xa5}, {0x5f33, 0x01}},
       [&] { return ds.fill_pattern; },
       0x1a55a,
       {{0x5f31, 0x5a}, {0x5f32, 0xa5}, {0x5f33, 0x01}}},
      {"draw palette keeps the whole byte",
       nullptr,
       {{0x5f03, 0x1c}},
       [&] { return ds.draw_pal[3]; },
       0x1c,
       {{0x5f03, 0x1c}}},
      {"pen, cursor and screen mode",
       nullptr,
       {{0x5f25, 0x8c}, {0x5f26, 200}, {0x5f27, 7}, {0x5f2c, 3}},
       [&] { return ds.pen + ds.cursor_x + ds.cursor_y + ds.screen_mode; },
       0x8c + 200 + 7 + 3,
       {{0x5f25, 0x8c}, {0x5f26, 200}}},
      {"audio words",
       nullptr,
       {{0x5f40, 0x0f}, {0x5f43, 0xff}},
       [&] { return pstate.audio.half_speed.load() + pstate.audio.low_pass.load(); },
       0x0f + 0xff,
       {{0x5f40, 0x0f}, {0x5f43, 0xff}}},
      {"random words, least significant byte first",
       nullptr,
       {{0x5f44, 0x78}, {0x5f45, 0x56}, {0x5f46, 0x34}, {0x5f47, 0x12}, {0x5f4b, 0xab}},
       [&] { return static_cast<int32_t>(pstate.random.high); },
       0x12345678,
       {{0x5f46, 0x34}, {0x5f4b, 0xab}}},
      {"field-less registers live in RAM",
       nullptr,
       {{0x5f24, 9}, {0x5f2e, 5}, {0x5f70, 0xaa}, {0x5f7f, 1}},
       [&] { return pstate.kuvo3_ram[0x5f70]; },
       0xaa,
       {{0x5f24, 9}, {0x5f2e, 5}, {0x5f7f, 1}}},
  };
  // Later rows cover more registers. Player 7's held byte is 0x5f53, where 0x21 sets buttons 0 and
  // 5. Blocked byte 0xc1 sets bits 0, 6 and 7. Write mask 0 or 17 gives 15, while the raw byte
  // still reads back. The fill pattern 5a a5 01 assembles to 0x1a55a. The random high word is
  // 0x12345678.
  for (const RegisterCase &k : cases) {
    SCOPED_TRACE(k.name);
    // Drawing and button state are reset before each row, so fields set by an earlier row cannot
    // satisfy a later check.
    cstate_reset_draw(&pstate);
    cstate_reset_buttons(&pstate);
    // A frame under way with its state: the held bytes read as poked.
    pstate.buttons.frame_open = 1;
    // Rows written with nullptr leave before empty, so it is tested before being called.
    if (k.before) k.before();
    for (const Poke &p : k.pokes) poke(p.address, p.value);
    EXPECT_EQ(k.field(), k.want_field);
    // On failure, the address is printed in hex next to the row name from SCOPED_TRACE.
    for (const Poke &p : k.want_peeks) EXPECT_EQ(peek(p.address), p.value) << std::hex << p.address;
  }
}

// The right clip byte 200 is stored as is in the draw state and reads back as 200. The bitmap's
// clip is clamped to its 128-pixel size.
TEST_F(MemoryTest, ClipBytesSetTheDrawTargetClipClamped) {
  poke(0x5f20, 10);
  poke(0x5f21, 20);
  poke(0x5f22, 200);
  poke(0x5f23, 100);
  EXPECT_EQ(screen->clip_x0, 10);
  EXPECT_EQ(screen->clip_y0, 20);
  EXPECT_EQ(screen->clip_x1, 128);
  EXPECT_EQ(screen->clip_y1, 100);
  EXPECT_EQ(pstate.draw.ds.clip_x1, 200);
  EXPECT_EQ(peek(0x5f22), 200);
}

// Bytes 0x5f10-0x5f1f are the screen palette; a byte with the high bit set calls the glitch hook,
// and 0x07 does not.
TEST_F(MemoryTest, ScreenPaletteHighBitStartsTheGlitch) {
  poke(0x5f10, 0x07);
  EXPECT_EQ(hook_record.glitches, 0);
  poke(0x5f1f, 0x8b);
  EXPECT_EQ(hook_record.glitches, 1);
  EXPECT_EQ(pstate.draw.ds.screen_pal[15], 0x8b);
  EXPECT_EQ(peek(0x5f1f), 0x8b);
  // With the hook set to null, a high-bit byte is still stored in screen_pal, and no call is made.
  k3_console_hooks.app.activate_extpal_glitch = nullptr;
  poke(0x5f10, 0x80);
  EXPECT_EQ(pstate.draw.ds.screen_pal[0], 0x80);
}

// Cart data is 64 little-endian 32-bit words at 0x5e00-0x5eff. Byte 0x5e05 is byte 1 of word 1,
// giving 0x1200. Byte 0x5eff is the top byte of word 63, giving 0x80000000.
TEST_F(MemoryTest, CartDataChangedFlagOnlyOnARealChange) {
  poke(0x5e04, 0);
  // Writing 0 over 0 leaves the flag clear, and so does repeating 0x12 further down; only a byte
  // that differs sets it.
  EXPECT_EQ(pstate.cart_data.cdata_changed, 0);
  poke(0x5e05, 0x12);
  EXPECT_EQ(pstate.cart_data.cdata[1], 0x1200);
  EXPECT_EQ(pstate.cart_data.cdata_changed, 1);
  pstate.cart_data.cdata_changed = 0;
  poke(0x5e05, 0x12);
  EXPECT_EQ(pstate.cart_data.cdata_changed, 0);
  poke(0x5eff, 0x80);
  EXPECT_EQ(pstate.cart_data.cdata[63], static_cast<int32_t>(0x80000000));
  EXPECT_EQ(peek(0x5eff), 0x80);
  EXPECT_EQ(peek(0x5e05), 0x12);
}

// While reset_glitch is non-zero, pokes to RAM 0x4300-0x5dff and cart data 0x5e00-0x5eff are
// dropped. Registers and cart memory are still written; pen becomes 9, and 0x11 at address 0 puts
// 1 in the first pixel.
TEST_F(MemoryTest, ResetGlitchDropsPokesToRamAndCartDataOnly) {
  pstate.run.reset_glitch = 3;
  poke(0x4300, 1);
  poke(0x5dff, 1);
  poke(0x5e00, 1);
  poke(0x5eff, 1);
  poke(0x5f25, 9);
  poke(0x0000, 0x11);
  EXPECT_EQ(pstate.kuvo3_ram[0x4300], 0);
  EXPECT_EQ(pstate.kuvo3_ram[0x5dff], 0);
  EXPECT_EQ(pstate.cart_data.cdata[0], 0);
  EXPECT_EQ(pstate.cart_data.cdata[63], 0);
  EXPECT_EQ(pstate.draw.ds.pen, 9);
  EXPECT_EQ(cart->sprites->rows[0][0], 1);
  pstate.run.reset_glitch = 0;
  poke(0x4300, 1);
  EXPECT_EQ(peek(0x4300), 1);
}

// Bytes 0x5f80-0x5fff map to GPIO indices 0-127. gpio_write keeps only the low byte, so 0x1ff
// becomes 0xff. Indices outside 0-127 are ignored and read 0.
TEST_F(MemoryTest, GpioBytesGoThroughTheBackEnd) {
  poke(0x5f80, 0x42);
  poke(0x5fff, 0x99);
  EXPECT_EQ(gpio_read(0), 0x42);
  EXPECT_EQ(gpio_read(127), 0x99);
  gpio_write(5, 0x1ff);
  EXPECT_EQ(peek(0x5f85), 0xff);
  gpio_write(128, 1);
  gpio_write(-1, 1);
  EXPECT_EQ(gpio_read(128), 0);
  EXPECT_EQ(gpio_read(-1), 0);
}

// Screen bytes start at 0x6000, 64 per row, two pixels each, with the low nibble on the left.
// 0x6000 + 64 * 10 + 3 is row 10, pixels 6 and 7, so 0xa7 gives 7 then 10. Peek masks each pixel
// to 4 bits: 20 & 15 = 4 and 33 & 15 = 1, giving 0x14.
TEST_F(MemoryTest, ScreenBytesArePackedPixelsReadMasked) {
  poke(0x6000 + 64 * 10 + 3, 0xa7);
  EXPECT_EQ(screen->rows[10][6], 7);
  EXPECT_EQ(screen->rows[10][7], 10);
  screen->rows[127][126] = 20;
  screen->rows[127][127] = 33;
  EXPECT_EQ(peek(0x7fff), (20 & 15) | (33 & 15) << 4);
  // Without a draw target, screen pokes go nowhere and peeks read 0.
  pstate.resources.draw_target = nullptr;
  poke(0x6000, 0x11);
  EXPECT_EQ(peek(0x6000), 0);
}

// While upper memory is closed, a poke at 0x8000 stores nothing, sets pending_action to 4 with the
// error text, and peek returns 0.
TEST_F(MemoryTest, UpperMemoryClosedRaisesAndStoresNothing) {
  poke(0x8000, 1);
  EXPECT_EQ(pstate.kuvo3_ram[0x8000], 0);
  EXPECT_EQ(pstate.run.pending_action, 4);
  EXPECT_STREQ(kuvo3_error_string, "bad memory access");
  EXPECT_EQ(peek(0x8000), 0);

  pstate.run.pending_action = 0;
  // Register 0x5f35 set to 1 opens upper memory, so 0x8000 and 0xffff store and read back. Set to
  // 2, 0xffff reads 0 again.
  poke(0x5f35, 1);
  poke(0x8000, 1);
  poke(0xffff, 0x77);
  EXPECT_EQ(pstate.run.pending_action, 0);
  EXPECT_EQ(peek(0x8000), 1);
  EXPECT_EQ(peek(0xffff), 0x77);
  poke(0x5f35, 2);
  EXPECT_EQ(peek(0xffff), 0);
}

// Addresses are taken modulo 0x10000, so 0x14300, 0x4300 - 0x10000 and 0x7fff4300 all reach
// 0x4300.
TEST_F(MemoryTest, AddressesWrapAt64KiB) {
  poke(0x10000 + 0x4300, 0x5a);
  EXPECT_EQ(pstate.kuvo3_ram[0x4300], 0x5a);
  EXPECT_EQ(peek(0x4300 - 0x10000), 0x5a);
  EXPECT_EQ(peek(0x7fff0000 + 0x4300), 0x5a);
  // -1 becomes 0xffff, which is closed here, so the poke raises the error.
  poke(-1, 3);  // 0xffff with upper memory closed
  EXPECT_EQ(pstate.run.pending_action, 4);
  for (int a = 0; a < 0x8000; a += 0x123) EXPECT_EQ(peek(0x10000 + a), peek(a)) << a;
}

TEST_F(MemoryTest, PeekOperatorsKeepSignAndOrder) {
  kuvo3_lang_hooks_t saved = kuvo3_lang_hooks;
  int *saved_flag = ccart_hooks.newer_version;
  cstate_attach();
  poke(0x4300, 0xff);
  poke(0x4301, 0xff);
  poke(0x4302, 0x34);
  poke(0x4303, 0x12);
  // peek_1 ignores the fraction bits, so 0x4300.ffff still reads byte 0x4300.
  EXPECT_EQ(kuvo3_peek_1(0x4300 << 16), 0xff << 16);
  EXPECT_EQ(kuvo3_peek_1((0x4300 << 16) | 0xffff), 0xff << 16);
  // peek_2 reads little-endian into the upper 16 bits, so bytes ff ff give 0xffff0000, a negative
  // number. peek_4 returns four bytes as 16.16: ff ff 34 12 gives 0x1234ffff.
  EXPECT_EQ(kuvo3_peek_2(0x4300 << 16), static_cast<int32_t>(0xffff0000));
  EXPECT_EQ(kuvo3_peek_2(0x4302 << 16), 0x1234 << 16);
  EXPECT_EQ(kuvo3_peek_4(0x4300 << 16), 0x1234ffff);
  EXPECT_EQ(kuvo3_core_peek_4(0x4300 << 16), 0x1234ffff);
  // The integer part of a negative address wraps like any other.
  EXPECT_EQ(kuvo3_peek_1(static_cast<int32_t>(0xffff0000u)), 0);  // -1: closed upper memory
  poke(0x5f35, 1);
  poke(0xffff, 0xcd);
  poke(0x0000, 0xab);
  // The two-byte read at -1 takes byte 0xffff and then wraps to 0x0000, so cd then ab gives
  // 0xabcd0000.
  EXPECT_EQ(kuvo3_peek_2(static_cast<int32_t>(0xffff0000u)), static_cast<int32_t>(0xabcd0000u));
  // The globals that cstate_attach changed are put back or cleared, so later tests see their old
  // values.
  kuvo3_lang_hooks = saved;
  k3_sound_regs.store(nullptr);
  ccart_hooks.memory_cart = nullptr;
  ccart_hooks.newer_version = saved_flag;
}
