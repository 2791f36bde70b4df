// The 32 KiB cart image (the whole cart as one byte block: the form stored in
// data.pod, hidden in PNG carts and hashed), the cart hash, the minor cart
// readers and the reader that tries every format in turn.
#pragma once

struct ccart;

constexpr int CART_IMAGE_SIZE = 0x8000;
// Bytes 0x0000-0x42ff are the cart's memory; the compressed code follows.
constexpr int CART_IMAGE_CODE = 0x4300;
constexpr int CART_IMAGE_CODE_MAX = 15360;
// A cart hash: 40 hex digits and a terminator.
constexpr int CART_HASH_SIZE = 41;

// 0 image written; 1 the compressed code is longer than CART_IMAGE_CODE_MAX
// (or the code cannot be compressed at all), with bytes 0x0000-0x42ff
// written anyway; 2 include flattening failed.
int save_kuvo3_cart_32k_ex(ccart *cart, unsigned char *image, int flatten);
int save_kuvo3_cart_32k(ccart *cart, unsigned char *image);
int save_kuvo3_cart_32k_flattened(ccart *cart, unsigned char *image);
// Fills the cart from an image. Code without a compressed header is read as
// up to CART_IMAGE_CODE_MAX bytes of plain text.
void load_kuvo3_cart_32k(ccart *cart, const unsigned char *image);

// The 40 lower-case hex digits of the SHA-1 of the cart's image. Code too
// long for an image is hashed through the SHA-1 of its text instead.
void hash_cart(ccart *cart, char *output);

// Single-format readers; each returns a new cart the caller owns, or null.
// A file of exactly CART_IMAGE_SIZE bytes whose code area starts with a
// compressed header.
ccart *load_kuvo3_cart_raw(const char *path);
// Up to 0x4300 pairs of hex digits, one a byte of 0x0000-0x42ff; no code.
ccart *load_kuvo3_cart_hex(const char *path);
// The first 0x4300 bytes of a file as 0x0000-0x42ff; no code.
ccart *load_kuvo3_cart_bin(const char *path);
// A plain code file: its first 65536 bytes as UTF-8 code.
ccart *load_kuvo3_cart_lua(const char *path);

// PNG cart (with its label), text cart, raw image, then, for a name holding
// ".lua", plain code: the first that accepts the file wins.
ccart *load_kuvo3_cart_any_format(const char *path);

// The letter this player writes into PNG carts to say what made them.
int get_platform_char();
