// Bitmap fonts and text drawing. A font is a pod of glyph bitmaps (item type
// 4) in sets that follow each other: 256 glyphs for codes 0-255 when the low
// 8 bits of the item count are 0, else 96 glyphs for codes 32-127. A set's
// depth is its first glyph's; drawing picks the set matching the target.
#pragma once

#include "framework/core/vusk_memory.h"

struct cbitmap;

typedef cpod cfont;

// Built at start-up: 5x5 and 6x5 capitals, digits and symbols for codes
// 32-127 (a-z repeat A-Z), an 8-bit set then a 32-bit set.
extern cfont *vusk_font1;
extern cfont *vusk_font2;
// Pixels after every glyph and between lines; never negative.
extern int vusk_font_spacing;

enum {
  VUSK_TEXT_ONE_COLOUR = 1,
  VUSK_TEXT_CENTRED = 2,
  VUSK_TEXT_RIGHT = 4,
  VUSK_TEXT_CUT = 8,    // keep the end visible and mark the cut with ".."
  VUSK_TEXT_WRAP = 16,  // new line at the clip's right edge
};

void vusk_text_init();
void vusk_text_exit();
void vusk_set_text_spacing(int n);
int vusk_get_text_spacing();

// Sum of glyph width + spacing over the drawable codes, minus one spacing.
int vusk_get_text_width(const char *text, cfont *font);
void vusk_draw_text(cbitmap *target, const char *text, cfont *font, int x, int y);
void vusk_draw_text_c(cbitmap *target, const char *text, cfont *font, int x, int y);
// Returns the y of the last line drawn.
int vusk_draw_text_ex(cbitmap *target, const char *text, cfont *font, int x, int y, int flags, int colour);
// One-colour text with a one-pixel outline.
void vusk_draw_text_phat(cbitmap *target, const char *text, cfont *font, int x, int y, int flags, int outline_colour,
                         int colour);

// Blocking one-line input into buffer (max_len bytes with the terminator);
// 1 when Return ended it, 0 for bad arguments.
int vusk_get_keyboard_string(char *buffer, int x, int y, cfont *font, int max_len);
int vusk_get_keyboard_string_ex(char *buffer, int x, int y, cfont *font, int max_len, int width);

// Fills the framework hooks the fonts answer (vusk_framework_attach calls it).
void vusk_font_attach();
