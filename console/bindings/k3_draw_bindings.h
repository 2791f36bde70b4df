// State the drawing bindings keep between calls.
#pragma once

#include <cstdint>

struct cbitmap;

// Scratch bitmaps of spr and sspr: made at the size a call needs, replaced
// when another size is needed, and kept across language states.
extern cbitmap *tmp_spr_bmp;
extern cbitmap *tmp_sspr_bmp;

// Area of the rectangle clipped against the draw target; a negative width
// or height counts by its magnitude, the origin moved by it.
int64_t count_pixels(int x, int y, int w, int h);
