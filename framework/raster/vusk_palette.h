// Palette fades, nearest-colour search and conversion between 8-bit and
// 32-bit bitmaps.
#pragma once

struct cbitmap;
struct cpalette;

// vusk_palette becomes the mix of from and to by amount/256 (clamped to 0..256).
void vusk_fade_palette_moment(const cpalette *from, const cpalette *to, int amount);
// Index of the nearest entry by squared RGB distance; ties go to the lower index.
int vusk_find_colour(int r, int g, int b, const cpalette *palette);
// Converts between equal-sized bitmaps. 8 -> 32 makes index 0 fully
// transparent (unlike vusk_blit, which makes it opaque).
void vusk_convert_bitmap(cbitmap *src, cbitmap *dst, const cpalette *palette);
