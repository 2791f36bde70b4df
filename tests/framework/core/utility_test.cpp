// Random generator, trig tables, SHA-1 and string tables.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "core_test_util.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_memory.h"
#include "framework/core/vusk_random.h"
#include "framework/core/vusk_sha1.h"
#include "framework/core/vusk_stable.h"
#include "framework/core/vusk_trig.h"

namespace {

using k3test::TempDir;

// ------------------------------------------------------------ random

TEST(Random, SeedZeroActsAsDeadbeef) {
  // A zero seed puts 0xDEADBEEF in the low word, and the high word is the low word XORed with
  // 0xBEAD29BA: 0xDEADBEEF ^ 0xBEAD29BA = 0x60009755.
  vusk_srand(0);
  uint32_t high, low;
  vusk_random_get_seeds(&high, &low);
  EXPECT_EQ(low, 0xDEADBEEFu);
  EXPECT_EQ(high, 0x60009755u);
  // The first draw from this state is 0x76031EEF and leaves 0x54B0DDDE in the low word, values the
  // later tests reuse.
  EXPECT_EQ(static_cast<uint32_t>(vusk_rand()), 0x76031EEFu);
  vusk_random_get_seeds(&high, &low);
  EXPECT_EQ(low, 0x54B0DDDEu);
}

TEST(Random, SeedSetsBothWords) {
  vusk_srand(5);
  uint32_t high, low;
  vusk_random_get_seeds(&high, &low);
  EXPECT_EQ(low, 5u);
  EXPECT_EQ(high, 5u ^ 0xBEAD29BAu);
}

// A range of 0 returns 0 without stepping, so the low word keeps its seeded value; a range of 1
// also returns 0 but steps, reaching the same low word as one vusk_rand call.
TEST(Random, RangeZeroDoesNotStep) {
  vusk_srand(0);
  EXPECT_EQ(vusk_random(0), 0);
  uint32_t high, low;
  vusk_random_get_seeds(&high, &low);
  EXPECT_EQ(low, 0xDEADBEEFu);
  EXPECT_EQ(vusk_random(1), 0);
  vusk_random_get_seeds(&high, &low);
  EXPECT_EQ(low, 0x54B0DDDEu);  // vusk_random(1) stepped
}

TEST(Random, ModuloIsUnsigned) {
  vusk_srand(0);
  // The first step gives 0x76031EEF; as unsigned it is 1980964591.
  EXPECT_EQ(vusk_random(1000), static_cast<int>(0x76031EEFu % 1000u));
  // A signed modulo would give negative results for a range past INT_MAX;
  // the unsigned one gives results up to the range, above INT_MAX too.
  int above = 0;
  for (int i = 0; i < 1000; i++) {
    int r = vusk_random(0x90000000u);
    EXPECT_LT(static_cast<unsigned>(r), 0x90000000u);
    above += static_cast<unsigned>(r) > 0x7fffffffu;
  }
  EXPECT_GT(above, 0);
}

// Restoring the saved state must replay the same five draws, and setting the seed-0 words directly
// must give the same first value as vusk_srand(0).
TEST(Random, SaveAndRestoreReplay) {
  vusk_srand(77);
  vusk_random_save();
  std::vector<int> first, again;
  for (int i = 0; i < 5; i++) first.push_back(vusk_rand());
  vusk_random_restore();
  for (int i = 0; i < 5; i++) again.push_back(vusk_rand());
  EXPECT_EQ(first, again);
  vusk_random_set_seeds(0x60009755u, 0xDEADBEEFu);
  EXPECT_EQ(static_cast<uint32_t>(vusk_rand()), 0x76031EEFu);
}

// Only the range of each result is checked while the other thread draws; the values either thread
// sees are not compared.
TEST(Random, TwoThreadsMayStepIt) {
  std::thread other([] {
    for (int i = 0; i < 100000; i++) vusk_random(16);
  });
  for (int i = 0; i < 100000; i++) EXPECT_LT(vusk_random(16), 16);
  other.join();
}

// ------------------------------------------------------------ trig

struct TrigCase {
  const char *what;
  int (*fn)(int);
  int in;
  int out;
};
class Trig : public ::testing::TestWithParam<TrigCase> {};
TEST_P(Trig, Value) { EXPECT_EQ(GetParam().fn(GetParam().in), GetParam().out); }
// A full turn is 0x10000 and results are scaled by 65536, so an eighth turn gives round(65536 *
// 0.7071) = 46341; fsin is the negated sine, ftan takes a 16.16 ratio with 0x10000 as 1.0, and
// 0x7FFFFFFF wraps to 0xFFFF, whose cosine rounds to 65536.
const TrigCase trig_cases[] = {
    {"cos_0", fcos, 0, 65536},
    {"cos_half", fcos, 0x8000, -65536},
    {"cos_quarter", fcos, 0x4000, 0},
    {"cos_eighth", fcos, 0x2000, 46341},
    {"cos_full_turn", fcos, 0x10000, 65536},
    {"cos_negative_eighth", fcos, -0x2000, 46341},
    {"cos_five_eighths", fcos, 0xA000, -46341},
    {"cos_three_quarters", fcos, 0xC000, 0},
    {"cos_int_max", fcos, 0x7FFFFFFF, 65536},
    {"sin_quarter_is_negated", fsin, 0x4000, -65536},
    {"sin_three_quarters", fsin, 0xC000, 65536},
    {"sin_0", fsin, 0, 0},
    {"atan_one", ftan, 0x10000, 0x2000},
    {"atan_minus_one", ftan, -0x10000, -0x2000},
    {"atan_zero", ftan, 0, 0},
    {"atan_huge", ftan, 0x7FFFFFFF, 0x4000},
};
INSTANTIATE_TEST_SUITE_P(Table, Trig, ::testing::ValuesIn(trig_cases),
                         [](const auto &info) { return std::string(info.param.what); });

struct Atan2Case {
  const char *what;
  int dx, dy, angle;
};
class Atan2 : public ::testing::TestWithParam<Atan2Case> {};
TEST_P(Atan2, Angle) { EXPECT_EQ(ftan2(GetParam().dx, GetParam().dy), GetParam().angle); }
// dy = -1 giving a quarter turn means y points down; the origin, very steep vectors and INT32_MIN
// inputs must still give exact quarter or half turns.
const Atan2Case atan2_cases[] = {
    {"right", 1, 0, 0},
    {"up", 0, -1, 0x4000},
    {"left", -1, 0, 0x8000},
    {"down", 0, 1, 0xC000},
    {"up_right", 1, -1, 0x2000},
    {"up_left", -1, -1, 0x6000},
    {"down_right", 1, 1, 0xE000},
    {"origin", 0, 0, 0x4000},
    {"steep_up", 1, -100000, 0x4000},
    {"steep_down", 1, 100000, 0xC000},
    {"int_min_dy", 1, INT32_MIN, 0x4000},
    {"int_min_dx", INT32_MIN, 0, 0x8000},
};
INSTANTIATE_TEST_SUITE_P(Table, Atan2, ::testing::ValuesIn(atan2_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// The cosine table has 16384 steps per turn, so index 4096 is a quarter turn and must be 0; the
// arctangent table gives atan(i / 2048) in 65536ths of a turn, so index 2048 gives 65536 / 8 =
// 8192.
TEST(TrigTables, MatchTheirFormulas) {
  for (int i = 0; i <= 4096; i += 97)
    EXPECT_EQ(vusk_cos_table(i), std::lround(65536.0 * std::cos(2.0 * M_PI * i / 16384.0))) << i;
  EXPECT_EQ(vusk_cos_table(4096), 0);
  EXPECT_EQ(vusk_atan_table(2048), 8192);
  EXPECT_EQ(vusk_atan_table(0), 0);
  for (int i = 0; i <= 2048; i += 61)
    EXPECT_EQ(vusk_atan_table(i), std::lround(65536.0 * std::atan(i / 2048.0) / (2.0 * M_PI))) << i;
}

// Over two turns either way, results must stay within 40 of the real values, about 0.06 percent of
// full scale.
TEST(TrigTables, CosineTracksTheRealFunction) {
  for (int a = -0x20000; a <= 0x20000; a += 0x123) {
    double expected = 65536.0 * std::cos(2.0 * M_PI * a / 65536.0);
    EXPECT_NEAR(fcos(a), expected, 40.0) << a;
    EXPECT_NEAR(fsin(a), -65536.0 * std::sin(2.0 * M_PI * a / 65536.0), 40.0) << a;
  }
}

TEST(Trig, DistanceAndMangle) {
  EXPECT_EQ(fdist(3, -4), 5);                 // 4 + 3/2
  EXPECT_EQ(fdist(INT32_MIN, 0), INT32_MIN);  // wraps, but computes without overflow
  EXPECT_EQ(vusk_mangle_int32(12345), vusk_mangle_int32(12345));
  EXPECT_NE(vusk_mangle_int32(1), vusk_mangle_int32(2));
}

// ------------------------------------------------------------ SHA-1

struct ShaCase {
  const char *what;
  std::string input;
  const char *digest;
};
class Sha1 : public ::testing::TestWithParam<ShaCase> {};
// The digest comes back as 40 lowercase hex characters plus a terminator, hence 41 bytes.
TEST_P(Sha1, KnownDigest) {
  char out[41];
  EXPECT_EQ(vusk_sha1(GetParam().input.data(), static_cast<int64_t>(GetParam().input.size()), out), 1);
  EXPECT_STREQ(out, GetParam().digest);
}
// The 55, 56 and 64 byte inputs sit at the padding edges: 55 bytes plus the 0x80 marker and 8-byte
// length fill one 64-byte block, while 56 and 64 bytes need a further block.
const ShaCase sha_cases[] = {
    {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"million_a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"55_bytes", std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
    {"56_bytes", std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
    {"64_bytes", std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
};
INSTANTIATE_TEST_SUITE_P(Table, Sha1, ::testing::ValuesIn(sha_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// ------------------------------------------------------------ string tables

class StringTable : public ::testing::Test {
protected:
  // Writes the text to t.nfo in the fixture's temporary directory and parses it with the key-value
  // reader; the caller destroys the table.
  cstable *load_config(const std::string &text) {
    std::string path = dir_.file("t.nfo");
    k3test::write_file(path, text);
    return vusk_load_stable_config(path.c_str());
  }
  TempDir dir_;
};

TEST_F(StringTable, KeyValueFormat) {
  // vusk_items_created counts live tables, so the load must raise it by one and destroying must
  // bring it back.
  int before = vusk_items_created;
  cstable *t = load_config(
      "// comment: ignored\n"
      "title: My Cart\n"
      "a: 1\n"
      "a: 2\n"
      "b: 3\n"
      "tags:: x y  z\n"
      "key=v\n"
      "lonely\n"
      "  author  spaced  out  \n"
      "  / not a key\n");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(vusk_items_created, before + 1);
  EXPECT_STREQ(vusk_sts(t, "title", 0), "My Cart");
  EXPECT_STREQ(vusk_sts(t, "a", 0), "1");
  EXPECT_STREQ(vusk_sts(t, "a", 1), "2");  // a repeated key extends the last one
  EXPECT_STREQ(vusk_sts(t, "b", 0), "3");
  // An index past a key's strings reads a single space, as do index -1 and a key that has no
  // strings.
  EXPECT_STREQ(vusk_sts(t, "b", 1), " ");
  EXPECT_EQ(cdict_entries(t, "tags"), 3);
  EXPECT_STREQ(vusk_sts(t, "tags", 2), "z");
  // The key stops at the first character that cannot belong to one, so with no colon the rest, =
  // included, is the value.
  EXPECT_STREQ(vusk_sts(t, "key", 0), "=v");
  EXPECT_EQ(cdict_entries(t, "lonely"), 0);
  EXPECT_STREQ(vusk_sts(t, "lonely", 0), " ");
  EXPECT_STREQ(vusk_sts(t, "author", 0), "spaced  out  ");
  EXPECT_STREQ(vusk_sts(t, "title", -1), " ");
  EXPECT_STREQ(vusk_sts(t, "missing", 0), vusk_no_stable_string);
  EXPECT_EQ(cdict_entries(t, "missing"), 0);
  // Seven keys count: title, a, b, tags, key, lonely and author; the comment, the repeated a and
  // the slash line add none.
  EXPECT_EQ(t->key_count, 7);
  vusk_destroy_stable(t);
  EXPECT_EQ(vusk_items_created, before);
}

TEST_F(StringTable, RepeatOnlyExtendsTheLastKey) {
  cstable *t = load_config("a: 1\nb: 2\na: 3\n");
  EXPECT_EQ(t->key_count, 3);
  EXPECT_EQ(cdict_entries(t, "a"), 1);  // the first "a" only
  vusk_destroy_stable(t);
}

TEST_F(StringTable, HighBytesAreNotKeyCharacters) {
  // The three bytes above 0x7F before name are skipped when reading the key but kept in the value.
  cstable *t = load_config("\xe2\x98\x85name: \xe2\x98\x85 star\n");
  EXPECT_STREQ(vusk_sts(t, "name", 0), "\xe2\x98\x85 star");
  vusk_destroy_stable(t);
}

TEST_F(StringTable, ManyKeysGrowTheTable) {
  std::string text;
  // 500 keys with two split strings each give 1000 strings, enough to grow the table; reads at the
  // end and middle check nothing was lost.
  for (int i = 0; i < 500; i++) text += "k" + std::to_string(i) + ":: a" + std::to_string(i) + " b\n";
  cstable *t = load_config(text);
  EXPECT_EQ(t->key_count, 500);
  EXPECT_EQ(t->string_count, 1000);
  EXPECT_STREQ(vusk_sts(t, "k499", 0), "a499");
  EXPECT_STREQ(vusk_sts(t, "k250", 1), "b");
  vusk_destroy_stable(t);
}

TEST_F(StringTable, MissingFileGivesNull) {
  // A missing file of either format, or a null handle, gives a null table, and reading from a null
  // table gives a single space.
  EXPECT_EQ(vusk_load_stable_config(dir_.file("none.nfo").c_str()), nullptr);
  EXPECT_EQ(vusk_load_stable(dir_.file("none.txt").c_str()), nullptr);
  EXPECT_EQ(vusk_load_stable_from_file(nullptr), nullptr);
  EXPECT_STREQ(vusk_sts(nullptr, "x", 0), " ");
}

TEST_F(StringTable, BraceFormat) {
  std::string path = dir_.file("t.txt");
  k3test::write_file(path,
                     "// header\n"
                     "menu {\n"
                     "  \"Continue\" \"Reset\"\n"
                     "\n"
                     "  // skipped\n"
                     "  \"Options\n"
                     "  \"inside\" }  \"after\"\n"
                     "help\n"
                     "  \"one\"\n"
                     "}\n");
  cstable *t = vusk_load_stable(path.c_str());
  ASSERT_NE(t, nullptr);
  // Only three entries reach menu, so the line holding inside and after adds none; help, with no
  // brace, still collects the next line's string.
  EXPECT_EQ(cdict_entries(t, "menu"), 3);
  EXPECT_STREQ(vusk_sts(t, "menu", 0), "Continue");
  EXPECT_STREQ(vusk_sts(t, "menu", 1), "Reset");
  EXPECT_STREQ(vusk_sts(t, "menu", 2), "Options");  // an open quote runs to the line end
  EXPECT_EQ(cdict_entries(t, "help"), 1);
  EXPECT_STREQ(vusk_sts(t, "help", 0), "one");
  vusk_destroy_stable(t);
}

TEST_F(StringTable, ReadsFromTheVirtualDisk) {
  cfile *v = vusk_fopen_vdisk("vd_table.nfo", "w");
  const char text[] = "name: from memory\r\nx: 1";
  vusk_fwrite(text, 1, sizeof text - 1, v);
  cstable *t = vusk_load_stable_config("carts/vd_table.nfo");
  ASSERT_NE(t, nullptr);
  // The CR before the LF is not kept in the value, and the last line is read although no newline
  // ends it.
  EXPECT_STREQ(vusk_sts(t, "name", 0), "from memory");
  EXPECT_STREQ(vusk_sts(t, "x", 0), "1");
  vusk_destroy_stable(t);
}

}  // namespace
