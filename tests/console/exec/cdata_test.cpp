// Cart data files and include flattening.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "console/k3_runtime_error.h"
#include "framework/platform/vusk_platform.h"
#include "exec_fixture.h"
#include "tests/support/test_files.h"

namespace exec_test {
namespace {

// The console's clock here; it moves only when a test moves it.
int64_t console_now = 100000;

class CartData : public ExecTest {
protected:
  // Saves the clock hook before replacing it so TearDown can restore it. Every cart data file then
  // lands in the fresh scratch folder, whose path is stored with a trailing slash.
  void SetUp() override {
    ExecTest::SetUp();
    saved_time_ms = k3_console_hooks.frame_rate.time_ms;
    k3_console_hooks.frame_rate.time_ms = [] { return console_now; };
    dir = scratch.path();
    std::snprintf(pstate.paths.cdata_folder, sizeof pstate.paths.cdata_folder, "%s/", dir.c_str());
    // Cleared so that each check of the error text sees only what this test produced.
    kuvo3_error_string[0] = 0;
  }
  void TearDown() override {
    // Some tests leave the folder read-only (0555) or loosened (0777). Setting 0755 again lets the
    // scratch folder and its files be removed.
    std::filesystem::permissions(dir, std::filesystem::perms(0755));  // for the removal
    k3_console_hooks.frame_rate.time_ms = saved_time_ms;
    ExecTest::TearDown();
  }
  // Set to the clock hook that SetUp found, and restored in TearDown.
  int64_t (*saved_time_ms)() = nullptr;
  // load_cdata and save_cdata both need these flags. Without them, load returns 1 and save writes
  // nothing.
  void running() {
    pstate.run.run_mode = 1;
    pstate.run.cart_running = 1;
  }
  // Reads the whole id.k3d.txt in binary, so newlines compare byte for byte. A missing file reads
  // as an empty string.
  std::string file(const char *id) {
    std::ifstream in(dir / (std::string(id) + ".k3d.txt"), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Creates or overwrites id.k3d.txt with exactly the given text, adding no newline.
  void write(const char *id, const std::string &text) {
    std::ofstream(dir / (std::string(id) + ".k3d.txt"), std::ios::binary) << text;
  }
  // Counts every entry in the folder, so a temporary left beside the data file makes the count
  // exceed 1.
  int entries() {
    int n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dir)) n++;
    return n;
  }
  // A fresh folder under /tmp, which a run as the unprivileged user can reach.
  k3test::TempDir scratch;
  std::filesystem::path dir;
};

// With no file yet, load returns 1 but still takes the id. Each line holds eight words of eight
// hex digits plus a newline, 65 characters in all. Word 0 = -1 prints as ffffffff. Word 9 is the
// second word of line two, so line two starts with eight zeros and then 000012ab.
TEST_F(CartData, WrittenFileFormat) {
  running();
  EXPECT_EQ(load_cdata("my_game_1"), 1) << "no file yet";
  EXPECT_STREQ(pstate.cart_data.cdata_id, "my_game_1");
  pstate.cart_data.cdata[0] = -1;
  pstate.cart_data.cdata[9] = 0x12ab;
  pstate.cart_data.cdata_changed = 1;
  EXPECT_EQ(save_cdata(), 0);
  EXPECT_EQ(pstate.cart_data.cdata_changed, 0);
  std::string text = file("my_game_1");
  ASSERT_EQ(text.size(), static_cast<size_t>(K3_CDATA_FILE_SIZE));
  EXPECT_EQ(text.substr(0, 65), "ffffffff" + std::string(56, '0') + "\n");
  EXPECT_EQ(text.substr(65, 17), "00000000000012ab0");
  EXPECT_EQ(entries(), 1) << "a temporary left beside the file";
}

// Non-hex characters are skipped and case is ignored. In "0000 0001\nxyz00000002 g", the digits
// before "xyz" form word 0 = 1 and the next eight form word 1 = 2. A short final group such as
// "12" becomes 0x12.
TEST_F(CartData, ReadKeepsOnlyHexDigits) {
  struct Case {
    const char *text;
    int32_t w0, w1, w2;
  } cases[] = {
      {"deadBEEF", static_cast<int32_t>(0xdeadbeef), 0, 0},
      {"0000 0001\nxyz00000002 g", 1, 2, 0},
      {"12", 0x12, 0, 0},
      {"", 0, 0, 0},
  };
  for (const Case &c : cases) {
    // The array starts uninitialised, so the check on words[63] shows that the parse zeroes every
    // word the text does not reach.
    int words[KUVO3_CDATA_WORDS];
    k3_cdata_parse(c.text, std::strlen(c.text), words);
    EXPECT_EQ(words[0], c.w0) << c.text;
    EXPECT_EQ(words[1], c.w1) << c.text;
    EXPECT_EQ(words[2], c.w2) << c.text;
    EXPECT_EQ(words[63], 0);
  }
  running();
  write("game", "deadBEEF");
  EXPECT_EQ(load_cdata("game"), 0);
  EXPECT_EQ(pstate.cart_data.cdata[0], static_cast<int32_t>(0xdeadbeef));
  EXPECT_EQ(pstate.cart_data.cdata[1], 0);
}

TEST_F(CartData, RoundTrip) {
  running();
  int words[KUVO3_CDATA_WORDS];
  // Word 0 becomes -5 and every word takes a different value. Even i = 63 stays below 2^31, so the
  // product never overflows.
  for (int i = 0; i < KUVO3_CDATA_WORDS; i++) words[i] = i * 0x01234567 - 5;
  write("round", k3_cdata_format(words));
  EXPECT_EQ(load_cdata("round"), 0);
  for (int i = 0; i < KUVO3_CDATA_WORDS; i++) EXPECT_EQ(pstate.cart_data.cdata[i], words[i]);
}

// A null id returns 3 even before a cart runs. Not running returns 1. An id with uppercase letters
// or spaces returns 2 with its message and leaves no id stored. An empty id is reported as too
// long.
TEST_F(CartData, BadIdsAndRepeatedCalls) {
  EXPECT_EQ(load_cdata(nullptr), 3);
  EXPECT_EQ(load_cdata("game"), 1) << "not running";
  running();
  struct Case {
    const char *id;
    const char *error;
  } cases[] = {{"Game", "cart data id: bad char"},
               {"", "cart data id too long"},
               {"a b", "cart data id: bad char"},
               {"x123456789x123456789x123456789x123456789x123456789x123456789abcde", "cart data id too long"}};
  for (const Case &c : cases) {
    kuvo3_error_string[0] = 0;
    EXPECT_EQ(load_cdata(c.id), 2) << c.id;
    EXPECT_STREQ(kuvo3_error_string, c.error);
    EXPECT_STREQ(pstate.cart_data.cdata_id, "");
  }
  // An id of exactly K3_CDATA_ID_MAX characters is accepted. Any later call returns 2, even for a
  // valid id.
  std::string longest(K3_CDATA_ID_MAX, 'a');
  EXPECT_EQ(load_cdata(longest.c_str()), 1);
  EXPECT_EQ(load_cdata("other"), 2);
  EXPECT_STREQ(kuvo3_error_string, "cartdata() can only be called once");
}

// Save returns 0 without writing when no cart runs or no id is set. Pointing the folder at a
// subfolder that does not exist makes the write fail with 1.
TEST_F(CartData, SaveNeedsARunningCartWithAnId) {
  EXPECT_EQ(save_cdata(), 0);
  running();
  EXPECT_EQ(save_cdata(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  load_cdata("unwritable");
  std::snprintf(pstate.paths.cdata_folder, sizeof pstate.paths.cdata_folder, "%s/missing/", dir.c_str());
  EXPECT_EQ(save_cdata(), 1);
}

// A cart data file the user may not write keeps its words, though the
// folder would let a new file take its place; one the user may write takes
// the new ones. Run as an unprivileged user, since root may write any file.
TEST_F(CartData, AReadOnlyFileKeepsItsData) {
  // The folder is opened to everyone so that the unprivileged user could create a replacement
  // file. The id is cleared each pass so that load_cdata may be called again. as_unprivileged_user
  // yields nothing when it cannot switch user.
  running();
  std::filesystem::permissions(dir, std::filesystem::perms(0777));
  for (unsigned mode : {0444u, 0666u}) {
    write("kept", "0000002a");
    std::filesystem::permissions(dir / "kept.k3d.txt", std::filesystem::perms(mode));
    pstate.cart_data.cdata_id[0] = 0;
    ASSERT_EQ(load_cdata("kept"), 0);
    pstate.cart_data.cdata[0] = 7;
    std::optional<std::string> saved = k3test::as_unprivileged_user([] { return std::to_string(save_cdata()); });
    if (!saved) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(*saved, mode == 0444u ? "1" : "0") << std::oct << mode;
    EXPECT_EQ(file("kept").substr(0, 8), mode == 0444u ? "0000002a" : "00000007") << std::oct << mode;
    EXPECT_EQ(entries(), 1) << std::oct << mode;
    // Removed so that the next mode's pass starts from a freshly written file.
    std::filesystem::remove(dir / "kept.k3d.txt");
  }
}

// A failed write leaves the previous file as it was: here no temporary can
// be made, the folder taking no new files, though the file itself could be
// written in place. Run as an unprivileged user, since root may add files
// to any folder.
TEST_F(CartData, FailedWriteKeepsThePreviousData) {
  // The file itself is writable but the folder takes no new files. The save therefore returns 1
  // and the old text and single entry remain.
  running();
  write("keep", "0000002a");
  load_cdata("keep");
  std::filesystem::permissions(dir / "keep.k3d.txt", std::filesystem::perms(0666));
  std::filesystem::permissions(dir, std::filesystem::perms(0555));
  pstate.cart_data.cdata[0] = 7;
  std::optional<std::string> saved = k3test::as_unprivileged_user([] { return std::to_string(save_cdata()); });
  if (!saved) GTEST_SKIP() << "cannot run as an unprivileged user here";
  EXPECT_EQ(*saved, "1");
  EXPECT_EQ(file("keep"), "0000002a");
  EXPECT_EQ(entries(), 1);
}

// A last save at the current time makes the next slice skip saving. Moving it back 1001 ms lets
// the following slice write. Word 3 sits at characters 24 to 31. suspend_program saves the newer
// value without waiting the second.
TEST_F(CartData, StopSavesAndSlicesSaveAtMostOnceASecond) {
  start("while true do flip() end");
  running();
  ASSERT_EQ(load_cdata("auto"), 1);
  pstate.cart_data.cdata[3] = 3;
  pstate.cart_data.cdata_changed = 1;
  pstate.cart_data.cdata_last_save = console_now;
  frames(1);
  EXPECT_FALSE(std::filesystem::exists(dir / "auto.k3d.txt")) << "saved less than a second ago";
  pstate.cart_data.cdata_last_save = console_now - 1001;
  frames(1);
  EXPECT_EQ(file("auto").substr(24, 8), "00000003");
  pstate.cart_data.cdata[3] = 4;
  suspend_program(0);
  EXPECT_EQ(file("auto").substr(24, 8), "00000004");
}

// run_cart writes the unsaved word 5 (characters 40 to 47) before the restart and clears the id.
TEST_F(CartData, RestartingARunningCartKeepsWordsNotYetSaved) {
  // The reset glitch and run() start the cart again straight away; words
  // set within the last second would otherwise be lost with the old run.
  start("while true do flip() end");
  running();
  ASSERT_EQ(load_cdata("restart"), 1);
  pstate.cart_data.cdata[5] = 7;
  pstate.cart_data.cdata_changed = 1;
  pstate.cart_data.cdata_last_save = console_now;
  frames(1);
  ASSERT_FALSE(std::filesystem::exists(dir / "restart.k3d.txt"));
  run_cart();
  ASSERT_TRUE(std::filesystem::exists(dir / "restart.k3d.txt"));
  EXPECT_EQ(file("restart").substr(40, 8), "00000007");
  EXPECT_STREQ(pstate.cart_data.cdata_id, "");
}

// Only a line that begins with #include in its first column is refused. An indented one, one
// inside a [[ ]] string, or one inside a quoted string passes through unchanged. Refusal prints
// the message, and the included-file records stay empty.
TEST_F(CartData, IncludeLinesAreRefused) {
  struct Case {
    const char *code;
    int result;
  } cases[] = {{"a=1\n#include foo.lua\nb=2", 1},
               {"a=1\n #include foo.lua\n", 0},
               {"s=[[\n#include x\n]]", 0},
               {"#include x", 1},
               {"x='#include '", 0}};
  for (const Case &c : cases) {
    std::string out;
    testing::internal::CaptureStdout();
    pstate.resources.exec_mode = 1;
    EXPECT_EQ(kuvo3_flatten_includes(c.code, out), c.result) << c.code;
    std::string text = testing::internal::GetCapturedStdout();
    if (c.result) {
      EXPECT_EQ(text, "can not #include\n");
    } else {
      EXPECT_EQ(out, c.code);
      EXPECT_EQ(text, "");
    }
  }
  EXPECT_EQ(last_included_files(), 0);
  EXPECT_EQ(included_start(0), 0);
  EXPECT_EQ(included_name(0), nullptr);
}

// The refusal message is printed during start, and run_mode stays 0.
TEST_F(CartData, IncludeStopsTheRun) {
  std::string text = start("a=1\n#include foo.lua\n");
  EXPECT_EQ(text, "can not #include\n");
  EXPECT_EQ(pstate.run.run_mode, 0);
}

// Trailing spaces, blank lines, tabs, comments and long strings all come out byte for byte.
TEST_F(CartData, FlattenKeepsEveryByte) {
  std::string code = "a = 1  \n\n\t-- c\n  b = [[x\ny]] \n   ";
  std::string out;
  EXPECT_EQ(kuvo3_flatten_includes(code.c_str(), out), 0);
  EXPECT_EQ(out, code);
}

}  // namespace
}  // namespace exec_test

namespace exec_test {
namespace {

using IncludeLoader = CartData;

// Leading and trailing whitespace is dropped. A relative name resolves against the cart file's
// folder and a leading slash against carts_root. A ":a" suffix gives tab 10 and ":2" gives tab 2.
// With no suffix the tab is -1. The tab starts at 99 to show that it is always written.
TEST_F(IncludeLoader, FileNames) {
  std::strcpy(pstate.paths.carts_root, "/home/u/carts/");
  std::strcpy(pstate.paths.cart_filename, "/home/u/carts/games/main.k3");
  struct Case {
    const char *text, *path, *name;
    int tab;
  } cases[] = {{"  lib.k3:a \n", "/home/u/carts/games/lib.k3", "lib.k3", 10},
               {"/util/maths.lua", "/home/u/carts/util/maths.lua", "/util/maths.lua", -1},
               {"x.k3:2", "/home/u/carts/games/x.k3", "x.k3", 2}};
  for (const Case &c : cases) {
    std::string path, name;
    int tab = 99;
    get_include_filename(c.text, path, &tab, name);
    EXPECT_EQ(path, c.path) << c.text;
    EXPECT_EQ(name, c.name) << c.text;
    EXPECT_EQ(tab, c.tab) << c.text;
  }
}

// Tabs are split on "-->8" lines, and the result points into code with the length of tab n,
// excluding the separating newlines. Asking past the last tab returns nullptr.
TEST_F(IncludeLoader, TabContent) {
  const char *code = "zero\n-->8\none\n-->8\ntwo";
  int length = 0;
  const char *p = find_tab_content(code, 1, &length);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, static_cast<size_t>(length)), "one");
  p = find_tab_content(code, 2, &length);
  EXPECT_EQ(std::string(p, static_cast<size_t>(length)), "two");
  EXPECT_EQ(find_tab_content(code, 3, &length), nullptr);
}

// A file with an FF FE mark is read as 16-bit units. CRLF becomes LF, and the unit 0xe9 comes out
// as "_xe9". Both the marked file and the plain one gain a final newline, and a missing file
// returns false.
TEST_F(IncludeLoader, TextFilesHonourTheirByteOrderMark) {
  std::string utf16 = "\xff\xfe";
  for (char c : std::string("a=1\r\nb=2")) {
    utf16 += c;
    utf16 += '\0';
  }
  utf16 += "\xe9";
  utf16 += '\0';
  std::ofstream(dir / "inc.lua", std::ios::binary) << utf16;
  std::string out;
  EXPECT_TRUE(load_included_text((dir / "inc.lua").c_str(), -1, out));
  EXPECT_EQ(out, "a=1\nb=2_xe9\n");
  std::ofstream(dir / "plain.lua", std::ios::binary) << "x=2";
  EXPECT_TRUE(load_included_text((dir / "plain.lua").c_str(), -1, out));
  EXPECT_EQ(out, "x=2\n");
  EXPECT_FALSE(load_included_text((dir / "missing.lua").c_str(), -1, out));
}

}  // namespace
}  // namespace exec_test
