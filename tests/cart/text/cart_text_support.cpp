/*
 * Helpers for the cart text tests. They turn a cart into its saved text and back through in-memory
 * buffers, and build a cart whose every section is filled from a seeded generator. They also name
 * the first field where two carts differ, and keep a temporary folder that is removed with its
 * object. A round-trip test can save a make_full_cart cart, reload it, and expect cart_difference
 * to return an empty string.
 */
#include "cart_text_support.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "cart/cart_text.h"
#include "cart/ccart.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/core/vusk_file.h"

std::string cart_to_text(ccart *cart) {
  cfile *f = vusk_create_buffer(0);
  int r = vusk_save_kuvo3_cart_to_file(cart, f);
  // A failed save yields a marker string, so comparing it with file contents fails instead of
  // reading a partial buffer.
  std::string s = r == 0 ? std::string((const char *)f->data, f->size) : "<write failed>";
  vusk_destroy_buffer(f);
  return s;
}

ccart *cart_from_text(const std::string &text) {
  return vusk_load_kuvo3_cart_from_memory(text.data(), (int)text.size());
}

ccart *make_full_cart(unsigned seed) {
  std::mt19937 rng(seed);
  ccart *c = vusk_create_kuvo3_cart();
  std::string code = "-- full cart\nfunction _draw()\n cls(1)\n print(\"";
  // Bytes 16 to 255 go inside the string literal except the quote and the backslash, which would
  // end or escape it, and 127, which the next line adds once at the end.
  for (int b = 16; b < 256; b++)
    if (b != '"' && b != '\\' && b != 127 + 0 * b) code += (char)b;
  code += (char)127;
  code += "\")\nend\n\n";
  // Forty bytes from 128 to 253 follow the last line outside any string. All values come from the
  // one generator, so a given seed always builds the same cart.
  for (int i = 0; i < 40; i++) code += (char)(128 + rng() % 126);
  strcpy(c->code, code.c_str());
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) c->sprites->rows[y][x] = (unsigned char)(rng() % 16);
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 128; x++) c->map->rows[y][x] = y < 32 ? (unsigned char)(rng() % 256) : 0;
  for (int &f : c->sprite_flags) f = (int)(rng() % 256);
  for (int i = 0; i < CCART_SFX_COUNT; i++) {
    csfx &s = c->sfx[i];
    s.editor_mode = (int)(rng() % 2);
    s.speed = (int)(1 + rng() % 255);
    s.loop_start = (int)(rng() % 32);
    s.loop_end = (int)(rng() % 32);
    for (csfx_note &n : s.notes) {
      n.pitch = (int)(rng() % 64);
      n.waveform = (int)(rng() % 8);
      n.volume = (int)(rng() % 8);
      n.effect = (int)(rng() % 8);
      // About one note in four gets the custom instrument, so both instrument values appear.
      n.instrument = rng() % 4 == 0 ? CSFX_CUSTOM_INSTRUMENT : 0;
    }
  }
  for (int p = 0; p < CCART_PATTERN_COUNT; p++) {
    c->pattern_flags[p] = (int)(rng() % 8);
    for (int ch = 0; ch < 4; ch++) c->patterns[p][ch] = (int)(rng() % 70);
  }
  c->label = vusk_create_bitmap(128, 128, 8);
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) c->label->rows[y][x] = (unsigned char)((x ^ y) % 16);
  c->version = KUVO3_CART_VERSION;
  return c;
}

namespace {

std::string bitmap_difference(const char *what, const cbitmap *a, const cbitmap *b) {
  // Empty when both bitmaps are missing or every pixel matches. Otherwise it names the first
  // differing pixel in row order, e.g. "map (3,0): 2 vs 5".
  if (!a || !b) return (a || b) ? std::string(what) + ": one is missing" : "";
  if (a->width != b->width || a->height != b->height) return std::string(what) + ": sizes differ";
  for (int y = 0; y < a->height; y++)
    for (int x = 0; x < a->width; x++)
      if (a->rows[y][x] != b->rows[y][x]) {
        std::ostringstream o;
        o << what << " (" << x << "," << y << "): " << (int)a->rows[y][x] << " vs " << (int)b->rows[y][x];
        return o.str();
      }
  return "";
}

}  // namespace

std::string cart_difference(const ccart *a, const ccart *b) {
  // The index is that of the first differing byte: for "abc" and "abd" the message reads "code
  // differs at 2 (lengths 3, 3)".
  if (strcmp(a->code, b->code) != 0) {
    size_t i = 0;
    while (a->code[i] && a->code[i] == b->code[i]) i++;
    std::ostringstream o;
    o << "code differs at " << i << " (lengths " << strlen(a->code) << ", " << strlen(b->code) << ")";
    return o.str();
  }
  std::string d = bitmap_difference("sprites", a->sprites, b->sprites);
  if (d.empty()) d = bitmap_difference("map", a->map, b->map);
  if (d.empty()) d = bitmap_difference("label", a->label, b->label);
  if (!d.empty()) return d;
  for (int i = 0; i < CCART_SPRITE_FLAGS; i++)
    if (a->sprite_flags[i] != b->sprite_flags[i]) return "sprite flag " + std::to_string(i);
  for (int i = 0; i < CCART_SFX_COUNT; i++)
    if (memcmp(&a->sfx[i], &b->sfx[i], sizeof(csfx)) != 0) return "sfx " + std::to_string(i);
  for (int p = 0; p < CCART_PATTERN_COUNT; p++) {
    if (a->pattern_flags[p] != b->pattern_flags[p]) return "pattern flags " + std::to_string(p);
    for (int c = 0; c < 4; c++)
      if (a->patterns[p][c] != b->patterns[p][c]) return "pattern " + std::to_string(p);
  }
  return "";
}

scratch_dir::scratch_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "k3cartXXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, which is why the template's own writable buffer is
  // passed.
  char *made = mkdtemp(tmpl.data());
  dir = made ? made : tmpl;
}

scratch_dir::~scratch_dir() {
  std::error_code ec;
  // The error_code overload keeps a removal failure from throwing out of the destructor.
  std::filesystem::remove_all(dir, ec);
}
