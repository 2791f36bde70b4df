// Conversion between the console's one-byte character set and UTF-8.
//
// The console charset is ASCII plus symbols in 16-31, a circle at 127,
// pictographic glyphs in 128-153, hiragana in 154-203, katakana in 204-253 and
// two corner arcs in 254-255. Cart files, pasted text and logs carry those as
// UTF-8. With the alternate flag the capitals 65-90 become sans-serif italic
// letters, which is how copied code keeps its case marks.
#pragma once

#include <cstddef>

// The most UTF-8 bytes one console character can become.
constexpr int VUSK_GLYPH_MAX_BYTES = 7;

// Buffer size that always holds the UTF-8 form of a text of len characters.
constexpr size_t vusk_escaped_buffer_size(size_t len) { return VUSK_GLYPH_MAX_BYTES * len + 1; }

// Console text to UTF-8. With out null the result is a new framework
// allocation of 7 * length + 1 bytes that the caller frees with vusk_free
// (null when it cannot be had). Otherwise at most out_size bytes are written,
// the terminator included, and a character that does not fit whole is left
// out with everything after it. Returns the result.
char *convert_glyphs_to_escaped(const char *text, char *out, size_t out_size);
char *convert_glyphs_to_escaped_ex(const char *text, char *out, size_t out_size, int alternate);

// The exact number of UTF-8 bytes (without the terminator) the text becomes.
size_t convert_glyphs_to_escaped_length(const char *text, int alternate);

// UTF-8 to console text; CR characters are dropped. The result is never longer
// than the input, so length + 1 bytes always suffice. With out null the
// result is a new allocation of length + 1 bytes. Otherwise at most out_size
// bytes are written, the terminator included. Returns the result.
char *convert_escaped_to_glyphs(const char *text, char *out, size_t out_size);

// One console character as UTF-8 (no terminator); returns the byte count,
// 1 to 7. Byte 0 gives one zero byte.
int vusk_glyph_to_utf8(unsigned char code, int alternate, unsigned char *out);

// Decodes one console character from the UTF-8 text at p; stores its code and
// returns the bytes consumed (at least 1 unless p points at the terminator,
// which gives 0). A CR is consumed with code 13; callers drop it.
int vusk_utf8_to_glyph(const char *p, unsigned char *code);
