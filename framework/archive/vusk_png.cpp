// PNG images and zlib through lodepng.
#include <lodepng.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <sys/stat.h>

#include "framework/raster/vusk_bitmap.h"
#include "framework/core/vusk_file.h"
#include "framework/archive/vusk_image.h"
#include "framework/core/vusk_main.h"
#include "framework/raster/vusk_palette.h"

namespace {

LodePNGCompressSettings make_zlib_settings() {
  LodePNGCompressSettings s;
  lodepng_compress_settings_init(&s);
  s.btype = 2;
  s.use_lz77 = 1;
  s.windowsize = 512;
  return s;
}
LodePNGCompressSettings vusk_zlib_settings = make_zlib_settings();

constexpr unsigned ERROR_NULL_FILE = 100;
constexpr unsigned ERROR_TOO_LARGE = 333;
// A raw deflate block of length-258 copies gives 258 bytes for 2 bits; the
// slack covers the stream's header and the last partial byte.
constexpr uint64_t VUSK_DEFLATE_MAX_RATIO = 1032;
constexpr uint64_t VUSK_DEFLATE_SLACK = 1032 * 8;

// Swaps red and blue of every 4-byte pixel: RGBA bytes <-> 0xAARRGGBB words.
void swap_red_blue(unsigned char *p, size_t pixels) {
  for (size_t i = 0; i < pixels; i++, p += 4) {
    unsigned char t = p[0];
    p[0] = p[2];
    p[2] = t;
  }
}

// Total length of the IDAT chunks: all the compressed picture data there is.
// A chunk that claims more than the file holds counts only what is there.
uint64_t idat_bytes(const unsigned char *data, size_t size) {
  uint64_t total = 0;
  for (size_t at = 8; size >= 12 && at <= size - 12;) {
    const uint64_t len =
        (uint64_t)data[at] << 24 | (uint64_t)data[at + 1] << 16 | (uint64_t)data[at + 2] << 8 | data[at + 3];
    const uint64_t held = std::min<uint64_t>(len, size - at - 12);
    if (memcmp(data + at + 4, "IDAT", 4) == 0) total += held;
    if (held < len) break;
    at += 12 + (size_t)len;
  }
  return total;
}

unsigned decode_bytes(unsigned char **image, unsigned *w, unsigned *h, const unsigned char *data, size_t size,
                      LodePNGColorType type, unsigned depth) {
  *image = nullptr;
  *w = *h = 0;
  // The header alone says how big the picture is; one that is too big for
  // the caller, or bigger than its compressed data could ever inflate to, is
  // refused before any pixel memory is taken.
  unsigned iw = 0, ih = 0;
  LodePNGState state;
  lodepng_state_init(&state);
  unsigned err = lodepng_inspect(&iw, &ih, &state, data, size);
  const unsigned stored_bpp = lodepng_get_bpp(&state.info_png.color);
  lodepng_state_cleanup(&state);
  if (err) return err;
  if (iw == 0 || ih == 0 || iw > VUSK_PNG_MAX_SIDE || ih > VUSK_PNG_MAX_SIDE) return VUSK_PNG_ERROR_SIDE;
  if ((uint64_t)iw * ih > VUSK_PNG_MAX_PIXELS) return VUSK_PNG_ERROR_PIXELS;
  // Every scanline of the stored picture (a filter byte and its packed
  // pixels) comes out of the zlib stream, which yields at most
  // VUSK_DEFLATE_MAX_RATIO bytes for each byte it holds.
  const uint64_t stored = (uint64_t)ih * (1 + ((uint64_t)iw * stored_bpp + 7) / 8);
  if (stored > idat_bytes(data, size) * VUSK_DEFLATE_MAX_RATIO + VUSK_DEFLATE_SLACK) return VUSK_PNG_ERROR_DATA;
  return lodepng_decode_memory(image, w, h, data, size, type, depth);
}

}  // namespace

unsigned vusk_inspect_png(const unsigned char *data, size_t size, unsigned *width, unsigned *height) {
  *width = *height = 0;
  if (!data) return 48;  // lodepng's "empty input"
  LodePNGState state;
  lodepng_state_init(&state);
  unsigned err = lodepng_inspect(width, height, &state, data, size);
  lodepng_state_cleanup(&state);
  return err;
}

void vusk_release_png_buffer(void *buffer) {
  // The packaged lodepng keeps its default allocators, which are the C
  // library's; its own lodepng_free is not exported.
  free(buffer);
}

bool vusk_image_read_all(cfile *file, std::vector<unsigned char> &out, int64_t cap) {
  out.clear();
  if (!file) return false;
  if (file->kind == 1) {
    int64_t left = (int64_t)file->size - file->pos;
    if (left < 0) left = 0;
    if (left > cap || (left && !file->data)) return false;
    out.assign(file->data + file->pos, file->data + file->pos + left);
    file->pos += (int)left;
    return true;
  }
  if (file->kind != 0 || !file->fp) return false;
  off_t here = ftello(file->fp);
  struct stat st;
  if (here < 0 || fstat(fileno(file->fp), &st) != 0) return false;
  int64_t left = (int64_t)st.st_size - here;
  if (left < 0 || left > cap) return false;
  out.resize((size_t)left);
  size_t got = left ? fread(out.data(), 1, (size_t)left, file->fp) : 0;
  out.resize(got);
  return true;
}

cbitmap *vusk_image_load_with(const char *name, const char *path,
                              cbitmap *(*decode)(const unsigned char *data, size_t size)) {
  vusk_debugf("%s %s ", name, path ? path : "");
  cfile *f = path ? vusk_fopen(path, "rb") : nullptr;
  if (!f) {
    vusk_debug("not found\n");
    return nullptr;
  }
  std::vector<unsigned char> bytes;
  bool read = vusk_image_read_all(f, bytes, VUSK_PNG_MAX_FILE);
  vusk_fclose(f);
  cbitmap *b = read ? decode(bytes.data(), bytes.size()) : nullptr;
  vusk_debug(b ? "ok\n" : "failed\n");
  return b;
}

unsigned LodePNG_decode_vusk_file(unsigned char **image, unsigned *width, unsigned *height, cfile *file,
                                  int colour_type, unsigned bit_depth) {
  *image = nullptr;
  *width = *height = 0;
  if (!file) return ERROR_NULL_FILE;
  if (file->kind == 1) {
    file->pos = 0;
    if (!file->data || file->size <= 0) return 48;  // lodepng's "empty input"
    return decode_bytes(image, width, height, file->data, (size_t)file->size, (LodePNGColorType)colour_type, bit_depth);
  }
  if (file->kind != 0) return 0;
  if (!file->fp || fseek(file->fp, 0, SEEK_SET) != 0) return ERROR_TOO_LARGE;  // size cannot be told
  std::vector<unsigned char> bytes;
  if (!vusk_image_read_all(file, bytes, VUSK_PNG_MAX_FILE)) return ERROR_TOO_LARGE;
  return decode_bytes(image, width, height, bytes.data(), bytes.size(), (LodePNGColorType)colour_type, bit_depth);
}

unsigned LodePNG_decode32_vusk_file(unsigned char **image, unsigned *width, unsigned *height, cfile *file) {
  return LodePNG_decode_vusk_file(image, width, height, file, LCT_RGBA, 8);
}

namespace {

cbitmap *bitmap_from_rgba(unsigned char *rgba, unsigned w, unsigned h) {
  cbitmap *b = nullptr;
  if (rgba && w >= 1 && h >= 1 && w <= VUSK_PNG_MAX_SIDE && h <= VUSK_PNG_MAX_SIDE &&
      (uint64_t)w * h <= VUSK_PNG_MAX_PIXELS)
    b = vusk_create_bitmap((int)w, (int)h, 32);
  if (b) {
    memcpy(b->pixels, rgba, (size_t)w * h * 4);
    swap_red_blue(b->pixels, (size_t)w * h);
  }
  vusk_release_png_buffer(rgba);
  return b;
}

}  // namespace

cbitmap *vusk_load_png_from_file(cfile *file) {
  if (!file) return nullptr;
  unsigned char *rgba = nullptr;
  unsigned w = 0, h = 0;
  if (LodePNG_decode32_vusk_file(&rgba, &w, &h, file) != 0) {
    vusk_release_png_buffer(rgba);
    return nullptr;
  }
  return bitmap_from_rgba(rgba, w, h);
}

cbitmap *vusk_load_png_from_memory(const unsigned char *data, size_t size) {
  if (!data || size == 0) return nullptr;
  unsigned char *rgba = nullptr;
  unsigned w = 0, h = 0;
  if (decode_bytes(&rgba, &w, &h, data, size, LCT_RGBA, 8) != 0) {
    vusk_release_png_buffer(rgba);
    return nullptr;
  }
  return bitmap_from_rgba(rgba, w, h);
}

int vusk_png_file_decodes(const char *path) {
  // Plain stdio and the bounded decoder: nothing of the framework's counted
  // memory or its log, so any thread may ask.
  FILE *fp = vusk_fopen_regular(path, "rb");
  if (!fp) return 0;
  std::vector<unsigned char> bytes;
  struct stat st;
  bool read = fstat(fileno(fp), &st) == 0 && st.st_size > 0 && st.st_size <= VUSK_PNG_MAX_FILE;
  if (read) {
    bytes.resize((size_t)st.st_size);
    read = fread(bytes.data(), 1, bytes.size(), fp) == bytes.size();
  }
  fclose(fp);
  if (!read) return 0;
  unsigned char *rgba = nullptr;
  unsigned w = 0, h = 0;
  unsigned err = decode_bytes(&rgba, &w, &h, bytes.data(), bytes.size(), LCT_RGBA, 8);
  vusk_release_png_buffer(rgba);
  return err == 0 ? 1 : 0;
}

cbitmap *vusk_load_png(const char *path) {
  if (!path) return nullptr;
  cfile *file = vusk_fopen(path, "rb");
  if (!file) return nullptr;
  cbitmap *b = vusk_load_png_from_file(file);
  vusk_fclose(file);
  return b;
}

int vusk_encode_png(cbitmap *bitmap, unsigned char **out, size_t *out_size) {
  *out = nullptr;
  *out_size = 0;
  if (!bitmap || bitmap->width <= 0 || bitmap->height <= 0 || !bitmap->pixels) return 1;
  cbitmap *copy = vusk_create_bitmap(bitmap->width, bitmap->height, 32);
  if (!copy) return 1;
  size_t pixels = (size_t)bitmap->width * bitmap->height;
  if (bitmap->bpp == 32) {
    // A straight copy keeps every word, alpha-0 pixels included.
    memcpy(copy->pixels, bitmap->pixels, pixels * 4);
  } else if (bitmap->bpp == 8) {
    cpalette grey;
    const cpalette *pal = vusk_palette;
    if (!pal) {
      // Before the screen layer has made the display palette, indices save
      // as grey levels.
      for (int i = 0; i < 256; i++) grey.rgb[i * 3] = grey.rgb[i * 3 + 1] = grey.rgb[i * 3 + 2] = (unsigned char)i;
      pal = &grey;
    }
    vusk_convert_bitmap(bitmap, copy, pal);
  }
  swap_red_blue(copy->pixels, pixels);
  unsigned err =
      lodepng_encode_memory(out, out_size, copy->pixels, (unsigned)copy->width, (unsigned)copy->height, LCT_RGBA, 8);
  vusk_destroy_bitmap(copy);
  if (err) {
    vusk_release_png_buffer(*out);
    *out = nullptr;
    *out_size = 0;
    return 1;
  }
  return 0;
}

int vusk_save_png(const char *path, cbitmap *bitmap) {
  if (!path) return 1;
  unsigned char *png = nullptr;
  size_t size = 0;
  if (vusk_encode_png(bitmap, &png, &size) != 0) return 1;
  // Written here rather than by the library so that a short write or a
  // failed close is reported instead of passing as a saved file.
  FILE *f = vusk_fopen_regular(path, "wb");
  int result = 1;
  if (f) {
    bool ok = fwrite(png, 1, size, f) == size;
    if (fclose(f) != 0) ok = false;
    result = ok ? 0 : 1;
  }
  vusk_release_png_buffer(png);
  return result;
}

unsigned vusk_compress(const unsigned char *in, size_t in_size, unsigned char **out, size_t *out_size) {
  *out = nullptr;
  *out_size = 0;
  return lodepng_zlib_compress(out, out_size, in, in_size, &vusk_zlib_settings);
}

unsigned vusk_decompress(const unsigned char *in, size_t in_size, unsigned char **out, size_t *out_size) {
  *out = nullptr;
  *out_size = 0;
  return lodepng_zlib_decompress(out, out_size, in, in_size, &lodepng_default_decompress_settings);
}

void vusk_set_zlib_window_size(unsigned n) { vusk_zlib_settings.windowsize = n; }
