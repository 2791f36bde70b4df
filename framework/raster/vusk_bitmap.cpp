// Bitmap and palette objects, single pixels and the clip rectangle.
#include "framework/raster/vusk_bitmap.h"

#include <cstring>

#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_memory.h"

// Zero-initialised, so its rows pointer is null: the pixel functions here refuse it through that
// and through the vusk_screen test.
cbitmap vusk_screen_actual = {};
cbitmap *vusk_screen = &vusk_screen_actual;
cpalette *vusk_palette = nullptr;
cbitmap *vusk_back_page = nullptr;

namespace {

struct clip_rect {
  int x0, x1, y0, y1;
};
// One saved rectangle for all bitmaps: each vusk_save_clip overwrites the last, so saves do not
// nest.
clip_rect vusk_clipdat = {0, 0, 0, 0};

// Adapters to the void* form that vusk_register_item_destroyer takes; see vusk_bitmap_attach.
void destroy_bitmap_item(void *item) { vusk_destroy_bitmap(static_cast<cbitmap *>(item)); }
void destroy_palette_item(void *item) { vusk_destroy_palette(static_cast<cpalette *>(item)); }

// Depth is not checked here, so 16- and 24-bit bitmaps pass and each caller decides what to do
// with them.
bool drawable(const cbitmap *b) { return b && b->rows && b != vusk_screen; }

bool inside_clip(const cbitmap *b, int x, int y) {
  return x >= b->clip_x0 && x < b->clip_x1 && y >= b->clip_y0 && y < b->clip_y1;
}

}  // namespace

cbitmap *vusk_create_bitmap(int width, int height, int bpp) {
  if (width <= 0 || height <= 0) return nullptr;
  if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return nullptr;
  // Sizes are worked in 64 bits so the limit test sees the true product: 100 x 50 at 32 bpp gives
  // 400-byte rows and 20000 pixel bytes, while the header adds 50 row pointers to sizeof(cbitmap).
  const int64_t row_bytes = (int64_t)width * (bpp / 8);
  const int64_t pixel_bytes = row_bytes * height;
  const int64_t header_bytes = (int64_t)sizeof(cbitmap) + (int64_t)height * (int64_t)sizeof(unsigned char *);
  if (pixel_bytes > VUSK_BITMAP_MAX_BYTES || header_bytes > VUSK_BITMAP_MAX_BYTES) return nullptr;

  cbitmap *b = static_cast<cbitmap *>(vusk_malloc(header_bytes));
  if (!b) return nullptr;
  b->pixels = static_cast<unsigned char *>(vusk_malloc(pixel_bytes));
  if (!b->pixels) {
    vusk_free(b);
    return nullptr;
  }
  b->width = width;
  b->height = height;
  b->bpp = bpp;
  // The row table sits right behind the header in the same block, so freeing the header frees it
  // too.
  b->rows = reinterpret_cast<unsigned char **>(b + 1);
  // Row i starts i * row_bytes into the single pixel block, so the rows are contiguous.
  for (int i = 0; i < height; i++) b->rows[i] = b->pixels + i * row_bytes;
  b->extra = 0;
  // A new bitmap clips to its whole area, 0..width by 0..height.
  vusk_reset_clip(b);
  vusk_items_created++;
  return b;
}

int vusk_destroy_bitmap(cbitmap *bitmap) {
  // The screen header is static and is never freed; every path returns 0.
  if (!bitmap || bitmap == vusk_screen) return 0;
  vusk_free(bitmap->pixels);
  vusk_free(bitmap);
  vusk_items_created--;
  return 0;
}

void vusk_clear_bitmap(cbitmap *bitmap) {
  if (!drawable(bitmap)) return;
  // Clears width * bytes-per-pixel per row, which covers 16- and 24-bit bitmaps as well.
  const int64_t row_bytes = (int64_t)bitmap->width * (bitmap->bpp / 8);
  for (int y = 0; y < bitmap->height; y++) memset(bitmap->rows[y], 0, row_bytes);
}

cpalette *vusk_create_palette() {
  cpalette *p = static_cast<cpalette *>(vusk_malloc(sizeof(cpalette)));
  if (p) vusk_items_created++;
  return p;
}

void vusk_destroy_palette(cpalette *palette) {
  if (!palette) return;
  vusk_free(palette);
  vusk_items_created--;
}

void vusk_putpixel(cbitmap *bitmap, int x, int y, int colour) {
  if (!drawable(bitmap) || !inside_clip(bitmap, x, y)) return;
  // Other depths are left unwritten, matching vusk_getpixel, which returns 0 for them.
  if (bitmap->bpp == 8) bitmap->rows[y][x] = (unsigned char)colour;
  else if (bitmap->bpp == 32) reinterpret_cast<uint32_t *>(bitmap->rows[y])[x] = (uint32_t)colour;
}

void vusk_put_pixel(cbitmap *bitmap, int x, int y, int colour) { vusk_putpixel(bitmap, x, y, colour); }

unsigned vusk_getpixel(cbitmap *bitmap, int x, int y) {
  if (!drawable(bitmap) || !inside_clip(bitmap, x, y)) return 0;
  if (bitmap->bpp == 8) return bitmap->rows[y][x];
  if (bitmap->bpp == 32) return reinterpret_cast<uint32_t *>(bitmap->rows[y])[x];
  return 0;
}

// Outcode bits: 1 left of clip_x0, 2 above clip_y0, 4 at or past clip_x1, 8 at or past clip_y1;
// with clip 0..320 by 0..200, the point (-5, 250) gives 9.
int code_point(cbitmap *bitmap, int x, int y) {
  if (!bitmap) return 0;
  int code = 0;
  if (x < bitmap->clip_x0) code |= 1;
  if (y < bitmap->clip_y0) code |= 2;
  if (x >= bitmap->clip_x1) code |= 4;
  if (y >= bitmap->clip_y1) code |= 8;
  return code;
}

void vusk_reset_clip(cbitmap *bitmap) {
  if (!bitmap) return;
  bitmap->clip_x0 = 0;
  bitmap->clip_x1 = bitmap->width;
  bitmap->clip_y0 = 0;
  bitmap->clip_y1 = bitmap->height;
}

void vusk_set_clip(cbitmap *bitmap, int x0, int y0, int x1, int y1) {
  if (!bitmap) return;
  // Every edge is kept within 0..size: an empty or inverted rectangle stays
  // empty, and arithmetic on the edges cannot overflow.
  auto clamp = [](int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; };
  // Example: on a 320 x 200 bitmap, (-10, 5, 400, 3) becomes x 0..320 and y 5..3, which holds no
  // row.
  bitmap->clip_x0 = clamp(x0, bitmap->width);
  bitmap->clip_y0 = clamp(y0, bitmap->height);
  bitmap->clip_x1 = clamp(x1, bitmap->width);
  bitmap->clip_y1 = clamp(y1, bitmap->height);
}

void vusk_save_clip(cbitmap *bitmap) {
  if (!bitmap) return;
  vusk_clipdat = {bitmap->clip_x0, bitmap->clip_x1, bitmap->clip_y0, bitmap->clip_y1};
}

void vusk_restore_clip(cbitmap *bitmap) {
  if (!bitmap) return;
  // The saved rectangle may come from a larger bitmap, so it is clamped again.
  vusk_set_clip(bitmap, vusk_clipdat.x0, vusk_clipdat.y0, vusk_clipdat.x1, vusk_clipdat.y1);
}

void vusk_bitmap_attach() {
  vusk_register_item_destroyer(VUSK_TYPE_BITMAP, destroy_bitmap_item);
  vusk_register_item_destroyer(VUSK_TYPE_PALETTE, destroy_palette_item);
}
