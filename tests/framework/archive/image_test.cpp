// Images: PNG byte order and limits, TGA and BMP layouts, round trips and
// broken input.
#include <gtest/gtest.h>
#include <lodepng.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "framework/raster/vusk_bitmap.h"
#include "framework/core/vusk_file.h"
#include "framework/archive/vusk_image.h"
#include "tests/support/test_files.h"

namespace {

using bytes = std::vector<unsigned char>;

// An unopenable file gives an empty vector, the same as an empty file. Callers that need real
// bytes check for emptiness, as the oversize cases do with their fixtures.
bytes read_file(const std::string &path) {
  bytes b;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return b;
  int c;
  while ((c = fgetc(f)) != EOF) b.push_back((unsigned char)c);
  fclose(f);
  return b;
}
void write_file(const std::string &path, const bytes &b) {
  FILE *f = fopen(path.c_str(), "wb");
  // ASSERT in a void helper returns only from this helper, so the calling test keeps running with
  // no file written.
  ASSERT_NE(f, nullptr);
  fwrite(b.data(), 1, b.size(), f);
  fclose(f);
}

// A PNG made by the library itself, independent of the code under test.
bytes encode_rgba(const bytes &rgba, unsigned w, unsigned h) {
  unsigned char *out = nullptr;
  size_t size = 0;
  EXPECT_EQ(lodepng_encode_memory(&out, &size, rgba.data(), w, h, LCT_RGBA, 8), 0u);
  bytes b(out, out + size);
  free(out);
  return b;
}

// Reads row y as 32-bit words, so it means something only for 32-bpp bitmaps. It goes through
// rows[y] rather than pixels plus y times width.
uint32_t pixel(const cbitmap *b, int x, int y) { return reinterpret_cast<const uint32_t *>(b->rows[y])[x]; }

// A display palette for the duration of a test.
struct test_palette {
  // Captured before the constructor body swaps in the test palette. The destructor puts it back,
  // so an ASSERT that leaves a test early still restores the global.
  cpalette *saved = vusk_palette;
  cpalette pal{};
  test_palette() {
    for (int i = 0; i < 256; i++) {
      // Entry i is red 3i (wrapping in a byte), green 255 - i and blue i ^ 0x5a. For example,
      // entry 5 is 15, 250, 0x5f, which the PNG and TGA tests check.
      pal.rgb[i * 3] = (unsigned char)(i * 3);
      pal.rgb[i * 3 + 1] = (unsigned char)(255 - i);
      pal.rgb[i * 3 + 2] = (unsigned char)(i ^ 0x5a);
    }
    vusk_palette = &pal;
  }
  ~test_palette() { vusk_palette = saved; }
};

TEST(Png, ByteOrderBecomesArgbWords) {
  const k3test::TempDir dir;
  bytes png = encode_rgba({0x11, 0x22, 0x33, 0x44}, 1, 1);
  cbitmap *b = vusk_load_png_from_memory(png.data(), png.size());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->bpp, 32);
  // The RGBA bytes 11 22 33 44 become one word with alpha in the top byte, then red, green and
  // blue.
  EXPECT_EQ(pixel(b, 0, 0), 0x44112233u);
  vusk_destroy_bitmap(b);

  std::string path = dir.file("one.png");
  write_file(path, png);
  b = vusk_load_png(path.c_str());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(pixel(b, 0, 0), 0x44112233u);
  vusk_destroy_bitmap(b);
}

TEST(Png, SideLimit) {
  bytes wide = encode_rgba(bytes(16384 * 4, 0x80), 16384, 1);
  cbitmap *b = vusk_load_png_from_memory(wide.data(), wide.size());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->width, 16384);
  vusk_destroy_bitmap(b);
  // Each side is limited on its own. 16385 x 1 is refused even though it holds fewer pixels than
  // the accepted 16384 x 1 would allow in a square.
  bytes wider = encode_rgba(bytes(16385 * 4, 0x80), 16385, 1);
  EXPECT_EQ(vusk_load_png_from_memory(wider.data(), wider.size()), nullptr);
  bytes tall = encode_rgba(bytes(16385 * 4, 0x80), 1, 16385);
  EXPECT_EQ(vusk_load_png_from_memory(tall.data(), tall.size()), nullptr);
}

// The decoder's answer for bytes held in memory.
unsigned decode_code(const bytes &png) {
  // The const_cast is there only because vusk_fopen_memory takes a non-const pointer.
  cfile *f = vusk_fopen_memory(const_cast<unsigned char *>(png.data()), (int)png.size());
  unsigned char *image = nullptr;
  unsigned w = 0, h = 0;
  const unsigned code = LodePNG_decode32_vusk_file(&image, &w, &h, f);
  // Success and an image go together: a zero code must bring a buffer and a non-zero code none.
  EXPECT_EQ(code == 0, image != nullptr);
  vusk_release_png_buffer(image);
  vusk_fclose(f);
  return code;
}

// A 1x1 PNG whose header is made to claim w x h (the CRC made good again).
bytes claiming(unsigned w, unsigned h) {
  bytes png = encode_rgba({1, 2, 3, 4}, 1, 1);
  for (int k = 0; k < 2; k++) {
    const unsigned v = k ? h : w;
    // In a PNG, the width sits at byte 16 and the height at byte 20, after the 8-byte signature
    // and the IHDR length and type. Both are big-endian, so 16385 is written as 00 00 40 01.
    for (int i = 0; i < 4; i++) png[16 + 4 * k + i] = (unsigned char)(v >> (24 - 8 * i));
  }
  // &png[8] is the start of the IHDR chunk. Recomputing its CRC lets the decoder get past the
  // checksum and reach the size checks.
  lodepng_chunk_generate_crc(&png[8]);
  return png;
}

TEST(Png, OversizedPicturesAreRefusedFromTheHeader) {
  // Each refusal comes from our own check, before the decoder takes any
  // memory, and names its reason.
  struct Case {
    const char *what;
    bytes png;
    unsigned want;
  } cases[] = {
      {"sides_past_the_limit", claiming(16385, 16385), VUSK_PNG_ERROR_SIDE},
      {"more_pixels_than_a_caller_uses", claiming(16000, 16000), VUSK_PNG_ERROR_PIXELS},
      {"long_and_thin_past_the_pixel_limit", claiming(16384, 4097), VUSK_PNG_ERROR_PIXELS},
      {"more_than_a_few_bytes_can_inflate_to", claiming(4000, 4000), VUSK_PNG_ERROR_DATA},
      {"fixture_rgba16", read_file(K3_TEST_DATA_DIR "/png_16384sq_rgba16_tiny.png"), VUSK_PNG_ERROR_PIXELS},
      {"fixture_rgba8", read_file(K3_TEST_DATA_DIR "/png_16384sq_rgba8_tiny.png"), VUSK_PNG_ERROR_PIXELS},
  };
  // Each case is checked twice: the decoder must give the named code, and the public loader must
  // give null.
  for (const Case &c : cases) {
    ASSERT_FALSE(c.png.empty()) << c.what;
    EXPECT_EQ(decode_code(c.png), c.want) << c.what;
    EXPECT_EQ(vusk_load_png_from_memory(c.png.data(), c.png.size()), nullptr) << c.what;
  }
}

// The 1024 x 1024 picture inflates to 4,194,304 bytes. The file must be under 8,388 bytes, so a
// ratio above 500 to one must still load.
TEST(Png, HighlyCompressedPicturesWithinTheLimitsLoad) {
  // One colour compresses about a thousand to one: the expansion bound must
  // not refuse real pictures.
  const unsigned side = 1024;
  bytes png = encode_rgba(bytes((size_t)side * side * 4, 0x7f), side, side);
  EXPECT_LT(png.size(), (size_t)side * side * 4 / 500);
  EXPECT_EQ(decode_code(png), 0u);
}

TEST(Png, BrokenInputGivesNull) {
  bytes good = encode_rgba(bytes(8 * 8 * 4, 0x33), 8, 8);
  const bytes cases[] = {
      {},
      {0x89, 'P', 'N', 'G'},
      bytes(good.begin(), good.begin() + good.size() / 2),
      bytes(100, 0xAB),
  };
  for (const bytes &c : cases) EXPECT_EQ(vusk_load_png_from_memory(c.data(), c.size()), nullptr) << c.size();
  // One byte flipped in the middle of an otherwise whole file must also be refused.
  bytes flipped = good;
  flipped[good.size() / 2] ^= 0xFF;
  EXPECT_EQ(vusk_load_png_from_memory(flipped.data(), flipped.size()), nullptr);
  EXPECT_EQ(vusk_load_png("/nonexistent-folder/x.png"), nullptr);
  EXPECT_EQ(vusk_load_png_from_file(nullptr), nullptr);
}

TEST(Png, FileDecodesCheck) {
  // What a download's picture must pass: the whole file decodes.
  bytes good = encode_rgba(bytes(8 * 8 * 4, 0x33), 8, 8);
  struct {
    const char *what;
    bytes file;
    int ok;
  } cases[] = {
      {"whole", good, 1},
      {"cut short", bytes(good.begin(), good.begin() + good.size() / 2), 0},
      {"empty", {}, 0},
      {"not a picture", bytes(100, 0xAB), 0},
      {"oversized", claiming(16385, 16385), 0},
  };
  const k3test::TempDir dir;
  const std::string path = dir.file("decodes.png");
  // Every case reuses one path. Opening with "wb" truncates the previous case's bytes, so the
  // empty case really is a zero-byte file.
  for (const auto &c : cases) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!c.file.empty()) fwrite(c.file.data(), 1, c.file.size(), f);
    fclose(f);
    EXPECT_EQ(vusk_png_file_decodes(path.c_str()), c.ok) << c.what;
  }
  // Only 1 means the file decodes; a missing path and a null path both give 0.
  EXPECT_EQ(vusk_png_file_decodes("/nonexistent-folder/x.png"), 0);
  EXPECT_EQ(vusk_png_file_decodes(nullptr), 0);
}

TEST(Png, EightBitSaveGoesThroughThePalette) {
  const k3test::TempDir dir;
  test_palette tp;
  cbitmap *b = vusk_create_bitmap(2, 1, 8);
  b->pixels[0] = 0;
  b->pixels[1] = 5;
  std::string path = dir.file("eight.png");
  ASSERT_EQ(vusk_save_png(path.c_str(), b), 0);
  unsigned char *rgba = nullptr;
  unsigned w = 0, h = 0;
  ASSERT_EQ(lodepng_decode32_file(&rgba, &w, &h, path.c_str()), 0u);
  ASSERT_EQ(w, 2u);
  // Bytes 4 to 7 below are pixel 1, palette entry 5: 15 is 5 * 3, 250 is 255 - 5, and the alpha is
  // opaque.
  EXPECT_EQ(rgba[3], 0);  // index 0: fully transparent
  EXPECT_EQ(rgba[4], 15);
  EXPECT_EQ(rgba[5], 250);
  EXPECT_EQ(rgba[6], 5 ^ 0x5a);
  EXPECT_EQ(rgba[7], 255);
  free(rgba);
  vusk_destroy_bitmap(b);
}

TEST(Png, ThirtyTwoBitRoundTripKeepsEveryWord) {
  const k3test::TempDir dir;
  cbitmap *b = vusk_create_bitmap(7, 3, 32);
  // Multiplying by 0x9E3779B9 wraps modulo 2^32, so the words vary in all four bytes, alpha
  // included.
  for (int i = 0; i < 21; i++) reinterpret_cast<uint32_t *>(b->pixels)[i] = 0x9E3779B9u * (i + 1);
  // The round trip must keep colour under zero alpha, neither dropping it nor premultiplying it.
  reinterpret_cast<uint32_t *>(b->pixels)[4] = 0x00123456u;  // transparent, with colour
  std::string path = dir.file("words.png");
  ASSERT_EQ(vusk_save_png(path.c_str(), b), 0);
  cbitmap *r = vusk_load_png(path.c_str());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(memcmp(r->pixels, b->pixels, 21 * 4), 0);
  vusk_destroy_bitmap(r);
  vusk_destroy_bitmap(b);
}

TEST(Png, FailedSaveIsReported) {
  const k3test::TempDir dir;
  cbitmap *b = vusk_create_bitmap(2, 2, 32);
  // Saving reports 1 on failure and 0 on success.
  EXPECT_EQ(vusk_save_png("/nonexistent-folder/x.png", b), 1);
  EXPECT_EQ(vusk_save_png(dir.file("null.png").c_str(), nullptr), 1);
  EXPECT_EQ(vusk_save_png(nullptr, b), 1);
  // /dev/full opens but every write to it fails. Where it does not exist, this check is skipped.
  if (FILE *full = fopen("/dev/full", "wb")) {
    fclose(full);
    EXPECT_EQ(vusk_save_png("/dev/full", b), 1);  // the write itself fails
  }
  vusk_destroy_bitmap(b);
}

TEST(Zlib, RoundTrip) {
  bytes in(5000);
  // The pattern repeats every 17 bytes, so the packed size must come out smaller.
  for (size_t i = 0; i < in.size(); i++) in[i] = (unsigned char)(i % 17 * 3);
  unsigned char *packed = nullptr, *unpacked = nullptr;
  size_t packed_size = 0, unpacked_size = 0;
  ASSERT_EQ(vusk_compress(in.data(), in.size(), &packed, &packed_size), 0u);
  EXPECT_LT(packed_size, in.size());
  ASSERT_EQ(vusk_decompress(packed, packed_size, &unpacked, &unpacked_size), 0u);
  ASSERT_EQ(unpacked_size, in.size());
  EXPECT_EQ(memcmp(unpacked, in.data(), in.size()), 0);
  vusk_release_png_buffer(packed);
  vusk_release_png_buffer(unpacked);
  // The first 100 raw input bytes are not a zlib stream, so decompressing them must report an
  // error.
  EXPECT_NE(vusk_decompress(in.data(), 100, &unpacked, &unpacked_size), 0u);
  vusk_release_png_buffer(unpacked);
}

TEST(Tga, EightBitRoundTripWithColourMap) {
  const k3test::TempDir dir;
  test_palette tp;
  cbitmap *b = vusk_create_bitmap(3, 2, 8);
  memcpy(b->pixels, "\x01\x02\x03\x04\x05\x06", 6);
  std::string path = dir.file("eight.tga");
  ASSERT_EQ(vusk_save_tga(path.c_str(), b), 0);
  bytes f = read_file(path);
  // 18 header bytes, then 256 colour-map entries of 3 bytes (768), then 6 pixel bytes.
  ASSERT_EQ(f.size(), 18u + 768 + 6);
  EXPECT_EQ(f[1], 1);   // colour map present
  EXPECT_EQ(f[2], 1);   // colour-mapped
  EXPECT_EQ(f[7], 24);  // map entry size
  EXPECT_EQ(f[16], 8);
  EXPECT_EQ(f[18 + 5 * 3], 5 ^ 0x5a);  // entry 5 as blue, green, red
  EXPECT_EQ(f[18 + 5 * 3 + 2], 15);
  // The rows 01 02 03 and 04 05 06 are stored bottom row first.
  EXPECT_EQ(memcmp(&f[18 + 768], "\x04\x05\x06\x01\x02\x03", 6), 0);  // bottom row first

  cbitmap *r = vusk_load_tga(path.c_str());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->bpp, 8);
  EXPECT_EQ(memcmp(r->pixels, b->pixels, 6), 0);
  // get_tga_palette hands back the colour map of the last TGA loaded, which must equal the palette
  // it was saved from.
  EXPECT_EQ(memcmp(get_tga_palette(), tp.pal.rgb, 768), 0);
  vusk_destroy_bitmap(r);
  vusk_destroy_bitmap(b);
}

TEST(Tga, ThirtyTwoBitRoundTripAndTopDownRows) {
  const k3test::TempDir dir;
  cbitmap *b = vusk_create_bitmap(2, 2, 32);
  const uint32_t words[4] = {0x11223344, 0x55667788, 0x99aabbcc, 0x00ddeeff};
  memcpy(b->pixels, words, 16);
  std::string path = dir.file("words.tga");
  ASSERT_EQ(vusk_save_tga(path.c_str(), b), 0);
  cbitmap *r = vusk_load_tga(path.c_str());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(memcmp(r->pixels, words, 16), 0);
  vusk_destroy_bitmap(r);

  bytes f = read_file(path);
  // Byte 17 is the image descriptor, and bit 0x20 means the top row comes first. The saved file
  // row 1 first, so pixel (0,0) now reads words[2] and pixel (1,1) reads words[1].
  f[17] = 0x20;  // rows stored top-down: the same bytes now read flipped
  r = vusk_decode_tga(f.data(), f.size());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(pixel(r, 0, 0), words[2]);
  EXPECT_EQ(pixel(r, 1, 1), words[1]);
  vusk_destroy_bitmap(r);
  vusk_destroy_bitmap(b);
}

TEST(Tga, RefusedInput) {
  const k3test::TempDir dir;
  cbitmap *b16 = vusk_create_bitmap(2, 2, 16);
  // Only 8-bit and 32-bit bitmaps are saved. A 16-bit bitmap is refused like a null one.
  EXPECT_EQ(vusk_save_tga(dir.file("x.tga").c_str(), b16), 1);
  EXPECT_EQ(vusk_save_tga(dir.file("x.tga").c_str(), nullptr), 1);
  vusk_destroy_bitmap(b16);

  bytes rle(18, 0);
  rle[2] = 10;  // run-length: not read
  // Bytes 12 and 14 are the low bytes of the width and height, making a 1 x 1 picture; byte 16
  // sets the depth to 32.
  rle[12] = rle[14] = 1;
  rle[16] = 32;
  EXPECT_EQ(vusk_decode_tga(rle.data(), rle.size()), nullptr);
  bytes truecolour = rle;
  // Type 2 is uncompressed true colour. With only the 18-byte header it lacks its 4 pixel bytes.
  truecolour[2] = 2;
  EXPECT_EQ(vusk_decode_tga(truecolour.data(), truecolour.size()), nullptr);  // pixel missing
  truecolour.insert(truecolour.end(), {1, 2, 3, 4});
  cbitmap *one = vusk_decode_tga(truecolour.data(), truecolour.size());
  ASSERT_NE(one, nullptr);
  // The four stored bytes 01 02 03 04 are read as a little-endian word.
  EXPECT_EQ(pixel(one, 0, 0), 0x04030201u);
  vusk_destroy_bitmap(one);
  bytes huge = truecolour;
  huge[12] = huge[13] = huge[14] = huge[15] = 0xff;  // 65535 x 65535 from 4 pixel bytes
  EXPECT_EQ(vusk_decode_tga(huge.data(), huge.size()), nullptr);
  bytes depth = truecolour;
  depth[16] = 24;
  EXPECT_EQ(vusk_decode_tga(depth.data(), depth.size()), nullptr);
  // Two bytes are shorter than the 18-byte header.
  EXPECT_EQ(vusk_decode_tga(rle.data(), 2), nullptr);
  EXPECT_EQ(vusk_load_tga("/nonexistent-folder/x.tga"), nullptr);
}

TEST(Bmp, RowsArePaddedAndAlphaIsDropped) {
  const k3test::TempDir dir;
  cbitmap *b = vusk_create_bitmap(3, 1, 32);
  const uint32_t words[3] = {0xff102030, 0x80405060, 0x00708090};
  memcpy(b->pixels, words, 12);
  std::string path = dir.file("three.bmp");
  ASSERT_EQ(vusk_save_bmp(path.c_str(), b), 0);
  bytes f = read_file(path);
  // Three 32-bit pixels become 9 bytes of blue, green and red. The row is padded to 12, giving 54
  // + 12 = 66 bytes.
  ASSERT_EQ(f.size(), 54u + 12);
  EXPECT_EQ(f[0], 'B');
  EXPECT_EQ(f[2], 66);  // file size
  EXPECT_EQ(f[28], 24);
  EXPECT_EQ(f[34], 48);  // image-size field
  EXPECT_EQ(memcmp(&f[54], "\x30\x20\x10\x60\x50\x40\x90\x80\x70\0\0\0", 12), 0);
  cbitmap *r = vusk_load_bmp(path.c_str());
  ASSERT_NE(r, nullptr);
  // Alpha is not stored, so each pixel comes back with a zero top byte.
  for (int x = 0; x < 3; x++) EXPECT_EQ(pixel(r, x, 0), words[x] & 0xffffff);
  vusk_destroy_bitmap(r);
  r = vusk_load_image(path.c_str());
  EXPECT_NE(r, nullptr);
  vusk_destroy_bitmap(r);
  vusk_destroy_bitmap(b);
}

TEST(Bmp, RoundTripBottomUp) {
  const k3test::TempDir dir;
  cbitmap *b = vusk_create_bitmap(5, 4, 32);
  // The largest value, 20 * 0x010203 = 0x143C3C, fits in 24 bits. With alpha already zero, all 80
  // bytes can be compared directly.
  for (int i = 0; i < 20; i++) reinterpret_cast<uint32_t *>(b->pixels)[i] = (0x010203u * (i + 1)) & 0xffffff;
  std::string path = dir.file("rows.bmp");
  ASSERT_EQ(vusk_save_bmp(path.c_str(), b), 0);
  cbitmap *r = vusk_load_bmp(path.c_str());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(memcmp(r->pixels, b->pixels, 80), 0);
  vusk_destroy_bitmap(r);
  vusk_destroy_bitmap(b);
}

TEST(Bmp, RefusedInput) {
  const k3test::TempDir dir;
  cbitmap *b8 = vusk_create_bitmap(2, 2, 8);
  EXPECT_EQ(vusk_save_bmp(dir.file("x.bmp").c_str(), b8), 1);
  vusk_destroy_bitmap(b8);
  cbitmap *b = vusk_create_bitmap(2, 2, 32);
  ASSERT_EQ(vusk_save_bmp(dir.file("good.bmp").c_str(), b), 0);
  vusk_destroy_bitmap(b);
  const bytes good = read_file(dir.file("good.bmp"));

  struct edit {
    const char *name;
    size_t at;
    std::vector<unsigned char> value;
  };
  // Single-byte edits overwrite only the low byte of a little-endian field. The offsets are 0 for
  // the magic, 18 for the width, 22 for the height, 28 for bits per pixel, 30 for compression and
  // 46 for colours used.
  const edit edits[] = {
      {"magic", 0, {'X'}},
      {"bits", 28, {32}},
      {"compression", 30, {1}},
      {"colours used", 46, {1}},
      {"zero width", 18, {0, 0, 0, 0}},
      {"negative height", 22, {0xff, 0xff, 0xff, 0xff}},
      {"huge sides", 18, {0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0x7f}},
  };
  for (const edit &e : edits) {
    bytes f = good;
    memcpy(&f[e.at], e.value.data(), e.value.size());
    EXPECT_EQ(vusk_decode_bmp(f.data(), f.size()), nullptr) << e.name;
  }
  // One byte short of the padded last row.
  EXPECT_EQ(vusk_decode_bmp(good.data(), good.size() - 1), nullptr);  // last row cut short
  // Twenty bytes fall inside the 54-byte header.
  EXPECT_EQ(vusk_decode_bmp(good.data(), 20), nullptr);
  EXPECT_EQ(vusk_load_bmp("/nonexistent-folder/x.bmp"), nullptr);
  EXPECT_EQ(vusk_load_image("/nonexistent-folder/x.bmp"), nullptr);
}

}  // namespace
