// PNG carts (".k3.png"): a 160x205 picture of the cart (template, label,
// comment lines, title) whose pixels carry a 32 KiB cart image and five
// trailer bytes in the low 2 bits of each channel. Byte k lives in pixel k,
// row by row: bits 0-1 in blue, 2-3 in green, 4-5 in red, 6-7 in alpha.
#pragma once

struct cbitmap;
struct ccart;
struct cfile;

constexpr int CART_PNG_WIDTH = 160;
constexpr int CART_PNG_HEIGHT = 205;
// The image, then version, 0, 2, 0 and the platform letter.
constexpr int CART_PNG_PAYLOAD = 0x8005;
// The most a cart picture's file may hold (the picture stored uncompressed
// is about 130 KiB); a larger file is not read.
constexpr int CART_PNG_MAX_FILE = 0x100000;
// Where the label sits in the picture.
constexpr int CART_PNG_LABEL_X = 16;
constexpr int CART_PNG_LABEL_Y = 24;

// Load results, kept in ccart_png_load_result until the next read.
enum {
  CART_PNG_LOADED = 0,
  CART_PNG_NOT_PNG = 1,
  CART_PNG_NO_FILE = 2,
  CART_PNG_TOO_NEW = 3,
  CART_PNG_WRONG_SIZE = 4,
};

// 0 written; 1 the code does not fit an image (no file written); 2 the
// picture could not be encoded or written whole (an old file is kept as it
// was: the new one replaces it only once complete).
int save_kuvo3_cart_png(ccart *cart, const char *path);
// The picture alone, with the payload in it: a new 160x205 32-bit bitmap,
// or null when the code does not fit (*result 1) or no memory (*result 2).
cbitmap *make_kuvo3_cart_png_picture(ccart *cart, int *result);

// A new cart or null; sets the load result. The picture's size is read from
// its header before anything is decoded.
ccart *load_kuvo3_cart_png_from_file(cfile *file);
ccart *load_kuvo3_cart_png_from_memory(const unsigned char *data, int size);
// Opens the path (disk, then virtual disk) and gives a loaded cart its label.
ccart *load_kuvo3_cart_png(const char *path);

// A new 128x128 8-bit label in console colours from a PNG cart's picture,
// or from a text cart's label section; null when there is none.
cbitmap *create_label_from_file(const char *path);

// Draws the first line of text, when it starts with "--", the way PNG carts
// show their comment lines.
void draw_cart_comment(cbitmap *bitmap, const char *text, int x, int y);
