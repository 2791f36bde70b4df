// Bitmap fonts: the two built-in fonts and text drawing.
#include "framework/raster/vusk_font.h"

#include <cstdint>
#include <cstring>

#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_blit.h"
#include "framework/core/vusk_hooks.h"
#include "framework/input/vusk_keys.h"
#include "framework/raster/vusk_sprite.h"

// Both stay null until vusk_text_init and again after vusk_text_exit.
cfont *vusk_font1 = nullptr;
cfont *vusk_font2 = nullptr;
// Pixels added after every glyph, by measuring and drawing alike.
int vusk_font_spacing = 1;

namespace {

// Codes 32-127, five row bytes each, top row first; bit 0x10 is the leftmost column.
const unsigned char vusk_font1_dat[96][5] = {
    // 32-39
    {0x00, 0x00, 0x00, 0x00, 0x00},
    {0x04, 0x04, 0x04, 0x00, 0x04},
    {0x0a, 0x0a, 0x00, 0x00, 0x00},
    {0x0a, 0x1f, 0x0a, 0x1f, 0x0a},
    {0x1f, 0x14, 0x1f, 0x05, 0x1f},
    {0x11, 0x02, 0x04, 0x08, 0x11},
    {0x08, 0x14, 0x1d, 0x12, 0x0d},
    {0x04, 0x04, 0x00, 0x00, 0x00},
    // 40-47
    {0x04, 0x08, 0x08, 0x08, 0x04},
    {0x04, 0x02, 0x02, 0x02, 0x04},
    {0x15, 0x0e, 0x1f, 0x0e, 0x15},
    {0x04, 0x04, 0x1f, 0x04, 0x04},
    {0x00, 0x00, 0x00, 0x08, 0x10},
    {0x00, 0x00, 0x1f, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x04},
    {0x01, 0x02, 0x04, 0x08, 0x10},
    // 48-55
    {0x1f, 0x11, 0x11, 0x11, 0x1f},
    {0x04, 0x0c, 0x04, 0x04, 0x1f},
    {0x1f, 0x01, 0x1f, 0x10, 0x1f},
    {0x1f, 0x01, 0x07, 0x01, 0x1f},
    {0x11, 0x11, 0x1f, 0x01, 0x01},
    {0x1f, 0x10, 0x1f, 0x01, 0x1f},
    {0x10, 0x10, 0x1f, 0x11, 0x1f},
    {0x1f, 0x01, 0x01, 0x01, 0x01},
    // 56-63
    {0x1f, 0x11, 0x1f, 0x11, 0x1f},
    {0x1f, 0x11, 0x1f, 0x01, 0x01},
    {0x00, 0x04, 0x00, 0x04, 0x00},
    {0x00, 0x04, 0x00, 0x04, 0x08},
    {0x03, 0x0c, 0x10, 0x0c, 0x03},
    {0x00, 0x0e, 0x00, 0x0e, 0x00},
    {0x18, 0x06, 0x01, 0x06, 0x18},
    {0x1f, 0x01, 0x07, 0x00, 0x04},
    // 64-71
    {0x1f, 0x11, 0x1d, 0x15, 0x1d},
    {0x1f, 0x11, 0x1f, 0x11, 0x11},
    {0x1e, 0x11, 0x1e, 0x11, 0x1f},
    {0x0f, 0x10, 0x10, 0x10, 0x0f},
    {0x1e, 0x11, 0x11, 0x11, 0x1f},
    {0x1f, 0x10, 0x1c, 0x10, 0x1f},
    {0x1f, 0x10, 0x1e, 0x10, 0x10},
    {0x0e, 0x10, 0x10, 0x11, 0x0f},
    // 72-79
    {0x11, 0x11, 0x1f, 0x11, 0x11},
    {0x0e, 0x04, 0x04, 0x04, 0x0e},
    {0x02, 0x02, 0x02, 0x12, 0x0c},
    {0x12, 0x14, 0x18, 0x14, 0x12},
    {0x10, 0x10, 0x10, 0x10, 0x1f},
    {0x11, 0x1b, 0x15, 0x11, 0x11},
    {0x11, 0x19, 0x15, 0x13, 0x11},
    {0x0e, 0x11, 0x11, 0x11, 0x0e},
    // 80-87
    {0x1e, 0x11, 0x1e, 0x10, 0x10},
    {0x1f, 0x11, 0x11, 0x13, 0x1f},
    {0x1e, 0x11, 0x1e, 0x11, 0x11},
    {0x0f, 0x10, 0x0e, 0x01, 0x1e},
    {0x1f, 0x04, 0x04, 0x04, 0x04},
    {0x11, 0x11, 0x11, 0x11, 0x0e},
    {0x11, 0x11, 0x11, 0x0a, 0x04},
    {0x11, 0x11, 0x15, 0x1b, 0x11},
    // 88-95
    {0x11, 0x0a, 0x04, 0x0a, 0x11},
    {0x11, 0x11, 0x0e, 0x04, 0x04},
    {0x1f, 0x02, 0x04, 0x08, 0x1f},
    {0x0c, 0x08, 0x08, 0x08, 0x0c},
    {0x10, 0x08, 0x04, 0x02, 0x01},
    {0x06, 0x02, 0x02, 0x02, 0x06},
    {0x04, 0x0a, 0x00, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x1f},
    // 96-103
    {0x04, 0x02, 0x00, 0x00, 0x00},
    {0x1f, 0x11, 0x1f, 0x11, 0x11},
    {0x1e, 0x11, 0x1e, 0x11, 0x1f},
    {0x0f, 0x10, 0x10, 0x10, 0x0f},
    {0x1e, 0x11, 0x11, 0x11, 0x1f},
    {0x1f, 0x10, 0x1c, 0x10, 0x1f},
    {0x1f, 0x10, 0x1e, 0x10, 0x10},
    {0x0e, 0x10, 0x10, 0x11, 0x0f},
    // 104-111
    {0x11, 0x11, 0x1f, 0x11, 0x11},
    {0x0e, 0x04, 0x04, 0x04, 0x0e},
    {0x02, 0x02, 0x02, 0x12, 0x0c},
    {0x12, 0x14, 0x18, 0x14, 0x12},
    {0x10, 0x10, 0x10, 0x10, 0x1f},
    {0x11, 0x1b, 0x15, 0x11, 0x11},
    {0x11, 0x19, 0x15, 0x13, 0x11},
    {0x0e, 0x11, 0x11, 0x11, 0x0e},
    // 112-119
    {0x1e, 0x11, 0x1e, 0x10, 0x10},
    {0x1f, 0x11, 0x11, 0x13, 0x1f},
    {0x1e, 0x11, 0x1e, 0x11, 0x11},
    {0x0f, 0x10, 0x0e, 0x01, 0x1e},
    {0x1f, 0x04, 0x04, 0x04, 0x04},
    {0x11, 0x11, 0x11, 0x11, 0x0e},
    {0x11, 0x11, 0x11, 0x0a, 0x04},
    {0x11, 0x11, 0x15, 0x1b, 0x11},
    // 120-127
    {0x11, 0x0a, 0x04, 0x0a, 0x11},
    {0x11, 0x11, 0x0e, 0x04, 0x04},
    {0x1f, 0x02, 0x04, 0x08, 0x1f},
    {0x04, 0x04, 0x08, 0x04, 0x04},
    {0x04, 0x04, 0x04, 0x04, 0x04},
    {0x04, 0x04, 0x02, 0x04, 0x04},
    {0x05, 0x0a, 0x00, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x1f},
};

// Wrapped in int-returning form for the hook table; both report 0.
int text_init_hook() {
  vusk_text_init();
  return 0;
}
int text_exit_hook() {
  vusk_text_exit();
  return 0;
}

// A run of glyphs inside a font: codes first..first+size-1 at pod slots base...
struct glyph_set {
  // Not owned: the set only indexes into this pod.
  cfont *font;
  int base;
  int first;
  int size;

  // Example: in a 96-code set with base 96, code 65 reads slot 96 + 65 - 32 = 129; codes outside
  // the run give null.
  cbitmap *glyph(int code) const {
    if (!font || code < first || code >= first + size) return nullptr;
    return static_cast<cbitmap *>(cpod_get_item(font, base + code - first, VUSK_TYPE_BITMAP));
  }
  // The set's depth is read from its first glyph; 0 if that slot is empty.
  int depth() const {
    cbitmap *g = static_cast<cbitmap *>(cpod_get_item(font, base, VUSK_TYPE_BITMAP));
    return g ? g->bpp : 0;
  }
};

// A count that is a multiple of 256 means 256-code sets from code 0, any other count 96-code sets
// from code 32. Example: 512 gives two 256-code sets.
int set_size(const cfont *font) { return (font->count & 0xFF) == 0 ? 256 : 96; }

int set_count(const cfont *font) {
  const int n = set_size(font);
  // Rounds up, so a count of 200 in 96-code sets makes 3 sets; a count of 0 or less makes none.
  return font->count > 0 ? (font->count + n - 1) / n : 0;
}

glyph_set nth_set(cfont *font, int i) {
  const int n = set_size(font);
  return {font, i * n, n == 256 ? 0 : 32, n};
}

// Sum of glyph width + spacing over the codes the set has a glyph for.
int run_width(const glyph_set &set, const unsigned char *text) {
  int w = 0;
  for (; *text; text++)
    if (cbitmap *g = set.glyph(*text)) w += g->width + vusk_font_spacing;
  return w;
}

cfont *build_font(int glyph_w, bool doubled, uint32_t colour32) {
  cfont *font = vusk_create_pod(512);
  if (!font) return nullptr;
  // All 256 codes are added in 8-bit first and then in 32-bit, so the 8-bit run comes before the
  // 32-bit run in the pod.
  for (int depth : {8, 32}) {
    for (int code = 0; code < 256; code++) {
      cbitmap *g = vusk_create_bitmap(glyph_w, 5, depth);
      if (!g) continue;
      // Codes outside 32-127 still get a glyph, left blank.
      if (code >= 32 && code < 128) {
        // 8-bit glyphs carry index 255; 32-bit ones the given colour.
        const uint32_t ink = depth == 8 ? 255u : colour32;
        for (int y = 0; y < 5; y++)
          for (int c = 0; c < 5; c++)
            if (vusk_font1_dat[code - 32][y] & (0x10 >> c)) {
              vusk_putpixel(g, c, y, (int)ink);
              // Doubling sets the pixel to the right as well, which is why the doubled font is 6
              // wide.
              if (doubled) vusk_putpixel(g, c + 1, y, (int)ink);
            }
      }
      cpod_add_item(font, VUSK_TYPE_BITMAP, g);
    }
  }
  return font;
}

bool fits_int(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Draws text starting at start_x; new lines go back to line_x. Positions are
// 64-bit so that long texts near the ends of the int range cannot overflow.
int draw_text_at(cbitmap *target, const unsigned char *text, cfont *font, int start_x, int line_x, int start_y,
                 int flags, int colour) {
  // Bad input draws nothing and returns start_y unchanged.
  if (!target || !font || !text || font->count <= 0) return start_y;
  const int spacing = vusk_font_spacing;

  bool one_colour = flags & VUSK_TEXT_ONE_COLOUR;
  glyph_set set = nth_set(font, 0);
  // The first set whose depth matches the target is drawn with its own colours; if none does, the
  // loop leaves the last set chosen and it is drawn in one colour.
  if (!one_colour) {
    bool found = false;
    for (int i = 0; i < set_count(font); i++) {
      set = nth_set(font, i);
      if (set.depth() == target->bpp) {
        found = true;
        break;
      }
    }
    one_colour = !found;
  }

  const int64_t width = run_width(set, text);
  int64_t x = start_x, y = start_y;
  bool mark = false;
  const int saved_clip_x0 = target->clip_x0;
  // Example: with spacing 1, start_x 0, clip_x1 320 and a width of 401, the text is 400 wide and
  // starts at x -80, so it ends at the clip edge.
  if ((flags & VUSK_TEXT_CUT) && width - spacing > (int64_t)target->clip_x1 - start_x) {
    // Keep the end of the text in view; its start hides under the room left for "..".
    target->clip_x0 += 15;
    x = (int64_t)target->clip_x1 + spacing - width;
    mark = true;
  }
  // Both flags together shift by the full width and half again.
  if (flags & VUSK_TEXT_CENTRED) x -= (width - spacing) / 2;
  if (flags & VUSK_TEXT_RIGHT) x -= width - spacing;

  int line_h = 0;
  for (const unsigned char *p = text; *p; p++) {
    int advance = 0;
    if (cbitmap *g = set.glyph(*p)) {
      // A glyph whose position lies outside int is not drawn but still advances.
      if (fits_int(x) && fits_int(y)) {
        if (one_colour) vusk_draw_sprite_col(g, target, 0, 0, (int)x, (int)y, g->width, g->height, colour, 0);
        else vusk_draw_sprite(g, target, 0, 0, (int)x, (int)y, g->width, g->height);
      }
      if (g->height > line_h) line_h = g->height;
      advance = g->width + spacing;
      x += advance;
    }
    // With wrapping, a line breaks once the next glyph of the same width would pass clip_x1; a
    // missing glyph gives advance 0. A newline also counts toward the width when the set has a
    // glyph for it.
    if (*p == '\n' || ((flags & VUSK_TEXT_WRAP) && (int64_t)target->clip_x1 - advance < x)) {
      x = line_x;
      // A line with no glyph still moves down by the spacing.
      y += line_h + spacing;
      line_h = 0;
    }
  }

  const int last_y = fits_int(y) ? (int)y : (y < 0 ? INT32_MIN : INT32_MAX);
  if (mark) {
    target->clip_x0 = saved_clip_x0;
    // The mark uses vusk_font1 and flags 0, so this call never sets mark and recurses no further;
    // it lands on the last line at the restored clip_x0.
    draw_text_at(target, reinterpret_cast<const unsigned char *>(".."), vusk_font1, target->clip_x0, target->clip_x0,
                 last_y, 0, colour);
  }
  return last_y;
}

}  // namespace

void vusk_text_init() {
  // Freeing first means a second init replaces the fonts it made before.
  vusk_text_exit();
  // Colours are 0xAARRGGBB for the 32-bit glyphs.
  vusk_font1 = build_font(5, false, 0xffc0c0c0u);
  vusk_font2 = build_font(6, true, 0xffffffffu);
}

void vusk_text_exit() {
  vusk_destroy_pod(vusk_font1);
  vusk_destroy_pod(vusk_font2);
  vusk_font1 = nullptr;
  vusk_font2 = nullptr;
}

void vusk_set_text_spacing(int n) { vusk_font_spacing = n < 0 ? 0 : n; }

int vusk_get_text_spacing() { return vusk_font_spacing; }

int vusk_get_text_width(const char *text, cfont *font) {
  // Bad input returns what an empty text measures: 0 minus the spacing.
  if (!text || !font || font->count <= 0) return -vusk_font_spacing;
  // Measured in set 0, whatever depth the text is later drawn at.
  return run_width(nth_set(font, 0), reinterpret_cast<const unsigned char *>(text)) - vusk_font_spacing;
}

void vusk_draw_text(cbitmap *target, const char *text, cfont *font, int x, int y) {
  draw_text_at(target, reinterpret_cast<const unsigned char *>(text), font, x, x, y, 0, 0);
}

void vusk_draw_text_c(cbitmap *target, const char *text, cfont *font, int x, int y) {
  if (!text || !font) return;
  const int w = vusk_get_text_width(text, font);
  // Only the first line is centred; newlines return to x itself.
  draw_text_at(target, reinterpret_cast<const unsigned char *>(text), font, x - w / 2, x, y, 0, 0);
}

int vusk_draw_text_ex(cbitmap *target, const char *text, cfont *font, int x, int y, int flags, int colour) {
  return draw_text_at(target, reinterpret_cast<const unsigned char *>(text), font, x, x, y, flags, colour);
}

void vusk_draw_text_phat(cbitmap *target, const char *text, cfont *font, int x, int y, int flags, int outline_colour,
                         int colour) {
  if (!text || !font) return;
  // Nine offset copies, the centre among them, in the outline colour, then the text on top: a
  // one-pixel outline on every side.
  for (int oy = -1; oy <= 1; oy++)
    for (int ox = -1; ox <= 1; ox++)
      vusk_draw_text_ex(target, text, font, x + ox, y + oy, flags | VUSK_TEXT_ONE_COLOUR, outline_colour);
  vusk_draw_text_ex(target, text, font, x, y, flags | VUSK_TEXT_ONE_COLOUR, colour);
}

int vusk_get_keyboard_string(char *buffer, int x, int y, cfont *font, int max_len) {
  if (!vusk_screen || !buffer || max_len <= 0) return 0;
  return vusk_get_keyboard_string_ex(buffer, x, y, font, max_len, vusk_screen->width);
}

int vusk_get_keyboard_string_ex(char *buffer, int x, int y, cfont *font, int max_len, int width) {
  if (!buffer || max_len <= 0 || !font || font->count <= 0) return 0;
  const glyph_set set = nth_set(font, 0);
  // The field is that glyph's height plus 2: the text sits one pixel down, with one pixel below.
  cbitmap *probe = static_cast<cbitmap *>(cpod_get_item(font, 45 - set.first + set.base, VUSK_TYPE_BITMAP));
  const int field_h = (probe ? probe->height : 0) + 2;
  cbitmap *last = static_cast<cbitmap *>(cpod_get_item(font, set.base + 95, VUSK_TYPE_BITMAP));
  // Room keeps the width of the glyph at slot base + 95 free at the right.
  const int room = width - (last ? last->width : 0);
  // The field's depth follows the screen's, with 8 when the screen's is 0.
  cbitmap *field = vusk_create_bitmap(width, field_h, vusk_screen->bpp ? vusk_screen->bpp : 8);
  if (!field) return 0;

  buffer[0] = 0;
  int len = 0;
  char shown[1024];
  for (;;) {
    // Each pass restores the background under the field, so deleted characters vanish.
    if (vusk_back_page) vusk_blit(vusk_back_page, field, x, y, 0, 0, width, field_h);
    else vusk_clear_bitmap(field);
    // Only the first 1022 characters are shown, leaving room for the cursor and the terminator.
    const int n = len < (int)sizeof(shown) - 2 ? len : (int)sizeof(shown) - 2;
    memcpy(shown, buffer, (size_t)n);
    shown[n] = 127;  // cursor
    shown[n + 1] = 0;
    vusk_draw_text(field, shown, font, 0, 1);
    vusk_blit(field, vusk_screen, 0, 0, x, y, width, field_h);
    vusk_call_hook(vusk_hooks.blit_back_page);

    // Blocks until a key arrives; only Return ends the loop.
    const int key = vusk_readkey();
    if (key == VUSK_CHAR_RETURN) break;
    if (key == VUSK_CHAR_BACKSPACE) {
      if (len > 0) buffer[--len] = 0;
      continue;
    }
    // 0 and the "key without a code" marker are not text.
    if (key <= 0 || key > 255) continue;
    // One byte is kept for the terminator, so max_len 1 takes no characters.
    if (len < max_len - 1) {
      buffer[len++] = (char)key;
      buffer[len] = 0;
      // A character that brings the width up to room is taken back.
      if (vusk_get_text_width(buffer, font) >= room) buffer[--len] = 0;
    }
  }
  vusk_destroy_bitmap(field);
  // 1 on Return, even with an empty buffer.
  return 1;
}

void vusk_font_attach() {
  vusk_hooks.text_init = text_init_hook;
  vusk_hooks.text_exit = text_exit_hook;
}
