// The generated data.pod, read back with our own reader: every position of
// the interface pod has the kind, size and depth its readers rely on, the
// font pod holds 256 usable glyphs, and text drawn with the console font
// matches a picture made independently from the glyph sources.
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "framework/raster/vusk_bitmap.h"
#include "framework/core/vusk_file.h"
#include "framework/raster/vusk_font.h"
#include "framework/core/vusk_memory.h"
#include "framework/archive/vusk_podfile.h"
#include "tests/support/test_files.h"

namespace {

class DataPod : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    data = vusk_load_pod(K3_BIN_DIR "/data.pod");
    if (!data) return;
    interface_pod = nested(1);
    font = nested(2);
  }
  static void TearDownTestSuite() {
    vusk_destroy_pod(font);
    vusk_destroy_pod(interface_pod);
    vusk_destroy_pod(data);
    font = interface_pod = data = nullptr;
  }
  static cpod *nested(int pos) {
    auto *f = static_cast<cfile *>(cpod_get_item(data, pos, VUSK_TYPE_FILE));
    if (!f) return nullptr;
    f->pos = 0;
    return vusk_load_pod_file(f);
  }
  void SetUp() override {
    ASSERT_NE(data, nullptr) << "data.pod missing or unreadable";
    ASSERT_NE(interface_pod, nullptr);
    ASSERT_NE(font, nullptr);
  }
  static cbitmap *picture(int pos) {
    return static_cast<cbitmap *>(cpod_get_item(interface_pod, pos, VUSK_TYPE_BITMAP));
  }

  static cpod *data, *interface_pod, *font;
};
cpod *DataPod::data = nullptr;
cpod *DataPod::interface_pod = nullptr;
cpod *DataPod::font = nullptr;

TEST_F(DataPod, TopLevelItems) {
  auto *cart = static_cast<cfile *>(cpod_get_item(data, 0, VUSK_TYPE_FILE));
  ASSERT_NE(cart, nullptr);
  EXPECT_STREQ(cart->name, "system.k3");
  // A text cart: the boot reads its first sound effect as the boot sound.
  std::string text(reinterpret_cast<char *>(cart->data), (size_t)cart->size);
  EXPECT_EQ(text.rfind("kuvo-3 cartridge", 0), 0u);
  EXPECT_NE(text.find("\n__sfx__\n"), std::string::npos);
  for (int pos : {1, 2}) ASSERT_NE(cpod_get_item(data, pos, VUSK_TYPE_FILE), nullptr) << pos;
  EXPECT_EQ(interface_pod->count, 250);
}

struct shape {
  int first, last;
  int width, height;  // 0: any
  int bpp;            // 0: any
  int max_width, max_height;
};

// Sizes and depths the readers of each position depend on.
const shape shapes[] = {
    {2, 2, 40, 10, 8, 0, 0},         // boot logo
    {6, 6, 0, 0, 32, 128, 128},      // window icon
    {145, 145, 160, 205, 32, 0, 0},  // cart picture template
    {168, 175, 0, 0, 8, 54, 33},     // key configuration pictures, beside text at x 60, above the list at y 41
    {212, 223, 12, 12, 8, 0, 0},     // busy spinner
    {226, 226, 15, 15, 8, 0, 0},     // devkit mouse notice
    {227, 227, 17, 15, 8, 0, 0},     // devkit keyboard notice
    {229, 244, 12, 12, 8, 0, 0},     // download spinner
    {245, 245, 7, 7, 8, 0, 0},       // menu pointer
    {246, 246, 0, 0, 8, 126, 126},   // controls picture
    {247, 248, 7, 7, 8, 0, 0},       // key caps
    {249, 249, 0, 0, 32, 0, 0},      // TV frame image
};

TEST_F(DataPod, EveryInterfacePositionHasItsKindSizeAndDepth) {
  std::set<int> checked;
  for (const shape &s : shapes) {
    for (int pos = s.first; pos <= s.last; pos++) {
      SCOPED_TRACE(pos);
      checked.insert(pos);
      cbitmap *b = picture(pos);
      ASSERT_NE(b, nullptr);
      if (s.width) {
        EXPECT_EQ(b->width, s.width);
      }
      if (s.height) {
        EXPECT_EQ(b->height, s.height);
      }
      if (s.bpp) {
        EXPECT_EQ(b->bpp, s.bpp);
      }
      if (s.max_width) {
        EXPECT_LE(b->width, s.max_width);
      }
      if (s.max_height) {
        EXPECT_LE(b->height, s.max_height);
      }
    }
  }
  // The controls picture must hold the key caps (up to x 49, y 58 of its
  // own) and the joystick line at y 80.
  EXPECT_GE(picture(246)->width, 88);
  EXPECT_GE(picture(246)->height, 88);
  // The TV frame is sampled at x 1 and width - 2 over 64 rows.
  EXPECT_GE(picture(249)->width, 3);
  EXPECT_GE(picture(249)->height, 64);

  auto *pal = static_cast<cpalette *>(cpod_get_item(interface_pod, 1, VUSK_TYPE_PALETTE));
  ASSERT_NE(pal, nullptr);
  std::set<uint32_t> colours;
  for (int i = 0; i < 16; i++) {
    colours.insert(vusk_palette_colour(pal, i));
    colours.insert(vusk_palette_colour(pal, 128 + i));
  }
  EXPECT_EQ(colours.size(), 32u) << "the 32 console colours must differ";

  auto *title = static_cast<cfile *>(cpod_get_item(interface_pod, 4, VUSK_TYPE_FILE));
  ASSERT_NE(title, nullptr);
  ASSERT_GT(title->size, 1);
  EXPECT_EQ(title->data[title->size - 1], 0) << "the title is read as a C string";
  for (int i = 0; i < title->size - 1; i++) {
    char c = (char)title->data[i];
    EXPECT_TRUE(isalnum((unsigned char)c) || c == '-' || c == '_') << "title byte " << i;
  }

  // Every other position still holds an item, so no later position shifts.
  for (int pos = 0; pos < 250; pos++) {
    if (pos == 1 || pos == 4 || checked.count(pos)) continue;
    EXPECT_NE(picture(pos), nullptr) << pos;
  }
}

TEST_F(DataPod, PicturesAreDrawnWithConsoleColours) {
  // The template is opaque everywhere: a cart's bytes ride in the low bits
  // of every channel, alpha included.
  cbitmap *t = picture(145);
  for (int i = 0; i < t->width * t->height; i++)
    ASSERT_EQ(reinterpret_cast<uint32_t *>(t->pixels)[i] >> 24, 0xffu) << i;
  // 8-bit pictures use console colours (or 0, clear).
  for (const shape &s : shapes) {
    for (int pos = s.first; pos <= s.last; pos++) {
      cbitmap *b = picture(pos);
      if (b->bpp != 8) continue;
      bool lit = false;
      for (int i = 0; i < b->width * b->height; i++) {
        ASSERT_LT(b->pixels[i], 16) << pos;
        lit |= b->pixels[i] != 0;
      }
      EXPECT_TRUE(lit) << pos << " is empty";
    }
  }
  // Animation frames and the key pictures are all different.
  auto differ = [&](int a, int b) {
    return memcmp(picture(a)->pixels, picture(b)->pixels, (size_t)picture(a)->width * picture(a)->height) != 0;
  };
  for (int f = 212; f < 223; f++) EXPECT_TRUE(differ(f, f + 1)) << f;
  for (int f = 229; f < 244; f++) EXPECT_TRUE(differ(f, f + 1)) << f;
  for (int a = 168; a <= 175; a++)
    for (int b = a + 1; b <= 175; b++) EXPECT_TRUE(differ(a, b)) << a << " " << b;
  EXPECT_TRUE(differ(247, 248));
}

TEST_F(DataPod, FontHasAllGlyphs) {
  // A count with low 8 bits 0 makes one 256-glyph set for codes 0..255.
  ASSERT_EQ(font->count, 256);
  std::set<std::vector<unsigned char>> shapes_seen;
  for (int c = 0; c < 256; c++) {
    SCOPED_TRACE(c);
    auto *g = static_cast<cbitmap *>(cpod_get_item(font, c, VUSK_TYPE_BITMAP));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->bpp, 8);
    EXPECT_EQ(g->width, c < 128 ? 3 : 7);  // 32 glyphs of advance 4 fill a 128-pixel line
    EXPECT_EQ(g->height, 5);               // lines of 6 pixels with the spacing
    std::vector<unsigned char> px(g->pixels, g->pixels + g->width * g->height);
    bool lit = false;
    for (unsigned char p : px) lit |= p != 0;
    bool must_draw = (c >= 16 && c <= 127 && c != 32) || c >= 128;
    EXPECT_EQ(lit, must_draw);
    if (must_draw) {
      EXPECT_TRUE(shapes_seen.insert(px).second) << "glyph " << c << " repeats another";
    }
  }
}

// Lower-case codes are the everyday letters, drawn as capitals of one
// style: each fills the full height, with ink on every row (a small letter
// such as a dotted i or a short x leaves a row empty).
TEST_F(DataPod, EverydayLettersAreFullHeightCapitals) {
  for (int c = 'a'; c <= 'z'; c++) {
    auto *g = static_cast<cbitmap *>(cpod_get_item(font, c, VUSK_TYPE_BITMAP));
    ASSERT_NE(g, nullptr);
    for (int y = 0; y < g->height; y++) {
      bool ink = false;
      for (int x = 0; x < g->width; x++) ink |= g->rows[y][x] != 0;
      EXPECT_TRUE(ink) << "'" << (char)c << "' row " << y;
    }
  }
}

// Rows of a glyph as '#' (lit) and '.', top row first, separated by spaces.
std::string glyph_rows(cpod *font, int code) {
  auto *g = static_cast<cbitmap *>(cpod_get_item(font, code, VUSK_TYPE_BITMAP));
  if (!g) return "";
  std::string s;
  for (int y = 0; y < g->height; y++) {
    if (y) s += ' ';
    for (int x = 0; x < g->width; x++) s += g->rows[y][x] ? '#' : '.';
  }
  return s;
}

// Letters that read as another character at 1x, in shapes that read as
// themselves, and the two capitals that moved aside for the mended o and w.
// The alternate capitals take small-letter forms where the everyday capital
// already fills the 3x5 cell.
TEST_F(DataPod, LettersThatReadWronglyKeepTheirMendedShapes) {
  const struct {
    char code;
    const char *rows;
    const char *was;
  } letters[] = {
      {'H', "#.. #.. ##. #.# #.#", "read as 4: no bottom-left pixel"},
      {'I', ".#. ... ##. .#. ###", "read as l or 1"},
      {'N', "... ##. #.# #.# #.#", "nearly solid, one pixel from W"},
      {'O', "... .#. #.# #.# .#.", "round, the shape o took"},
      {'T', ".#. ### .#. .#. .##", "read as I"},
      {'W', "... #.# #.# ### #.#", "one pixel from the mended w"},
      {'X', "... ... #.# .#. #.#", "read as I"},
      {'o', ".#. #.# #.# #.# .#.", "leaning, read as D"},
      {'w', "#.# #.# #.# ### #.#", "read as U"},
  };
  for (const auto &l : letters) EXPECT_EQ(glyph_rows(font, l.code), l.rows) << "'" << l.code << "' was " << l.was;
}

// Everyday capitals whose letter is left-right symmetric are drawn so: a
// lopsided O reads as D.
TEST_F(DataPod, SymmetricEverydayCapitalsMirrorThemselves) {
  for (char c : std::string("ahimotvwx")) {
    auto *g = static_cast<cbitmap *>(cpod_get_item(font, c, VUSK_TYPE_BITMAP));
    ASSERT_NE(g, nullptr);
    for (int y = 0; y < g->height; y++)
      for (int x = 0; x < g->width / 2; x++)
        EXPECT_EQ(g->rows[y][x] != 0, g->rows[y][g->width - 1 - x] != 0) << "'" << c << "' row " << y;
  }
}

// The expected picture, made from assets/font by make_console_text.py.
std::vector<std::string> expected_text(std::string &text) {
  std::ifstream in(K3_TEST_DATA_DIR "/console_text.txt");
  std::vector<std::string> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("#", 0) == 0) continue;
    rows.push_back(line);
  }
  text = std::string("kuvo-3 says hi! \x8e\x97 \x9a\x9b\xcc\xcd 64k");
  return rows;
}

TEST_F(DataPod, TextInTheConsoleFontMatchesTheExpectedPicture) {
  std::string text;
  auto rows = expected_text(text);
  ASSERT_EQ(rows.size(), 7u);
  cbitmap *page = vusk_create_bitmap(128, 7, 8);
  int spacing = vusk_get_text_spacing();
  vusk_set_text_spacing(1);
  vusk_draw_text_ex(page, text.c_str(), font, 1, 1, VUSK_TEXT_ONE_COLOUR, 7);
  vusk_set_text_spacing(spacing);
  for (int y = 0; y < 7; y++) {
    std::string got;
    for (int x = 0; x < 128; x++) got += page->rows[y][x] ? (char)('0' + page->rows[y][x]) : '.';
    EXPECT_EQ(got, rows[y]) << "row " << y;
  }
  EXPECT_EQ(vusk_get_text_width("abcdefghijklmnopqrstuvwxyz012345", font), 127);  // 32 characters, one line
  vusk_destroy_bitmap(page);
}

}  // namespace

namespace {

// The generator refuses broken art with a message and leaves no archive
// behind, so a build never ships a data.pod with shifted positions.
TEST(Generator, RefusesBrokenArtAndLeavesNoArchive) {
  namespace fs = std::filesystem;
  fs::path tool = fs::path(K3_BIN_DIR) / ".." / "tools" / "k3_podgen";
  if (!fs::exists(tool)) GTEST_SKIP() << "generator not built";
  const k3test::TempDir dir;
  fs::path root = fs::path(dir.path()) / "assets";
  fs::copy(fs::path(K3_SOURCE_DIR) / "assets", root, fs::copy_options::recursive);
  fs::path out = fs::path(dir.path()) / "broken.pod";
  auto run = [&] {
    std::string cmd = "'" + tool.string() + "' '" + root.string() + "' '" + out.string() + "' 2>/dev/null";
    return std::system(cmd.c_str());
  };
  ASSERT_EQ(run(), 0);
  ASSERT_TRUE(fs::exists(out));
  fs::remove(out);

  {
    std::ofstream narrow(root / "font" / "narrow.txt", std::ios::app);
    narrow << "200 stray: ### ### ### ### ###\n";  // a wide code in the narrow file
  }
  EXPECT_NE(run(), 0);
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
