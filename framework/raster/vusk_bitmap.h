// Bitmaps and palettes: the drawing target of the whole system, and the
// 256-entry RGB palette that gives 8-bit indices their colours.
#pragma once

#include <cstdint>

// One allocation holds the header and, right behind it, the row table; the
// pixel block is a second allocation. Drawing always goes through `rows`.
struct cbitmap {
  int width;
  int height;
  int bpp;                // 8 (palette index) or 32 (0xAARRGGBB); 16 and 24 may be created but not drawn
  unsigned char *pixels;  // width * height * bpp / 8 bytes, rows one after the other
  unsigned char **rows;   // height pointers into pixels
  int extra;              // user word, kept in archive bitmap chunks
  // Half-open clip rectangle: x0 <= x < x1, y0 <= y < y1.
  int clip_x0, clip_x1, clip_y0, clip_y1;
};

// 256 RGB byte triples; entry i at 3 * i (red, green, blue).
struct cpalette {
  unsigned char rgb[768];
};

// Largest pixel block a bitmap may have; anything bigger is refused.
constexpr int64_t VUSK_BITMAP_MAX_BYTES = 0x40000000;

// NULL for a non-positive side, a depth other than 8, 16, 24 or 32, or a
// pixel block over VUSK_BITMAP_MAX_BYTES.
cbitmap *vusk_create_bitmap(int width, int height, int bpp);
int vusk_destroy_bitmap(cbitmap *bitmap);  // NULL is fine; returns 0
void vusk_clear_bitmap(cbitmap *bitmap);

cpalette *vusk_create_palette();
void vusk_destroy_palette(cpalette *palette);  // NULL is fine

// A palette entry as an opaque 32-bit colour.
inline uint32_t vusk_palette_colour(const cpalette *p, int i) {
  return 0xFF000000u | (uint32_t)p->rgb[i * 3] << 16 | (uint32_t)p->rgb[i * 3 + 1] << 8 | p->rgb[i * 3 + 2];
}

void vusk_putpixel(cbitmap *bitmap, int x, int y, int colour);
void vusk_put_pixel(cbitmap *bitmap, int x, int y, int colour);
unsigned vusk_getpixel(cbitmap *bitmap, int x, int y);
int code_point(cbitmap *bitmap, int x, int y);

void vusk_reset_clip(cbitmap *bitmap);
void vusk_set_clip(cbitmap *bitmap, int x0, int y0, int x1, int y1);
void vusk_save_clip(cbitmap *bitmap);
void vusk_restore_clip(cbitmap *bitmap);

// The screen header stands for the window: no pixels, no rows. Drawing never
// writes to it; blits and sprites aimed at it go to the presentation.
extern cbitmap vusk_screen_actual;
extern cbitmap *vusk_screen;
// Display palette and back page; the screen layer creates and owns them.
extern cpalette *vusk_palette;
extern cbitmap *vusk_back_page;

// Installs the pod destroyers of bitmaps and palettes (vusk_framework_attach
// calls it).
void vusk_bitmap_attach();
