/*
 * Reads and writes PNG carts: pictures in which each pixel hides one payload byte, two bits in the
 * low end of each of its four bytes, the payload being a cart image plus a version trailer. Saving
 * draws the template, label, code comments and title, hides the payload over them and writes the
 * encoded PNG through cart_replace_file. Loading checks the PNG's dimensions before decoding,
 * recovers the payload, holds back versions newer than KUVO3_CART_VERSION unless accept_future is
 * set, and rebuilds the label from the file. Loads record their outcome in ccart_png_load_result.
 */
#include "cart/cart_png.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cart/cart_file.h"
#include "cart/cart_hooks.h"
#include "cart/cart_image.h"
#include "cart/cart_text.h"
#include "cart/ccart.h"
#include "framework/archive/vusk_image.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_memory.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_blit.h"
#include "framework/raster/vusk_font.h"

namespace {

constexpr int TEMPLATE_ITEM = 145;
constexpr int COMMENT_X = 18;
constexpr int COMMENT_Y1 = 167;
constexpr int COMMENT_Y2 = 175;
constexpr int TITLE_Y = 187;
constexpr int COMMENT_COLOUR = (int)0xfffff8f0u;
constexpr int TITLE_COLOUR = (int)0xffa0a0a0u;
constexpr int COMMENT_MAX = 31;
constexpr int LABEL_SIDE = 128;

cpod *slot_pod(cpod **slot) { return slot ? *slot : nullptr; }

// Byte 0xb4 splits into the pairs 0, 1, 3 and 2 from its low bits up. Each pair replaces the
// lowest two bits of one byte of the word, so no channel moves by more than 3.
uint32_t hide_byte(uint32_t word, unsigned b) {
  return (word & 0xfcfcfcfcu) | (b & 3) | (b >> 2 & 3) << 8 | (b >> 4 & 3) << 16 | (uint32_t)(b >> 6 & 3) << 24;
}

unsigned char reveal_byte(uint32_t word) {
  return (unsigned char)((word & 3) | (word >> 8 & 3) << 2 | (word >> 16 & 3) << 4 | (word >> 24 & 3) << 6);
}

uint32_t *pixel_words(cbitmap *b) { return reinterpret_cast<uint32_t *>(b->pixels); }

void set_load_result(int r) { ccart_png_load_result = r; }

// The whole file, from its start.
bool read_whole(cfile *file, std::vector<unsigned char> &bytes) {
  // The reader may already have consumed bytes, so memory and disk files are rewound; a file of
  // another kind is read from where it stands.
  if (file->kind == VUSK_FILE_MEMORY) {
    file->pos = 0;
  } else if (file->kind == VUSK_FILE_DISK) {
    if (!file->fp || fseek(file->fp, 0, SEEK_SET) != 0) return false;
  }
  return vusk_image_read_all(file, bytes, CART_PNG_MAX_FILE);
}

// Decodes a PNG only when its header says it is a cart picture. *result is
// CART_PNG_NOT_PNG or CART_PNG_WRONG_SIZE on failure.
cbitmap *decode_cart_picture(const unsigned char *data, size_t size, int *result) {
  unsigned w = 0, h = 0;
  // Only the header is inspected first, so a PNG of any other size is refused without decoding its
  // pixels.
  if (size == 0 || vusk_inspect_png(data, size, &w, &h) != 0) {
    *result = CART_PNG_NOT_PNG;
    return nullptr;
  }
  if (w != CART_PNG_WIDTH || h != CART_PNG_HEIGHT) {
    *result = CART_PNG_WRONG_SIZE;
    return nullptr;
  }
  cbitmap *picture = vusk_load_png_from_memory(data, size);
  *result = picture ? CART_PNG_LOADED : CART_PNG_NOT_PNG;
  return picture;
}

// The label area copied out and reduced to console colours.
cbitmap *label_from_picture(cbitmap *picture) {
  // Without a 32-bit full-size picture, a palette or the convert hook there is no label; the
  // 32-bit copy is freed in every case.
  if (!picture || picture->bpp != 32 || picture->width != CART_PNG_WIDTH || picture->height != CART_PNG_HEIGHT ||
      !vusk_palette || !ccart_hooks.convert_bitmap)
    return nullptr;
  cbitmap *area = vusk_create_bitmap(LABEL_SIDE, LABEL_SIDE, 32);
  cbitmap *label = vusk_create_bitmap(LABEL_SIDE, LABEL_SIDE, 8);
  if (area && label) {
    vusk_blit(picture, area, CART_PNG_LABEL_X, CART_PNG_LABEL_Y, 0, 0, LABEL_SIDE, LABEL_SIDE);
    ccart_hooks.convert_bitmap(area, label, vusk_palette->rgb);
  } else {
    vusk_destroy_bitmap(label);
    label = nullptr;
  }
  vusk_destroy_bitmap(area);
  return label;
}

ccart *read_cart_picture(const unsigned char *data, size_t size) {
  int result = CART_PNG_LOADED;
  cbitmap *picture = decode_cart_picture(data, size, &result);
  set_load_result(result);
  if (!picture) return nullptr;

  std::vector<unsigned char> payload(CART_PNG_PAYLOAD);
  const uint32_t *words = pixel_words(picture);
  for (int k = 0; k < CART_PNG_PAYLOAD; k++) payload[k] = reveal_byte(words[k]);
  vusk_destroy_bitmap(picture);

  // The first byte after the image is the version from the trailer that
  // make_kuvo3_cart_png_picture writes.
  int version = payload[CART_IMAGE_SIZE];
  if (version > KUVO3_CART_VERSION) {
    // When the version is too new and not accepted, it is printed and the result is
    // CART_PNG_TOO_NEW; with accept_future set, the cart loads after a notice.
    if (!(ccart_hooks.accept_future && *ccart_hooks.accept_future)) {
      char text[40];
      snprintf(text, sizeof text, "future_version: %d", version);
      if (ccart_hooks.print) ccart_hooks.print(text);
      set_load_result(CART_PNG_TOO_NEW);
      return nullptr;
    }
    if (ccart_hooks.show_message) ccart_hooks.show_message("loading future cart version", 1500);
  }
  ccart *cart = vusk_create_kuvo3_cart();
  if (!cart) return nullptr;
  cart->version = version;
  load_kuvo3_cart_32k(cart, payload.data());
  return cart;
}

void draw_text(cbitmap *target, const char *text, int x, int y, int colour) {
  cpod *font = slot_pod(ccart_hooks.font);
  if (font) vusk_draw_text_ex(target, text, font, x, y, VUSK_TEXT_ONE_COLOUR, colour);
}

}  // namespace

// Zero-initialised, so every hook is null and each part counts as absent until attached.
ccart_hooks_t ccart_hooks = {};
int ccart_png_load_result = 0;

void draw_cart_comment(cbitmap *bitmap, const char *text, int x, int y) {
  // Only a line starting with a Lua comment mark is drawn, minus the mark and one space, and cut
  // at 31 characters or the line's end: "-- my game" draws "my game".
  if (!bitmap || !text || text[0] != '-' || text[1] != '-') return;
  const char *p = text + 2;
  if (*p == ' ') p++;
  char line[COMMENT_MAX + 1];
  int n = 0;
  while (n < COMMENT_MAX && p[n] && p[n] != '\n') {
    line[n] = p[n];
    n++;
  }
  line[n] = 0;
  draw_text(bitmap, line, x, y, COMMENT_COLOUR);
}

cbitmap *make_kuvo3_cart_png_picture(ccart *cart, int *result) {
  std::vector<unsigned char> payload(CART_PNG_PAYLOAD, 0);
  // With flattening off, a failure here means the code is too long for an image, giving result 1;
  // result 2 below means no picture could be made.
  if (save_kuvo3_cart_32k_ex(cart, payload.data(), 0) != 0) {
    *result = 1;
    return nullptr;
  }
  // Five trailer bytes follow the image: the version, three fixed bytes, then the platform letter.
  payload[CART_IMAGE_SIZE] = KUVO3_CART_VERSION;
  payload[CART_IMAGE_SIZE + 1] = 0;
  payload[CART_IMAGE_SIZE + 2] = 2;
  payload[CART_IMAGE_SIZE + 3] = 0;
  payload[CART_IMAGE_SIZE + 4] = (unsigned char)get_platform_char();

  cbitmap *picture = vusk_create_bitmap(CART_PNG_WIDTH, CART_PNG_HEIGHT, 32);
  if (!picture) {
    *result = 2;
    return nullptr;
  }
  cbitmap *frame = (cbitmap *)cpod_get_item(slot_pod(ccart_hooks.interface_pod), TEMPLATE_ITEM, VUSK_TYPE_BITMAP);
  if (frame) vusk_blit(frame, picture, 0, 0, 0, 0, frame->width, frame->height);
  if (cart->label)
    vusk_blit(cart->label, picture, 0, 0, CART_PNG_LABEL_X, CART_PNG_LABEL_Y, cart->label->width, cart->label->height);
  if (cart->code) {
    draw_cart_comment(picture, cart->code, COMMENT_X, COMMENT_Y1);
    const char *second = strchr(cart->code, '\n');
    if (second) draw_cart_comment(picture, second + 1, COMMENT_X, COMMENT_Y2);
  }
  draw_text(picture, KUVO3_CART_MAGIC, COMMENT_X, TITLE_Y, TITLE_COLOUR);

  // The payload is hidden last, after every drawing, since drawing would overwrite the low bits;
  // any pixel past the payload hides 0.
  uint32_t *words = pixel_words(picture);
  int pixels = CART_PNG_WIDTH * CART_PNG_HEIGHT;
  for (int k = 0; k < pixels; k++) words[k] = hide_byte(words[k], k < CART_PNG_PAYLOAD ? payload[k] : 0);
  *result = 0;
  return picture;
}

int save_kuvo3_cart_png(ccart *cart, const char *path) {
  int result = 0;
  cbitmap *picture = make_kuvo3_cart_png_picture(cart, &result);
  if (!picture) return result;
  // Encoded whole in memory first, then put in place of the old file only
  // when every byte reached the disk.
  unsigned char *png = nullptr;
  size_t size = 0;
  result = vusk_encode_png(picture, &png, &size) == 0 && cart_replace_file(path, png, size) == 0 ? 0 : 2;
  vusk_release_png_buffer(png);
  vusk_destroy_bitmap(picture);
  return result;
}

ccart *load_kuvo3_cart_png_from_file(cfile *file) {
  // Reset first, so a result left by an earlier read never survives this one.
  set_load_result(CART_PNG_LOADED);
  if (!file) {
    set_load_result(CART_PNG_NO_FILE);
    return nullptr;
  }
  std::vector<unsigned char> bytes;
  if (!read_whole(file, bytes)) {
    set_load_result(CART_PNG_NOT_PNG);
    return nullptr;
  }
  return read_cart_picture(bytes.data(), bytes.size());
}

ccart *load_kuvo3_cart_png_from_memory(const unsigned char *data, int size) {
  set_load_result(CART_PNG_LOADED);
  if (!data || size <= 0) {
    set_load_result(CART_PNG_NOT_PNG);
    return nullptr;
  }
  return read_cart_picture(data, (size_t)size);
}

ccart *load_kuvo3_cart_png(const char *path) {
  cfile *file = path ? vusk_fopen(path, "rb") : nullptr;
  ccart *cart = load_kuvo3_cart_png_from_file(file);
  if (file) vusk_fclose(file);
  if (cart) {
    // The image carries no label, so it is rebuilt from the file by path; a path without ".png" in
    // it gets its label through the text cart reader instead.
    vusk_destroy_bitmap(cart->label);
    cart->label = create_label_from_file(path);
  }
  return cart;
}

cbitmap *create_label_from_file(const char *path) {
  if (!path || !path[0]) return nullptr;
  if (strstr(path, ".png")) {
    cfile *file = vusk_fopen(path, "rb");
    if (!file) return nullptr;
    std::vector<unsigned char> bytes;
    bool read = read_whole(file, bytes);
    vusk_fclose(file);
    if (!read) return nullptr;
    int result = 0;
    cbitmap *picture = decode_cart_picture(bytes.data(), bytes.size(), &result);
    cbitmap *label = label_from_picture(picture);
    vusk_destroy_bitmap(picture);
    return label;
  }
  // Any other file is loaded as a text cart, and only a 128 x 128 8-bit label is copied out, so
  // the temporary cart can be destroyed.
  ccart *cart = vusk_load_kuvo3_cart(path);
  cbitmap *label = nullptr;
  if (cart && cart->label && cart->label->bpp == 8 && cart->label->width == LABEL_SIDE &&
      cart->label->height == LABEL_SIDE) {
    label = vusk_create_bitmap(LABEL_SIDE, LABEL_SIDE, 8);
    if (label) memcpy(label->pixels, cart->label->pixels, LABEL_SIDE * LABEL_SIDE);
  }
  vusk_destroy_kuvo3_cart(cart);
  return label;
}
