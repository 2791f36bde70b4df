// Lines and rectangles. Corners are inclusive and may come in any order;
// everything is clipped to the bitmap's clip rectangle. A NULL bitmap or the
// screen header draws nothing.
#pragma once

#include <cstdint>

struct cbitmap;

void vusk_vline(cbitmap *bitmap, int x, int y0, int y1, int colour);
void vusk_hline(cbitmap *bitmap, int x0, int x1, int y, int colour);
void vusk_rect(cbitmap *bitmap, int x0, int y0, int x1, int y1, int colour);
void vusk_rectfill(cbitmap *bitmap, int x0, int y0, int x1, int y1, int colour);
// Filled with fill_colour, top and right edges in edge_colour_b, bottom and
// left edges in edge_colour_a.
void vusk_rect_lit(cbitmap *bitmap, int x0, int y0, int x1, int y1, int edge_colour_a, int fill_colour,
                   int edge_colour_b);
void vusk_line(cbitmap *bitmap, int x0, int y0, int x1, int y1, int colour);
// Steps the line without clipping its ends first; each point is still clip-tested.
void vusk_line_noclip(cbitmap *bitmap, int x0, int y0, int x1, int y1, int colour);
// The line clipper's step: moves coordinate a onto edge along the line from
// (a, ao) to (b, bo) and returns the other coordinate there: the way along is
// taken in 1/65536 steps, the result floored and saturated to int's range.
// Arguments are within int's range; a != b.
int64_t vusk_move_to_edge(int64_t edge, int64_t a, int64_t b, int64_t ao, int64_t bo);
