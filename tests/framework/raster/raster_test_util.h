// Small helpers shared by the raster tests.
#pragma once

#include <cstdint>

#include "framework/raster/vusk_bitmap.h"

// Owns a bitmap for the length of a test.
struct bitmap_ptr {
  cbitmap *b;
  explicit bitmap_ptr(cbitmap *bitmap) : b(bitmap) {}
  bitmap_ptr(int w, int h, int bpp) : b(vusk_create_bitmap(w, h, bpp)) {}
  ~bitmap_ptr() { vusk_destroy_bitmap(b); }
  bitmap_ptr(const bitmap_ptr &) = delete;
  bitmap_ptr &operator=(const bitmap_ptr &) = delete;
  cbitmap *operator->() const { return b; }
  operator cbitmap *() const { return b; }
};

inline uint32_t px(const cbitmap *b, int x, int y) {
  if (b->bpp == 8) return b->rows[y][x];
  return reinterpret_cast<const uint32_t *>(b->rows[y])[x];
}

inline void set_px(cbitmap *b, int x, int y, uint32_t c) {
  if (b->bpp == 8) b->rows[y][x] = (unsigned char)c;
  else reinterpret_cast<uint32_t *>(b->rows[y])[x] = c;
}

// A source whose every pixel differs from its neighbours and is non-zero
// (the 32-bit form is opaque), so a misplaced copy shows.
inline void fill_pattern(cbitmap *b) {
  for (int y = 0; y < b->height; y++)
    for (int x = 0; x < b->width; x++) {
      const uint32_t v = (uint32_t)(1 + x + y * 7) & 0xFF;
      set_px(b, x, y, b->bpp == 8 ? (v ? v : 1) : 0xFF000000u | (uint32_t)(x << 12 | y << 4 | 1));
    }
}
