#include "cart/cart_image.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "cart/cart_hooks.h"
#include "cart/cart_png.h"
#include "cart/cart_text.h"
#include "cart/ccart.h"
#include "cart/code_compress.h"
#include "cart/cart_memory.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_memory.h"
#include "framework/core/vusk_path.h"
#include "framework/core/vusk_sha1.h"
#include "framework/text/vusk_charset.h"

namespace {

// The encoder's output; saves and hashes run on the main thread only.
unsigned char compressed[CODE_COMPRESS_BUFFER];

size_t code_length(const ccart *cart) { return cart->code ? strnlen(cart->code, CCART_CODE_SIZE) : 0; }

bool ensure_code_block(ccart *cart) {
  if (!cart->code) cart->code = (char *)vusk_malloc(CCART_CODE_SIZE);
  return cart->code != nullptr;
}

}  // namespace

int get_platform_char() { return 'r'; }

int save_kuvo3_cart_32k_ex(ccart *cart, unsigned char *image, int flatten) {
  memset(image, 0, CART_IMAGE_SIZE);
  kuvo3_encode_cart_image(cart, image);

  const char *text = cart->code ? cart->code : "";
  int length = (int)code_length(cart);
  std::vector<char> flat;
  if (flatten && ccart_hooks.flatten_includes) {
    flat.assign(CODE_COMPRESS_BUFFER, 0);
    if (ccart_hooks.flatten_includes(text, flat.data()) != 0) return 2;
    text = flat.data();
    length = (int)strnlen(text, flat.size());
  }
  int n = compress_mini(text, compressed, length, (int)sizeof compressed);
  if (n < 0 || n > CART_IMAGE_CODE_MAX) return 1;
  memcpy(image + CART_IMAGE_CODE, compressed, (size_t)n);
  return 0;
}

int save_kuvo3_cart_32k(ccart *cart, unsigned char *image) { return save_kuvo3_cart_32k_ex(cart, image, 0); }

int save_kuvo3_cart_32k_flattened(ccart *cart, unsigned char *image) { return save_kuvo3_cart_32k_ex(cart, image, 1); }

void load_kuvo3_cart_32k(ccart *cart, const unsigned char *image) {
  kuvo3_decode_cart_image(image, cart);
  if (!ensure_code_block(cart)) return;
  // Cleared in both cases, so no tail of earlier code survives plain text
  // that fills the whole area.
  memset(cart->code, 0, CCART_CODE_SIZE);
  const unsigned char *code = image + CART_IMAGE_CODE;
  if (is_compressed_format_header(code))
    decompress_mini(code, CART_IMAGE_SIZE - CART_IMAGE_CODE, cart->code, CCART_CODE_SIZE - 1);
  else memcpy(cart->code, code, CART_IMAGE_CODE_MAX);
}

void hash_cart(ccart *cart, char *output) {
  memset(output, '0', CART_HASH_SIZE - 1);
  output[CART_HASH_SIZE - 1] = 0;
  if (!cart) return;
  std::vector<unsigned char> image(CART_IMAGE_SIZE);
  if (save_kuvo3_cart_32k_ex(cart, image.data(), 0) == 0) {
    vusk_sha1(image.data(), CART_IMAGE_SIZE, output);
    return;
  }
  // Code too long for an image is represented by the digest of its text, so
  // carts that differ only there still hash differently.
  char stand_in[CART_HASH_SIZE];
  vusk_sha1(cart->code ? cart->code : "", (int64_t)code_length(cart), stand_in);
  char *code = cart->code;
  cart->code = stand_in;
  int result = save_kuvo3_cart_32k_ex(cart, image.data(), 0);
  cart->code = code;
  if (result == 0) vusk_sha1(image.data(), CART_IMAGE_SIZE, output);
}

// ------------------------------------------------------------------ readers

namespace {

bool has_compressed_code(const unsigned char *image) {
  return is_compressed_format_header(image + CART_IMAGE_CODE) != CODE_FORMAT_NONE;
}

// At most n bytes of the file from its start.
int read_up_to(cfile *f, unsigned char *buffer, int n) {
  int got = 0;
  while (got < n) {
    int r = vusk_fread(buffer + got, 1, n - got, f);
    if (r <= 0) break;
    got += r;
  }
  return got;
}

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A byte from one pair of characters read as a hex number of up to two
// digits (blanks before it skipped); 0 when no digit is there. The pair is
// read on its own, never together with the characters after it.
int hex_pair(const unsigned char *p) {
  int i = 0;
  while (i < 2 && (p[i] == ' ' || p[i] == '\t' || p[i] == '\n' || p[i] == '\r' || p[i] == '\v' || p[i] == '\f')) i++;
  int v = 0, digits = 0;
  for (; i < 2; i++) {
    int d = hex_value(p[i]);
    if (d < 0) break;
    v = v * 16 + d;
    digits++;
  }
  return digits ? v : 0;
}

}  // namespace

ccart *load_kuvo3_cart_raw(const char *path) {
  if (!path) return nullptr;
  // Only a file of exactly an image's size can be one: no other is read.
  cfile *f = vusk_fopen_disk(path, "rb");
  if (!f) return nullptr;
  std::vector<unsigned char> bytes;
  if (vusk_fsize(f) == CART_IMAGE_SIZE) {
    bytes.resize(CART_IMAGE_SIZE);
    if (read_up_to(f, bytes.data(), CART_IMAGE_SIZE) != CART_IMAGE_SIZE) bytes.clear();
  }
  vusk_fclose(f);
  ccart *cart = nullptr;
  if (!bytes.empty() && has_compressed_code(bytes.data())) {
    cart = vusk_create_kuvo3_cart();
    if (cart) load_kuvo3_cart_32k(cart, bytes.data());
  }
  return cart;
}

ccart *load_kuvo3_cart_hex(const char *path) {
  if (!path) return nullptr;
  cfile *f = vusk_fopen(path, "r");
  if (!f) return nullptr;
  std::vector<unsigned char> text(2 * CART_IMAGE_CODE, 0);
  read_up_to(f, text.data(), (int)text.size());
  vusk_fclose(f);
  ccart *cart = vusk_create_kuvo3_cart();
  if (!cart) return nullptr;
  std::vector<unsigned char> bytes(CART_IMAGE_CODE);
  for (int i = 0; i < CART_IMAGE_CODE; i++) bytes[i] = (unsigned char)hex_pair(&text[2 * i]);
  kuvo3_decode_cart_image(bytes.data(), cart);
  return cart;
}

ccart *load_kuvo3_cart_bin(const char *path) {
  if (!path) return nullptr;
  cfile *f = vusk_fopen(path, "rb");
  if (!f) return nullptr;
  std::vector<unsigned char> bytes(CART_IMAGE_CODE, 0);
  read_up_to(f, bytes.data(), CART_IMAGE_CODE);
  vusk_fclose(f);
  ccart *cart = vusk_create_kuvo3_cart();
  if (cart) kuvo3_decode_cart_image(bytes.data(), cart);
  return cart;
}

ccart *load_kuvo3_cart_lua(const char *path) {
  if (!path) return nullptr;
  cfile *f = vusk_fopen(path, "rb");
  if (!f) return nullptr;
  ccart *cart = vusk_create_kuvo3_cart();
  if (cart) {
    std::vector<unsigned char> text(CCART_CODE_MAX + 1, 0);
    read_up_to(f, text.data(), CCART_CODE_MAX);
    convert_escaped_to_glyphs((const char *)text.data(), cart->code, CCART_CODE_SIZE);
  }
  vusk_fclose(f);
  return cart;
}

ccart *load_kuvo3_cart_any_format(const char *path) {
  if (!path) return nullptr;
  ccart *cart = load_kuvo3_cart_png(path);
  if (!cart) cart = vusk_load_kuvo3_cart(path);
  if (!cart) cart = load_kuvo3_cart_raw(path);
  if (!cart && strstr(path, ".lua")) cart = load_kuvo3_cart_lua(path);
  return cart;
}
