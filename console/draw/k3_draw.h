// Console drawing on 8-bit bitmaps of colours 0-15. Every pixel written goes
// through the draw state's write mask (pstate.draw.ds.write_mask); shapes
// also take its fill pattern, and textured lines its draw palette and the
// memory cart's map and sprite sheet. Clipping is the target bitmap's own.
//
// Colours are bytes: the low nibble is the colour, the high nibble the second
// colour used where the fill pattern has a 1 bit. Patterns are 16 bits plus
// bit 16, which leaves the pixels of the pattern's 1 bits untouched.
#pragma once

#include <cstdint>

struct cbitmap;
struct cpod;
typedef cpod cfont;

// Brightness rank of each colour, 0 darkest.
extern const int col_to_b[16];
// Colour to tint used by the menu darkening unless mode 1 picks another.
extern const int default_tint_map[16];

// Nothing outside the clip.
void putpixel(cbitmap *b, int x, int y, int c, int pattern);
// The row y from min(x0, x1) to max(x0, x1) inclusive.
void draw_hline(cbitmap *b, int x0, int x1, int y, int c, int pattern);
// Returns the number of steps drawn (0 when the line misses the clip); the
// line binding charges by it.
int draw_line(cbitmap *b, int x0, int y0, int x1, int y1, int c);
// End points and map coordinates are 16.16; the end points are 64-bit
// because the caller subtracts the camera from raw values. Returns the steps
// walked.
int draw_tline(cbitmap *b, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int32_t mx, int32_t my, int32_t mdx,
               int32_t mdy);
// Returns the steps of the walk taken: only those that can reach the clip.
int draw_circle(cbitmap *b, int cx, int cy, int r, int c);
void draw_fillcircle(cbitmap *b, int cx, int cy, int r, int c);
// A disc one pixel wider and taller, plain framework spans.
void draw_fillcircle_even(cbitmap *b, int cx, int cy, int r, int c);
// The same shapes plotted plainly: no pattern, no write mask.
int draw_line_map(cbitmap *b, int x0, int y0, int x1, int y1, int c);
void draw_circle_map(cbitmap *b, int cx, int cy, int r, int c);
void draw_fillcircle_map(cbitmap *b, int cx, int cy, int r, int c);

// Copies a rectangle of src into dst through pal (entries keep bit 4, the
// transparency bit), flipped as asked; no write mask (dst is scratch).
void kuvo3_blit(cbitmap *src, cbitmap *dst, int sx, int sy, int dx, int dy, int w, int h, int flip_x, int flip_y,
                const int pal[16]);
// A rectangle of a bitmap, ends exclusive; empty when x1 <= x0 or y1 <= y0.
struct k3_window {
  int x0, y0, x1, y1;
};
// As kuvo3_blit, writing only the pixels of dst inside the window: the part
// of a scratch bitmap that the draw after it reads.
void kuvo3_blit_window(cbitmap *src, cbitmap *dst, int sx, int sy, int dx, int dy, int w, int h, int flip_x, int flip_y,
                       const int pal[16], const k3_window &win);
// The part of a src_w x src_h source that kuvo3_stretch_blit reads to draw
// it at dx, dy as dw x dh (both above 0) inside dst's clip.
k3_window kuvo3_stretch_source(const cbitmap *dst, int src_w, int src_h, int dx, int dy, int dw, int dh);
// Values 16 and above are transparent.
void kuvo3_draw_sprite(cbitmap *src, cbitmap *dst, int sx, int sy, int dx, int dy, int w, int h);
// The whole of src stretched to dw x dh; values 16 and above transparent.
void kuvo3_stretch_blit(cbitmap *src, cbitmap *dst, int dx, int dy, int dw, int dh);
// Palette entries with any of bits 4-7 set are transparent.
void kuvo3_draw_sprite_pal(cbitmap *src, cbitmap *dst, int sx, int sy, int dx, int dy, int w, int h, const int pal[16]);
// Every pixel becomes values[pixel & 15] & 15.
void remap_bmp_palette(cbitmap *b, const int values[16]);

enum {
  K3_TEXT_CENTRED = 2,
  K3_TEXT_RIGHT = 4,
  K3_TEXT_WRAP = 16,
};
// Text in one colour; returns the y of the last line.
int kuvo3_draw_text_ex(cbitmap *b, const char *text, cfont *font, int x, int y, int flags, int c);

// Darkens the rectangle (corners inclusive, clipped to the bitmap) to tints
// 0 and 1 of the default map; mode 1 picks the split so that about two
// thirds of the area goes dark.
void draw_tinted_rect_adaptive(cbitmap *b, int x0, int y0, int x1, int y1, int mode);

void set_draw_display(int n);
int get_number_of_displays();
void fetch_draw_display();
void store_draw_display();

// Between console bitmaps and 32-bit pictures of the same size; rgbpal holds
// three bytes an entry for all 256 entries.
void kuvo3_convert_bitmap(cbitmap *src, cbitmap *dst, const unsigned char *rgbpal);
