// PNG carts: the payload in the pixels' low bits (checked against lodepng's
// own decoding), the visible picture, round trips, load results and labels.
#include <gtest/gtest.h>
#include <lodepng.h>

#include <cstring>
#include <string>
#include <vector>

#include "cart/cart_image.h"
#include "cart/cart_png.h"
#include "cart_image_support.h"
#include "framework/archive/vusk_image.h"
#include "framework/raster/vusk_blit.h"
#include "framework/raster/vusk_font.h"

namespace {

using CartPng = CartFormats;

// Pixels as lodepng returns them: four bytes per pixel in R G B A order, rows from top to bottom.
// px stays empty when decoding fails.
struct rgba_picture {
  std::vector<unsigned char> px;
  unsigned w = 0, h = 0;
};

rgba_picture decode_with_lodepng(const std::string &path) {
  rgba_picture p;
  unsigned char *out = nullptr;
  // lodepng allocates out, and it is freed whether or not the decode succeeded.
  if (lodepng_decode32_file(&out, &p.w, &p.h, path.c_str()) == 0) p.px.assign(out, out + (size_t)p.w * p.h * 4);
  free(out);
  return p;
}

std::string encode_rgba(const std::vector<unsigned char> &px, unsigned w, unsigned h) {
  unsigned char *out = nullptr;
  size_t size = 0;
  // Returns the whole PNG file as bytes, ready for write_file.
  EXPECT_EQ(lodepng_encode32(&out, &size, px.data(), w, h), 0u);
  std::string s((const char *)out, size);
  free(out);
  return s;
}

// A cart picture with the given payload hidden in it by hand.
std::string picture_with_payload(const std::vector<unsigned char> &payload) {
  // Background channels are 0x80, so their upper six bits are fixed. Each payload byte is split
  // into 2-bit pieces: bits 0-1 go into B, 2-3 into G, 4-5 into R and 6-7 into A. For 0xB4 the
  // pieces are 0, 1, 3, 2, giving R 0x83, G 0x81, B 0x80, A 0x82.
  std::vector<unsigned char> px((size_t)CART_PNG_WIDTH * CART_PNG_HEIGHT * 4, 0x80);
  for (size_t k = 0; k < payload.size(); k++) {
    unsigned char b = payload[k];
    unsigned char *p = &px[k * 4];  // R G B A
    p[2] = (unsigned char)((p[2] & 0xfc) | (b & 3));
    p[1] = (unsigned char)((p[1] & 0xfc) | (b >> 2 & 3));
    p[0] = (unsigned char)((p[0] & 0xfc) | (b >> 4 & 3));
    p[3] = (unsigned char)((p[3] & 0xfc) | (b >> 6 & 3));
  }
  return encode_rgba(px, CART_PNG_WIDTH, CART_PNG_HEIGHT);
}

std::vector<unsigned char> payload_of(ccart *cart, int version) {
  // CART_PNG_PAYLOAD bytes: the 32 KiB image first, then the version at 0x8000 and the fixed bytes
  // 2 and 'r' at 0x8002 and 0x8004. The odd offsets are left zero.
  std::vector<unsigned char> p(CART_PNG_PAYLOAD, 0);
  EXPECT_EQ(save_kuvo3_cart_32k(cart, p.data()), 0);
  p[0x8000] = (unsigned char)version;
  p[0x8002] = 2;
  p[0x8004] = 'r';
  return p;
}

TEST_F(CartPng, PayloadSitsInTheLowBitsOfEachChannel) {
  ccart *c = make_cart(11);
  std::string path = dir.file("c.k3.png");
  ASSERT_EQ(save_kuvo3_cart_png(c, path.c_str()), 0);
  rgba_picture p = decode_with_lodepng(path);
  ASSERT_EQ(p.w, (unsigned)CART_PNG_WIDTH);
  ASSERT_EQ(p.h, (unsigned)CART_PNG_HEIGHT);
  std::vector<unsigned char> got;
  // Reverses picture_with_payload's packing for each pixel. Pixels after the payload must carry
  // zero in their low bits.
  for (size_t k = 0; k < p.px.size() / 4; k++) {
    const unsigned char *q = &p.px[k * 4];
    unsigned char b = (unsigned char)((q[2] & 3) | (q[1] & 3) << 2 | (q[0] & 3) << 4 | (q[3] & 3) << 6);
    if (k < (size_t)CART_PNG_PAYLOAD) got.push_back(b);
    else ASSERT_EQ(b, 0) << "pixel " << k;
  }
  // A cart saved now carries version 19 in its payload, and the last five bytes read 19, 0, 2, 0,
  // 'r'.
  std::vector<unsigned char> want = payload_of(c, 19);
  EXPECT_EQ(got, want);
  EXPECT_EQ(std::vector<unsigned char>(got.end() - 5, got.end()), (std::vector<unsigned char>{19, 0, 2, 0, 'r'}));

  // The upper bits show the template, the label through the display palette
  // and the title.
  auto *frame = static_cast<cbitmap *>(cpod_get_item(interface_pod, 145, VUSK_TYPE_BITMAP));
  ASSERT_NE(frame, nullptr);
  // Repacks R G B A bytes as 0xAARRGGBB so the value can be compared with the frame's 32-bit
  // pixels and with vusk_palette_colour.
  auto argb = [&](int x, int y) {
    const unsigned char *q = &p.px[((size_t)y * CART_PNG_WIDTH + x) * 4];
    return (uint32_t)q[3] << 24 | (uint32_t)q[0] << 16 | (uint32_t)q[1] << 8 | q[2];
  };
  auto frame_at = [&](int x, int y) { return reinterpret_cast<uint32_t *>(frame->rows[y])[x]; };
  EXPECT_EQ(argb(5, 100) & 0xfcfcfcfc, frame_at(5, 100) & 0xfcfcfcfc);
  EXPECT_EQ(argb(0, 0) & 0xfcfcfcfc, frame_at(0, 0) & 0xfcfcfcfc);
  for (int y : {0, 64, 127})
    for (int x : {0, 50, 127})
      EXPECT_EQ(argb(16 + x, 24 + y) & 0xfcfcfcfc,
                vusk_palette_colour(vusk_palette, c->label->rows[y][x]) & 0xfcfcfcfc);
  vusk_destroy_kuvo3_cart(c);
}

TEST_F(CartPng, TextToPngToTextAndImageAreIdentical) {
  ccart *c = make_cart(12);
  std::string text = cart_text(c);
  // The chain is text, cart, PNG file, cart. The reloaded cart must match in its text form, its 32
  // KiB image and its hash, and the any-format reader must give the same text.
  ccart *from_text = vusk_load_kuvo3_cart_from_memory(text.data(), (int)text.size());
  ASSERT_NE(from_text, nullptr);
  std::string path = dir.file("round.k3.png");
  ASSERT_EQ(save_kuvo3_cart_png(from_text, path.c_str()), 0);
  ccart *back = load_kuvo3_cart_png(path.c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(load_result, CART_PNG_LOADED);
  EXPECT_EQ(back->version, 19);
  EXPECT_EQ(cart_text(back), text);
  std::vector<unsigned char> a(CART_IMAGE_SIZE), b(CART_IMAGE_SIZE);
  save_kuvo3_cart_32k(from_text, a.data());
  save_kuvo3_cart_32k(back, b.data());
  EXPECT_EQ(a, b);
  char ha[CART_HASH_SIZE], hb[CART_HASH_SIZE];
  hash_cart(from_text, ha);
  hash_cart(back, hb);
  EXPECT_STREQ(ha, hb);
  // The any-format reader takes the same path.
  ccart *any = load_kuvo3_cart_any_format(path.c_str());
  ASSERT_NE(any, nullptr);
  EXPECT_EQ(cart_text(any), text);
  vusk_destroy_kuvo3_cart(any);
  vusk_destroy_kuvo3_cart(back);
  vusk_destroy_kuvo3_cart(from_text);
  vusk_destroy_kuvo3_cart(c);
}

TEST_F(CartPng, LoadResults) {
  ccart *c = make_cart(13);
  std::string text_file = dir.file("text.k3.png");
  k3test::write_file(text_file, cart_text(c));
  std::string small = dir.file("small.png");
  k3test::write_file(small, encode_rgba(std::vector<unsigned char>(100 * 100 * 4, 7), 100, 100));
  std::string v20 = dir.file("v20.k3.png");
  k3test::write_file(v20, picture_with_payload(payload_of(c, 20)));

  // Each failure sets its own result: a null file and a missing path give NO_FILE, a text file
  // named .png gives NOT_PNG, and a 100x100 picture gives WRONG_SIZE.
  EXPECT_EQ(load_kuvo3_cart_png_from_file(nullptr), nullptr);
  EXPECT_EQ(load_result, CART_PNG_NO_FILE);
  EXPECT_EQ(load_kuvo3_cart_png(dir.file("missing.png").c_str()), nullptr);
  EXPECT_EQ(load_result, CART_PNG_NO_FILE);
  EXPECT_EQ(load_kuvo3_cart_png(text_file.c_str()), nullptr);
  EXPECT_EQ(load_result, CART_PNG_NOT_PNG);
  EXPECT_EQ(load_kuvo3_cart_png(small.c_str()), nullptr);
  EXPECT_EQ(load_result, CART_PNG_WRONG_SIZE);

  // A version 20 payload is refused as TOO_NEW with only a printed line. Once accept_future is 1
  // the same file loads, keeps version 20 and shows a 1500 ms message.
  EXPECT_EQ(load_kuvo3_cart_png(v20.c_str()), nullptr);
  EXPECT_EQ(load_result, CART_PNG_TOO_NEW);
  EXPECT_EQ(printed, "future_version: 20");
  EXPECT_EQ(shown, "");
  accept_future = 1;
  ccart *future = load_kuvo3_cart_png(v20.c_str());
  ASSERT_NE(future, nullptr);
  EXPECT_EQ(load_result, CART_PNG_LOADED);
  EXPECT_EQ(future->version, 20);
  EXPECT_EQ(shown, "loading future cart version/1500");
  EXPECT_STREQ(future->code, c->code);
  vusk_destroy_kuvo3_cart(future);
  vusk_destroy_kuvo3_cart(c);
}

// A 1x1 PNG whose header claims another size (CRC fixed up): the size is
// read from the header, so the picture is refused as the wrong size before
// any decoding would fail on it.
TEST_F(CartPng, SizeIsCheckedFromTheHeader) {
  // PNG layout: the 8-byte signature and the 4-byte length put the IHDR type at 12, the width at
  // 16 and the height at 20. The chunk's CRC is at 29, computed over the 17 bytes of type and
  // data.
  std::string png = encode_rgba({1, 2, 3, 4}, 1, 1);
  // Writes v big-endian, as PNG stores integers.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) png[at + i] = (char)(v >> (24 - 8 * i));
  };
  put32(16, 30000);
  put32(20, 30000);
  put32(29, lodepng_crc32((const unsigned char *)png.data() + 12, 17));
  // The same global as the fixture's load_result, reset by hand here.
  int &result = ccart_png_load_result;
  result = -1;
  EXPECT_EQ(load_kuvo3_cart_png_from_memory((const unsigned char *)png.data(), (int)png.size()), nullptr);
  EXPECT_EQ(result, CART_PNG_WRONG_SIZE);
  // The same header claiming 160x205 gets as far as decoding, which fails.
  put32(16, CART_PNG_WIDTH);
  put32(20, CART_PNG_HEIGHT);
  put32(29, lodepng_crc32((const unsigned char *)png.data() + 12, 17));
  EXPECT_EQ(load_kuvo3_cart_png_from_memory((const unsigned char *)png.data(), (int)png.size()), nullptr);
  EXPECT_EQ(result, CART_PNG_NOT_PNG);
}

TEST_F(CartPng, SaveFailures) {
  ccart *c = make_cart(14);
  std::mt19937 rng(14);
  // This is noise code as in fill_noise_code, too long for the image, so the save returns 1 and
  // leaves no data in the file. A path in a missing folder gives 2.
  for (int i = 0; i < 40000; i++) c->code[i] = (char)(1 + rng() % 255);
  c->code[40000] = 0;
  std::string path = dir.file("toolong.k3.png");
  EXPECT_EQ(save_kuvo3_cart_png(c, path.c_str()), 1);
  EXPECT_TRUE(k3test::read_file(path).empty());
  strcpy(c->code, "print(1)");
  EXPECT_EQ(save_kuvo3_cart_png(c, dir.file("no/such/folder/x.k3.png").c_str()), 2);
  vusk_destroy_kuvo3_cart(c);
}

// The comment lines are drawn as the same text drawn directly would be.
TEST_F(CartPng, CommentLines) {
  struct comment_case {
    std::string code, shown;
  };
  // In these cases one space after "--" is dropped and any further spaces are kept, and a line is
  // cut to 31 characters. A bare "--" draws nothing, and so does code that does not start with
  // "--".
  std::vector<comment_case> cases = {
      {"--   word\nx=1", "  word"},      {"--" + std::string(40, 'k'), std::string(31, 'k')},
      {"-- one space", "one space"},     {"--", ""},
      {"print(1) -- not a comment", ""},
  };
  for (const comment_case &cc : cases) {
    cbitmap *a = vusk_create_bitmap(160, 16, 32), *b = vusk_create_bitmap(160, 16, 32);
    draw_cart_comment(a, cc.code.c_str(), 2, 2);
    vusk_draw_text_ex(b, cc.shown.c_str(), font, 2, 2, VUSK_TEXT_ONE_COLOUR, (int)0xfffff8f0u);
    // Both bitmaps are 32-bit, so 160 * 16 * 4 bytes covers every pixel.
    EXPECT_EQ(memcmp(a->pixels, b->pixels, 160 * 16 * 4), 0) << cc.code;
    vusk_destroy_bitmap(a);
    vusk_destroy_bitmap(b);
  }
  // In the picture: the first two code lines and the title.
  ccart *c = vusk_create_kuvo3_cart();
  strcpy(c->code, "-- first\n-- second\n-- third");
  int r = -1;
  cbitmap *pic = make_kuvo3_cart_png_picture(c, &r);
  ASSERT_NE(pic, nullptr);
  cbitmap *want = vusk_create_bitmap(160, 205, 32);
  auto *frame = static_cast<cbitmap *>(cpod_get_item(interface_pod, 145, VUSK_TYPE_BITMAP));
  vusk_blit(frame, want, 0, 0, 0, 0, 160, 205);
  // Only the first two comment lines appear, 8 pixels apart at y 167 and 175, and the title sits
  // at y 187 in grey. The mask again ignores the payload bits.
  vusk_draw_text_ex(want, "first", font, 18, 167, VUSK_TEXT_ONE_COLOUR, (int)0xfffff8f0u);
  vusk_draw_text_ex(want, "second", font, 18, 175, VUSK_TEXT_ONE_COLOUR, (int)0xfffff8f0u);
  vusk_draw_text_ex(want, "kuvo-3 cartridge", font, 18, 187, VUSK_TEXT_ONE_COLOUR, (int)0xffa0a0a0u);
  const uint32_t *pw = reinterpret_cast<uint32_t *>(pic->pixels), *ww = reinterpret_cast<uint32_t *>(want->pixels);
  int differ = 0;
  for (int i = 0; i < 160 * 205; i++) differ += (pw[i] & 0xfcfcfcfc) != (ww[i] & 0xfcfcfcfc);
  EXPECT_EQ(differ, 0);
  vusk_destroy_bitmap(want);
  vusk_destroy_bitmap(pic);
  vusk_destroy_kuvo3_cart(c);
}

TEST_F(CartPng, LabelFromFile) {
  ccart *c = make_cart(15);
  std::string png = dir.file("l.k3.png"), text = dir.file("l.k3"), bare = dir.file("bare.k3");
  ASSERT_EQ(save_kuvo3_cart_png(c, png.c_str()), 0);
  ASSERT_EQ(vusk_save_kuvo3_cart(c, text.c_str()), 0);
  ccart *none = vusk_create_kuvo3_cart();
  ASSERT_EQ(vusk_save_kuvo3_cart(none, bare.c_str()), 0);
  vusk_destroy_kuvo3_cart(none);
  std::string small = dir.file("small.png");
  k3test::write_file(small, encode_rgba(std::vector<unsigned char>(4, 9), 1, 1));

  for (const std::string &path : {png, text}) {
    cbitmap *label = create_label_from_file(path.c_str());
    ASSERT_NE(label, nullptr) << path;
    // Labels are 8-bit, so 128 * 128 bytes is the whole label. The result must be a new bitmap,
    // not the cart's own.
    EXPECT_EQ(memcmp(label->pixels, c->label->pixels, 128 * 128), 0) << path;
    EXPECT_NE(label, c->label);
    vusk_destroy_bitmap(label);
  }
  // A cart with no label, a 1x1 PNG, an empty path and a null path all give null.
  EXPECT_EQ(create_label_from_file(bare.c_str()), nullptr);
  EXPECT_EQ(create_label_from_file(small.c_str()), nullptr);
  EXPECT_EQ(create_label_from_file(""), nullptr);
  EXPECT_EQ(create_label_from_file(nullptr), nullptr);

  // The extended colours (128-143) come back too; others go to the nearest.
  cbitmap *pic = vusk_create_bitmap(160, 205, 32);
  // Sets label pixel (x, y) at its place in the picture, offset by (16, 24).
  auto put = [&](int x, int y, uint32_t argb) { reinterpret_cast<uint32_t *>(pic->rows[24 + y])[16 + x] = argb; };
  put(0, 0, vusk_palette_colour(vusk_palette, 130));
  // Colour 7 with the low bit of each RGB channel flipped is not an exact match, so it must map to
  // the nearest colour, 7.
  put(1, 0, vusk_palette_colour(vusk_palette, 7) ^ 0x010101);
  put(2, 0, 0x00000000);
  std::string drawn = dir.file("drawn.png");
  ASSERT_EQ(vusk_save_png(drawn.c_str(), pic), 0);
  cbitmap *label = create_label_from_file(drawn.c_str());
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->rows[0][0], 130);
  EXPECT_EQ(label->rows[0][1], 7);
  EXPECT_EQ(label->rows[0][2], 0);  // palette 0 is the darkest colour
  vusk_destroy_bitmap(label);
  vusk_destroy_bitmap(pic);
  vusk_destroy_kuvo3_cart(c);
}

}  // namespace
