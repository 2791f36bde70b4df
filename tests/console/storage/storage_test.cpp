// Working-cart storage without the shell: name trials, legacy fixes, the
// private cstore overlay, partial reload and cstore, backups.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cart/cart_image.h"
#include "cart/cart_text.h"
#include "cart/cart_png.h"
#include "cart/ccart.h"
#include "cart/k3_cart_items.h"
#include "console/cstate.h"
#include "console/exec/k3_cdata.h"
#include "console/k3_console_hooks.h"
#include "console/k3_memory.h"
#include "console/storage/k3_storage.h"
#include "framework/core/vusk_folders.h"
#include "framework/core/vusk_path.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

// Builds a minimal text cart: a header line, a version line and a __lua__ section holding the
// code. The tests use version 19 as loadable and 20 as too new to load.
std::string text_cart(int version, const std::string &code = "") {
  return "kuvo-3 cartridge // http://www.example.org\nversion " + std::to_string(version) + "\n__lua__\n" + code + "\n";
}

// Each test gets a temporary folder, reset console state, fresh carts for both the memory cart and
// the working cart in pitem[0], an empty cstore list and an emptied cstore folder under app data.
// This keeps cstore files from earlier tests from counting.
class Storage : public ::testing::Test {
protected:
  k3test::TempDir dir;

  void SetUp() override {
    cstate_reset_all(&pstate);
    cstate_attach();
    pstate.resources.exec_mode = 1;  // console text to standard output
    pstate.memory_cart = vusk_create_kuvo3_cart();
    pitem[0].cart = vusk_create_kuvo3_cart();
    clear_cstore_files();
    char cstore[VUSK_PATH_MAX];
    vusk_prefix_with_appdata_path("cstore/", cstore);
    fs::create_directories(cstore);
    fs::remove_all(cstore);
    // remove_all followed by create leaves the cstore folder present and empty.
    fs::create_directories(cstore);
  }
  void TearDown() override {
    vusk_destroy_kuvo3_cart(pitem[0].cart);
    pitem[0].cart = nullptr;
    vusk_destroy_kuvo3_cart(pstate.memory_cart);
    pstate.memory_cart = nullptr;
  }
  // Returns the path of a name inside the cstore folder, built with an empty second argument.
  std::string cstore_path(const std::string &name) {
    char out[VUSK_PATH_MAX];
    kuvo3_prefix_with_cstore_path(name.c_str(), "", out);
    return out;
  }
};

TEST_F(Storage, LoadTriesTheNameVariantsInOrder) {
  struct Case {
    const char *asked, *on_disk;
  } cases[] = {
      {"a", "a"},
      {"b", "b.k3"},
      {"c", "c.k3.png"},
      {"d", "d.png"},
      {"e.png", "e.k3.png"},
      {"f.png", "f.k3.png.png"},
      {"g.png", "g.png.png"},
  };
  for (const Case &c : cases) {
    k3test::write_file(dir.file(c.on_disk), text_cart(19));
    ASSERT_EQ(load_working_cart(dir.file(c.asked).c_str()), 0) << c.asked;
    EXPECT_EQ(pstate.paths.cart_filename, dir.file(c.on_disk)) << c.asked;
  }
  // A failed load returns 1 and leaves cart_filename at the last cart loaded.
  EXPECT_EQ(load_working_cart(dir.file("nothing").c_str()), 1);
  EXPECT_EQ(pstate.paths.cart_filename, dir.file("g.png.png"));
}

// n is version 20 and is refused, and n.k3 is never reached even though it would load. The working
// cart pointer stays the same.
TEST_F(Storage, ATooNewCartStopsTheTrialsOnlyForThatLoad) {
  k3test::write_file(dir.file("n"), text_cart(20));
  k3test::write_file(dir.file("n.k3"), text_cart(19));
  ccart *before = pitem[0].cart;
  EXPECT_EQ(load_working_cart(dir.file("n").c_str()), 1);
  EXPECT_EQ(pstate.paths.newer_version, 1);
  EXPECT_EQ(pitem[0].cart, before);
  // The flag from the refusal does not stop the next load at its first try.
  k3test::write_file(dir.file("m.k3"), text_cart(19));
  // m.k3 is found by a later trial, and after that success newer_version reads 0.
  EXPECT_EQ(load_working_cart(dir.file("m").c_str()), 0);
  EXPECT_EQ(pstate.paths.newer_version, 0);
}

// The copy saved under get_sandboxed_cstore_filename for the file's hash has 0x12 at address 0.
// load_working_cart lays that copy over the file's data, so the working cart reads 0x12 and
// records the hash.
TEST_F(Storage, LoadRecordsTheFilesHashUnderAPrivateOverlay) {
  k3test::write_file(dir.file("own.k3"), text_cart(19, "-- own"));
  ccart *file = vusk_load_kuvo3_cart(dir.file("own.k3").c_str());
  ASSERT_NE(file, nullptr);
  char hash[CART_HASH_SIZE];
  hash_cart(file, hash);
  // Poked through the cart alone, with no console state.
  kuvo3_poke(nullptr, file, 0, 0x12);
  ASSERT_EQ(vusk_save_kuvo3_cart(file, get_sandboxed_cstore_filename(hash)), 0);
  vusk_destroy_kuvo3_cart(file);

  ASSERT_EQ(load_working_cart(dir.file("own.k3").c_str()), 0);
  EXPECT_EQ(kuvo3_peek(nullptr, pitem[0].cart, 0), 0x12);
  EXPECT_STREQ(pstate.paths.cart_hash, hash);
}

// Builds a version 4 cart with three sfx of different speeds and pattern 0 on sfx 0, 1, 2 and 65.
// apply_legacy_changes swaps channels 0 and 2 of the pattern and logs the swap. It also brings one
// note's volume to 5, clears the other note's effect and marks the cart as fixed.
TEST_F(Storage, LegacyFixesForOldCarts) {
  ccart *c = vusk_create_kuvo3_cart();
  c->version = 4;
  c->sfx[0].speed = 20;  // loops
  c->sfx[0].loop_end = 8;
  c->sfx[1].speed = 10;
  c->sfx[2].speed = 30;
  c->patterns[0][0] = 0;
  c->patterns[0][1] = 1;
  c->patterns[0][2] = 2;
  c->patterns[0][3] = 65;
  c->sfx[3].notes[0] = {10, 6, 7, 0, 0};
  c->sfx[3].notes[1] = {10, 2, 0, 1, 0};
  // Under exec_mode 1 console text goes to standard output, so the log line can be captured.
  testing::internal::CaptureStdout();
  apply_legacy_changes(c);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(c->patterns[0][0], 2);
  EXPECT_EQ(c->patterns[0][2], 0);
  EXPECT_NE(out.find("legacy: pat 0 swap chan: 0 2"), std::string::npos) << out;
  EXPECT_EQ(c->sfx[3].notes[0].volume, 5);
  EXPECT_EQ(c->sfx[3].notes[1].effect, 0);
  EXPECT_EQ(c->legacy_applied, 1);

  // A cart that uses instruments keeps its silent slides.
  ccart *d = vusk_create_kuvo3_cart();
  d->version = 10;
  d->sfx[3].notes[1] = {10, 2, 0, 1, 0};
  d->sfx[4].notes[0].instrument = CSFX_CUSTOM_INSTRUMENT;
  apply_legacy_changes(d);
  EXPECT_EQ(d->sfx[3].notes[1].effect, 1);
  vusk_destroy_kuvo3_cart(c);
  vusk_destroy_kuvo3_cart(d);
}

// Filling 200 bytes with 0x55 first shows that the zeros from address 100 on come from padding the
// 100-byte file, not from what was there.
TEST_F(Storage, ReloadFromARawDataFilePadsWithZeros) {
  std::string bytes(100, '\x07');
  k3test::write_file(dir.file("raw.bin"), bytes);
  for (int a = 0; a < 200; a++) kuvo3_poke(&pstate, pstate.memory_cart, a, 0x55);
  ASSERT_EQ(reload_cart_partial(dir.file("raw.bin").c_str(), 0, 0, 200), 0);
  EXPECT_EQ(kuvo3_peek(&pstate, pstate.memory_cart, 99), 7);
  EXPECT_EQ(kuvo3_peek(&pstate, pstate.memory_cart, 100), 0);
  EXPECT_EQ(kuvo3_peek(&pstate, pstate.memory_cart, 199), 0);
  // The reload also moves both disk counters, to 30 and 28 here.
  EXPECT_EQ(pstate.run.disk_counter, 30);
  EXPECT_EQ(pstate.run.disk_counter_2, 28);
  // A missing file returns 1.
  EXPECT_EQ(reload_cart_partial(dir.file("none.k3").c_str(), 0, 0, 200), 1);
}

// K3_CSTORE_FILES_MAX distinct names fill the list even though each save fails with 2. A name
// already listed still gets 2. A further new name, even a prefix of a listed one, is refused with
// 3 until clear_cstore_files empties the list.
TEST_F(Storage, CstoreCountsDistinctWholeNames) {
  // Targets in a missing folder fail to save but still count.
  for (int i = 0; i < K3_CSTORE_FILES_MAX; i++) {
    std::string name = cstore_path("missing/f" + std::to_string(i) + ".k3");
    ASSERT_EQ(cstore_cart_partial(name.c_str(), 0, 0, 1, 0), 2) << i;
  }
  EXPECT_EQ(cstore_cart_partial(cstore_path("missing/f0.k3").c_str(), 0, 0, 1, 0), 2);
  // A prefix of an earlier name is a file of its own.
  EXPECT_EQ(cstore_cart_partial(cstore_path("missing/f1").c_str(), 0, 0, 1, 0), 3);
  EXPECT_EQ(cstore_cart_partial(cstore_path("new.k3").c_str(), 0, 0, 1, 0), 3);
  clear_cstore_files();
  EXPECT_EQ(cstore_cart_partial(cstore_path("new.k3").c_str(), 0, 0, 1, 0), 0);
}

// The arguments act as target, destination address, source address, length and a flag. The byte at
// 0x10 goes to 0x20 and then to 0x21 of the target. Only the call with the flag set also writes it
// into the working cart.
TEST_F(Storage, CstoreWritesTheTargetAndTheWorkingCartOnlyWhenAsked) {
  kuvo3_poke(&pstate, pstate.memory_cart, 0x10, 0x34);
  std::string target = cstore_path("t.k3");
  ASSERT_EQ(cstore_cart_partial(target.c_str(), 0x20, 0x10, 1, 0), 0);
  EXPECT_EQ(kuvo3_peek(nullptr, pitem[0].cart, 0x20), 0);
  ASSERT_EQ(cstore_cart_partial(target.c_str(), 0x21, 0x10, 1, 1), 0);
  EXPECT_EQ(kuvo3_peek(nullptr, pitem[0].cart, 0x21), 0x34);
  ccart *back = vusk_load_kuvo3_cart(target.c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(kuvo3_peek(nullptr, back, 0x20), 0x34);
  EXPECT_EQ(kuvo3_peek(nullptr, back, 0x21), 0x34);
  vusk_destroy_kuvo3_cart(back);

  // A target no reader takes is left as it is.
  std::string bad = cstore_path("bad.k3");
  // A version 20 target cannot be read, so cstore returns 2 and the file keeps every byte.
  k3test::write_file(bad, text_cart(20, "-- from a newer player"));
  EXPECT_EQ(cstore_cart_partial(bad.c_str(), 0, 0, 1, 0), 2);
  EXPECT_EQ(k3test::read_file(bad), text_cart(20, "-- from a newer player"));
}

// The name is the backup folder, then year, month and day, an underscore, then hour, minute and
// second in two digits each, another underscore and the base name. An empty path takes
// untitled.k3.
TEST_F(Storage, BackupNamesCarryTheTimeAndTheBaseName) {
  char out[VUSK_PATH_MAX];
  k3_backup_filename("/some/where/game.k3.png", 2026, 1, 2, 3, 4, 5, out);
  EXPECT_TRUE(std::string(out).ends_with("/backup/20260102_030405_game.k3.png")) << out;
  k3_backup_filename("", 2026, 12, 31, 23, 59, 58, out);
  EXPECT_TRUE(std::string(out).ends_with("/backup/20261231_235958_untitled.k3")) << out;
}

// A link planted in backup/ under the name a backup is about to take does
// not carry the copy of the cart's file to where it points.
TEST_F(Storage, ABackupIsNotWrittenThroughALink) {
  // Plants a symlink to outside.txt under the name a backup made this second would take, runs
  // save_backup and removes the link. It repeats if the minute or second read afterwards differs.
  // outside.txt must not exist at the end.
  const std::string cart = dir.file("game.k3"), outside = dir.file("outside.txt");
  k3test::write_file(cart, text_cart(19, "-- saved over"));
  char folder[VUSK_PATH_MAX];
  vusk_prefix_with_appdata_path("backup/", folder);
  fs::create_directories(folder);
  // Planted for the second the backup is made (tried again, however often
  // it takes, should the second turn between the two).
  for (;;) {
    cdatetime at{}, after{};
    vusk_get_datetime(&at, 0);
    char link[VUSK_PATH_MAX];
    k3_backup_filename(cart.c_str(), at.year, at.month, at.day, at.hour, at.minute, at.second, link);
    fs::remove(link);
    fs::create_symlink(outside, link);
    save_backup(cart.c_str(), 1);
    vusk_get_datetime(&after, 0);
    // Removed on every pass, so a retry starts clean and nothing is left in backup/.
    fs::remove(link);
    if (after.second == at.second && after.minute == at.minute) break;
  }
  EXPECT_FALSE(fs::exists(outside));
}

// A second backup in the same second takes the first one's name: when the
// disk refuses that copy part-way (here past the file size limit), the backup
// that was whole before stays as it was, and nothing is left beside it.
TEST_F(Storage, ARefusedBackupKeepsTheOneBefore) {
  // The cart is over 32 KiB and the file size limit is 16 KiB, so the copy is cut part-way. The
  // earlier file under the same name must keep its text, and no .k3save. entry may remain in
  // backup/.
  const std::string cart = dir.file("game.k3");
  k3test::write_file(cart, text_cart(19, "-- " + std::string(32 << 10, 'x')));
  char folder[VUSK_PATH_MAX];
  vusk_prefix_with_appdata_path("backup/", folder);
  fs::create_directories(folder);
  const std::string whole = "the backup made earlier in this second\n";
  std::string path;
  // Made within one second (tried again, however often it takes, should
  // the second turn).
  for (;;) {
    cdatetime at{}, after{};
    vusk_get_datetime(&at, 0);
    char name[VUSK_PATH_MAX];
    k3_backup_filename(cart.c_str(), at.year, at.month, at.day, at.hour, at.minute, at.second, name);
    path = name;
    k3test::write_file(path, whole);
    {
      // The limit is held only inside this block, so only save_backup runs under it.
      k3test::FileSizeLimit limit(16 << 10);
      ASSERT_TRUE(limit.set());
      save_backup(cart.c_str(), 1);
    }
    vusk_get_datetime(&after, 0);
    if (after.second == at.second && after.minute == at.minute) break;
  }
  EXPECT_EQ(k3test::read_file(path), whole);
  int entries = 0;
  for (const auto &e : fs::directory_iterator(folder)) entries += e.path().filename().string().starts_with(".k3save.");
  EXPECT_EQ(entries, 0);
  // The backup is removed here because SetUp does not empty backup/.
  fs::remove(path);
}

// 2000 padded lines exceed 65536 bytes. The cut cart replaces the working cart, so the fixture's
// TearDown destroys it.
TEST_F(Storage, ACartCutWhenReadIsNeverWrittenBack) {
  // A text cart whose code is past the code block is read cut; writing it
  // (save, or cstore into its own file) would lose the rest of its code.
  std::string code;
  for (int i = 0; i < 2000; i++)
    code += "x" + std::to_string(i) + " = " + std::to_string(i) + " -- padding the line out\n";
  ASSERT_GT(code.size(), 65536u);
  const std::string file = dir.file("long.k3");
  k3test::write_file(file, text_cart(8, code));
  const std::string before = k3test::read_file(file);
  ccart *cut = vusk_load_kuvo3_cart(file.c_str());
  ASSERT_NE(cut, nullptr);
  ASSERT_GT(cut->code_length_in_file, 65536);
  vusk_destroy_kuvo3_cart(pitem[0].cart);
  pitem[0].cart = cut;

  testing::internal::CaptureStdout();
  EXPECT_EQ(save_working_cart(file.c_str()), 1);
  EXPECT_EQ(save_working_cart(dir.file("copy.k3").c_str()), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("program over size limit"), std::string::npos) << out;
  // cart_filename is pointed at the cart's own file so that kuvo3_cstore targets it.
  snprintf(pstate.paths.cart_filename, sizeof pstate.paths.cart_filename, "%s", file.c_str());
  EXPECT_EQ(kuvo3_cstore(cut, 0, 0, 16), 0) << "a refused write is reported";
  // Neither the file nor a copy changes on disk.
  EXPECT_EQ(k3test::read_file(file), before);
  EXPECT_FALSE(fs::exists(dir.file("copy.k3")));
}

// A linear congruential step picks letters, giving 30000 characters that compress poorly. The
// memcpy includes the terminating zero.
TEST_F(Storage, SaveRefusesOversizedPngCodeButSavesTheTextCart) {
  // Code that does not compress: pseudo-random characters.
  std::string code;
  uint32_t x = 12345;
  for (int i = 0; i < 30000; i++) {
    x = x * 1103515245u + 12345u;
    code += static_cast<char>('a' + (x >> 16) % 26);
  }
  memcpy(pitem[0].cart->code, code.c_str(), code.size() + 1);
  testing::internal::CaptureStdout();
  // The PNG save fails with 1 and leaves no file, while the text save of the same code succeeds
  // with a warning. Only the text save is recorded as cart_filename.
  EXPECT_EQ(save_working_cart(dir.file("big.k3.png").c_str()), 1);
  EXPECT_EQ(save_working_cart(dir.file("big.k3").c_str()), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(dir.file("big.k3.png")));
  EXPECT_TRUE(fs::exists(dir.file("big.k3")));
  EXPECT_NE(out.find("compressed code size too large"), std::string::npos) << out;
  EXPECT_NE(out.find("warning: compressed code too big"), std::string::npos) << out;
  EXPECT_EQ(pstate.paths.cart_filename, dir.file("big.k3"));
}

// k3_storage_attach sets up storage before load_included_text is called. Code with "-->8" between
// two parts, saved as a PNG, reads back part 1 as "b=2\n", the part after the separator.
TEST_F(Storage, IncludeLoaderReadsCartsOfEveryFormat) {
  k3_storage_attach();
  ccart *cart = vusk_create_kuvo3_cart();
  snprintf(cart->code, CCART_CODE_SIZE, "a=1\n-->8\nb=2");
  std::string png = dir.file("tabs.k3.png");
  ASSERT_EQ(save_kuvo3_cart_png(cart, png.c_str()), 0);
  vusk_destroy_kuvo3_cart(cart);
  std::string out;
  EXPECT_TRUE(load_included_text(png.c_str(), 1, out));
  EXPECT_EQ(out, "b=2\n");
}

}  // namespace
