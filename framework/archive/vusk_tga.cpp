// TGA images: 8-bit colour-mapped and 32-bit true-colour, uncompressed.
#include <stdio.h>
#include <string.h>

#include "framework/raster/vusk_bitmap.h"
#include "framework/core/vusk_file.h"
#include "framework/archive/vusk_image.h"
#include "framework/core/vusk_main.h"

namespace {

unsigned char tga_palette_0[768];

// Little-endian reads over a byte span; a read past the end gives 0 and sets
// the short flag, so a truncated header is caught once at the end.
struct reader {
  const unsigned char *data;
  size_t size;
  size_t pos = 0;
  bool short_read = false;
  unsigned u8() {
    if (pos >= size) {
      short_read = true;
      return 0;
    }
    return data[pos++];
  }
  unsigned u16() {
    unsigned lo = u8();
    return lo | u8() << 8;
  }
  size_t left() const { return pos < size ? size - pos : 0; }
};

void put8(cfile *f, int v) { vusk_fwrite_uint8(v, f); }
void put16(cfile *f, int v) { vusk_fwrite_uint16(v, f); }

}  // namespace

unsigned char *get_tga_palette() { return tga_palette_0; }

int vusk_save_tga(const char *path, cbitmap *bitmap) {
  vusk_debugf("vusk_save_tga %s\n", path ? path : "");
  if (!path || !bitmap || (bitmap->bpp != 8 && bitmap->bpp != 32) || !bitmap->pixels) return 1;
  if (bitmap->width > 0xffff || bitmap->height > 0xffff) return 1;
  cfile *f = vusk_fopen(path, "wb");
  if (!f) return 1;
  bool mapped = bitmap->bpp == 8;
  put8(f, 0);
  put8(f, mapped ? 1 : 0);
  put8(f, mapped ? 1 : 2);
  put16(f, 0);
  put16(f, mapped ? 256 : 0);
  put8(f, mapped ? 24 : 0);
  put16(f, 0);
  put16(f, 0);
  put16(f, bitmap->width);
  put16(f, bitmap->height);
  put8(f, bitmap->bpp);
  put8(f, 0);
  if (mapped) {
    for (int i = 0; i < 256; i++) {
      const unsigned char *c = vusk_palette ? &vusk_palette->rgb[i * 3] : nullptr;
      unsigned char bgr[3] = {c ? c[2] : (unsigned char)0, c ? c[1] : (unsigned char)0, c ? c[0] : (unsigned char)0};
      vusk_fwrite(bgr, 1, 3, f);
    }
  }
  size_t row_bytes = (size_t)bitmap->width * (bitmap->bpp / 8);
  // Rows from the bottom up; 32-bit words in memory order (blue, green, red, alpha).
  for (int y = bitmap->height - 1; y >= 0; y--) vusk_fwrite(bitmap->rows[y], 1, (int)row_bytes, f);
  vusk_fclose(f);
  vusk_debugf("saved %s\n", path);
  return 0;
}

cbitmap *vusk_decode_tga(const unsigned char *data, size_t size) {
  if (!data) return nullptr;
  reader r{data, size};
  unsigned id_length = r.u8();
  unsigned map_type = r.u8();
  unsigned image_type = r.u8();
  vusk_debugf("[%d %d]", image_type, map_type);
  if (r.short_read || (image_type != 1 && image_type != 2)) return nullptr;
  r.u16();  // first map index
  unsigned map_length = r.u16();
  unsigned map_entry_size = r.u8();
  r.u16();  // x origin
  r.u16();  // y origin
  unsigned width = r.u16();
  unsigned height = r.u16();
  unsigned depth = r.u8();
  unsigned descriptor = r.u8();
  if (r.short_read || (depth != 8 && depth != 32) || width == 0 || height == 0) return nullptr;
  if (r.left() < id_length) return nullptr;
  r.pos += id_length;
  if (map_entry_size == 24) {
    if (r.left() < (size_t)map_length * 3) return nullptr;
    for (unsigned i = 0; i < map_length; i++) {
      unsigned b = r.u8(), g = r.u8(), red = r.u8();
      if (i < 256) {
        tga_palette_0[i * 3] = (unsigned char)red;
        tga_palette_0[i * 3 + 1] = (unsigned char)g;
        tga_palette_0[i * 3 + 2] = (unsigned char)b;
      }
    }
  }
  // Refuse pixel data that is not all there before making the bitmap, so a
  // short file cannot ask for a large allocation.
  size_t row_bytes = (size_t)width * (depth / 8);
  if (r.left() / row_bytes < height) return nullptr;
  cbitmap *b = vusk_create_bitmap((int)width, (int)height, (int)depth);
  if (!b) return nullptr;
  bool top_down = descriptor & 0x20;
  for (unsigned i = 0; i < height; i++) {
    unsigned y = top_down ? i : height - 1 - i;
    memcpy(b->rows[y], data + r.pos, row_bytes);
    r.pos += row_bytes;
  }
  return b;
}

cbitmap *vusk_load_tga(const char *path) { return vusk_image_load_with("vusk_load_tga", path, vusk_decode_tga); }

cbitmap *vusk_load_image(const char *path) {
  cbitmap *b = vusk_load_bmp(path);
  return b ? b : vusk_load_tga(path);
}
