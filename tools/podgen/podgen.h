// The data archive generator: reads the checked-in art under assets/ and
// writes data.pod with the framework's own archive writer, so the reader and
// the writer can never disagree about the format.
#pragma once

#include <map>
#include <string>

struct cbitmap;
struct cpalette;
struct cpod;
struct ccart;

// Everything the generator reads fails with a message naming the file and
// line, never with a half-made archive.
struct podgen_error {
  std::string message;
};

// Positions of the data archive.
enum {
  PODGEN_SYSTEM_CART = 0,
  PODGEN_INTERFACE_POD = 1,
  PODGEN_FONT_POD = 2,
  PODGEN_FIRST_EMBEDDED_CART = 3,
};
// A 32 KiB cart image: memory bytes 0x0000-0x42ff, then the code.
enum { PODGEN_CART_IMAGE_SIZE = 0x8000, PODGEN_CART_CODE_AT = 0x4300, PODGEN_CART_CODE_MAX = 15360 };

// The interface pod holds positions 0..249.
enum { PODGEN_INTERFACE_ITEMS = 250, PODGEN_GLYPHS = 256 };

// "<index> <rrggbb>" lines; unlisted entries become mixes of listed ones.
void podgen_read_palette(const std::string &path, cpalette *palette);

// Glyph grids: codes 0..127 are 3x5, 128..255 7x5, all 8-bit. Unlisted codes
// below 128 other than 16..126 are blank; every other code must be listed.
void podgen_read_font(const std::string &narrow_path, const std::string &wide_path, cbitmap *glyphs[PODGEN_GLYPHS]);

// Pictures described by drawing commands (see assets/interface/pictures.txt);
// the result maps interface positions to new bitmaps the caller owns.
void podgen_draw_pictures(const std::string &path, const cpalette *palette, cbitmap *const glyphs[PODGEN_GLYPHS],
                          std::map<int, cbitmap *> &pictures);

// Reads a whole file; a missing file is an error unless optional.
std::string podgen_read_file(const std::string &path, bool optional = false);

// An archive's bytes as a named file item (how archives nest).
void podgen_add_archive_item(cpod *outer, const char *name, cpod *inner);
void podgen_add_file_item(cpod *outer, const char *name, const std::string &bytes);

// Fills a 32 KiB cart image as the player writes one; false when the
// compressed code does not fit.
bool podgen_cart_image(ccart *cart, unsigned char *image);
