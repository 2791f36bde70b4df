/*
 * Keeps the editor's four drawing buffers and moves carts, sounds and pictures to and from the
 * text codes the clipboard carries. A cart travels as "[cart]" plus two lowercase hex digits for
 * each byte of its PNG file; sounds travel as "[sfx]" with effect records and pattern rows;
 * pictures travel as "[gfx]" with one hex digit per pixel. Encoders build a string and pass it to
 * deliver, which fills the caller's string, the clipboard, or both. Decoders search for the
 * opening tag and write 0 for any bad digit. A base64 encoder and decoder carry unfinished groups
 * in their state from one block call to the next.
 */
#include "cart/cart_clip.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cart/cart_hooks.h"
#include "cart/cart_png.h"
#include "cart/ccart.h"
#include "cart/cart_memory.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_folders.h"
#include "framework/core/vusk_memory.h"
#include "framework/platform/vusk_clipboard.h"
#include "framework/raster/vusk_bitmap.h"

// ------------------------------------------------------------------ drawing buffers

dbmp *create_dbmp(int w, int h) {
  dbmp *d = (dbmp *)vusk_malloc(sizeof(dbmp));
  if (!d) return nullptr;
  d->selection = vusk_create_bitmap(w, h, 8);
  d->spare = vusk_create_bitmap(w, h, 8);
  d->backup = vusk_create_bitmap(w, h, 8);
  d->selection_backup = vusk_create_bitmap(w, h, 8);
  // If any bitmap cannot be made, the buffer is torn down, so a caller gets all four bitmaps or
  // null.
  if (!d->selection || !d->spare || !d->backup || !d->selection_backup) {
    destroy_dbmp(d);
    return nullptr;
  }
  return d;
}

void destroy_dbmp(dbmp *d) {
  if (!d) return;
  vusk_destroy_bitmap(d->selection);
  vusk_destroy_bitmap(d->spare);
  vusk_destroy_bitmap(d->backup);
  vusk_destroy_bitmap(d->selection_backup);
  vusk_free(d);
}

// Writes an inclusive x0, y0, x1, y1 box into area. Returns 1 with the bounding box of the
// selection's nonzero pixels, or 0 with a fallback box. The fallback is the map view's visible
// cells, the current sprite block, or the whole buffer when no view is given.
int get_selected_area(dbmp *d, int *area, const cbmp_view *view) {
  area[0] = area[1] = 0;
  // With no buffer, the box is empty: x1 is below x0.
  area[2] = area[3] = -1;
  if (!d || !d->selection) return 0;
  cbitmap *s = d->selection;
  int x0 = s->width, y0 = s->height, x1 = -1, y1 = -1;
  for (int y = 0; y < s->height; y++)
    for (int x = 0; x < s->width; x++)
      if (s->rows[y][x]) {
        if (x < x0) x0 = x;
        if (x > x1) x1 = x;
        if (y < y0) y0 = y;
        if (y > y1) y1 = y;
      }
  if (x1 < 0) {
    area[2] = s->width - 1;
    area[3] = s->height - 1;
    if (view && view->kind == K3_EDIT_MAP) {
      int cell = view->cell_size > 0 ? view->cell_size : 1;
      area[0] = view->origin_x;
      area[1] = view->origin_y;
      // With 8-pixel cells, 127 / 8 = 15, so the box spans 16 cells from the origin.
      area[2] = view->origin_x + 127 / cell;
      area[3] = view->origin_y + (view->small_layout ? 67 : 111) / cell;
    } else if (view) {
      int sprite = view->sprite & 255, block = view->block > 0 ? view->block : 1;
      // Sprite 37 with block 2 gives x 40 to 55 and y 16 to 31.
      area[0] = sprite % 16 * 8;
      area[1] = sprite / 16 * 8;
      area[2] = area[0] + 8 * block - 1;
      area[3] = area[1] + 8 * block - 1;
    }
    // Callers index the buffer with this area.
    area[0] = std::clamp(area[0], 0, s->width - 1);
    area[1] = std::clamp(area[1], 0, s->height - 1);
    // The lower bound is the already clamped start, so the box never inverts.
    area[2] = std::clamp(area[2], area[0], s->width - 1);
    area[3] = std::clamp(area[3], area[1], s->height - 1);
    return 0;
  }
  area[0] = x0, area[1] = y0, area[2] = x1, area[3] = y1;
  return 1;
}

int selection_active(dbmp *d) {
  int area[4];
  return get_selected_area(d, area);
}

// ------------------------------------------------------------------ cart text code

namespace {

// Input files longer than 1 MiB are cut at this size.
constexpr int HEX_FILE_MAX = 0x100000;
const char HEX[] = "0123456789abcdef";

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void put_hex2(std::string &out, int v) {
  out += HEX[(v >> 4) & 15];
  out += HEX[v & 15];
}

// A two-digit hex number at p, or -1 when either digit is missing.
int get_hex2(const char *p) {
  int a = hex_value((unsigned char)p[0]);
  // The second digit is not read when the first is bad, so a '\0' at p never leads to a read past
  // it.
  if (a < 0) return -1;
  int b = hex_value((unsigned char)p[1]);
  if (b < 0) return -1;
  return a * 16 + b;
}

void print_col(const char *text, int colour) {
  if (ccart_hooks.print_col) ccart_hooks.print_col(text, colour);
}

void deliver(const std::string &code, std::string *out, int flag) {
  if (out) *out = code;
  if (flag) vusk_set_clipboard_text(code.c_str());
}

}  // namespace

// Returns 1 when the input cannot be opened and 2 when the output cannot be opened. The 13
// reserved characters are the two tags.
int convert_binary_file_to_hex(const char *in, const char *out) {
  cfile *f = in ? vusk_fopen(in, "rb") : nullptr;
  if (!f) return 1;
  std::vector<unsigned char> bytes(HEX_FILE_MAX);
  int n = 0;
  while (n < HEX_FILE_MAX) {
    int r = vusk_fread(bytes.data() + n, 1, HEX_FILE_MAX - n, f);
    if (r <= 0) break;
    n += r;
  }
  vusk_fclose(f);
  std::string code = "[cart]";
  code.reserve(13 + 2 * (size_t)n);
  for (int i = 0; i < n; i++) put_hex2(code, bytes[i]);
  code += "[/cart]";
  FILE *o = out ? fopen(out, "we") : nullptr;
  if (!o) return 2;
  fwrite(code.data(), 1, code.size(), o);
  fclose(o);
  return 0;
}

int convert_hex_to_binary_file(const char *text, const char *path) {
  std::string bytes;
  if (text && strlen(text) >= 6) {
    // Skips the six-character opening tag and reads digit pairs until a '[' or the end. An odd
    // last digit is dropped, and a bad digit counts as 0, so "4g" gives 0x40.
    for (const char *p = text + 6; p[0] && p[0] != '[' && p[1] && p[1] != '['; p += 2) {
      int a = hex_value((unsigned char)p[0]), b = hex_value((unsigned char)p[1]);
      bytes += (char)((a < 0 ? 0 : a) * 16 + (b < 0 ? 0 : b));
    }
  }
  FILE *f = path ? fopen(path, "wbe") : nullptr;
  if (!f) return 1;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  return 0;
}

int save_cart_to_clipboard(ccart *cart) {
  // A missing label only warns; only a null cart makes the save fail.
  if (!cart || !cart->label) {
    print_col("warning: label is blank", 9);
    print_col("run cart and ctrl-7 to capture", 10);
  }
  char png[1024], hex[1024];
  vusk_prefix_with_appdata_path("_clip.k3.png", png);
  vusk_prefix_with_appdata_path("_clip.k3.png.hex", hex);
  bool ok = cart && save_kuvo3_cart_png(cart, png) == 0 && convert_binary_file_to_hex(png, hex) == 0 &&
            vusk_load_clipboard_from_file(hex) == 0;
  print_col(ok ? "saved to clipboard" : "failed to save to clipboard", 6);
  return ok ? 0 : 1;
}

// ------------------------------------------------------------------ sound code

namespace {

// One record: the effect number, then its bytes read through ccart_peek.
void put_sfx(std::string &code, ccart *cart, int number) {
  put_hex2(code, number);
  for (int i = 0; i < KUVO3_SFX_BYTES; i++)
    put_hex2(code, ccart_peek(cart, KUVO3_ADDR_SFX + KUVO3_SFX_BYTES * number + i));
}

// Layout: tag, effect count, pattern count, the effect records, then each pattern as one two-digit
// entry per channel followed by one flag digit.
std::string sound_code(ccart *cart, const std::vector<int> &sfx, int m) {
  std::string code = "[sfx]";
  put_hex2(code, (int)sfx.size());
  put_hex2(code, m);
  for (int s : sfx) put_sfx(code, cart, s);
  for (int p = 0; p < m; p++) {
    for (int c = 0; c < CCART_PATTERN_CHANNELS; c++) put_hex2(code, cart->patterns[p][c] & 0xff);
    code += HEX[cart->pattern_flags[p] & 15];
  }
  code += "[/sfx]";
  return code;
}

// The search is linear and keeps first-seen order, with no duplicates.
void add_once(std::vector<int> &list, int s) {
  for (int v : list)
    if (v == s) return;
  list.push_back(s);
}

}  // namespace

void convert_sfxes_to_bbs_code(ccart *cart, int n, std::string *out, int flag) {
  if (!cart) return;
  // n is clamped to 0..CCART_SFX_COUNT; only the first n effects are written, with no patterns.
  if (n < 0) n = 0;
  if (n > CCART_SFX_COUNT) n = CCART_SFX_COUNT;
  std::vector<int> sfx;
  for (int i = 0; i < n; i++) sfx.push_back(i);
  deliver(sound_code(cart, sfx, 0), out, flag);
}

void convert_patterns_to_bbs_code(ccart *cart, int m, std::string *out, int flag) {
  if (!cart) return;
  if (m < 0) m = 0;
  if (m > CCART_PATTERN_COUNT) m = CCART_PATTERN_COUNT;
  std::vector<int> sfx;
  // First pass: each note with a nonzero instrument adds effect waveform & 7, so those effects
  // appear before the pattern effects that use them.
  for (int p = 0; p < m; p++)
    for (int c = 0; c < CCART_PATTERN_CHANNELS; c++) {
      int s = cart->patterns[p][c];
      // Entries outside the effect range are skipped in both passes.
      if (s < 0 || s >= CCART_SFX_COUNT) continue;
      for (const csfx_note &note : cart->sfx[s].notes)
        if (note.instrument) add_once(sfx, note.waveform & 7);
    }
  for (int p = 0; p < m; p++)
    for (int c = 0; c < CCART_PATTERN_CHANNELS; c++) {
      int s = cart->patterns[p][c];
      if (s >= 0 && s < CCART_SFX_COUNT) add_once(sfx, s);
    }
  deliver(sound_code(cart, sfx, m), out, flag);
}

ccart *convert_bbs_code_to_song(const char *text) {
  const char *p = text ? strstr(text, "[sfx]") : nullptr;
  if (!p) return nullptr;
  p += 5;
  size_t left = strlen(p);
  if (left < 4) return nullptr;
  int n = get_hex2(p), m = get_hex2(p + 2);
  if (n < 0 || m < 0 || m > CCART_PATTERN_COUNT) return nullptr;
  p += 4;
  left -= 4;
  // Length is checked before any record is read. Each effect takes 138 characters and each pattern
  // 9, so two effects and one pattern need 285 after the counts.
  if (left < (size_t)n * 138 + (size_t)m * 9) return nullptr;
  ccart *cart = vusk_create_kuvo3_cart();
  if (!cart) return nullptr;
  for (int i = 0; i < n; i++, p += 138) {
    // The number is masked to 0..63, so a later record with the same number overwrites an earlier
    // one.
    int number = get_hex2(p) & 63;
    for (int k = 0; k < KUVO3_SFX_BYTES; k++) {
      int b = get_hex2(p + 2 + 2 * k);
      // Bad digits poke 0.
      ccart_poke(cart, KUVO3_ADDR_SFX + KUVO3_SFX_BYTES * number + k, b < 0 ? 0 : b);
    }
  }
  for (int i = 0; i < m; i++, p += 9) {
    for (int c = 0; c < CCART_PATTERN_CHANNELS; c++) {
      int v = get_hex2(p + 2 * c);
      cart->patterns[i][c] = v < 0 ? 0 : v;
    }
    int f = hex_value((unsigned char)p[8]);
    cart->pattern_flags[i] = f < 0 ? 0 : f;
  }
  // Numbers wrap at 64, so no clipboard holds more effects than that.
  cart->sprite_flags[0] = n > CCART_SFX_COUNT ? CCART_SFX_COUNT : n;
  cart->sprite_flags[1] = m;
  // The caller owns the new cart. sprite_flags[0] and [1] hold the effect and pattern counts.
  return cart;
}

// ------------------------------------------------------------------ picture code

void convert_bmp_to_bbs_code(cbitmap *bitmap, std::string *out, int flag) {
  // Each size is written as two hex digits, hence the 255 limit. Only the low four bits of each
  // pixel are kept.
  if (!bitmap || bitmap->bpp != 8 || bitmap->width > 255 || bitmap->height > 255) return;
  std::string code = "[gfx]";
  put_hex2(code, bitmap->width);
  put_hex2(code, bitmap->height);
  for (int y = 0; y < bitmap->height; y++)
    for (int x = 0; x < bitmap->width; x++) code += HEX[bitmap->rows[y][x] & 15];
  code += "[/gfx]";
  deliver(code, out, flag);
}

cbitmap *convert_bbs_code_to_bmp(const char *text) {
  const char *p = text ? strstr(text, "[gfx]") : nullptr;
  if (!p) return nullptr;
  p += 5;
  if (strlen(p) < 4) return nullptr;
  int w = get_hex2(p), h = get_hex2(p + 2);
  // A size of 0 or a bad digit gives no bitmap; otherwise w and h are 1 to 255.
  if (w <= 0 || h <= 0) return nullptr;
  p += 4;
  size_t left = strlen(p);
  cbitmap *b = vusk_create_bitmap(w, h, 8);
  if (!b) return nullptr;
  size_t i = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++, i++) {
      // Pixels past the end of the text read as 0.
      int v = i < left ? hex_value((unsigned char)p[i]) : -1;
      b->rows[y][x] = (unsigned char)(v < 0 ? 0 : v);
    }
  return b;
}

// ------------------------------------------------------------------ base64

namespace {
const char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

void base64_init_encodestate(base64_encodestate *s) { *s = {}; }

// Values outside 0..63 become '='.
char base64_encode_value(int value) { return value >= 0 && value < 64 ? B64[value] : '='; }

// Each three input bytes form 24 bits that become four characters. Returns the number of
// characters written, and leftover bytes stay in the state for the next call. 0x4d 0x61 0x6e gives
// 19, 22, 5, 46, which is "TWFu".
int base64_encode_block(const char *in, int length, char *out, base64_encodestate *s) {
  int n = 0;
  for (int i = 0; i < length; i++) {
    s->bits = s->bits << 8 | (unsigned char)in[i];
    if (++s->step == 3) {
      for (int k = 3; k >= 0; k--) out[n++] = B64[(s->bits >> (6 * k)) & 63];
      s->step = 0;
      s->bits = 0;
    }
  }
  return n;
}

int base64_encode_blockend(char *out, base64_encodestate *s) {
  int n = 0;
  // One byte left gives two characters and "=="; 0x4d gives 19 and 16, which is "TQ==".
  if (s->step == 1) {
    out[n++] = B64[(s->bits >> 2) & 63];
    out[n++] = B64[(s->bits << 4) & 63];
    out[n++] = '=';
    out[n++] = '=';
  } else if (s->step == 2) {
    out[n++] = B64[(s->bits >> 10) & 63];
    out[n++] = B64[(s->bits >> 4) & 63];
    out[n++] = B64[(s->bits << 2) & 63];
    out[n++] = '=';
  }
  // The state is reset, so the next encode starts a fresh group.
  s->step = 0;
  s->bits = 0;
  return n;
}

void base64_init_decodestate(base64_decodestate *s) { *s = {}; }

int base64_decode_value(char c) {
  // strchr would find the terminator for '\0', so that character is rejected first.
  const char *p = c ? strchr(B64, c) : nullptr;
  return p ? (int)(p - B64) : -1;
}

int base64_decode_block(const char *in, int length, char *out, base64_decodestate *s) {
  int n = 0;
  // Decoding stops at the first '='. Characters outside the alphabet, such as line breaks, are
  // skipped.
  for (int i = 0; i < length && in[i] != '='; i++) {
    int v = base64_decode_value(in[i]);
    if (v < 0) continue;
    s->bits = s->bits << 6 | (unsigned)v;
    s->step++;
    if (s->step >= 2) {
      // Each character after the first of a group completes one more byte.
      int shift = 2 * (4 - s->step);
      out[n++] = (char)((s->bits >> shift) & 0xff);
      // Only bits not yet emitted are kept, so bits never holds more than a few.
      s->bits &= (1u << shift) - 1;
    }
    if (s->step == 4) {
      s->step = 0;
      s->bits = 0;
    }
  }
  return n;
}
