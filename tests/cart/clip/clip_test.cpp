// Clipboard text codes both ways, base64 against the standard's vectors,
// and the drawing buffers' selection.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "cart/cart_clip.h"
#include "cart/cart_hooks.h"
#include "cart/ccart.h"
#include "framework/core/vusk_folders.h"
#include "framework/core/vusk_memory.h"
#include "framework/platform/vusk_clipboard.h"
#include "framework/raster/vusk_bitmap.h"
#include "tests/support/test_files.h"

namespace {

// Each case writes its bytes to a file, codes the file as two lowercase hex digits per byte
// between [cart] and [/cart], then decodes that code back to a file; bytes 01 ab ff give
// "[cart]01abff[/cart]" and an empty file gives the bare tags.
TEST(CartCode, FileToHexAndBack) {
  k3test::TempDir dir;
  struct hex_case {
    std::string bytes, code;
  };
  for (const hex_case &c :
       {hex_case{std::string("\x01\xab\xff", 3), "[cart]01abff[/cart]"}, hex_case{"", "[cart][/cart]"}}) {
    k3test::write_file(dir.file("in.bin"), c.bytes);
    EXPECT_EQ(convert_binary_file_to_hex(dir.file("in.bin").c_str(), dir.file("out.hex").c_str()), 0);
    std::string code = k3test::read_file(dir.file("out.hex"));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(convert_hex_to_binary_file(code.c_str(), dir.file("back.bin").c_str()), 0);
    EXPECT_EQ(k3test::read_file(dir.file("back.bin")), c.bytes);
  }
  // Return codes tell the failures apart: 1 when the input file cannot be read, 2 when the output
  // cannot be created because its folder does not exist.
  EXPECT_EQ(convert_binary_file_to_hex(dir.file("missing").c_str(), dir.file("x").c_str()), 1);
  EXPECT_EQ(convert_binary_file_to_hex(dir.file("in.bin").c_str(), dir.file("no/such/x").c_str()), 2);
  // Pairs stop at '[', at the end, or before a lone last digit.
  for (const char *text : {"[cart]0102[", "[cart]0102", "[cart]01023"}) {
    // All three texts yield the bytes 01 02; in "[cart]01023" the unpaired 3 is dropped rather
    // than read as half a byte.
    EXPECT_EQ(convert_hex_to_binary_file(text, dir.file("b.bin").c_str()), 0);
    EXPECT_EQ(k3test::read_file(dir.file("b.bin")), std::string("\x01\x02", 2)) << text;
  }
  EXPECT_EQ(convert_hex_to_binary_file("[cart]", dir.file("no/such/x").c_str()), 1);
}

TEST(SoundCode, EffectsAndPatternsRoundTrip) {
  ccart *c = vusk_create_kuvo3_cart();
  // Effects 0 to 3 each get different values and a note at a different index, so a shifted or
  // swapped effect fails the byte comparison after the round trip.
  for (int i = 0; i < 4; i++) {
    c->sfx[i].speed = 10 + i;
    c->sfx[i].loop_end = i;
    c->sfx[i].notes[i].pitch = 30 + i;
    c->sfx[i].notes[i].volume = 5;
  }
  // Pattern 0 plays sfx 9, whose note plays sfx 2 as an instrument.
  c->sfx[9].speed = 7;
  c->sfx[9].notes[0].instrument = CSFX_CUSTOM_INSTRUMENT;
  c->sfx[9].notes[0].waveform = 2;
  c->patterns[0][0] = 9;
  c->patterns[0][1] = 3;
  c->pattern_flags[0] = 5;

  std::string code;
  convert_sfxes_to_bbs_code(c, 4, &code, 0);
  // The code is 5 characters of "[sfx]", a 4-digit header, 138 characters for each of the 4
  // effects and 6 closing characters: 5 + 4 + 552 + 6 = 567.
  ASSERT_EQ(code.size(), 5 + 4 + 4 * 138 + 6u);
  // The header's first pair is the effect count and the second the pattern count, here 04 and 00.
  EXPECT_EQ(code.substr(0, 9), "[sfx]0400");
  ccart *back = convert_bbs_code_to_song(("pasted: " + code + " tail").c_str());
  ASSERT_NE(back, nullptr);
  for (int i = 0; i < 4; i++) EXPECT_EQ(memcmp(&back->sfx[i], &c->sfx[i], sizeof(csfx)), 0) << i;
  // The decoded cart reports how many effects it holds in sprite_flags[0].
  EXPECT_EQ(back->sprite_flags[0], 4);
  vusk_destroy_kuvo3_cart(back);

  convert_patterns_to_bbs_code(c, 1, &code, 0);
  // Instrument 2 first, then the pattern's own effects 9 and 3.
  EXPECT_EQ(code.substr(0, 9), "[sfx]0301");
  EXPECT_EQ(code.substr(9, 2), "02");
  EXPECT_EQ(code.substr(9 + 138, 2), "09");
  // Each effect record starts with its two-digit effect number, so the records sit at offsets 9,
  // 147 and 285.
  EXPECT_EQ(code.substr(9 + 276, 2), "03");
  // The pattern record follows the three effect records at 9 + 414: one hex pair per channel, then
  // a single digit for the flags.
  EXPECT_EQ(code.substr(9 + 3 * 138, 9), "090343445");  // channels 9, 3, 67, 68; flags 5
  back = convert_bbs_code_to_song(code.c_str());
  ASSERT_NE(back, nullptr);
  for (int i : {2, 3, 9}) EXPECT_EQ(memcmp(&back->sfx[i], &c->sfx[i], sizeof(csfx)), 0) << i;
  // Channels 2 and 3 were never set by the test, so this also checks that their values survive the
  // trip.
  for (int ch = 0; ch < 4; ch++) EXPECT_EQ(back->patterns[0][ch], c->patterns[0][ch]);
  EXPECT_EQ(back->pattern_flags[0], 5);
  EXPECT_EQ(back->sprite_flags[1], 1);
  vusk_destroy_kuvo3_cart(back);

  EXPECT_EQ(convert_bbs_code_to_song("no code"), nullptr);
  // A 100-character prefix ends inside the first 138-character effect record, so the reader
  // returns null.
  EXPECT_EQ(convert_bbs_code_to_song(code.substr(0, 100).c_str()), nullptr) << "cut short";
  vusk_destroy_kuvo3_cart(c);
}

TEST(PictureCode, RoundTrip) {
  cbitmap *b = vusk_create_bitmap(2, 1, 8);
  b->rows[0][0] = 3;
  b->rows[0][1] = 18;
  std::string code;
  convert_bmp_to_bbs_code(b, &code, 0);
  // Width and height come as the hex pairs 02 and 01, then one hex digit per pixel; pixel 18 is
  // written as 2, the value of its low four bits, which is why it reads back as 2.
  EXPECT_EQ(code, "[gfx]020132[/gfx]");
  cbitmap *back = convert_bbs_code_to_bmp(code.c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->width, 2);
  EXPECT_EQ(back->height, 1);
  EXPECT_EQ(back->rows[0][0], 3);
  EXPECT_EQ(back->rows[0][1], 2);
  vusk_destroy_bitmap(back);
  vusk_destroy_bitmap(b);
  // Digits missing at the end read as 0.
  back = convert_bbs_code_to_bmp("[gfx]03027");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->rows[0][0], 7);
  EXPECT_EQ(back->rows[1][2], 0);
  vusk_destroy_bitmap(back);
  EXPECT_EQ(convert_bbs_code_to_bmp("[gfx]0001"), nullptr);
}

// Feeds the input to the streaming encoder chunk bytes at a time, so three-byte groups are split
// across calls and the state must carry the leftover bits until blockend flushes them with
// padding.
std::string b64(const std::string &in, int chunk) {
  base64_encodestate s;
  base64_init_encodestate(&s);
  std::string out;
  char buf[64];
  for (size_t i = 0; i < in.size(); i += chunk) {
    int n = base64_encode_block(in.data() + i, (int)std::min<size_t>(chunk, in.size() - i), buf, &s);
    out.append(buf, n);
  }
  out.append(buf, base64_encode_blockend(buf, &s));
  return out;
}

// The decoder has no end call: whatever a chunk leaves unfinished stays in the state until a later
// chunk completes it.
std::string unb64(const std::string &in, int chunk) {
  base64_decodestate s;
  base64_init_decodestate(&s);
  std::string out;
  char buf[64];
  for (size_t i = 0; i < in.size(); i += chunk)
    out.append(buf, base64_decode_block(in.data() + i, (int)std::min<size_t>(chunk, in.size() - i), buf, &s));
  return out;
}

TEST(Base64, StandardVectorsInAnyBlockSize) {
  const std::pair<const char *, const char *> vectors[] = {{"", ""},
                                                           {"f", "Zg=="},
                                                           {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},
                                                           {"foob", "Zm9vYg=="},
                                                           {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"}};
  for (auto [plain, coded] : vectors)
    for (int chunk : {1, 2, 5}) {
      // Chunk sizes 1, 2 and 5 split both the plain and the coded text at every offset within a
      // group.
      EXPECT_EQ(b64(plain, chunk), coded) << plain << " " << chunk;
      EXPECT_EQ(unb64(coded, chunk), plain) << coded << " " << chunk;
    }
  std::string all;
  for (int i = 0; i < 256; i++) all += (char)i;
  EXPECT_EQ(unb64(b64(all, 7), 3), all);
  EXPECT_EQ(base64_encode_value(63), '/');
  // 64 lies outside the 0..63 alphabet and comes out as the padding character.
  EXPECT_EQ(base64_encode_value(64), '=');
  EXPECT_EQ(base64_decode_value('+'), 62);
  EXPECT_EQ(base64_decode_value('*'), -1);
}

TEST(DrawingBuffer, SelectionBoundingBox) {
  dbmp *d = create_dbmp(8, 32);
  ASSERT_NE(d, nullptr);
  int area[4];
  EXPECT_EQ(selection_active(d), 0);
  // With nothing selected the call returns 0 yet still fills the whole buffer as the area; the far
  // corner is 7, 31 for an 8 by 32 buffer.
  EXPECT_EQ(get_selected_area(d, area), 0);
  EXPECT_EQ(area[2], 7);
  EXPECT_EQ(area[3], 31);
  d->selection->rows[3][5] = 1;
  d->selection->rows[20][2] = 1;
  // The area is min x, min y, max x, max y over marked cells, inclusive: rows[3][5] and
  // rows[20][2] give x from 2 to 5 and y from 3 to 20.
  EXPECT_EQ(get_selected_area(d, area), 1);
  EXPECT_EQ(area[0], 2);
  EXPECT_EQ(area[1], 3);
  EXPECT_EQ(area[2], 5);
  EXPECT_EQ(area[3], 20);
  EXPECT_EQ(selection_active(d), 1);
  destroy_dbmp(d);
  destroy_dbmp(nullptr);
}

}  // namespace

namespace {

// Collects every text printed through the hook as a "text/colour" line.
std::string printed;

TEST(ClipSave, CartGoesToTheClipboardAsHexOfItsPngCart) {
  // ccart_hooks is global, so the test keeps a copy and restores it at the end for the tests that
  // follow.
  const ccart_hooks_t saved_hooks = ccart_hooks;
  ccart_hooks.print_col = [](const char *t, int c) { printed += std::string(t) + "/" + std::to_string(c) + "\n"; };
  // Start-up makes the per-user folder.
  char folder[1024];
  // An empty name yields the per-user folder itself, which the save writes into.
  vusk_prefix_with_appdata_path("", folder);
  std::filesystem::create_directories(folder);
  ccart *c = vusk_create_kuvo3_cart();
  strcpy(c->code, "print(1)");
  printed.clear();
  EXPECT_EQ(save_cart_to_clipboard(c), 0);
  // With no label bitmap the save still succeeds after two warnings in colours 9 and 10; success
  // prints in colour 6.
  EXPECT_EQ(printed, "warning: label is blank/9\nrun cart and ctrl-7 to capture/10\nsaved to clipboard/6\n");
  char png[1024], hex[1024];
  vusk_prefix_with_appdata_path("_clip.k3.png", png);
  vusk_prefix_with_appdata_path("_clip.k3.png.hex", hex);
  std::string code = k3test::read_file(hex);
  // A PNG file starts with the byte 0x89 followed by "PNG", so the clipboard code is the hex of
  // the saved PNG.
  EXPECT_EQ(code.substr(0, 14), "[cart]89504e47");
  // 13 is the 6 characters of "[cart]" plus the 7 of "[/cart]", with two hex digits for each PNG
  // byte.
  EXPECT_EQ(code.size(), 13 + 2 * k3test::read_file(png).size());
  char *clip = vusk_get_clipboard_text();
  // Where the system gives no clipboard text the comparison is skipped.
  if (clip && clip[0]) {
    EXPECT_EQ(std::string(clip), code);
  }
  vusk_free(clip);

  // A 128 by 128 label makes both warnings go away.
  c->label = vusk_create_bitmap(128, 128, 8);
  printed.clear();
  EXPECT_EQ(save_cart_to_clipboard(c), 0);
  EXPECT_EQ(printed, "saved to clipboard/6\n");
  vusk_destroy_kuvo3_cart(c);
  ccart_hooks = saved_hooks;
}

}  // namespace
