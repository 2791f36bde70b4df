// Text carts: writer output, round trips on every medium, the section and
// version table, code limits, line endings and the quirks files rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cart/cart_hooks.h"
#include "cart/cart_text.h"
#include "cart/ccart.h"
#include "cart_text_support.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/text/vusk_charset.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_memory.h"

namespace {

// The magic line and version 19, put in front of hand-built section text so that the reader treats
// it as a current cart; the read table shows that the part after the magic can be left out.
const std::string HEAD = "kuvo-3 cartridge // x\nversion 19\n";

// Owns one cart and destroys it when the test scope ends, so a failed ASSERT that returns early
// still frees it.
struct cart_ptr {
  explicit cart_ptr(ccart *c) : c(c) {}
  ~cart_ptr() { vusk_destroy_kuvo3_cart(c); }
  ccart *operator->() const { return c; }
  ccart *get() const { return c; }
  ccart *c;
};

// Splits on '\n' only, so any '\r' stays inside the line. A final newline adds no empty entry:
// "x\ny\n" and "x\ny" both give {"x","y"}, but "x\n\n" gives {"x",""}.
std::vector<std::string> lines_of(const std::string &s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); i++)
    if (s[i] == '\n') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  if (start < s.size()) out.push_back(s.substr(start));
  return out;
}

// Matches whole lines only, so a prefix or a substring of a line does not count.
bool has_line(const std::string &text, const std::string &line) {
  for (const std::string &l : lines_of(text))
    if (l == line) return true;
  return false;
}

// The new cart holds version 0 (see the next test) but is written as version 19 and read back as
// 19. The comparison still expects no difference, so cart_difference does not compare the version.
TEST(CartText, NewCartWritesExactlyFourLines) {
  cart_ptr c(vusk_create_kuvo3_cart());
  std::string text = cart_to_text(c.get());
  EXPECT_EQ(text, std::string(KUVO3_CART_HEADER_LINE) + "version 19\n__lua__\n\n");
  EXPECT_EQ(text.rfind("kuvo-3 cartridge // ", 0), 0u);
  cart_ptr back(cart_from_text(text));
  ASSERT_NE(back.get(), nullptr);
  EXPECT_EQ(back->version, 19);
  EXPECT_EQ(cart_difference(c.get(), back.get()), "");
}

// Sfx 0 defaults to speed 1 and every other sfx to 16. Each pattern channel starts at 65 + channel
// (65 to 68). The section and read tables below rely on these values.
TEST(CartText, NewCartHasItsDefaults) {
  cart_ptr c(vusk_create_kuvo3_cart());
  EXPECT_EQ(c->version, 0);
  EXPECT_EQ(c->label, nullptr);
  EXPECT_STREQ(c->code, "");
  EXPECT_EQ(c->sfx[0].speed, 1);
  EXPECT_EQ(c->sfx[1].speed, 16);
  EXPECT_EQ(c->sfx[63].speed, 16);
  for (int p = 0; p < CCART_PATTERN_COUNT; p++)
    for (int ch = 0; ch < 4; ch++) EXPECT_EQ(c->patterns[p][ch], 65 + ch);
  for (cundo_stack *u : c->undo) EXPECT_NE(u, nullptr);
  EXPECT_EQ(c->sprites->width, 128);
  EXPECT_EQ(c->map->height, 64);
}

TEST(CartText, FullCartRoundTripsThroughMemory) {
  cart_ptr c(make_full_cart(7));
  std::string text = cart_to_text(c.get());
  cart_ptr back(cart_from_text(text));
  ASSERT_NE(back.get(), nullptr);
  EXPECT_EQ(cart_difference(c.get(), back.get()), "");
  // Writing the reloaded cart gives the same bytes.
  EXPECT_EQ(cart_to_text(back.get()), text);
  // The +8 skips the eight characters of "__sfx__\n". Each sfx line is 8 header digits (editor
  // mode, speed, loop start, loop end, two digits each) plus 32 notes of 5 digits: 8 + 160 = 168.
  size_t from = text.find("__sfx__\n") + 8, to = text.find("__music__");
  std::vector<std::string> sfx_lines = lines_of(text.substr(from, to - from));
  ASSERT_EQ(sfx_lines.size(), 64u);
  for (const std::string &l : sfx_lines) {
    EXPECT_EQ(l.size(), 168u);
  }
}

TEST(CartText, FullCartRoundTripsThroughADiskFile) {
  scratch_dir dir;
  cart_ptr c(make_full_cart(8));
  std::string path = dir.path("game.k3");
  ASSERT_EQ(vusk_save_kuvo3_cart(c.get(), path.c_str()), 0);
  EXPECT_EQ(read_file(path), cart_to_text(c.get()));
  cart_ptr back(vusk_load_kuvo3_cart(path.c_str()));
  ASSERT_NE(back.get(), nullptr);
  EXPECT_EQ(cart_difference(c.get(), back.get()), "");
  // Saving again replaces the file whole and leaves nothing else behind.
  cart_ptr empty(vusk_create_kuvo3_cart());
  ASSERT_EQ(vusk_save_kuvo3_cart(empty.get(), path.c_str()), 0);
  EXPECT_EQ(read_file(path), cart_to_text(empty.get()));
  // Exactly one regular file after two saves means the second save replaced the first and left no
  // side file in the folder.
  int files = 0;
  for (auto &e : std::filesystem::directory_iterator(dir.dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST(CartText, FullCartRoundTripsThroughTheVirtualDisk) {
  cart_ptr c(make_full_cart(9));
  // The folder does not exist on the real disk, yet opening on the virtual disk succeeds.
  cfile *f = vusk_fopen_vdisk("/no/such/folder/vdisk_round_trip.k3", "w");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(vusk_save_kuvo3_cart_to_file(c.get(), f), 0);
  vusk_fclose(f);
  cart_ptr back(vusk_load_kuvo3_cart("/no/such/folder/vdisk_round_trip.k3"));
  ASSERT_NE(back.get(), nullptr);
  EXPECT_EQ(cart_difference(c.get(), back.get()), "");
  // Loading by the bare name finds the same file as the full path, as the test expects of the
  // virtual disk.
  cart_ptr again(vusk_load_kuvo3_cart("vdisk_round_trip.k3"));
  ASSERT_NE(again.get(), nullptr);
  EXPECT_EQ(cart_difference(c.get(), again.get()), "");
}

// A null path and a null file each give null rather than a cart.
TEST(CartText, MissingFileGivesNull) {
  EXPECT_EQ(vusk_load_kuvo3_cart("/no/such/folder/never_written_anywhere.k3"), nullptr);
  EXPECT_EQ(vusk_load_kuvo3_cart(nullptr), nullptr);
  EXPECT_EQ(vusk_load_kuvo3_cart_from_file(nullptr), nullptr);
}

// ---------------------------------------------------------------- sections

TEST(CartText, SectionsAreWrittenOnlyWhenTheyHoldSomething) {
  // Each case changes a new cart and states which section header should follow the four base
  // lines, and how many data lines should come after it.
  struct section_case {
    const char *name;
    void (*change)(ccart *);
    const char *section;  // expected header, or null for none beyond __lua__
    int rows;             // data lines that follow it
  };
  // Only map rows 0 to 31 are written, so a change in row 40 adds nothing, while row 31 writes all
  // 32 rows. Gfx rows are written up to the last non-empty one (row 64 gives 65 lines). Music and
  // label counts include their closing empty line: pattern 9 gives 10 rows + 1 = 11. A flag of
  // 0x100 still counts as set. A label is written only at 128x128 with a non-zero pixel.
  const section_case cases[] = {
      {"map rows 32-63 alone", [](ccart *c) { c->map->rows[40][5] = 9; }, nullptr, 0},
      {"map row 31", [](ccart *c) { c->map->rows[31][0] = 1; }, "__map__", 32},
      {"sprite row 0", [](ccart *c) { c->sprites->rows[0][127] = 3; }, "__gfx__", 1},
      {"sprite row 64", [](ccart *c) { c->sprites->rows[64][0] = 3; }, "__gfx__", 65},
      {"one flag", [](ccart *c) { c->sprite_flags[255] = 0x80; }, "__gff__", 2},
      {"flag above its byte", [](ccart *c) { c->sprite_flags[3] = 0x100; }, "__gff__", 2},
      {"sfx 0 speed 1 is default", [](ccart *c) { c->sfx[0].speed = 1; }, nullptr, 0},
      {"sfx 0 speed 16", [](ccart *c) { c->sfx[0].speed = 16; }, "__sfx__", 1},
      {"sfx 5 note", [](ccart *c) { c->sfx[5].notes[31].volume = 1; }, "__sfx__", 6},
      {"pattern 9 channel 3", [](ccart *c) { c->patterns[9][3] = 12; }, "__music__", 11},
      {"pattern 0 flags", [](ccart *c) { c->pattern_flags[0] = 4; }, "__music__", 2},
      {"empty label", [](ccart *c) { c->label = vusk_create_bitmap(128, 128, 8); }, nullptr, 0},
      {"label pixel",
       [](ccart *c) {
         c->label = vusk_create_bitmap(128, 128, 8);
         c->label->rows[127][127] = 1;
       },
       "__label__", 129},
      {"label of another size",
       [](ccart *c) {
         c->label = vusk_create_bitmap(64, 64, 8);
         c->label->rows[0][0] = 1;
       },
       nullptr, 0},
  };
  // Each case gets its own fresh cart, so no change carries over from the previous case.
  for (const section_case &k : cases) {
    cart_ptr c(vusk_create_kuvo3_cart());
    k.change(c.get());
    std::vector<std::string> lines = lines_of(cart_to_text(c.get()));
    ASSERT_GE(lines.size(), 4u) << k.name;
    if (!k.section) {
      EXPECT_EQ(lines.size(), 4u) << k.name;
      continue;
    }
    // Four base lines (header, version, __lua__, empty code), then the section header, then its
    // rows.
    ASSERT_EQ(lines.size(), 4u + 1 + k.rows) << k.name;
    EXPECT_EQ(lines[4], k.section) << k.name;
  }
}

// Channel 0 is set to 1 and channels 1 to 3 keep their defaults 66 to 68, so the row reads "00
// 01424344": flags 00, then the channels in hex.
TEST(CartText, MusicAndLabelSectionsEndWithAnEmptyLine) {
  cart_ptr c(vusk_create_kuvo3_cart());
  c->patterns[0][0] = 1;
  c->label = vusk_create_bitmap(128, 128, 8);
  c->label->rows[3][3] = 20;
  std::string text = cart_to_text(c.get());
  EXPECT_NE(text.find("\n\n__music__\n00 01424344\n\n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

// Pixel values above 15 are written as 'f' and read back as 15, so 20 and 200 both return as 15.
TEST(CartText, PixelsAboveFifteenAreWrittenAsF) {
  cart_ptr c(vusk_create_kuvo3_cart());
  c->sprites->rows[0][0] = 20;
  c->label = vusk_create_bitmap(128, 128, 8);
  c->label->rows[0][1] = 200;
  std::string text = cart_to_text(c.get());
  EXPECT_TRUE(has_line(text, "f" + std::string(127, '0')));
  EXPECT_TRUE(has_line(text, "0f" + std::string(126, '0')));
  cart_ptr back(cart_from_text(text));
  EXPECT_EQ(back->sprites->rows[0][0], 15);
  EXPECT_EQ(back->label->rows[0][1], 15);
}

// This test shows that the writer clamps: editor mode 300 becomes ff, speed -4 becomes 00, volume
// 12 becomes 7 and waveform 9 becomes 7. The custom instrument flag adds 8 to the waveform digit,
// giving 'f'. Note 0 becomes "3f" "f" "7" "5" and note 1 becomes "01" "3" "7" "7".
TEST(CartText, SfxFieldsAreClampedAndTheInstrumentFlagRidesOnTheWaveform) {
  cart_ptr c(vusk_create_kuvo3_cart());
  csfx &s = c->sfx[0];
  s.editor_mode = 300;
  s.speed = -4;
  s.loop_start = 2;
  s.loop_end = 255;
  s.notes[0] = {63, 9, 12, 5, CSFX_CUSTOM_INSTRUMENT};
  s.notes[1] = {1, 3, 7, 7, 0};
  std::vector<std::string> lines = lines_of(cart_to_text(c.get()));
  ASSERT_EQ(lines[4], "__sfx__");
  EXPECT_EQ(lines[5].substr(0, 18),
            "ff0002ff"
            "3ff75"
            "01377");
  cart_ptr back(cart_from_text(HEAD + "__sfx__\n" + lines[5] + "\n"));
  EXPECT_EQ(back->sfx[0].speed, 0);
  const csfx_note &n = back->sfx[0].notes[0];
  EXPECT_EQ(n.pitch, 63);
  EXPECT_EQ(n.waveform, 7);
  EXPECT_EQ(n.volume, 7);
  EXPECT_EQ(n.effect, 5);
  EXPECT_EQ(n.instrument, CSFX_CUSTOM_INSTRUMENT);
}

// ---------------------------------------------------------------- reading

struct read_case {
  // One reader case: the text to parse and a predicate over the resulting cart.
  const char *name;
  std::string text;
  bool (*check)(const ccart *);
};

// In the sfx case, volume digit A (10) reads as 2, so reading keeps only the low three bits while
// writing clamps. Version 3 turns zero music channels into 65, and version 4 keeps them as 0. Gfx
// reads uppercase digits as 0, but sfx accepts them. The map reader takes 64 rows although the
// writer emits 32. __music__ and __label__ must match all nine characters, while a seven-character
// name such as __gfx__ matches any line that begins with it.
TEST(CartText, VersionAndSectionTable) {
  const read_case cases[] = {
      {"v2 flags one digit each", "kuvo-3 cartridge\nversion 2\n__gff__\n1f3\n",
       [](const ccart *c) { return c->sprite_flags[0] == 1 && c->sprite_flags[1] == 15 && c->sprite_flags[2] == 3; }},
      {"v3 flags two digits each", "kuvo-3 cartridge\nversion 3\n__gff__\n1f03\n",
       [](const ccart *c) { return c->sprite_flags[0] == 0x1f && c->sprite_flags[1] == 3; }},
      {"second flag row", "kuvo-3 cartridge\nversion 19\n__gff__\n\n01\nff\n",
       [](const ccart *c) { return c->sprite_flags[128] == 1 && c->sprite_flags[0] == 0; }},
      {"v3 music carries flags, zero channels are silent", "kuvo-3 cartridge\nversion 3\n__music__\n05 00000000\n",
       [](const ccart *c) {
         return c->pattern_flags[0] == 5 && c->patterns[0][0] == 65 && c->patterns[0][1] == 65 &&
                c->patterns[0][2] == 65 && c->patterns[0][3] == 65;
       }},
      {"v4 zero channels play sfx 0", "kuvo-3 cartridge\nversion 4\n__music__\n05 00000000\n",
       [](const ccart *c) { return c->pattern_flags[0] == 5 && c->patterns[0][0] == 0 && c->patterns[0][3] == 0; }},
      {"v2 music has no flags", "kuvo-3 cartridge\nversion 2\n__music__\n01020304\n",
       [](const ccart *c) { return c->pattern_flags[0] == 0 && c->patterns[0][0] == 1 && c->patterns[0][3] == 4; }},
      {"unparsed music channels keep 65-68", "kuvo-3 cartridge\nversion 19\n__music__\n01 0a\n",
       [](const ccart *c) { return c->patterns[0][0] == 10 && c->patterns[0][1] == 66 && c->patterns[0][3] == 68; }},
      {"sfx reset to default speeds", "kuvo-3 cartridge\nversion 19\n__sfx__\n00\n",
       [](const ccart *c) { return c->sfx[0].speed == 1 && c->sfx[1].speed == 16 && c->sfx[0].editor_mode == 0; }},
      {"uppercase hex counts in sfx", "kuvo-3 cartridge\nversion 19\n__sfx__\n01FF0A0B3FFA5\n",
       [](const ccart *c) {
         return c->sfx[0].speed == 255 && c->sfx[0].loop_start == 10 && c->sfx[0].notes[0].pitch == 63 &&
                c->sfx[0].notes[0].waveform == 7 && c->sfx[0].notes[0].volume == 2 && c->sfx[0].notes[0].effect == 5 &&
                c->sfx[0].notes[0].instrument == CSFX_CUSTOM_INSTRUMENT;
       }},
      {"uppercase hex in gfx reads 0", "kuvo-3 cartridge\nversion 19\n__gfx__\nAbF9\n",
       [](const ccart *c) {
         auto r = c->sprites->rows[0];
         return r[0] == 0 && r[1] == 11 && r[2] == 0 && r[3] == 9 && r[4] == 0;
       }},
      {"map rows read to 64", "kuvo-3 cartridge\nversion 19\n__map__\n" + std::string(63, '\n') + "a1ff\nee\n",
       [](const ccart *c) { return c->map->rows[63][0] == 0xa1 && c->map->rows[63][1] == 0xff; }},
      {"excess gfx rows ignored", "kuvo-3 cartridge\nversion 19\n__gfx__\n" + std::string(128, '\n') + "1\n",
       [](const ccart *c) { return c->sprites->rows[0][0] == 0 && c->sprites->rows[127][0] == 0; }},
      {"label made on first row", "kuvo-3 cartridge\nversion 19\n__label__\n\n7\n",
       [](const ccart *c) { return c->label && c->label->rows[1][0] == 7 && c->label->rows[0][0] == 0; }},
      {"no label section, no label", "kuvo-3 cartridge\nversion 19\n__lua__\n",
       [](const ccart *c) { return c->label == nullptr; }},
      {"second line __lua__ is the version line", "kuvo-3 cartridge\n__lua__\nprint(1)\n__lua__\nprint(2)\n",
       [](const ccart *c) { return c->version == 0 && strcmp(c->code, "print(2)") == 0; }},
      {"lines before any section are ignored", "kuvo-3 cartridge\nversion 19\nnoise\n__lua__\nx=1\n",
       [](const ccart *c) { return strcmp(c->code, "x=1") == 0; }},
      {"sections resume their own rows",
       "kuvo-3 cartridge\nversion 19\n__gfx__\n1\n__lua__\na\n__gfx__\n2\n__lua__\nb\n",
       [](const ccart *c) {
         return c->sprites->rows[0][0] == 1 && c->sprites->rows[1][0] == 2 && strcmp(c->code, "a\nb") == 0;
       }},
      {"a code line starting with a section name splits the code",
       "kuvo-3 cartridge\nversion 19\n__lua__\na\n__gfx__ = 1\n1\n",
       [](const ccart *c) { return strcmp(c->code, "a") == 0 && c->sprites->rows[0][0] == 1; }},
      {"__music and __label compare nine characters", "kuvo-3 cartridge\nversion 19\n__lua__\n__musicx\n__labelx\n",
       [](const ccart *c) { return strcmp(c->code, "__musicx\n__labelx") == 0; }},
      {"code keeps inner and trailing empty lines", "kuvo-3 cartridge\nversion 19\n__lua__\n\na\n\n\n",
       [](const ccart *c) { return strcmp(c->code, "\na\n\n") == 0; }},
      {"version 19 is read", "kuvo-3 cartridge\nversion 19\n",
       [](const ccart *c) { return c->version == 19 && c->code[0] == 0; }},
      {"magic after text without k", "#!/bin/cart kuvo-3 cartridge // x\nversion 5\n",
       [](const ccart *c) { return c->version == 5; }},
  };
  // A null result fails the case before its check runs, since the checks read through the cart.
  for (const read_case &k : cases) {
    cart_ptr c(cart_from_text(k.text));
    ASSERT_NE(c.get(), nullptr) << k.name;
    EXPECT_TRUE(k.check(c.get())) << k.name;
  }
}

// Each of these texts is refused: empty text, wrong magic, cut-off magic, uppercase magic, and
// magic preceded by a 'k'.
TEST(CartText, RefusedFiles) {
  const char *cases[] = {
      "",
      "\n",
      "pico cartridge\nversion 1\n",
      "kuvo-3 cart\n",
      "a kite: kuvo-3 cartridge\nversion 1\n",  // a 'k' before the magic
      "KUVO-3 CARTRIDGE\n",
  };
  for (const char *text : cases) EXPECT_EQ(cart_from_text(text), nullptr) << text;
}

// The hook pointer is swapped in and restored at the end. The checks in between are EXPECTs, which
// do not return early, so the restore always runs. The flag becomes 1 for a version newer than 19
// and 0 for any other outcome, including a refused magic.
TEST(CartText, NewerVersionFlag) {
  int flag = -1;
  int *saved = ccart_hooks.newer_version;
  ccart_hooks.newer_version = &flag;
  EXPECT_EQ(cart_from_text("kuvo-3 cartridge\nversion 20\n__lua__\n"), nullptr);
  EXPECT_EQ(flag, 1);
  cart_ptr ok(cart_from_text("kuvo-3 cartridge\nversion 19\n__lua__\n"));
  EXPECT_NE(ok.get(), nullptr);
  EXPECT_EQ(flag, 0);
  flag = 1;
  EXPECT_EQ(cart_from_text("no magic here\n"), nullptr);
  EXPECT_EQ(flag, 0);
  ccart_hooks.newer_version = saved;
}

// Three line endings, each with and without a final one, give six texts. A lone '\r' ends a line
// too. "12" under __gfx__ fills row 0 with 1 and 2, so rows[0][1] is 2.
TEST(CartText, LineEndingsGiveTheSameCart) {
  const std::string body[] = {"kuvo-3 cartridge", "version 19", "__lua__", "a = 1", "", "b = 2", "__gfx__", "12"};
  std::string expect_code = "a = 1\n\nb = 2";
  scratch_dir dir;
  int n = 0;
  for (const char *eol : {"\n", "\r", "\r\n"}) {
    for (bool final_eol : {true, false}) {
      std::string text;
      for (size_t i = 0; i < std::size(body); i++) {
        text += body[i];
        if (i + 1 < std::size(body) || final_eol) text += eol;
      }
      cart_ptr mem(cart_from_text(text));
      ASSERT_NE(mem.get(), nullptr);
      EXPECT_STREQ(mem->code, expect_code.c_str());
      EXPECT_EQ(mem->sprites->rows[0][1], 2);
      // A counter keeps each of the six variants in its own file.
      std::string path = dir.path("eol" + std::to_string(n++) + ".k3");
      write_file(path, text);
      cart_ptr disk(vusk_load_kuvo3_cart(path.c_str()));
      ASSERT_NE(disk.get(), nullptr);
      EXPECT_EQ(cart_difference(mem.get(), disk.get()), "");
    }
  }
}

// Code has no final newline whether it ends the file, is followed by a section, or lacks the
// newline itself.
TEST(CartText, CodeIsTheSameWhetherOrNotSectionsFollow) {
  std::string alone = HEAD + "__lua__\nline 1\nline 2\n";
  std::string followed = HEAD + "__lua__\nline 1\nline 2\n__gfx__\n1\n";
  std::string no_eol = HEAD + "__lua__\nline 1\nline 2";
  for (const std::string &t : {alone, followed, no_eol}) {
    cart_ptr c(cart_from_text(t));
    EXPECT_STREQ(c->code, "line 1\nline 2");
    cfile *f = vusk_fopen_vdisk("eol_vdisk_case.k3", "w");
    vusk_fwrite(t.data(), 1, (int)t.size(), f);
    // The file is written under a bare name and loaded through a different folder, and the name
    // alone still finds it.
    cart_ptr v(vusk_load_kuvo3_cart("/x/eol_vdisk_case.k3"));
    ASSERT_NE(v.get(), nullptr);
    EXPECT_STREQ(v->code, "line 1\nline 2");
  }
}

// Follows from the line ending test: a '\r' in code is written as is, and the reader then takes it
// as a line break.
TEST(CartText, CarriageReturnInCodeBecomesALineBreak) {
  cart_ptr c(vusk_create_kuvo3_cart());
  strcpy(c->code, "a\rb");
  cart_ptr back(cart_from_text(cart_to_text(c.get())));
  EXPECT_STREQ(back->code, "a\nb");
}

// ---------------------------------------------------------------- code limits

TEST(CartText, CodeOfFullLengthInGlyphsLoadsWhole) {
  // 65536 console characters, most of them 3 to 7 bytes long in UTF-8.
  std::string code;
  // Each step adds exactly one byte, so the loop stops at CCART_CODE_MAX bytes, with a newline
  // every 100th byte.
  for (int i = 0; code.size() < (size_t)CCART_CODE_MAX; i++) {
    if (i % 100 == 99) code += '\n';
    else code += (char)(i % 3 == 0 ? 142 : i % 3 == 1 ? 154 + i % 100 : 130);
  }
  ASSERT_EQ(code.size(), (size_t)CCART_CODE_MAX);
  cart_ptr c(vusk_create_kuvo3_cart());
  // The terminator is written one past CCART_CODE_MAX, so the code buffer holds at least
  // CCART_CODE_MAX + 1 bytes.
  memcpy(c->code, code.data(), code.size());
  c->code[code.size()] = 0;
  std::string text = cart_to_text(c.get());
  EXPECT_GT(text.size(), 4 * code.size());
  cart_ptr back(cart_from_text(text));
  ASSERT_NE(back.get(), nullptr);
  EXPECT_EQ(strlen(back->code), code.size());
  // Zero is the value the test expects when the file's code fitted whole.
  EXPECT_EQ(back->code_length_in_file, 0) << "nothing was cut";
  EXPECT_EQ(cart_difference(c.get(), back.get()), "");
}

TEST(CartText, OneLongLineOfGlyphsIsReadWhole) {
  // 40000 seven-byte glyphs: 280000 bytes on one line.
  std::string code(40000, (char)142);
  // The reader must not split or cut a line on its byte length while it is still within the code
  // limit.
  cart_ptr c(vusk_create_kuvo3_cart());
  strcpy(c->code, code.c_str());
  cart_ptr back(cart_from_text(cart_to_text(c.get())));
  ASSERT_NE(back.get(), nullptr);
  EXPECT_EQ(std::string(back->code), code);
}

// Lines past the limit are dropped whole, never cut. Here 65530 + 1 + 5 = 65536 fills the buffer,
// and "cc" (65539) and the 70000-byte line are dropped.
TEST(CartText, CodePastTheLimitDropsWholeLines) {
  std::string text =
      HEAD + "__lua__\n" + std::string(65530, 'a') + "\n" + "bbbbb\n" + "cc\n" + std::string(70000, 'd') + "\n";
  cart_ptr c(cart_from_text(text));
  ASSERT_NE(c.get(), nullptr);
  // 65530 + "\n" + 5 = 65536 fits exactly; "cc" would pass it.
  EXPECT_EQ(strlen(c->code), 65536u);
  EXPECT_EQ(std::string(c->code + 65531), "bbbbb");
  // The cart keeps the length the file's code had, so that it is not run cut.
  EXPECT_EQ(c->code_length_in_file, 65530 + 1 + 5 + 1 + 2 + 1 + 70000);
  // A dropped line does not stop later lines: a first line of 65537 bytes is skipped but "ok" is
  // kept, and the length is 65537 + 1 + 2 = 65540.
  std::string one = HEAD + "__lua__\n" + std::string(65537, 'e') + "\nok\n";
  cart_ptr d(cart_from_text(one));
  EXPECT_STREQ(d->code, "ok");
  EXPECT_EQ(d->code_length_in_file, 65537 + 1 + 2);
  // A line past the kept length is skipped whole, not split into another line.
  std::string huge = HEAD + "__lua__\n" + std::string(3 << 20, 'f') + "\n__gfx__\n5\n";
  cart_ptr h(cart_from_text(huge));
  EXPECT_STREQ(h->code, "");
  EXPECT_GT(h->code_length_in_file, 65536);
  EXPECT_EQ(h->sprites->rows[0][0], 5);
}

// Only '0'-'9' and lowercase 'a'-'f' have values, and every other byte maps to 0, which is why
// uppercase gfx digits read as 0.
TEST(CartText, HexDigitTable) {
  for (int c = 0; c < 256; c++) {
    int expect = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : 0;
    EXPECT_EQ(hexchar2int(c), expect) << c;
  }
}

// Plain code gives 8. "[[" outside a "--[[" comment gives 9. printh without a following "(" or
// with a top-level comma gives 10. The comma in "printh(f(1,2))" sits inside nested parentheses.
// Quotes are not skipped, so the "(" inside "\"(\"" deepens the nesting and hides the comma.
TEST(CartText, DetermineVersion) {
  const struct {
    const char *code;
    int version;
  } cases[] = {
      {"", 8},
      {"print(1)", 8},
      {"[[text]]", 9},
      {"a=[[x]]", 9},
      {"--[[ comment ]]", 8},
      {"printh(\"a\")", 8},
      {"printh (\"a\")", 8},
      {"printh\n(1)", 8},
      {"printh x", 10},
      {"printh(\"a\", \"f\")", 10},
      {"printh(f(1,2))", 8},
      {"printh(\"(\", 1)", 8},  // quotes are not looked into
  };
  for (const auto &k : cases) {
    cart_ptr c(vusk_create_kuvo3_cart());
    strcpy(c->code, k.code);
    EXPECT_EQ(vusk_determine_cart_version(c.get()), k.version) << k.code;
  }
  // A null cart gives the base version 8.
  EXPECT_EQ(vusk_determine_cart_version(nullptr), 8);
}

// ---------------------------------------------------------------- destroy

ccart *stopped_cart = nullptr;
// Global because the hook is a plain function pointer, so the lambda stored in it cannot capture.
int stop_calls = 0;

TEST(CartObject, DestroyStopsSoundsAndClearsTheMemoryCart) {
  auto *saved_hook = ccart_hooks.stop_sounds;
  ccart **saved_slot = ccart_hooks.memory_cart;
  stopped_cart = nullptr;
  stop_calls = 0;
  ccart_hooks.stop_sounds = [](ccart *c) {
    stopped_cart = c;
    stop_calls++;
  };
  ccart *memory_cart = vusk_create_kuvo3_cart();
  ccart *other = vusk_create_kuvo3_cart();
  ccart_hooks.memory_cart = &memory_cart;
  // Counted after both carts exist, so the drop measures only what the two destroy calls release.
  int before = vusk_items_created.load();

  // Destroying a cart other than the one in the memory slot stops its sounds but leaves the slot
  // alone.
  vusk_destroy_kuvo3_cart(other);
  EXPECT_EQ(stopped_cart, other);
  EXPECT_EQ(memory_cart != nullptr, true);
  ccart *doomed = memory_cart;
  doomed->label = vusk_create_bitmap(128, 128, 8);
  vusk_destroy_kuvo3_cart(doomed);
  EXPECT_EQ(stopped_cart, doomed);
  // Destroying the cart held in the slot also clears the slot, so nothing is left pointing at a
  // freed cart.
  EXPECT_EQ(memory_cart, nullptr);
  EXPECT_EQ(stop_calls, 2);
  // Two sprite sheets, two maps and the label made after the count.
  EXPECT_EQ(vusk_items_created.load(), before - 4);
  // A null cart is ignored: the stop hook is not called again.
  vusk_destroy_kuvo3_cart(nullptr);
  EXPECT_EQ(stop_calls, 2);

  // Both hooks are restored for later tests. The ccart pointers in this test are raw, so the two
  // destroy calls above are what free the carts.
  ccart_hooks.stop_sounds = saved_hook;
  ccart_hooks.memory_cart = saved_slot;
}

}  // namespace
