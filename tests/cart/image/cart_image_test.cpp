// The 32 KiB cart image, the cart hash and the readers of the minor formats
// and of any format.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cart/cart_image.h"
#include "cart/code_compress.h"
#include "cart_image_support.h"
#include "console/k3_memory.h"

namespace {

using image_bytes = std::vector<unsigned char>;

// The buffer starts as 0xEE, not zero, so any byte the save leaves unwritten shows up. The
// zero_from checks on the code area rely on this.
image_bytes image_of(ccart *cart, int *result = nullptr) {
  image_bytes image(CART_IMAGE_SIZE, 0xEE);
  int r = save_kuvo3_cart_32k(cart, image.data());
  if (result) *result = r;
  return image;
}

// Only the first CART_IMAGE_CODE bytes, the memory part that comes before the code area, so carts
// can be compared without their code.
image_bytes cart_bytes(ccart *cart) {
  image_bytes b(CART_IMAGE_CODE);
  kuvo3_encode_cart_image(cart, b.data());
  return b;
}

// True when every byte from index from to the end is zero, and also when from is at or past the
// end.
bool zero_from(const image_bytes &image, size_t from) {
  for (size_t i = from; i < image.size(); i++)
    if (image[i]) return false;
  return true;
}

// A cart whose code does not compress into an image.
void fill_noise_code(ccart *cart, unsigned seed) {
  // Values are 1 to 255, so there is no early terminator and strlen is exactly 40000. The bytes
  // are random enough that they do not compress into the code area.
  std::mt19937 rng(seed);
  for (int i = 0; i < 40000; i++) cart->code[i] = (char)(1 + rng() % 255);
  cart->code[40000] = 0;
}

using CartImage = CartFormats;

TEST_F(CartImage, EmptyCodeLeavesTheCodeAreaZeroAndReadsBackEmpty) {
  ccart *c = vusk_create_kuvo3_cart();
  c->sprites->rows[3][4] = 9;
  int r = -1;
  image_bytes image = image_of(c, &r);
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(zero_from(image, CART_IMAGE_CODE));
  EXPECT_EQ(image_bytes(image.begin(), image.begin() + CART_IMAGE_CODE), cart_bytes(c));
  ccart *back = vusk_create_kuvo3_cart();
  // Stale code in the target must be replaced by the empty string, not left behind.
  strcpy(back->code, "old code that must go");
  load_kuvo3_cart_32k(back, image.data());
  EXPECT_STREQ(back->code, "");
  EXPECT_EQ(back->sprites->rows[3][4], 9);
  vusk_destroy_kuvo3_cart(back);
  vusk_destroy_kuvo3_cart(c);
}

TEST_F(CartImage, CodeThatDoesNotFitStillWritesTheCartBytes) {
  ccart *c = make_cart(1);
  fill_noise_code(c, 2);
  int r = -1;
  image_bytes image = image_of(c, &r);
  // Result 1 says the code did not fit. The memory part is still written, and the code area is
  // left zeroed rather than holding part of the code.
  EXPECT_EQ(r, 1);
  EXPECT_EQ(image_bytes(image.begin(), image.begin() + CART_IMAGE_CODE), cart_bytes(c));
  EXPECT_TRUE(zero_from(image, CART_IMAGE_CODE));
  // Longer than a compressed block can say: refused, not wrapped.
  memset(c->code, 'a', CCART_CODE_MAX);
  // CCART_CODE_MAX repeated letters compress easily, so this refusal comes from the length alone.
  c->code[CCART_CODE_MAX] = 0;
  image_of(c, &r);
  EXPECT_EQ(r, 1);
  vusk_destroy_kuvo3_cart(c);
}

TEST_F(CartImage, ReaderTakesEitherHeaderOrPlainText) {
  // One image is reused in three stages: a legacy block, a compress_mini block, then no header at
  // all. Each stage clears the code area first so bytes of the earlier block cannot leak into the
  // next.
  image_bytes image(CART_IMAGE_SIZE, 0);
  const unsigned char legacy[] = {':', 'c', ':', 0, 0, 5, 0, 0, 13, 14, 60, 0x12};  // "ab" + copy "aba"
  memcpy(&image[CART_IMAGE_CODE], legacy, sizeof legacy);
  ccart *c = vusk_create_kuvo3_cart();
  load_kuvo3_cart_32k(c, image.data());
  EXPECT_STREQ(c->code, "ababa");

  std::vector<unsigned char> block(CODE_COMPRESS_BUFFER);
  // 9 is strlen("print(42)"). n is the compressed size, so only those bytes are copied.
  int n = compress_mini("print(42)", block.data(), 9, (int)block.size());
  memset(&image[CART_IMAGE_CODE], 0, CART_IMAGE_SIZE - CART_IMAGE_CODE);
  memcpy(&image[CART_IMAGE_CODE], block.data(), (size_t)n);
  load_kuvo3_cart_32k(c, image.data());
  EXPECT_STREQ(c->code, "print(42)");

  // No header: the whole area is text, up to 15360 bytes.
  memset(&image[CART_IMAGE_CODE], 'x', CART_IMAGE_SIZE - CART_IMAGE_CODE);
  load_kuvo3_cart_32k(c, image.data());
  EXPECT_EQ(strlen(c->code), (size_t)CART_IMAGE_CODE_MAX);
  vusk_destroy_kuvo3_cart(c);
}

TEST_F(CartImage, RoundTripKeepsEverythingButTheLabel) {
  ccart *c = make_cart(3);
  int r = -1;
  image_bytes image = image_of(c, &r);
  ASSERT_EQ(r, 0);
  ccart *back = vusk_create_kuvo3_cart();
  load_kuvo3_cart_32k(back, image.data());
  // The reloaded cart re-saves to the same bytes. The label is then dropped from the original
  // because the image does not carry one, which makes the two text forms comparable.
  EXPECT_EQ(image_of(back), image);
  vusk_destroy_bitmap(c->label);
  c->label = nullptr;
  EXPECT_EQ(cart_text(back), cart_text(c));
  vusk_destroy_kuvo3_cart(back);
  vusk_destroy_kuvo3_cart(c);
}

TEST_F(CartImage, FlattenedImageGoesThroughTheIncludeHook) {
  ccart *c = vusk_create_kuvo3_cart();
  strcpy(c->code, "#include x.lua\nprint(1)");
  image_bytes plain = image_of(c), flat(CART_IMAGE_SIZE);
  // Without the include module the code is stored as it is.
  EXPECT_EQ(save_kuvo3_cart_32k_flattened(c, flat.data()), 0);
  EXPECT_EQ(flat, plain);
  ccart_hooks.flatten_includes = [](const char *, char *out) {
    strcpy(out, "print(2)");
    return 0;
  };
  EXPECT_EQ(save_kuvo3_cart_32k_flattened(c, flat.data()), 0);
  ccart *back = vusk_create_kuvo3_cart();
  load_kuvo3_cart_32k(back, flat.data());
  EXPECT_STREQ(back->code, "print(2)");
  ccart_hooks.flatten_includes = [](const char *, char *) { return 1; };
  // A nonzero hook result makes the save return 2, which keeps it apart from the 1 returned for
  // code that does not fit.
  EXPECT_EQ(save_kuvo3_cart_32k_flattened(c, flat.data()), 2);
  vusk_destroy_kuvo3_cart(back);
  vusk_destroy_kuvo3_cart(c);
}

TEST_F(CartImage, HashIsTheDigestOfTheImage) {
  ccart *c = vusk_create_kuvo3_cart();
  strcpy(c->code, "print(\"hello\")");
  c->sprites->rows[0][0] = 7;
  char hash[CART_HASH_SIZE];
  hash_cart(c, hash);
  // Pinned: a change in the compressor or the image layout shows here.
  EXPECT_STREQ(hash, "4f8f7859f1f98a863652cc5c0470894254b80da0");
  strcpy(c->code, "print(\"hellO\")");
  char other[CART_HASH_SIZE];
  hash_cart(c, other);
  EXPECT_STRNE(hash, other);
  vusk_destroy_kuvo3_cart(c);
}

TEST_F(CartImage, HashOfCodeTooLongForAnImage) {
  // Both carts use seed 4 and noise seed 10, then b differs only in the low bit of its last code
  // byte. Differing hashes show that this last byte counts even though the code cannot go into an
  // image.
  ccart *a = make_cart(4), *b = make_cart(4);
  fill_noise_code(a, 10);
  fill_noise_code(b, 10);
  b->code[39999] ^= 1;
  char *code = a->code;
  char ha[CART_HASH_SIZE], hb[CART_HASH_SIZE];
  hash_cart(a, ha);
  hash_cart(b, hb);
  // The pointer check shows that after hashing, a->code is still the same buffer holding the same
  // 40000 characters.
  EXPECT_EQ(a->code, code) << "the code is put back";
  EXPECT_EQ(strlen(a->code), 40000u);
  EXPECT_EQ(strlen(ha), 40u);
  // The digest has 40 characters and is not all zeros, and hashing again gives the same digest.
  EXPECT_STRNE(ha, std::string(40, '0').c_str());
  EXPECT_STRNE(ha, hb);
  char again[CART_HASH_SIZE];
  hash_cart(a, again);
  EXPECT_STREQ(ha, again);
  vusk_destroy_kuvo3_cart(a);
  vusk_destroy_kuvo3_cart(b);
}

// ------------------------------------------------------------------ readers

TEST_F(CartImage, RawFileMustBeExactlyAnImageWithCompressedCode) {
  // These are variants of one image. In legacy the code area is replaced by a legacy block that
  // reads as "a". In plain, 100 'x' sit at the start of the code area with no header. long and
  // short are one byte over and one byte under CART_IMAGE_SIZE.
  ccart *c = make_cart(5);
  image_bytes image = image_of(c);
  std::string bytes(image.begin(), image.end());
  std::string legacy = bytes;
  const char legacy_code[] = {':', 'c', ':', 0, 0, 1, 0, 0, 13};
  memset(&legacy[CART_IMAGE_CODE], 0, CART_IMAGE_SIZE - CART_IMAGE_CODE);
  memcpy(&legacy[CART_IMAGE_CODE], legacy_code, sizeof legacy_code);
  std::string plain = bytes;
  memset(&plain[CART_IMAGE_CODE], 'x', 100);

  struct raw_case {
    const char *name;
    std::string bytes;
    const char *code;  // null: refused
  };
  std::vector<raw_case> cases = {
      {"pxa.bin", bytes, c->code},        {"legacy.bin", legacy, "a"},
      {"long.bin", bytes + "x", nullptr}, {"short.bin", bytes.substr(0, CART_IMAGE_SIZE - 1), nullptr},
      {"plain.bin", plain, nullptr},
  };
  for (const raw_case &rc : cases) {
    std::string path = dir.file(rc.name);
    k3test::write_file(path, rc.bytes);
    // The raw reader and the any-format reader must agree on every case; refused files give null
    // from both.
    for (ccart *(*reader)(const char *) : {load_kuvo3_cart_raw, load_kuvo3_cart_any_format}) {
      ccart *got = reader(path.c_str());
      if (!rc.code) {
        EXPECT_EQ(got, nullptr) << rc.name;
      } else {
        EXPECT_NE(got, nullptr) << rc.name;
        if (got) {
          EXPECT_STREQ(got->code, rc.code) << rc.name;
          // Accepted files keep the memory part of c byte for byte, whatever their code.
          EXPECT_EQ(cart_bytes(got), cart_bytes(c)) << rc.name;
        }
      }
      vusk_destroy_kuvo3_cart(got);
    }
  }
  vusk_destroy_kuvo3_cart(c);
}

TEST_F(CartImage, PlainCodeFile) {
  std::string text = "-- \xe2\x97\x8f glyph\n";  // one console character in UTF-8
  std::string big = text + std::string(70000, 'y');
  std::string path = dir.file("big.lua");
  k3test::write_file(path, big);
  ccart *c = load_kuvo3_cart_any_format(path.c_str());
  ASSERT_NE(c, nullptr);
  // The first 65536 bytes, the three-byte glyph become one character.
  EXPECT_EQ(strlen(c->code), (size_t)CCART_CODE_MAX - 2);
  EXPECT_EQ(std::string(c->code, 3), "-- ");
  // The last character is still a 'y', so the long text is cut off rather than dropped.
  EXPECT_EQ(c->code[strlen(c->code) - 1], 'y');
  vusk_destroy_kuvo3_cart(c);
  // Without ".lua" in the name no reader takes it.
  std::string other = dir.file("big.txt");
  k3test::write_file(other, big);
  EXPECT_EQ(load_kuvo3_cart_any_format(other.c_str()), nullptr);
  c = load_kuvo3_cart_lua(other.c_str());
  ASSERT_NE(c, nullptr);
  vusk_destroy_kuvo3_cart(c);
}

TEST_F(CartImage, HexAndBinFiles) {
  std::string hex =
      "01abFF7"
      "g2 5";  // byte 3 "7g" reads 7, byte 4 "2 " reads 2, byte 5 "5" then the end
  std::string path = dir.file("cart.hex");
  k3test::write_file(path, hex);
  ccart *c = load_kuvo3_cart_hex(path.c_str());
  ASSERT_NE(c, nullptr);
  image_bytes b = cart_bytes(c);
  // Uppercase FF reads as 0xff. Byte 6 staying zero shows nothing is written past the input, and a
  // hex file carries no code.
  EXPECT_EQ(b[0], 0x01);
  EXPECT_EQ(b[1], 0xab);
  EXPECT_EQ(b[2], 0xff);
  EXPECT_EQ(b[3], 0x7);
  EXPECT_EQ(b[4], 0x2);
  EXPECT_EQ(b[5], 0x5);
  EXPECT_EQ(b[6], 0);
  EXPECT_STREQ(c->code, "");
  vusk_destroy_kuvo3_cart(c);

  // A hex file filling all 0x8600 characters, no terminator anywhere.
  k3test::write_file(path, std::string(2 * CART_IMAGE_CODE, '1'));
  // 2 * CART_IMAGE_CODE digits give exactly CART_IMAGE_CODE bytes of 0x11, the last one at
  // CART_IMAGE_CODE - 1.
  c = load_kuvo3_cart_hex(path.c_str());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(cart_bytes(c)[CART_IMAGE_CODE - 1], 0x11);
  vusk_destroy_kuvo3_cart(c);

  std::string bin;
  for (int i = 0; i < 100; i++) bin += (char)i;
  path = dir.file("cart.bin");
  k3test::write_file(path, bin);
  // The bytes 0 to 99 land at the start of the memory part and the rest stays zero. A missing file
  // gives null.
  c = load_kuvo3_cart_bin(path.c_str());
  ASSERT_NE(c, nullptr);
  b = cart_bytes(c);
  for (int i = 0; i < 100; i++) EXPECT_EQ(b[i], i);
  EXPECT_TRUE(zero_from(image_bytes(b.begin() + 100, b.end()), 0));
  vusk_destroy_kuvo3_cart(c);
  EXPECT_EQ(load_kuvo3_cart_bin(dir.file("missing.bin").c_str()), nullptr);
}

TEST_F(CartImage, AnyFormatFindsTextCartsOnTheVirtualDisk) {
  ccart *c = make_cart(6);
  // The file is written to the virtual disk under a bare name, not in the temp dir, so
  // load_kuvo3_cart_any_format must look there for text carts.
  cfile *f = vusk_fopen_vdisk("vdisk_cart.k3", "w");
  ASSERT_NE(f, nullptr);
  vusk_save_kuvo3_cart_to_file(c, f);
  vusk_fclose(f);
  ccart *got = load_kuvo3_cart_any_format("vdisk_cart.k3");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(cart_text(got), cart_text(c));
  vusk_destroy_kuvo3_cart(got);
  vusk_destroy_kuvo3_cart(c);
  // Nothing accepts plain junk.
  std::string junk = dir.file("junk.k3");
  k3test::write_file(junk, "no cart here\n");
  EXPECT_EQ(load_kuvo3_cart_any_format(junk.c_str()), nullptr);
  EXPECT_EQ(load_kuvo3_cart_any_format(dir.file("missing.k3").c_str()), nullptr);
}

}  // namespace
