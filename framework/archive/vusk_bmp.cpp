// BMP images: 24-bit, uncompressed, rows bottom-up.
#include <stdio.h>
#include <string.h>

#include "framework/raster/vusk_bitmap.h"
#include "framework/core/vusk_file.h"
#include "framework/archive/vusk_image.h"
#include "framework/core/vusk_main.h"

namespace {

// The 14-byte file header plus the 40-byte info header; the writer puts pixels right after them
// and the decoder reads them from there.
constexpr int HEADER_BYTES = 54;

int32_t le32(const unsigned char *p) {
  return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}
unsigned le16(const unsigned char *p) { return p[0] | p[1] << 8; }

}  // namespace

// Writes each 32-bit word as three bytes, dropping the top byte: 0 on success, 1 on refusal or
// when the file cannot be opened.
int vusk_save_bmp(const char *path, cbitmap *bitmap) {
  if (!path || !bitmap || bitmap->bpp != 32 || !bitmap->pixels) return 1;
  vusk_debugf("vusk_save_bmp %s\n", path);
  // Rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes, rounded to 16.
  int64_t row = ((int64_t)bitmap->width * 3 + 3) & ~(int64_t)3;
  int64_t file_size = HEADER_BYTES + row * bitmap->height;
  // The size must fit the signed 32-bit header field.
  if (file_size > 0x7fffffff) return 1;
  cfile *f = vusk_fopen(path, "wb");
  if (!f) return 1;
  vusk_fwrite("BM", 1, 2, f);
  vusk_fwrite_int32((int)file_size, f);
  vusk_fwrite_uint16(0, f);
  vusk_fwrite_uint16(0, f);
  vusk_fwrite_int32(HEADER_BYTES, f);
  vusk_fwrite_int32(40, f);
  vusk_fwrite_int32(bitmap->width, f);
  vusk_fwrite_int32(bitmap->height, f);
  vusk_fwrite_uint16(1, f);
  vusk_fwrite_uint16(24, f);
  vusk_fwrite_int32(0, f);
  vusk_fwrite_int32(48, f);
  vusk_fwrite_int32(2834, f);
  vusk_fwrite_int32(2834, f);
  vusk_fwrite_int32(0, f);
  vusk_fwrite_int32(0, f);
  // Allocated zeroed once; only the first width*3 bytes are overwritten, so the padding always
  // stays zero.
  std::vector<unsigned char> line((size_t)row, 0);
  // Rows are stored bottom-up, so the last bitmap row goes first.
  for (int y = bitmap->height - 1; y >= 0; y--) {
    const uint32_t *px = reinterpret_cast<const uint32_t *>(bitmap->rows[y]);
    for (int x = 0; x < bitmap->width; x++) {
      // The low byte goes first, then bits 8-15 and 16-23, matching the decoder below.
      line[x * 3] = (unsigned char)px[x];
      line[x * 3 + 1] = (unsigned char)(px[x] >> 8);
      line[x * 3 + 2] = (unsigned char)(px[x] >> 16);
    }
    vusk_fwrite(line.data(), 1, (int)row, f);
  }
  vusk_fclose(f);
  return 0;
}

cbitmap *vusk_decode_bmp(const unsigned char *data, size_t size) {
  if (!data || size < HEADER_BYTES) return nullptr;
  if (data[0] != 'B' || data[1] != 'M') return nullptr;
  int32_t width = le32(data + 18);
  int32_t height = le32(data + 22);
  unsigned bits = le16(data + 28);
  int32_t compression = le32(data + 30);
  int32_t colours_used = le32(data + 46);
  // Refuses anything but 24-bit, uncompressed, without a colour table.
  if (bits != 24 || compression != 0 || colours_used != 0) return nullptr;
  // Negative (top-down) heights are refused too.
  if (width <= 0 || height <= 0) return nullptr;
  // The pixel rows follow the header at once; all of them must be there
  // before a bitmap is made for them.
  int64_t row = ((int64_t)width * 3 + 3) & ~(int64_t)3;
  // Division avoids overflow: 86 bytes with a 16-byte row hold (86-54)/16 = 2 rows, enough for
  // height 2.
  if ((int64_t)(size - HEADER_BYTES) / row < height) return nullptr;
  cbitmap *b = vusk_create_bitmap(width, height, 32);
  if (!b) return nullptr;
  const unsigned char *p = data + HEADER_BYTES;
  for (int32_t y = height - 1; y >= 0; y--, p += row) {
    uint32_t *px = reinterpret_cast<uint32_t *>(b->rows[y]);
    // The top byte of each word is left 0.
    for (int32_t x = 0; x < width; x++)
      px[x] = (uint32_t)p[x * 3] | (uint32_t)p[x * 3 + 1] << 8 | (uint32_t)p[x * 3 + 2] << 16;
  }
  return b;
}

// Reads at most VUSK_PNG_MAX_FILE bytes through the shared loader.
cbitmap *vusk_load_bmp(const char *path) { return vusk_image_load_with("vusk_load_bmp", path, vusk_decode_bmp); }
