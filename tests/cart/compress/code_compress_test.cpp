// Code compression: the pxa encoder's exact output (cart hashes are taken
// over it), both decoders, and their behaviour on malformed blocks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cart/code_compress.h"
#include "framework/core/vusk_sha1.h"
#include "pxa_stream.h"
#include "tests/support/test_files.h"

namespace {

// Compresses into a buffer of CODE_COMPRESS_BUFFER bytes and trims it to the returned length; a
// negative return fails the test and gives an empty block.
std::vector<uint8_t> compress(const std::string &text) {
  std::vector<uint8_t> out(CODE_COMPRESS_BUFFER);
  int n = compress_mini(text.data(), out.data(), (int)text.size(), (int)out.size());
  EXPECT_GE(n, 0);
  out.resize(n < 0 ? 0 : n);
  return out;
}

// Decodes into a buffer with guard bytes on both sides; the guards must
// survive whatever the block holds.
struct decoded {
  int result;
  std::string text;
};
decoded decode(const std::vector<uint8_t> &block, int limit) {
  // The layout is 32 guard bytes, limit bytes of output, then 32 more guard bytes, all first set
  // to 0xAA so that any stray write shows.
  std::vector<char> buffer(limit + 64, (char)0xAA);
  char *out = buffer.data() + 32;
  // The block is copied so that a read past its end is a sanitizer error.
  std::vector<uint8_t> exact(block);
  int r = decompress_mini(exact.data(), (int)exact.size(), out, limit);
  for (int i = 0; i < 32; i++) {
    EXPECT_EQ(buffer[i], (char)0xAA) << "written before the output";
    EXPECT_EQ(out[limit + i], (char)0xAA) << "written past the limit";
  }
  // strnlen stops at the first zero byte or at limit, so output with no terminator is still cut at
  // the limit.
  return {r, std::string(out, strnlen(out, (size_t)limit))};
}

std::string hex(const std::vector<uint8_t> &b) {
  std::string s;
  char t[4];
  for (uint8_t v : b) {
    // Each byte takes three characters, two hex digits and a space, which with the terminator
    // fills t.
    snprintf(t, sizeof t, "%02x ", v);
    s += t;
  }
  return s;
}

std::vector<pxa_token> tokens_of(const std::vector<uint8_t> &block) {
  std::vector<pxa_token> out;
  // read_tokens gives position and token pairs; only the tokens are kept.
  for (auto &t : read_tokens(block)) out.push_back(t.second);
  return out;
}

std::string repeat(const std::string &s, int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += s;
  return r;
}

// Bytes that are all different: no trigram in them repeats.
std::string distinct(int n, int first) {
  std::string s;
  for (int i = 0; i < n; i++) s += (char)(first + i);
  return s;
}

// A weighted sum of three bytes kept to 12 bits, 0 to 4095; for "abc" it is 679 + 147294 + 5119983
// = 5267956, and 5267956 & 0xfff is 500.
int hash3(const std::string &t, size_t p) {
  const unsigned char *u = (const unsigned char *)t.data() + p;
  return (u[0] * 7 + u[1] * 1503 + u[2] * 51717) & 0xfff;
}

// ------------------------------------------------------------------ encoder

TEST(PxaEncoder, ExactBytesOfTheWorkedExamples) {
  // Bytes 0 to 3 are 0 and "pxa", bytes 4 and 5 the decoded length big-endian, bytes 6 and 7 the
  // whole block's length: one 'a' gives 00 01 and a 10-byte block, 100 'a's give 00 64 and 16
  // bytes.
  EXPECT_EQ(hex(compress("a")), "00 70 78 61 00 01 00 0a 17 03 ");
  EXPECT_EQ(hex(compress(std::string(100, 'a'))), "00 70 78 61 00 64 00 10 17 1b fc ff ff ff ff 0b ");
}

TEST(PxaEncoder, EmptyTextWritesNothing) {
  std::vector<uint8_t> out(16, 0xEE);
  // Empty text returns 0 and leaves the output untouched.
  EXPECT_EQ(compress_mini("", out.data(), 0, (int)out.size()), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(16, 0xEE));
}

struct token_case {
  const char *name;
  std::string text;
  std::vector<pxa_token> tokens;
};

std::vector<pxa_token> literals(const std::string &s) {
  std::vector<pxa_token> t;
  // The cast keeps bytes from 0x80 up as 128 to 255 rather than negative values.
  for (char c : s) t.push_back(lit((unsigned char)c));
  return t;
}
std::vector<pxa_token> operator+(std::vector<pxa_token> a, const std::vector<pxa_token> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(PxaEncoder, ChoosesTheExpectedTokens) {
  // "xyz" plus 29 filler bytes is 32 long, so the second "xyz" lies exactly 32 back; one more
  // filler byte makes it 33. The filler starts at 0x80, so it shares no byte with "xyz".
  const std::string f29 = distinct(29, 0x80), f30 = distinct(30, 0x80);
  std::vector<token_case> cases = {
      {"length 10 is groups 7 then 0", "abcdefghijabcdefghij", literals("abcdefghij") + std::vector{copy(10, 10)}},
      {"length 3", "abcXabc", literals("abcX") + std::vector{copy(4, 3)}},
      {"length 9", "abcdefghiXabcdefghi", literals("abcdefghiX") + std::vector{copy(10, 9)}},
      {"length 17", repeat("q", 1) + distinct(16, 'a') + "Z" + "q" + distinct(16, 'a'),
       literals("q" + distinct(16, 'a') + "Z") + std::vector{copy(18, 17)}},
      {"distance 32 takes the 5-bit form", "xyz" + f29 + "xyz", literals("xyz" + f29) + std::vector{copy(32, 3)}},
      {"distance 33 takes the 10-bit form", "xyz" + f30 + "xyz", literals("xyz" + f30) + std::vector{copy(33, 3)}},
      // "abc" at 9 would copy 3 bytes, but "bcde" one further copies 4
      // from nearer than 32 and beats 6/5 of that score.
      {"lookahead prefers a literal", "abcQbcdeRabcde", literals("abcQbcdeRa") + std::vector{copy(6, 4)}},
      // Both earlier "abc" score the same; the older one is kept.
      {"equal scores keep the older", "abcXabcYabc",
       literals("abcX") + std::vector{copy(4, 3)} + literals("Y") + std::vector{copy(8, 3)}},
  };
  for (const token_case &c : cases) {
    // Both the token sequence and the exact bytes are checked, so the test also fails when the
    // right tokens are packed differently.
    EXPECT_EQ(tokens_of(compress(c.text)), c.tokens) << c.name;
    EXPECT_EQ(hex(compress(c.text)), hex(pack_tokens(c.tokens))) << c.name;
  }
}

TEST(PxaEncoder, LiteralClassesByMoveToFrontIndex) {
  // A text's first byte is coded at its own value.
  for (int c : {1, 15, 16, 47, 48, 111, 112, 239, 240, 255}) {
    std::string t(1, (char)c);
    // A one-byte text is a single literal; values on each side of 16, 48, 112 and 240 are tried.
    EXPECT_EQ(hex(compress(t)), hex(pack_tokens({lit((unsigned char)c)}))) << c;
  }
}

TEST(PxaEncoder, MatchesOnlyWhenTheOldestOfItsHashListIsInTheWindow) {
  // "abc" first at 0; then 40000 bytes holding no trigram of the same hash;
  // then "abc" twice close together. The list's oldest entry lies more than
  // 32767 back, so neither later "abc" is ever copied.
  std::mt19937 rng(7);
  // Filler is drawn from the 20 letters 'd' to 'w'; a byte that would end a trigram with the hash
  // of "abc" (500) is dropped and another is drawn.
  const std::string key = "abc";
  std::string text = key;
  while (text.size() < 40000) {
    text += (char)('d' + rng() % 20);
    if (text.size() >= 3 && hash3(text, text.size() - 3) == hash3(key, 0)) text.pop_back();
  }
  // "abc", "zz", "abc" puts the second copy 5 bytes after the first.
  const size_t first = text.size(), second = first + 5;
  text += key + "zz" + key;
  // No other source holds an 'a', so only a token starting there could
  // copy either "abc".
  for (auto &[pos, t] : read_tokens(compress(text)))
    if ((size_t)pos == first || (size_t)pos == second) {
      // A literal token has literal at 0 or above; a copy has it negative.
      EXPECT_GE(t.literal, 0) << "copy at " << pos;
    }
  // The same tail without the old "abc" copies the second one.
  std::string near = text.substr(3);
  // Dropping the first three bytes shifts every position by 3, so the second "abc" is now at
  // second - 3, with its twin only 5 back.
  bool copied = false;
  for (auto &[pos, t] : read_tokens(compress(near)))
    if (t.literal < 0 && (size_t)pos == second - 3) copied = true;
  EXPECT_TRUE(copied);
}

TEST(PxaEncoder, RefusesWhatDoesNotFit) {
  std::vector<uint8_t> out(CODE_COMPRESS_BUFFER);
  std::string text(CODE_COMPRESS_MAX_TEXT + 1, 'x');
  EXPECT_EQ(compress_mini(text.data(), out.data(), (int)text.size(), (int)out.size()), -1);
  // 100 distinct bytes need more than 20 bytes; the capacity is respected.
  std::vector<uint8_t> small(40, 0xEE);
  std::string d = distinct(100, 1);
  // Only 20 of the 40 bytes are offered as capacity; bytes 20 onward must keep their 0xEE fill.
  EXPECT_EQ(compress_mini(d.data(), small.data(), (int)d.size(), 20), -1);
  for (size_t i = 20; i < small.size(); i++) EXPECT_EQ(small[i], 0xEE);
}

TEST(PxaEncoder, RoundTripsAndIsStable) {
  std::mt19937 rng(99);
  std::string code;
  const char *words[] = {
      "function ", "end\n", "local ",         "if ",           "then ",    "x",    "y",    "=",  "+", "(",
      ")",         "\n ",   "for i=1,10 do ", "print(\"hi\")", "\x80\x81", "\xe0", "spr(", "--", "0x"};
  while (code.size() < 60000) code += words[rng() % (sizeof words / sizeof *words)];
  // Inputs are about 60000 bytes of code-like words including bytes from 0x80, 65535 spaces, 200
  // bytes with no repeat, a 37-byte prefix, and random noise.
  std::vector<std::string> texts = {code, std::string(65535, ' '), distinct(200, 1), code.substr(0, 37)};
  std::string noise;
  // Noise avoids byte 0, since decode reads the text only up to the first zero byte.
  for (int i = 0; i < 5000; i++) noise += (char)(1 + rng() % 255);
  texts.push_back(noise);
  for (const std::string &t : texts) {
    std::vector<uint8_t> block = compress(t);
    EXPECT_EQ((int)(block[6] << 8 | block[7]), (int)block.size());
    // A limit of 65537 is above every text length, so nothing is cut.
    EXPECT_EQ(decode(block, 65537).text, t) << t.size();
  }
  // Pins the exact output for code with glyph bytes: a change here changes
  // every cart hash.
  std::vector<uint8_t> block = compress(code);
  char digest[41];
  vusk_sha1(block.data(), (int64_t)block.size(), digest);
  EXPECT_STREQ(digest, "56de448435eca36e451b4a0d775565f6324ec0fd");
  EXPECT_EQ(block.size(), 29578u);
}

// ------------------------------------------------------------------ pxa decoder

TEST(PxaDecoder, StopsAtTheDecodedLengthThoughPaddingRemains) {
  pxa_bits b;
  put_literal_index(b, 'a');
  put_literal_index(b, 'b');
  // The block's header claims 1 character while the stream holds three literals, and decoding
  // stops after "a".
  put_literal_index(b, 'c');
  // Claims one character; the stream goes on.
  EXPECT_EQ(decode(pxa_block(1, b.bytes()), 100).text, "a");
}

TEST(PxaDecoder, OffsetFormsAndLiteralClasses) {
  // 1275 bytes cycling 1 to 255, so there is no zero byte and every distance up to 1100 points at
  // written data.
  std::string text = distinct(255, 1) + distinct(255, 1) + distinct(255, 1) + distinct(255, 1) + distinct(255, 1);
  // Distances on either side of 32 and 1024 exercise each offset form.
  for (int d : {1, 32, 33, 1024, 1025}) {
    std::vector<pxa_token> t = literals(text.substr(0, 1100));
    t.push_back(copy(d, 5));
    std::string want = text.substr(0, 1100);
    // The expected text is built one byte at a time, so an overlapping copy such as distance 1
    // repeats the last byte five times.
    for (int i = 0; i < 5; i++) want += want[want.size() - d];
    EXPECT_EQ(decode(pack_tokens(t), 2000).text, want) << d;
  }
  for (int index : {0, 15, 16, 47, 48, 111, 112, 239, 240, 255}) {
    pxa_bits b;
    put_literal_index(b, index);
    decoded r = decode(pxa_block(1, b.bytes()), 10);
    EXPECT_EQ(r.result, 0);
    // Index 0 gives an empty text; every other index gives one byte equal to the index.
    ASSERT_EQ(r.text.size(), index == 0 ? 0u : 1u);
    if (index) {
      EXPECT_EQ((unsigned char)r.text[0], index);
    }
  }
}

TEST(PxaDecoder, IndexAbove255EndsTheText) {
  pxa_bits b;
  put_literal_index(b, 'h');
  put_literal_index(b, 'i');
  b.put(0x1f, 5);  // unary 4
  b.put(0, 1);
  b.put(16, 8);  // index 256
  put_literal_index(b, 'x');
  // The header claims 10 characters and an 'x' follows, yet index 256 ends the text at "hi" and
  // the result is still 0.
  decoded r = decode(pxa_block(10, b.bytes()), 100);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.text, "hi");
}

TEST(PxaDecoder, OutputLimitCutsTheText) {
  // With a limit of 10 only the first 10 of 100 characters are written, and the guards confirm
  // nothing goes past.
  decoded r = decode(compress(std::string(100, 'a')), 10);
  EXPECT_EQ(r.text, std::string(10, 'a'));
}

TEST(PxaDecoder, MalformedBlocksStayInBounds) {
  std::vector<uint8_t> good = compress("hello hello hello world");
  struct bad {
    const char *name;
    std::vector<uint8_t> block;
  };
  // One literal followed by a copy from 5 back, when only one byte exists.
  pxa_bits before_start;
  put_literal_index(before_start, 'a');
  put_copy(before_start, 5, 4);
  // The last two bytes of a valid block are removed.
  std::vector<uint8_t> truncated(good.begin(), good.end() - 2);
  std::vector<bad> cases = {
      {"copy before the start", pxa_block(5, before_start.bytes())},
      {"stream shorter than its header says", truncated},
      {"header only, long claims", pxa_block(60000, {}, 60000)},
      {"all ones", pxa_block(60000, std::vector<uint8_t>(40, 0xff))},
      {"all zeros", pxa_block(60000, std::vector<uint8_t>(40, 0x00))},
  };
  // Each bad block returns -1, and decode also checks that the guard bytes stayed unchanged.
  for (const bad &c : cases) EXPECT_EQ(decode(c.block, 64).result, -1) << c.name;
  // Too short to hold a header.
  std::vector<uint8_t> stub = {0, 'p', 'x', 'a', 0};
  EXPECT_EQ(decode(stub, 8).result, -1);
}

// ------------------------------------------------------------------ legacy decoder

std::vector<uint8_t> legacy_block(int decoded, const std::vector<uint8_t> &tokens) {
  // Header ":c:" and a zero byte, the decoded length big-endian in bytes 4 and 5, then two filler
  // bytes before the tokens.
  std::vector<uint8_t> b = {':', 'c', ':', 0, (uint8_t)(decoded >> 8), (uint8_t)decoded, 0xEE, 0xEE};
  b.insert(b.end(), tokens.begin(), tokens.end());
  return b;
}

// Table indices of a text made only of table characters.
std::vector<uint8_t> legacy_chars(const std::string &s) {
  // Table characters are coded by their index; '^' at index 0 and anything absent are escaped as 0
  // and then the raw byte, so 'a' is 13 and 'Q' becomes 0, 'Q'.
  const std::string table = "^\n 0123456789abcdefghijklmnopqrstuvwxyz!#%(){}[]<>+=/*:;.,~_";
  std::vector<uint8_t> t;
  for (char c : s) {
    size_t i = table.find(c);
    if (i == std::string::npos || i == 0) {
      t.push_back(0);
      t.push_back((uint8_t)c);
    } else {
      t.push_back((uint8_t)i);
    }
  }
  return t;
}

TEST(LegacyDecoder, TableEscapeAndCopies) {
  std::vector<uint8_t> tokens = legacy_chars("ab\n !#_Q");
  // Copy 4 bytes from 8 back (b = 60, n = (4-2) << 4 | 8), then a copy
  // reaching 0x104 back: b = 60 + 16, n = 4.
  tokens.push_back(60);
  // A copy token is b from 60 up, then n: distance (b - 60) * 16 + (n & 15), length (n >> 4) + 2.
  // Here 60 and 40 give distance 8 and length 4, so "ab\n " repeats.
  tokens.push_back(2 << 4 | 8);
  decoded r = decode(legacy_block(12, tokens), 100);
  // The legacy decoder returns the decoded length, 12, where the pxa decoder returns 0.
  EXPECT_EQ(r.result, 12);
  EXPECT_EQ(r.text, "ab\n !#_Qab\n ");

  std::vector<uint8_t> t2 = legacy_chars(std::string(0x104, 'z') + "ABCDEFGHIJKL");
  // 76 gives (76 - 60) * 16 = 256, plus the low four bits 4 of the next byte.
  t2.push_back(60 + 16);
  t2.push_back(15 << 4 | 4);  // 17 bytes from 0x104 back
  std::string want = std::string(0x104, 'z') + "ABCDEFGHIJKL";
  want += want.substr(want.size() - 0x104, 17);
  EXPECT_EQ(decode(legacy_block((int)want.size(), t2), 1000).text, want);
}

TEST(LegacyDecoder, LimitBelowTheDecodedLength) {
  std::vector<uint8_t> block = legacy_block(5, legacy_chars("hello"));
  decoded r = decode(block, 4);
  // A limit below the decoded length returns 1 and writes nothing.
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(decode(block, 5).result, 5);
}

TEST(LegacyDecoder, TrailingShimIsCutOnlyWhereItFirstOccursAtTheEnd) {
  const std::string shim56 = "if(_update60)_update=function()_update60()_update60()end";
  const std::string shim73 = "if(_update60)_update=function()_update60()_update_buttons()_update60()end";
  ASSERT_EQ(shim56.size(), 56u);
  ASSERT_EQ(shim73.size(), 73u);
  struct shim_case {
    std::string text, want;
  };
  // The shim is cut only when its first occurrence ends the text: the doubled case ends with the
  // shim yet keeps it, and the case followed by "y" stays whole.
  std::vector<shim_case> cases = {
      {"cls()\n" + shim56, "cls()\n"},
      {"cls()\n" + shim73, "cls()\n"},
      {shim56 + "\n" + shim56, shim56 + "\n" + shim56},
      {"x" + shim56 + "y", "x" + shim56 + "y"},
  };
  for (const shim_case &c : cases) {
    decoded r = decode(legacy_block((int)c.text.size(), legacy_chars(c.text)), 65537);
    EXPECT_EQ(r.text, c.want);
    // The result is the text's length after any cut.
    EXPECT_EQ(r.result, (int)c.want.size());
  }
}

TEST(LegacyDecoder, MalformedBlocksStayInBounds) {
  struct bad {
    const char *name;
    std::vector<uint8_t> block;
  };
  std::vector<bad> cases = {
      {"copy before the start", legacy_block(10, {13, 60 + 3, 0x34})},
      {"ends inside a token", legacy_block(10, {13, 0})},
      {"ends before the decoded length", legacy_block(10, {13, 14})},
  };
  // In the first case, 63 and 0x34 give distance 52 and length 5 after a single 'a'; the second
  // stops after a 0 escape with no byte, and the third after "ab" of the 10 claimed.
  for (const bad &c : cases) EXPECT_EQ(decode(c.block, 64).result, -1) << c.name;
  // A last copy reaching past the decoded length stops there.
  decoded r = decode(legacy_block(4, {13, 0, 'b', 60, 15 << 4 | 2}), 64);
  EXPECT_EQ(r.text, "abab");
  EXPECT_EQ(r.result, 4);
}

TEST(CompressedHeader, Formats) {
  const uint8_t legacy[] = {':', 'c', ':', 0}, pxa[] = {0, 'p', 'x', 'a'}, other[] = {0, 'p', 'x', 'b'};
  EXPECT_EQ(is_compressed_format_header(legacy), CODE_FORMAT_LEGACY);
  EXPECT_EQ(is_compressed_format_header(pxa), CODE_FORMAT_PXA);
  EXPECT_EQ(is_compressed_format_header(other), CODE_FORMAT_NONE);
  char out[8] = "xxxxxxx";
  // A block of no known format decodes to 0.
  EXPECT_EQ(decompress_mini(other, 4, out, 8), 0);
}

TEST(LegacyMatchFinder, LastPositionWithinTheWindow) {
  legacy_match_finder f;
  // Resets the finder and feeds it every position from 0 up to at, in order, returning the length
  // found at the last one.
  auto run = [&](const std::string &t, int at, int *distance) {
    legacy_match_finder_reset(&f);
    int n = 0;
    for (int p = 0; p <= at; p++) n = legacy_find_match(&f, t.data(), (int)t.size(), p, distance);
    return n;
  };
  int d = 0;
  // The second "abcdef" at 7 matches the first, 7 back, for 6 bytes.
  EXPECT_EQ(run("abcdefXabcdef", 7, &d), 6);
  EXPECT_EQ(d, 7);
  // At position 1 a run of q copies from distance 1, overlapping itself, and the length is capped
  // at LEGACY_MATCH_MAX.
  EXPECT_EQ(run(std::string(40, 'q'), 1, &d), LEGACY_MATCH_MAX);
  EXPECT_EQ(d, 1);
  // The second "xyz" sits at 3 + (W - 2) = W + 1, one past the window W, so nothing matches; with
  // one dot fewer it lies exactly W back and still matches.
  std::string far = "xyz" + std::string(LEGACY_MATCH_WINDOW - 2, '.') + "xyz";
  EXPECT_EQ(run(far, (int)far.size() - 3, &d), 0);
  std::string near = "xyz" + std::string(LEGACY_MATCH_WINDOW - 3, '.') + "xyz";
  EXPECT_EQ(run(near, (int)near.size() - 3, &d), 3);
  EXPECT_EQ(d, LEGACY_MATCH_WINDOW);
}

TEST(PxaReport, PrintsLengthsAndCounts) {
  const k3test::TempDir dir;
  const std::string path = dir.file("code.txt");
  k3test::write_file(path, std::string(100, 'a'));
  testing::internal::CaptureStdout();
  EXPECT_EQ(pxa_compress_report(path.c_str()), 0);
  // 100 'a's compress to 16 bytes, the same block as in the worked examples.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "len 100 --> comp_len 16\ndecomp_len: 100\nblocks: 1 literals 1\nblock len: 99.000\n");
  // A file that cannot be opened returns 1.
  EXPECT_EQ(pxa_compress_report("/nonexistent/file"), 1);
}

}  // namespace
