// Sprites: blits that skip transparent pixels (index 0 in 8-bit, alpha in
// 32-bit), one-colour and palette-mapped sprites, and their inner loops.
#pragma once

#include <cstdint>

struct cbitmap;

void vusk_draw_sprite(cbitmap *src, cbitmap *dst, int sx, int sy, int dx, int dy, int w, int h);
// Mirrored left-right; 8-bit bitmaps only.
void vusk_draw_sprite_h(cbitmap *src, cbitmap *dst, int sx, int sy, int dx, int dy, int w, int h);
// Every set source pixel becomes colour; flip bit 0 mirrors left-right.
void vusk_draw_sprite_col(cbitmap *src, cbitmap *dst, int sx, int sy, int dx, int dy, int w, int h, int colour,
                          int flip);
// 8-bit: a non-zero source index i writes map[i] (256 entries).
void vusk_draw_sprite_pal(cbitmap *src, cbitmap *dst, int sx, int sy, int dx, int dy, int w, int h,
                          const unsigned char *map);
// 8-bit: where the source is non-zero, the destination index d becomes map[d].
void vusk_draw_sprite_shadow(cbitmap *src, cbitmap *dst, int sx, int sy, int dx, int dy, int w, int h,
                             const unsigned char *map);

// Inner loops; the rectangle must already be clipped.
void vusk_draw_sprite8(cbitmap *src, cbitmap *dst, int sx, int sy, int dx, int dy, int w, int h);
void vusk_draw_sprite8_h(cbitmap *src, cbitmap *dst, int sx, int sy, int dx, int dy, int w, int h);
void vusk_draw_sprite32(cbitmap *src, cbitmap *dst, int sx, int sy, int dx, int dy, int w, int h);

// Blends the low 24 bits of src over dst by alpha (0..255); the result's
// alpha byte is 0.
uint32_t vusk_blend32(uint32_t dst, uint32_t src, int alpha);

int vusk_draw_texture(int n);
