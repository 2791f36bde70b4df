// Image decoders on arbitrary bytes. A PNG that decodes must encode and
// decode again to the same pixel words; the TGA and BMP decoders get the
// same bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "framework/raster/vusk_bitmap.h"
#include "framework/archive/vusk_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 20)) return 0;
  cbitmap *b = vusk_load_png_from_memory(data, size);
  if (b) {
    if ((int64_t)b->width * b->height <= 65536) {
      unsigned char *png = nullptr;
      size_t png_size = 0;
      if (vusk_encode_png(b, &png, &png_size) != 0) abort();
      cbitmap *again = vusk_load_png_from_memory(png, png_size);
      if (!again || again->width != b->width || again->height != b->height ||
          memcmp(again->pixels, b->pixels, (size_t)b->width * b->height * 4) != 0)
        abort();
      vusk_destroy_bitmap(again);
      vusk_release_png_buffer(png);
    }
    vusk_destroy_bitmap(b);
  }
  vusk_destroy_bitmap(vusk_decode_tga(data, size));
  vusk_destroy_bitmap(vusk_decode_bmp(data, size));
  return 0;
}
