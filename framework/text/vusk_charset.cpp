/*
 * Converts between one-byte console characters and UTF-8 through tables encoded at compile time.
 * vusk_glyph_to_utf8 maps a code to bytes through glyph_entry_for, the kana tables or the circle.
 * vusk_utf8_to_glyph reverses this by trying the 70 glyph entries in order, then kana after E3,
 * then the circle, and otherwise passes one byte through. The buffer converters apply these per
 * character and allocate with vusk_malloc when given no buffer. glyph_entry_for and
 * code_for_glyph_entry must stay inverse to each other and match the order of glyph_points.
 */
#include "framework/text/vusk_charset.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "framework/core/vusk_memory.h"

namespace {

// The tables are kept as code points and encoded at compile time, so a typo
// cannot produce a malformed byte sequence.
struct glyph_entry {
  // Bytes past length stay 0 because make_glyphs value-initialises the array.
  unsigned char bytes[VUSK_GLYPH_MAX_BYTES];  // zero-padded; entry 14 fills all 7
  int length;
};

// Writes 1 to 4 bytes and returns the count; 0x2588 takes the three-byte branch and gives E2 96 88
// (0x2588 >> 12 = 2, then the 6-bit groups 0x16 and 0x08).
constexpr int encode_utf8(uint32_t cp, unsigned char *out) {
  if (cp < 0x80) {
    out[0] = (unsigned char)cp;
    return 1;
  }
  if (cp < 0x800) {
    out[0] = (unsigned char)(0xC0 | (cp >> 6));
    out[1] = (unsigned char)(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = (unsigned char)(0xE0 | (cp >> 12));
    out[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
    out[2] = (unsigned char)(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = (unsigned char)(0xF0 | (cp >> 18));
  out[1] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
  out[2] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
  out[3] = (unsigned char)(0x80 | (cp & 0x3F));
  return 4;
}

constexpr uint32_t VS16 = 0xFE0F;  // emoji presentation selector

// Entry order: 0-25 for codes 128-153, 26-41 for 16-31, 42-43 for 254-255,
// 44-69 for the alternate capitals 65-90. Decoding tries them in this order.
constexpr uint32_t glyph_points[70][2] = {
    {0x2588, 0},     {0x2592, 0},  {0x1F431, 0}, {0x2B07, VS16}, {0x2591, 0},    {0x273D, 0},  {0x25CF, 0},
    {0x2665, 0},     {0x2609, 0},  {0xC6C3, 0},  {0x2302, 0},    {0x2B05, VS16}, {0x1F610, 0}, {0x266A, 0},
    {0x1F17E, VS16}, {0x25C6, 0},  {0x2026, 0},  {0x27A1, VS16}, {0x2605, 0},    {0x29D7, 0},  {0x2B06, VS16},
    {0x02C7, 0},     {0x2227, 0},  {0x274E, 0},  {0x25A4, 0},    {0x25A5, 0},    {0x25AE, 0},  {0x25A0, 0},
    {0x25A1, 0},     {0x2059, 0},  {0x2058, 0},  {0x2016, 0},    {0x25C0, 0},    {0x25B6, 0},  {0x300C, 0},
    {0x300D, 0},     {0x00A5, 0},  {0x2022, 0},  {0x3001, 0},    {0x3002, 0},    {0x309B, 0},  {0x309C, 0},
    {0x25DC, 0},     {0x25DD, 0},  {0x1D622, 0}, {0x1D623, 0},   {0x1D624, 0},   {0x1D625, 0}, {0x1D626, 0},
    {0x1D627, 0},    {0x1D628, 0}, {0x1D629, 0}, {0x1D62A, 0},   {0x1D62B, 0},   {0x1D62C, 0}, {0x1D62D, 0},
    {0x1D62E, 0},    {0x1D62F, 0}, {0x1D630, 0}, {0x1D631, 0},   {0x1D632, 0},   {0x1D633, 0}, {0x1D634, 0},
    {0x1D635, 0},    {0x1D636, 0}, {0x1D637, 0}, {0x1D638, 0},   {0x1D639, 0},   {0x1D63A, 0}, {0x1D63B, 0},
};

constexpr std::array<glyph_entry, 70> make_glyphs() {
  std::array<glyph_entry, 70> t{};
  for (int i = 0; i < 70; i++) {
    int n = encode_utf8(glyph_points[i][0], t[i].bytes);
    // A second code point, the selector, is appended right after the first; entry 14 comes to 4 +
    // 3 = 7 bytes.
    if (glyph_points[i][1]) n += encode_utf8(glyph_points[i][1], t[i].bytes + n);
    t[i].length = n;
  }
  return t;
}

constexpr std::array<glyph_entry, 70> unicode_glyph = make_glyphs();
static_assert(unicode_glyph[14].length == 7, "the longest glyph fills its entry");

// Kana: the low 16 bits are the second and third UTF-8 byte after E3.
constexpr uint16_t hiragana_points[50] = {
    0x3042, 0x3044, 0x3046, 0x3048, 0x304A, 0x304B, 0x304D, 0x304F, 0x3051, 0x3053, 0x3055, 0x3057, 0x3059,
    0x305B, 0x305D, 0x305F, 0x3061, 0x3064, 0x3066, 0x3068, 0x306A, 0x306B, 0x306C, 0x306D, 0x306E, 0x306F,
    0x3072, 0x3075, 0x3078, 0x307B, 0x307E, 0x307F, 0x3080, 0x3081, 0x3082, 0x3084, 0x3086, 0x3088, 0x3089,
    0x308A, 0x308B, 0x308C, 0x308D, 0x308F, 0x3092, 0x3093, 0x3063, 0x3083, 0x3085, 0x3087,
};

// Keeps the last two bytes of each three-byte encoding, so 0x3042 becomes E3 81 82 and is stored
// as 0x8182; offset 0x60 moves each hiragana point to its katakana counterpart.
constexpr std::array<uint32_t, 50> make_kana(int offset) {
  std::array<uint32_t, 50> t{};
  for (int i = 0; i < 50; i++) {
    unsigned char b[4] = {};
    encode_utf8(hiragana_points[i] + offset, b);
    t[i] = (uint32_t)b[1] << 8 | b[2];
  }
  return t;
}

constexpr std::array<uint32_t, 50> unicode_hiragana = make_kana(0);
constexpr std::array<uint32_t, 50> unicode_katakana = make_kana(0x60);

constexpr unsigned char CIRCLE[3] = {0xE2, 0x97, 0x8B};  // code 127, U+25CB

// The glyph entry a code uses, or -1 when it is written some other way.
int glyph_entry_for(unsigned char b, int alternate) {
  if (b >= 128 && b <= 153) return b - 128;
  if (b >= 16 && b <= 31) return b + 10;
  if (b >= 254) return b - 212;
  if (alternate && b >= 65 && b <= 90) return b - 21;
  return -1;
}

// Inverse of glyph_entry_for over entries 0-69; entries 44-69 always give capitals, whatever the
// alternate flag.
unsigned char code_for_glyph_entry(int i) {
  if (i <= 25) return (unsigned char)(128 + i);
  if (i <= 41) return (unsigned char)(i - 10);
  if (i <= 43) return (unsigned char)(i + 212);
  return (unsigned char)(i + 21);
}

}  // namespace

int vusk_glyph_to_utf8(unsigned char b, int alternate, unsigned char *out) {
  if (b == 127) {
    memcpy(out, CIRCLE, 3);
    return 3;
  }
  int e = glyph_entry_for(b, alternate);
  if (e >= 0) {
    memcpy(out, unicode_glyph[e].bytes, unicode_glyph[e].length);
    return unicode_glyph[e].length;
  }
  // Codes 154-203 index the hiragana table from 0 and 204-253 the katakana table from 0; every
  // kana is E3 followed by the two stored bytes.
  if (b >= 154 && b <= 253) {
    uint32_t k = b <= 203 ? unicode_hiragana[b - 154] : unicode_katakana[b - 204];
    out[0] = 0xE3;
    out[1] = (unsigned char)(k >> 8);
    out[2] = (unsigned char)k;
    return 3;
  }
  out[0] = b;
  return 1;
}

int vusk_utf8_to_glyph(const char *text, unsigned char *code) {
  const unsigned char *p = (const unsigned char *)text;
  // Bytes below 0x80 are taken as their own code; the terminator consumes nothing.
  if (p[0] < 0x80) {
    *code = p[0];
    return p[0] ? 1 : 0;
  }
  // A terminator never equals an entry byte, so these comparisons stop at
  // the end of the text without reading past it.
  for (int i = 0; i < 70; i++) {
    const glyph_entry &g = unicode_glyph[i];
    int n = 0;
    while (n < g.length && p[n] == g.bytes[n]) n++;
    // Only a match over the entry's full length counts, and the first matching entry in table
    // order wins.
    if (n == g.length) {
      *code = code_for_glyph_entry(i);
      return n;
    }
  }
  // The p[1] and p[2] tests stop at the terminator before a three-byte read.
  if (p[0] == 0xE3 && p[1] && p[2]) {
    uint32_t k = (uint32_t)p[1] << 8 | p[2];
    for (int i = 0; i < 50; i++) {
      if (unicode_hiragana[i] == k) {
        *code = (unsigned char)(154 + i);
        return 3;
      }
    }
    for (int i = 0; i < 50; i++) {
      if (unicode_katakana[i] == k) {
        *code = (unsigned char)(204 + i);
        return 3;
      }
    }
  }
  if (p[0] == CIRCLE[0] && p[1] == CIRCLE[1] && p[2] == CIRCLE[2]) {
    *code = 127;
    return 3;
  }
  *code = p[0];
  return 1;
}

size_t convert_glyphs_to_escaped_length(const char *text, int alternate) {
  if (!text) return 0;
  size_t n = 0;
  unsigned char tmp[VUSK_GLYPH_MAX_BYTES];
  // alternate changes the total: 'A' counts 1 byte without it and 4 with it, since 0x1D622 is a
  // four-byte point.
  for (const unsigned char *p = (const unsigned char *)text; *p; p++) n += vusk_glyph_to_utf8(*p, alternate, tmp);
  return n;
}

char *convert_glyphs_to_escaped_ex(const char *text, char *out, size_t out_size, int alternate) {
  if (!text) text = "";
  if (!out) {
    size_t len = strlen(text);
    // Bounds len so that 7 * len + 1 stays within 0x3FFFFFFF and cannot overflow.
    if (len > (size_t)0x3FFFFFFF / VUSK_GLYPH_MAX_BYTES) return nullptr;
    out_size = vusk_escaped_buffer_size(len);
    out = (char *)vusk_malloc(out_size);
    if (!out) return nullptr;
  }
  // With no room nothing is written, not even a terminator.
  if (out_size == 0) return out;
  size_t o = 0;
  unsigned char tmp[VUSK_GLYPH_MAX_BYTES];
  for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
    int n = vusk_glyph_to_utf8(*p, alternate, tmp);
    // Keeps room for the terminator: with out_size 4, 'A' brings o to 1, then code 128 needs 1 + 3
    // + 1 = 5 > 4, so the output stops at "A".
    if (o + n + 1 > out_size) break;
    memcpy(out + o, tmp, n);
    o += n;
  }
  out[o] = 0;
  return out;
}

char *convert_glyphs_to_escaped(const char *text, char *out, size_t out_size) {
  return convert_glyphs_to_escaped_ex(text, out, out_size, 0);
}

char *convert_escaped_to_glyphs(const char *text, char *out, size_t out_size) {
  if (!text) text = "";
  if (!out) {
    size_t len = strlen(text);
    if (len >= (size_t)0x3FFFFFFF) return nullptr;
    // Each decoded character gives at most one byte, so length + 1 bytes hold the result.
    out_size = len + 1;
    out = (char *)vusk_malloc(out_size);
    if (!out) return nullptr;
  }
  if (out_size == 0) return out;
  size_t o = 0;
  const char *p = text;
  while (*p && o + 1 < out_size) {
    unsigned char c;
    p += vusk_utf8_to_glyph(p, &c);
    // A CR is consumed but not written, so "a\r\nb" becomes "a\nb".
    if (c != 13) out[o++] = (char)c;
  }
  out[o] = 0;
  return out;
}
