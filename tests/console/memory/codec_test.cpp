// The cart bytes 0x0000-0x42ff: encoding a cart object with no console state
// and decoding it back, the exact packing, and the shared sprite/map rows.
#include <random>
#include <vector>

#include "memory_fixture.h"

namespace {

// Keeps each field within what its packing holds: pixels 0-15, pitch 0-63, waveform, volume and
// effect 0-7, pattern channels 0-127 and pattern flags 0-15. Every field therefore survives the
// round trip. Only map rows 0-31 are random; the sync fills rows 32-63 from the sprite rows they
// share.
void fill_random_cart(ccart *c, uint32_t seed) {
  std::mt19937 rng(seed);
  auto r = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) c->sprites->rows[y][x] = static_cast<unsigned char>(r(16));
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 128; x++) c->map->rows[y][x] = static_cast<unsigned char>(r(256));
  sync_shared_gfx_to_map(c);
  for (int &f : c->sprite_flags) f = r(256);
  for (int p = 0; p < CCART_PATTERN_COUNT; p++) {
    for (int &ch : c->patterns[p]) ch = r(128);
    c->pattern_flags[p] = r(16);
  }
  for (csfx &s : c->sfx) {
    s.editor_mode = r(256);
    s.speed = r(256);
    s.loop_start = r(256);
    s.loop_end = r(256);
    for (csfx_note &n : s.notes) {
      n.pitch = r(64);
      n.waveform = r(8);
      n.volume = r(8);
      n.effect = r(8);
      n.instrument = r(2) ? CSFX_CUSTOM_INSTRUMENT : 0;
    }
  }
}

// KUVO3_ADDR_RAM bytes hold the whole cart image. They are returned as ints so failures print
// numbers, not characters.
std::vector<int> encode(ccart *c) {
  std::vector<unsigned char> image(KUVO3_ADDR_RAM);
  kuvo3_encode_cart_image(c, image.data());
  return std::vector<int>(image.begin(), image.end());
}

void decode(const std::vector<int> &bytes, ccart *c) {
  std::vector<unsigned char> image(bytes.begin(), bytes.end());
  kuvo3_decode_cart_image(image.data(), c);
}

// An ASSERT here ends only this helper, at the first difference.
void expect_same_cart(const ccart *a, const ccart *b) {
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++)
      ASSERT_EQ(a->sprites->rows[y][x], b->sprites->rows[y][x]) << "sprite pixel " << x << "," << y;
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 128; x++) ASSERT_EQ(a->map->rows[y][x], b->map->rows[y][x]) << "map cell " << x << "," << y;
  for (int i = 0; i < CCART_SPRITE_FLAGS; i++) ASSERT_EQ(a->sprite_flags[i], b->sprite_flags[i]) << "flag " << i;
  for (int p = 0; p < CCART_PATTERN_COUNT; p++) {
    ASSERT_EQ(a->pattern_flags[p], b->pattern_flags[p]) << "pattern flags " << p;
    for (int ch = 0; ch < 4; ch++) ASSERT_EQ(a->patterns[p][ch], b->patterns[p][ch]) << "pattern " << p << "/" << ch;
  }
  for (int n = 0; n < CCART_SFX_COUNT; n++) {
    const csfx &x = a->sfx[n], &y = b->sfx[n];
    ASSERT_EQ(x.editor_mode, y.editor_mode) << "sfx " << n;
    ASSERT_EQ(x.speed, y.speed) << "sfx " << n;
    ASSERT_EQ(x.loop_start, y.loop_start) << "sfx " << n;
    ASSERT_EQ(x.loop_end, y.loop_end) << "sfx " << n;
    for (int k = 0; k < CCART_SFX_NOTES; k++) {
      const csfx_note &p = x.notes[k], &q = y.notes[k];
      ASSERT_EQ(p.pitch, q.pitch) << "sfx " << n << " note " << k;
      ASSERT_EQ(p.waveform, q.waveform) << "sfx " << n << " note " << k;
      ASSERT_EQ(p.volume, q.volume) << "sfx " << n << " note " << k;
      ASSERT_EQ(p.effect, q.effect) << "sfx " << n << " note " << k;
      ASSERT_EQ(p.instrument, q.instrument) << "sfx " << n << " note " << k;
    }
  }
}

// Creates both carts on construction and destroys both when it goes out of scope.
struct CartPair {
  ccart *a = vusk_create_kuvo3_cart();
  ccart *b = vusk_create_kuvo3_cart();
  ~CartPair() {
    vusk_destroy_kuvo3_cart(a);
    vusk_destroy_kuvo3_cart(b);
  }
};

}  // namespace

TEST(CartCodec, RandomCartsSurviveEncodeAndDecodeInEveryField) {
  for (uint32_t seed : {1u, 2u, 77u, 0xdecafu}) {
    SCOPED_TRACE(seed);
    CartPair carts;
    fill_random_cart(carts.a, seed);
    std::vector<int> bytes = encode(carts.a);
    decode(bytes, carts.b);
    expect_same_cart(carts.a, carts.b);
    // Re-encoding the decoded cart must give the same bytes, not just the same fields.
    EXPECT_EQ(encode(carts.b), bytes);
  }
}

TEST(CartCodec, FieldsPackIntoTheDocumentedBytes) {
  CartPair carts;
  ccart *c = carts.a;
  // Pixels pack two per byte with the left pixel in the low nibble. Pixels 2 and 3 of row 0 are
  // byte 1: 5 + 16 * 12 = 0xc5. Pixel 127 of row 127 is the high nibble of 0x1fff, giving 0x90.
  c->sprites->rows[0][2] = 5;
  c->sprites->rows[0][3] = 12;
  c->sprites->rows[127][127] = 9;
  c->map->rows[3][5] = 0x77;
  c->sprite_flags[200] = 0x9c;
  // Patterns take four bytes each from 0x3100. Each byte holds a channel in its low seven bits,
  // and flag bit k is bit 7 of byte k. So channel 3 of pattern 2, at 0x310b, is 0x2a | 0x80 = 0xaa
  // for flag 8, and channel 0 carries no flag bit, giving 0x11.
  c->patterns[2][3] = 0x2a;
  c->pattern_flags[2] = 8;
  c->patterns[2][0] = 0x11;
  // Each sfx takes 68 bytes from 0x3200: two per note for 32 notes, then editor mode, speed, loop
  // start and loop end. Note 0 packs into 0x61 (pitch 33 in bits 0-5, the waveform's low two bits
  // 01 in bits 6-7). It continues in 0xbd (waveform bit 2, volume 6 in bits 1-3, effect 3 in bits
  // 4-6, custom instrument in bit 7).
  csfx &s = c->sfx[1];
  s.notes[0] = {33, 5, 6, 3, CSFX_CUSTOM_INSTRUMENT};
  s.notes[31] = {63, 2, 7, 0, 0};
  s.editor_mode = 1;
  s.speed = 200;
  s.loop_start = 7;
  s.loop_end = 9;

  struct Case {
    int address, byte;
  } cases[] = {
      {0x0001, 0xc5},           {0x1fff, 0x90},           {0x2000 + 3 * 128 + 5, 0x77}, {0x3000 + 200, 0x9c},
      {0x3100 + 8 + 3, 0xaa},   {0x3100 + 8 + 0, 0x11},   {0x3200 + 68 + 0, 0x61},      {0x3200 + 68 + 1, 0xbd},
      {0x3200 + 68 + 62, 0xbf}, {0x3200 + 68 + 63, 0x0e}, {0x3200 + 68 + 64, 1},        {0x3200 + 68 + 65, 200},
      {0x3200 + 68 + 66, 7},    {0x3200 + 68 + 67, 9},
  };
  // With no state, peek reads the cart image itself.
  for (const Case &k : cases) EXPECT_EQ(kuvo3_peek(nullptr, c, k.address), k.byte) << std::hex << k.address;

  // Decoding each byte alone gives back only its own fields.
  ccart *d = carts.b;
  kuvo3_poke(nullptr, d, 0x3200 + 68 + 1, 0xbd);
  // Byte 1 alone sets only waveform bit 2, so the waveform is 4 until byte 0 adds its low bits and
  // makes it 5.
  EXPECT_EQ(d->sfx[1].notes[0].waveform, 4);
  EXPECT_EQ(d->sfx[1].notes[0].volume, 6);
  EXPECT_EQ(d->sfx[1].notes[0].effect, 3);
  EXPECT_EQ(d->sfx[1].notes[0].instrument, CSFX_CUSTOM_INSTRUMENT);
  kuvo3_poke(nullptr, d, 0x3200 + 68 + 0, 0x61);
  EXPECT_EQ(d->sfx[1].notes[0].waveform, 5);
  EXPECT_EQ(d->sfx[1].notes[0].pitch, 33);
  // Bit 7 is clear, so flag bit 3 is off. Byte 1's bit 7 then gives flag bit 1, which is 2.
  kuvo3_poke(nullptr, d, 0x3100 + 8 + 3, 0x05);
  EXPECT_EQ(d->patterns[2][3], 5);
  EXPECT_EQ(d->pattern_flags[2], 0);
  kuvo3_poke(nullptr, d, 0x3100 + 8 + 1, 0x80);
  EXPECT_EQ(d->pattern_flags[2], 2);
}

// An out-of-range pixel is not masked: the byte is 20 + 16 * 1 = 36, not (20 & 15) + 16.
TEST(CartCodec, SpritePixelsReadUnmaskedFromTheSheet) {
  CartPair carts;
  carts.a->sprites->rows[0][0] = 20;
  carts.a->sprites->rows[0][1] = 1;
  EXPECT_EQ(kuvo3_peek(nullptr, carts.a, 0), (20 + 16) & 0xff);
}

TEST(CartCodec, WithoutAStateNothingAboveTheCartBytesExists) {
  CartPair carts;
  // Reset before and after, so values left in pstate reach no other test.
  cstate_reset_all(&pstate);
  pstate.kuvo3_ram[0x4300] = 9;
  pstate.kuvo3_ram[0x8000] = 9;
  pstate.kuvo3_ram[KUVO3_ADDR_UPPER_OPEN] = 1;
  // With a null state, writes from 0x4300 up change neither RAM nor cart data, even with upper
  // memory open. Every such address reads 0.
  kuvo3_poke(nullptr, carts.a, 0x4300, 5);
  kuvo3_poke(nullptr, carts.a, 0x5e00, 5);
  kuvo3_poke(nullptr, carts.a, 0x9000, 5);
  EXPECT_EQ(pstate.kuvo3_ram[0x4300], 9);
  EXPECT_EQ(pstate.cart_data.cdata[0], 0);
  EXPECT_EQ(pstate.kuvo3_ram[0x9000], 0);
  for (int a : {0x4300, 0x5e00, 0x5f25, 0x6000, 0x8000, 0xffff}) EXPECT_EQ(kuvo3_peek(nullptr, carts.a, a), 0) << a;
  cstate_reset_all(&pstate);
}

TEST(CartCodec, NullCartReadsZeroAndTakesNoWrites) {
  kuvo3_poke(nullptr, nullptr, 0x10, 0xff);
  EXPECT_EQ(kuvo3_peek(nullptr, nullptr, 0x10), 0);
}

// Cart bytes 0x1000-0x1fff are map rows 32-63 and sprite rows 64-127 at once. Byte 0x1000 + 128 *
// row + col is map cell (col, row + 32) and sprite pixels sx and sx + 1 of row sy. For row 5, col
// 70: sx = 12, sy = 64 + 10 + 1 = 75, and 0xf3 gives pixel 3 then pixel 15.
TEST_F(MemoryTest, SharedRowPokeChangesMapCellAndBothSpritePixels) {
  struct Case {
    int row, col, value;
  } cases[] = {{0, 0, 0x21}, {5, 70, 0xf3}, {31, 127, 0x80}, {17, 63, 0x0f}, {17, 64, 0x9a}};
  for (const Case &k : cases) {
    int a = 0x1000 + 128 * k.row + k.col;
    poke(a, k.value);
    int sx = 2 * (k.col % 64), sy = 64 + 2 * k.row + k.col / 64;
    EXPECT_EQ(cart->map->rows[k.row + 32][k.col], k.value) << a;
    EXPECT_EQ(cart->sprites->rows[sy][sx], k.value & 15) << a;
    EXPECT_EQ(cart->sprites->rows[sy][sx + 1], k.value >> 4) << a;
    EXPECT_EQ(peek(a), k.value) << a;
  }
}

TEST(SharedRows, SyncCopiesEachWayAndLeavesOtherRowsAlone) {
  CartPair carts;
  ccart *c = carts.a;
  c->sprites->rows[64][0] = 3;
  c->sprites->rows[64][1] = 10;
  c->sprites->rows[127][126] = 15;
  c->sprites->rows[127][127] = 1;
  c->map->rows[0][0] = 44;
  sync_shared_gfx_to_map(c);
  // Pixels 0 and 1 of sprite row 64 make map cell (0, 32): 3 + 16 * 10 = 163.
  EXPECT_EQ(c->map->rows[32][0], 3 + 16 * 10);
  EXPECT_EQ(c->map->rows[63][127], 15 + 16 * 1);
  // Map row 0 is not shared, so syncing leaves it as set.
  EXPECT_EQ(c->map->rows[0][0], 44);

  c->map->rows[40][65] = 0x5c;
  sync_shared_map_to_gfx(c);
  // Map row 40, column 65 is sprite row 64 + 2 * 8 + 1, pixels 2 and 3.
  EXPECT_EQ(c->sprites->rows[81][2], 0xc);
  EXPECT_EQ(c->sprites->rows[81][3], 0x5);
  EXPECT_EQ(c->sprites->rows[64][0], 3);
  // Null carts are accepted and change nothing.
  sync_shared_gfx_to_map(nullptr);
  sync_shared_map_to_gfx(nullptr);
}

TEST(CartCodec, EveryByteDecodedAndEncodedComesBackUnchanged) {
  // No byte's decoding may disturb a field that a neighbouring byte owns.
  for (uint32_t seed : {3u, 99u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::vector<int> bytes(KUVO3_ADDR_RAM);
    // Every byte of 0-0x42ff is random, so every bit, including those in the shared rows, must be
    // kept by some field.
    for (int &b : bytes) b = static_cast<int>(rng() & 0xff);
    CartPair carts;
    decode(bytes, carts.a);
    std::vector<int> again = encode(carts.a);
    for (int a = 0; a < KUVO3_ADDR_RAM; a++) ASSERT_EQ(again[a], bytes[a]) << std::hex << a;
  }
}
