// Path strings, listing, whole-file helpers, dates, the 6-bit code and the
// per-user / desktop / program folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <string>

#include "core_test_util.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_folders.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_path.h"

namespace {

using k3test::TempDir;

// Sets HOME for one test and puts the old value back.
class ScopedHome {
public:
  // had_ keeps an unset HOME apart from an empty one, and a null value unsets HOME for the test.
  explicit ScopedHome(const char *value) {
    const char *old = getenv("HOME");
    had_ = old != nullptr;
    if (old) old_ = old;
    if (value) setenv("HOME", value, 1);
    else unsetenv("HOME");
  }
  // This puts back the exact earlier state: either the saved value or no HOME at all.
  ~ScopedHome() {
    if (had_) setenv("HOME", old_.c_str(), 1);
    else unsetenv("HOME");
  }

private:
  bool had_ = false;
  std::string old_;
};

struct TextCase {
  const char *what;
  std::string in;
  std::string out;
};

class FixPath : public ::testing::TestWithParam<TextCase> {};
// The path is cleaned twice, once into a caller buffer and once with nullptr, and both results
// must match the same text.
TEST_P(FixPath, Cleans) {
  char out[VUSK_PATH_MAX];
  EXPECT_EQ(std::string(vusk_fix_path_string(GetParam().in.c_str(), out)), GetParam().out);
  EXPECT_EQ(std::string(vusk_fix_path_string(GetParam().in.c_str(), nullptr)), GetParam().out);
}
// Every non-empty result except the root gains a trailing slash, and control characters are
// dropped. The 3000-character input keeps 1022 characters plus the slash, 1023 in all.
const TextCase fix_cases[] = {
    {"blanks_only", "   ", ""},
    {"root", "/", "/"},
    {"doubled", "a//b", "a/b/"},
    {"control_dropped", "x\ty", "xy/"},
    {"backslashes_and_blanks", "  games\\\\carts\\x ", "games/carts/x/"},
    {"utf8_kept", "/home/\xc3\xa9t\xc3\xa9", "/home/\xc3\xa9t\xc3\xa9/"},
    {"already_clean", "a/b/", "a/b/"},
    {"too_long_is_cut", std::string(3000, 'p'), std::string(1022, 'p') + "/"},
};
INSTANTIATE_TEST_SUITE_P(Table, FixPath, ::testing::ValuesIn(fix_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// keep_double chooses whether the extension takes one dot part or two.
struct SplitCase {
  const char *what;
  const char *path;
  int keep_double;
  const char *folder, *name, *ext;
};
class Split : public ::testing::TestWithParam<SplitCase> {};
TEST_P(Split, Parts) {
  char folder[VUSK_PATH_MAX], name[VUSK_PATH_MAX], ext[VUSK_PATH_MAX];
  vusk_split_filename_ex(GetParam().path, folder, name, ext, GetParam().keep_double);
  EXPECT_STREQ(folder, GetParam().folder);
  EXPECT_STREQ(name, GetParam().name);
  EXPECT_STREQ(ext, GetParam().ext);
}
// A dot inside a folder name never starts the extension. A name that starts with a dot is taken
// whole as the extension, which leaves the name empty.
const SplitCase split_cases[] = {
    {"double_ext", "a/b/c.k3.png", 0, "a/b/", "c.k3", ".png"},
    {"double_ext_kept", "a/b/c.k3.png", 1, "a/b/", "c", ".k3.png"},
    {"rooted", "/x", 0, "/", "x", ""},
    {"dot_in_folder", "a.b/c", 0, "a.b/", "c", ""},
    {"hidden", ".hidden", 0, "", "", ".hidden"},
    {"no_ext", "noext", 0, "", "noext", ""},
    {"folder_only", "dir/", 0, "dir/", "", ""},
    {"keep_double_single", "x.k3", 1, "", "x", ".k3"},
};
INSTANTIATE_TEST_SUITE_P(Table, Split, ::testing::ValuesIn(split_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// The folder and extension outputs may be null. A 1024-character path is refused with a log line,
// and the name is set to empty rather than left as junk.
TEST(SplitEdges, TooLongPathIsLoggedAndGivesNothing) {
  k3test::CapturedLog log;
  std::string path(1024, 'a');
  char name[8] = "junk";
  vusk_split_filename(path.c_str(), nullptr, name, nullptr);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(log.text(), "vusk_split_filename_ex: file_name too long\n");
}

class Resolve : public ::testing::TestWithParam<TextCase> {};
// HOME is pinned so that the tilde cases give a fixed result.
TEST_P(Resolve, Resolves) {
  ScopedHome home("/home/tester");
  char out[VUSK_PATH_MAX];
  vusk_resolve_filename(GetParam().in.c_str(), out);
  EXPECT_EQ(std::string(out), GetParam().out);
}
// "/home/tester/" is 13 characters, so the long case keeps 1023 - 13 = 1010 'n's. A leading ".."
// on a relative path stays, ".." at the root stays at "/", and removing a path's only part leaves
// an empty string.
const TextCase resolve_cases[] = {
    {"dot_and_dotdot", "/a/./b/../c", "/a/c"},
    {"tilde", "~/carts/x.k3", "/home/tester/carts/x.k3"},
    {"relative_dotdot", "a/../b", "b"},
    {"leading_dotdot_kept", "../x", "../x"},
    {"trailing_dotdot", "a/b/..", "a/"},
    {"root_dotdot", "/..", "/"},
    {"trailing_dot", "a/.", "a/"},
    {"double_leading_slash", "//x", "/x"},
    {"doubled_inside", "a//b", "a/b"},
    {"trailing_slash_kept", "a/b/", "a/b/"},
    {"backslash", "a\\b", "a/b"},
    {"single_component_removed", "x/..", ""},
    {"long_home_cut", "~/" + std::string(2000, 'n'), "/home/tester/" + std::string(1023 - 13, 'n')},
};
INSTANTIATE_TEST_SUITE_P(Table, Resolve, ::testing::ValuesIn(resolve_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// With no HOME, "~/" is dropped entirely. vusk_unroll_filename returns 3 for "a/b" and writes it
// with a trailing slash.
TEST(ResolveEdges, TildeWithoutHomeIsDropped) {
  ScopedHome home(nullptr);
  char out[VUSK_PATH_MAX];
  vusk_resolve_filename("~/x", out);
  EXPECT_STREQ(out, "x");
  EXPECT_EQ(vusk_unroll_filename("a/b", out), 3);
  EXPECT_STREQ(out, "a/b/");
}

// The trim strips blanks, tabs and line ends from both ends, but bytes above 127 count as text.
// The extension comes from the last dot after the last slash, without the dot itself. Backslashes
// are changed in place.
TEST(Strings, TrimAndExtension) {
  EXPECT_STREQ(vusk_trim("  \t hello world \r\n"), "hello world");
  EXPECT_STREQ(vusk_trim("\xc3\xa9 "), "\xc3\xa9");  // bytes above 127 are text
  EXPECT_STREQ(vusk_trim("   "), "");
  char ext[VUSK_PATH_MAX];
  vusk_get_filename_extension("a.b/c.tar.gz", ext);
  EXPECT_STREQ(ext, "gz");
  vusk_get_filename_extension("none", ext);
  EXPECT_STREQ(ext, "");
  char bs[] = "a\\b\\c";
  vusk_fix_backslashes(bs);
  EXPECT_STREQ(bs, "a/b/c");
}

// ------------------------------------------------------------ listing

class Listing : public ::testing::Test {
protected:
  // The folder gets two files, an empty file named just "png" and a folder named "sub.png", so the
  // suffix tests can tell files, folders and a bare name apart.
  void SetUp() override {
    k3test::write_file(dir_.file("label.png"), "x");
    k3test::write_file(dir_.file("game.k3"), "xyz");
    k3test::write_file(dir_.file("png"), "");
    mkdir(dir_.file("sub.png").c_str(), 0755);
  }
  // vusk_find_close is called even when vusk_find_first fails.
  std::set<std::string> list(const char *pattern, int mask) {
    std::set<std::string> names;
    cfind f;
    for (int r = vusk_find_first(dir_.path().c_str(), pattern, &f, mask); r == 0; r = vusk_find_next(&f))
      names.insert(f.entry_name);
    vusk_find_close(&f);
    return names;
  }
  TempDir dir_;
};

// 0x8000 selects files and 0x4000 folders. "*.PNG" matches "label.png" regardless of case but not
// the bare "png". An empty pattern matches every entry, "." and ".." included.
TEST_F(Listing, SuffixIgnoresCaseAndMaskSelectsKind) {
  EXPECT_EQ(list("*.PNG", 0x8000), (std::set<std::string>{"label.png"}));
  EXPECT_EQ(list("*.png", 0x4000), (std::set<std::string>{"sub.png"}));
  EXPECT_EQ(list("*", 0x8000), (std::set<std::string>{"label.png", "game.k3", "png"}));
  EXPECT_EQ(list("", 0x4000), (std::set<std::string>{".", "..", "sub.png"}));
}

// entry_size is 3, the length of "xyz". A return of 1 from vusk_find_next means there are no more
// matches.
TEST_F(Listing, EntryDetails) {
  cfind f;
  ASSERT_EQ(vusk_find_first(dir_.path().c_str(), "*.k3", &f, 0x8000), 0);
  EXPECT_STREQ(f.entry_name, "game.k3");
  EXPECT_EQ(f.entry_size, 3);
  EXPECT_GT(f.mtime, 0);
  EXPECT_EQ(vusk_find_next(&f), 1);
  vusk_find_close(&f);
}

// A missing folder and a 301-character pattern both return 1. vusk_find_next also returns 1 after
// vusk_find_close.
TEST_F(Listing, MissingFolderAndOverlongPattern) {
  cfind f;
  EXPECT_EQ(vusk_find_first(dir_.file("nope").c_str(), "", &f, 0xC000), 1);
  vusk_find_close(&f);
  std::string pattern = "*" + std::string(300, 'p');
  EXPECT_EQ(vusk_find_first(dir_.path().c_str(), pattern.c_str(), &f, 0xC000), 1);
  vusk_find_close(&f);
  EXPECT_EQ(vusk_find_next(&f), 1);
}

// A file created only on the vdisk is found under the "carts/" prefix.
TEST_F(Listing, ExistenceTests) {
  TempDir empty;
  EXPECT_EQ(vusk_directory_exists(empty.path().c_str()), 1);
  EXPECT_EQ(vusk_directory_exists(dir_.file("missing").c_str()), 0);
  EXPECT_EQ(vusk_file_exists(dir_.file("game.k3").c_str()), 1);
  EXPECT_EQ(vusk_file_exists(dir_.file("missing.k3").c_str()), 0);
  vusk_fopen_vdisk("only_on_vdisk.k3", "w");
  EXPECT_EQ(vusk_file_exists("carts/only_on_vdisk.k3"), 1);
}

// Each byte is i*7 truncated, so a shifted or short read shows up in the comparison.
// vusk_load_file reads from disk only. Copy returns 0 on success, 1 for a missing source (and
// creates no target) and 2 for a target that cannot be created.
TEST_F(Listing, LoadAndCopyFiles) {
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 7);
  k3test::write_file(dir_.file("big.bin"), big);
  cfile *f = vusk_load_file(dir_.file("big.bin").c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->pos, 0);
  ASSERT_EQ(f->size, 200000);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(f->data), f->size), big);
  vusk_fclose(f);
  vusk_fopen_vdisk("vd_not_loaded.bin", "w");
  EXPECT_EQ(vusk_load_file("vd_not_loaded.bin"), nullptr);  // disk only

  EXPECT_EQ(vusk_copy_file(dir_.file("big.bin").c_str(), dir_.file("copy.bin").c_str()), 0);
  EXPECT_EQ(k3test::read_file(dir_.file("copy.bin")), big);
  EXPECT_EQ(vusk_copy_file(dir_.file("missing").c_str(), dir_.file("never.bin").c_str()), 1);
  EXPECT_EQ(vusk_file_exists(dir_.file("never.bin").c_str()), 0);
  EXPECT_EQ(vusk_copy_file(dir_.file("big.bin").c_str(), dir_.file("no/such/dir/x").c_str()), 2);
}

// ------------------------------------------------------------ dates, 6-bit code

TEST(Dates, FieldsAreInRange) {
  // vusk_get_date packs the date as y*10000 + m*100 + d, so month and day take two decimal digits
  // each. The printed date is 19 characters long.
  cdatetime dt;
  EXPECT_EQ(vusk_get_datetime(&dt, 0), 6);
  EXPECT_GE(dt.year, 2020);
  EXPECT_TRUE(dt.month >= 1 && dt.month <= 12);
  EXPECT_TRUE(dt.day >= 1 && dt.day <= 31);
  EXPECT_TRUE(dt.hour >= 0 && dt.hour <= 23);
  int y, m, d;
  int date = vusk_get_date(&y, &m, &d);
  EXPECT_EQ(date, y * 10000 + m * 100 + d);
  char buf[32];
  vusk_print_date(0, buf);
  EXPECT_EQ(strlen(buf), 19u);
  EXPECT_EQ(buf[4], '-');
  EXPECT_EQ(buf[13], ':');
}

// The table position is the value. Out-of-range values give 0, and unknown characters give 0, the
// same result as '.'.
TEST(Int6, RoundTripsAndRefuses) {
  const std::string chars = ".ABCDEFGHIJKLMNOPQRSTUVWXYZ01234_abcdefghijklmnopqrstuvwxyz56789";
  for (int v = 0; v < 64; v++) {
    EXPECT_EQ(vusk_int6_to_ascii(v), chars[v]);
    EXPECT_EQ(vusk_ascii_to_int6(chars[v]), v);
  }
  EXPECT_EQ(vusk_int6_to_ascii(64), 0);
  EXPECT_EQ(vusk_int6_to_ascii(-1), 0);
  EXPECT_EQ(vusk_ascii_to_int6('!'), 0);
  EXPECT_EQ(vusk_ascii_to_int6(200), 0);
}

// ------------------------------------------------------------ folders

class Folders : public ::testing::Test {
protected:
  // The configuration is reset and the title pinned so that the per-user folder name is
  // predictable. Both are put back in TearDown.
  void SetUp() override {
    vusk_config_default();
    saved_title_ = vusk_state.application_title;
    vusk_set_application_title("kuvo-3");
  }
  void TearDown() override {
    vusk_config_default();
    vusk_set_application_title(saved_title_.c_str());
  }
  std::string saved_title_;
};

// The per-user path is HOME/.quorvantis/<title>/ plus the name, and the folder is created if it is
// missing.
TEST_F(Folders, PerUserFolderIsMadeUnderHome) {
  TempDir home;
  ScopedHome h(home.path().c_str());
  char out[VUSK_PATH_MAX];
  vusk_prefix_with_appdata_path("config.txt", out);
  EXPECT_EQ(std::string(out), home.path() + "/.quorvantis/kuvo-3/config.txt");
  EXPECT_EQ(vusk_directory_exists((home.path() + "/.quorvantis/kuvo-3").c_str()), 1);
}

// A set cconfig.home is used directly and created. A leading blank makes it ignored, and the
// HOME-based path is used again.
TEST_F(Folders, HomeOptionWinsUnlessItStartsWithABlank) {
  TempDir home, opt;
  ScopedHome h(home.path().c_str());
  std::string custom = opt.path() + "/custom";
  snprintf(cconfig.home, sizeof cconfig.home, "%s", custom.c_str());
  char out[VUSK_PATH_MAX];
  vusk_prefix_with_appdata_path("log.txt", out);
  EXPECT_EQ(std::string(out), custom + "/log.txt");
  EXPECT_EQ(vusk_directory_exists(custom.c_str()), 1);
  snprintf(cconfig.home, sizeof cconfig.home, " %s", custom.c_str());
  vusk_prefix_with_appdata_path("log.txt", out);
  EXPECT_EQ(std::string(out), home.path() + "/.quorvantis/kuvo-3/log.txt");
}

// With no HOME, both helpers return the bare name.
TEST_F(Folders, WithoutHomeTheNameStandsAlone) {
  ScopedHome h(nullptr);
  char out[VUSK_PATH_MAX];
  vusk_prefix_with_appdata_path("config.txt", out);
  EXPECT_STREQ(out, "config.txt");
  vusk_prefix_with_desktop_path("shot.png", out);
  EXPECT_STREQ(out, "shot.png");
}

// The default Desktop folder is only named, never created. A configured desktop with its trailing
// slash is used as it stands and is created.
TEST_F(Folders, Desktop) {
  TempDir home;
  ScopedHome h(home.path().c_str());
  char out[VUSK_PATH_MAX];
  vusk_prefix_with_desktop_path("shot.png", out);
  EXPECT_EQ(std::string(out), home.path() + "/Desktop/shot.png");
  EXPECT_EQ(vusk_directory_exists((home.path() + "/Desktop").c_str()), 0);  // not created
  std::string desk = home.path() + "/shots/";
  snprintf(cconfig.desktop, sizeof cconfig.desktop, "%s", desk.c_str());
  vusk_prefix_with_desktop_path("shot.png", out);
  EXPECT_EQ(std::string(out), desk + "shot.png");
  EXPECT_EQ(vusk_directory_exists(desk.c_str()), 1);
}

// K3_BIN_DIR comes from the build, and the current path is built from getcwd.
TEST_F(Folders, ProgramAndCurrentFolder) {
  char out[VUSK_PATH_MAX];
  vusk_prefix_with_program_path("data.pod", out);
  EXPECT_EQ(std::string(out), std::string(K3_BIN_DIR) + "/data.pod");
  vusk_prefix_with_current_path("x", out);
  char cwd[VUSK_PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(out), std::string(cwd) + "/x");
}

// A result longer than the buffer is cut to VUSK_PATH_MAX - 1 characters, keeping the terminator.
TEST_F(Folders, OverlongResultsAreCut) {
  std::string name(3000, 'n');
  char out[VUSK_PATH_MAX];
  vusk_prefix_with_current_path(name.c_str(), out);
  EXPECT_EQ(strlen(out), static_cast<size_t>(VUSK_PATH_MAX - 1));
}

}  // namespace
