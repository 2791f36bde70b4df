// Console charset <-> UTF-8: the byte table, round trips of every code,
// decoding corner cases and bounded output buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/text/vusk_charset.h"
#include "framework/core/vusk_memory.h"

namespace {

// A null buffer of size 0 makes the converter allocate the result, which is freed with vusk_free;
// a null return shows as "<null>".
std::string to_utf8(const std::string &console, int alternate = 0) {
  char *r = convert_glyphs_to_escaped_ex(console.c_str(), nullptr, 0, alternate);
  std::string s = r ? r : "<null>";
  vusk_free(r);
  return s;
}

std::string to_console(const std::string &utf8) {
  char *r = convert_escaped_to_glyphs(utf8.c_str(), nullptr, 0);
  std::string s = r ? r : "<null>";
  vusk_free(r);
  return s;
}

// Builds a string of raw byte values, including values above 127.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += (char)c;
  return s;
}

struct glyph_case {
  int code;
  std::vector<int> utf8;
};

// Typed from the charset's published table, independently of the encoder's
// code-point lists.
const glyph_case glyph_table[] = {
    {16, {0xE2, 0x96, 0xAE}},
    {17, {0xE2, 0x96, 0xA0}},
    {18, {0xE2, 0x96, 0xA1}},
    {19, {0xE2, 0x81, 0x99}},
    {20, {0xE2, 0x81, 0x98}},
    {21, {0xE2, 0x80, 0x96}},
    {22, {0xE2, 0x97, 0x80}},
    {23, {0xE2, 0x96, 0xB6}},
    {24, {0xE3, 0x80, 0x8C}},
    {25, {0xE3, 0x80, 0x8D}},
    {26, {0xC2, 0xA5}},
    {27, {0xE2, 0x80, 0xA2}},
    {28, {0xE3, 0x80, 0x81}},
    {29, {0xE3, 0x80, 0x82}},
    {30, {0xE3, 0x82, 0x9B}},
    {31, {0xE3, 0x82, 0x9C}},
    {127, {0xE2, 0x97, 0x8B}},
    {128, {0xE2, 0x96, 0x88}},
    {129, {0xE2, 0x96, 0x92}},
    {130, {0xF0, 0x9F, 0x90, 0xB1}},
    {131, {0xE2, 0xAC, 0x87, 0xEF, 0xB8, 0x8F}},
    {132, {0xE2, 0x96, 0x91}},
    {133, {0xE2, 0x9C, 0xBD}},
    {134, {0xE2, 0x97, 0x8F}},
    {135, {0xE2, 0x99, 0xA5}},
    {136, {0xE2, 0x98, 0x89}},
    {137, {0xEC, 0x9B, 0x83}},
    {138, {0xE2, 0x8C, 0x82}},
    {139, {0xE2, 0xAC, 0x85, 0xEF, 0xB8, 0x8F}},
    {140, {0xF0, 0x9F, 0x98, 0x90}},
    {141, {0xE2, 0x99, 0xAA}},
    {142, {0xF0, 0x9F, 0x85, 0xBE, 0xEF, 0xB8, 0x8F}},
    {143, {0xE2, 0x97, 0x86}},
    {144, {0xE2, 0x80, 0xA6}},
    {145, {0xE2, 0x9E, 0xA1, 0xEF, 0xB8, 0x8F}},
    {146, {0xE2, 0x98, 0x85}},
    {147, {0xE2, 0xA7, 0x97}},
    {148, {0xE2, 0xAC, 0x86, 0xEF, 0xB8, 0x8F}},
    {149, {0xCB, 0x87}},
    {150, {0xE2, 0x88, 0xA7}},
    {151, {0xE2, 0x9D, 0x8E}},
    {152, {0xE2, 0x96, 0xA4}},
    {153, {0xE2, 0x96, 0xA5}},
    {154, {0xE3, 0x81, 0x82}},
    {203, {0xE3, 0x82, 0x87}},  // first and last hiragana
    {204, {0xE3, 0x82, 0xA2}},
    {253, {0xE3, 0x83, 0xA7}},  // first and last katakana
    {199, {0xE3, 0x82, 0x93}},
    {200, {0xE3, 0x81, 0xA3}},  // ん, then small っ
    {254, {0xE2, 0x97, 0x9C}},
    {255, {0xE2, 0x97, 0x9D}},
};

TEST(Charset, EachCodeEncodesToItsPublishedBytes) {
  for (const glyph_case &c : glyph_table) {
    std::string expect;
    for (int b : c.utf8) expect += (char)b;
    // Encoding each code must give the table bytes, and decoding those bytes must give the code
    // back.
    EXPECT_EQ(to_utf8(std::string(1, (char)c.code)), expect) << "code " << c.code;
    EXPECT_EQ(to_console(expect), std::string(1, (char)c.code)) << "code " << c.code;
  }
}

// Codes 154 to 203 and 204 to 253 each encode to three UTF-8 bytes; the code point is rebuilt from
// the lead byte's low 4 bits and each continuation byte's low 6 bits.
TEST(Charset, KatakanaIsHiraganaShiftedBy0x60) {
  for (int i = 0; i < 50; i++) {
    unsigned char h[8], k[8];
    ASSERT_EQ(vusk_glyph_to_utf8((unsigned char)(154 + i), 0, h), 3);
    ASSERT_EQ(vusk_glyph_to_utf8((unsigned char)(204 + i), 0, k), 3);
    int hp = (h[0] & 0x0F) << 12 | (h[1] & 0x3F) << 6 | (h[2] & 0x3F);
    int kp = (k[0] & 0x0F) << 12 | (k[1] & 0x3F) << 6 | (k[2] & 0x3F);
    EXPECT_EQ(kp, hp + 0x60) << i;
    EXPECT_GE(hp, 0x3041);
    EXPECT_LE(hp, 0x3093);
  }
}

TEST(Charset, EveryByteRoundTripsInBothModes) {
  for (int alternate = 0; alternate < 2; alternate++) {
    std::string all;
    // Byte 0 is left out because it ends the string.
    for (int b = 1; b < 256; b++)
      if (b != 13) all += (char)b;  // CR is dropped by design
    std::string utf8 = to_utf8(all, alternate);
    for (unsigned char c : utf8) {
      // The symbol codes never appear raw in the UTF-8 form.
      EXPECT_FALSE((c >= 16 && c <= 31) || c == 127) << (int)c;
    }
    // The whole run of bytes must decode back unchanged in both modes.
    EXPECT_EQ(to_console(utf8), all) << "alternate " << alternate;
    // Each byte alone too, so a decode that only works with certain neighbours shows up.
    for (int b = 1; b < 256; b++) {
      if (b == 13) continue;
      std::string one(1, (char)b);
      EXPECT_EQ(to_console(to_utf8(one, alternate)), one) << b << " alt " << alternate;
    }
  }
}

// Only with the alternate flag do A to Z become four-byte sequences; decoding turns those back
// into capitals even though no flag is passed.
TEST(Charset, CapitalsBecomeItalicOnlyWithTheAlternateFlag) {
  EXPECT_EQ(to_utf8("AZ"), "AZ");
  EXPECT_EQ(to_utf8("A", 1), bytes({0xF0, 0x9D, 0x98, 0xA2}));
  EXPECT_EQ(to_utf8("Z", 1), bytes({0xF0, 0x9D, 0x98, 0xBB}));
  EXPECT_EQ(to_utf8("a", 1), "a");
  EXPECT_EQ(to_console(bytes({0xF0, 0x9D, 0x98, 0xA2, 0xF0, 0x9D, 0x98, 0xBB})), "AZ");
}

TEST(Charset, DecodingCornerCases) {
  // Without its variation selector the arrow is not a glyph: copied as is.
  EXPECT_EQ(to_console(bytes({0xE2, 0xAC, 0x87})), bytes({0xE2, 0xAC, 0x87}));
  // With the variation selector the six bytes decode to the single code 131.
  EXPECT_EQ(to_console(bytes({0xE2, 0xAC, 0x87, 0xEF, 0xB8, 0x8F})), bytes({131}));
  // Every CR is dropped, alone or before LF: "a\r\nb\rc\n" becomes "a\nbc\n".
  EXPECT_EQ(to_console("a\r\nb\rc\n"), "a\nbc\n");
  // A cut sequence at the end stops at the terminator.
  EXPECT_EQ(to_console(bytes({'x', 0xE3})), bytes({'x', 0xE3}));
  EXPECT_EQ(to_console(bytes({'x', 0xE3, 0x81})), bytes({'x', 0xE3, 0x81}));
  EXPECT_EQ(to_console(bytes({0xF0, 0x9F, 0x85, 0xBE, 0xEF, 0xB8})), bytes({0xF0, 0x9F, 0x85, 0xBE, 0xEF, 0xB8}));
  // Unknown kana-block characters pass through byte by byte.
  EXPECT_EQ(to_console(bytes({0xE3, 0x81, 0x81})), bytes({0xE3, 0x81, 0x81}));
  // Empty input gives an empty string, not null.
  EXPECT_EQ(to_console(""), "");
  EXPECT_EQ(to_utf8(""), "");
}

// Code 142 encodes to 7 bytes, so 1000 of them need 7000; the buffer is pre-filled with 'x' so a
// missing terminator would make strlen run past 7000.
TEST(Charset, LongestGlyphNeedsSevenBytesACharacter) {
  std::string code(1000, (char)142);
  EXPECT_EQ(convert_glyphs_to_escaped_length(code.c_str(), 0), 7000u);
  std::vector<char> out(vusk_escaped_buffer_size(code.size()), 'x');
  convert_glyphs_to_escaped(code.c_str(), out.data(), out.size());
  EXPECT_EQ(strlen(out.data()), 7000u);
  EXPECT_EQ(to_console(out.data()), code);
}

TEST(Charset, BoundedOutputKeepsWholeCharactersOnly) {
  std::string code = bytes({'a', 142, 'b'});
  char out[8];
  memset(out, 'x', sizeof out);
  // 'a' plus 7 bytes plus the terminator needs 9, so only "a" is written.
  convert_glyphs_to_escaped(code.c_str(), out, 8);  // 'a' + 7 bytes needs 9
  EXPECT_STREQ(out, "a");
  char big[9];
  convert_glyphs_to_escaped(code.c_str(), big, 9);
  EXPECT_EQ(strlen(big), 8u);
  // A one-byte buffer receives just the terminator.
  char tiny[1] = {'x'};
  convert_glyphs_to_escaped(code.c_str(), tiny, 1);
  EXPECT_EQ(tiny[0], 0);

  char back[3];
  // Three bytes hold two characters and the terminator.
  convert_escaped_to_glyphs("hello", back, sizeof back);
  EXPECT_STREQ(back, "he");
}

// vusk_items_created counts live allocations, so it returning to its start value shows both
// results were freed; a null input still yields an allocated empty string.
TEST(Charset, AllocatedResultsAreFreeableAndSized) {
  int before = vusk_items_created.load();
  char *a = convert_glyphs_to_escaped("abc", nullptr, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a, "abc");
  vusk_free(a);
  char *b = convert_escaped_to_glyphs(nullptr, nullptr, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b, "");
  vusk_free(b);
  EXPECT_EQ(vusk_items_created.load(), before);
}

}  // namespace
