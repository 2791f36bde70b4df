// Input, time, frames, menu items, cart data, serial, stat and printh.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "binding_fixture.h"
#include "lang/lauxlib.h"
#include "console/bindings/k3_bind_printh.h"
#include "console/input/k3_buttons.h"
#include "console/serial/k3_serial.h"
#include "console/storage/k3_file_quota.h"
#include "console/storage/k3_storage.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_folders.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_memory.h"
#include "framework/text/vusk_charset.h"
#include "framework/core/vusk_sha1.h"
#include "framework/input/vusk_keys.h"
#include "support/test_files.h"

namespace {

using k3test::BindingTest;
using Results = std::vector<std::string>;

TEST_F(BindingTest, ButtonQueries) {
  // A frame that has its state already: the reads answer from it.
  pstate.buttons.frame_open = 1;
  // With frame_open set and advanced_at equal to console_frames, reads use the stored state. btn()
  // packs player 1's button 4 as bit 12, which gives 4096.
  pstate.buttons.advanced_at = pstate.buttons.console_frames;
  pstate.buttons.b.held[1][4] = 1;
  // Adding player 0's button 7 (128) gives 4224. btnp(2, 3.9) truncates to player 3. btnp() with
  // no arguments reads 0 even though player 3's button 2 is pressed.
  EXPECT_EQ(one("return btn()"), "4096");
  EXPECT_EQ(pstate.run.buttons_read, 1);
  pstate.buttons.b.held[0][7] = 1;
  pstate.buttons.b.pressed[3][2] = 1;
  const struct {
    const char *code, *want;
  } cases[] = {
      {"return btn()", "4224"},      {"return btn(4, 1)", "true"},    {"return btn(4)", "false"},
      {"return btn(9)", "true"},  // clamped to 7
      {"return btn(7, 8)", "false"}, {"return btn(7, -1)", "false"},  {"return btn(-3, 1)", "false"},
      {"return btnp(2, 3)", "true"}, {"return btnp(2, 3.9)", "true"}, {"return btnp()", "0"},
      {"return btnp(2)", "false"},
  };
  for (const auto &c : cases) EXPECT_EQ(one(c.code), c.want) << c.code;
}

TEST_F(BindingTest, TimeFramesAndMainLoopHooks) {
  pstate.counters.ticks = 90;
  // 90 ticks read 1.5 seconds, 0x18000 in 16.16, so 60 ticks make a second; 36000 ticks give 600.
  EXPECT_EQ(one("return time()"), "raw:0x00018000");
  // Past nine minutes the product no longer fits 32 bits.
  pstate.counters.ticks = 60 * 600;
  EXPECT_EQ(one("return t()"), "600");
  pstate.counters.ticks = 0;
  // _update_buttons adds its argument to the ticks, 3 plus 2.5 truncated to 2, giving 5.
  run("_update_buttons(3) _update_buttons(2.5)");
  EXPECT_EQ(pstate.counters.ticks, 5);

  run("_set_fps(60)");
  EXPECT_EQ(pstate.frame_rate.fps_current, 60);
  EXPECT_EQ(pstate.frame_rate.fps_target, 60);
  run("_set_fps(0)");
  // A rate of 0 becomes 1.
  EXPECT_EQ(pstate.frame_rate.fps_current, 1);
  run("_set_mainloop_exists(2)");
  EXPECT_EQ(pstate.run.main_loop_exists, 2);

  pstate.counters.cpu_frame = 1234;
  // The index is clamped into the three marks: 5 writes cpu_marks[2] and -1 writes cpu_marks[0].
  run("_mark_cpu(5)");
  EXPECT_EQ(pstate.frame_rate.cpu_marks[2], 1234);
  run("_mark_cpu(-1)");
  EXPECT_EQ(pstate.frame_rate.cpu_marks[0], 1234);

  run("holdframe()");
  EXPECT_EQ(pstate.run.holdframe, 1);
  EXPECT_EQ(pstate.frame_rate.holdframe_used, 1);
  pstate.counters.cpu_api = pstate.counters.cpu_since_yield = 7;
  vuskkey[80] = 1;  // left
  pstate.buttons.frame_open = 1;
  static int menu_updates;
  menu_updates = 0;
  // The hook can capture nothing, so it counts in a static variable that is reset above.
  k3_console_hooks.app.update_paused_menu = [] { menu_updates++; };
  // flip yields before "return 1" runs, after calling the paused-menu hook once and clearing
  // holdframe.
  EXPECT_EQ(run("flip() return 1"), Results{"yield"});
  EXPECT_EQ(menu_updates, 1);
  vuskkey[80] = 0;
  EXPECT_EQ(pstate.run.holdframe, 0);
  // The buttons are not sampled here.
  EXPECT_EQ(pstate.buttons.b.held[0][0], 0);
  // run() resumes a coroutine of the state: its flip is not the frame's end,
  // and the counters go on.
  EXPECT_EQ(pstate.buttons.frame_open, 1);
  EXPECT_EQ(pstate.counters.cpu_frame, 1234);
  EXPECT_EQ(pstate.counters.cpu_api, 7);
  EXPECT_EQ(pstate.counters.cpu_since_yield, 7);
  // The main thread's flip ends the frame's accounting.
  ASSERT_EQ(luaL_loadstring(L, "flip()"), LUA_OK);
  // L itself is resumed as the main thread, so this flip ends the frame and zeroes the counters.
  EXPECT_EQ(lua_resume(L, nullptr, 0), LUA_YIELD);
  lua_settop(L, 0);
  EXPECT_EQ(pstate.counters.cpu_frame, 0);
  EXPECT_EQ(pstate.counters.cpu_api, 0);
  EXPECT_EQ(pstate.counters.cpu_since_yield, 0);
  EXPECT_EQ(pstate.buttons.frame_open, 0);

  // yield hands back its arguments after the yield marker; radio(1) gives nil and 0;
  // set_draw_slice returns nothing.
  EXPECT_EQ(run("return yield(1, 'a')"), (Results{"yield", "1", "\"a\""}));
  EXPECT_EQ(run("return radio(1)"), (Results{"nil", "0"}));
  EXPECT_EQ(run("return set_draw_slice(1)"), Results{});
}

TEST_F(BindingTest, RefundOnlyWhileEnabled) {
  pstate.counters.refund_enabled = 0;
  int32_t before = pstate.counters.cpu_refunded;
  // With refunds off, the call leaves cpu_refunded unchanged.
  run("__refund_cpu__(100)");
  EXPECT_EQ(pstate.counters.cpu_refunded, before);
}

TEST_F(BindingTest, MenuItems) {
  run("_menuitem(1, 'restart level now please')");
  // Labels keep 16 characters: "restart level no".
  EXPECT_STREQ(pstate.cart_data.menu_labels[0], "restart level no");
  // A number label is stored as its text; only slots 1 to 5 exist.
  run("_menuitem(5, 42) _menuitem(6, 'x') _menuitem(0, 'y')");
  EXPECT_STREQ(pstate.cart_data.menu_labels[4], "42");
  run("_menuitem(1)");
  EXPECT_STREQ(pstate.cart_data.menu_labels[0], "");
  pstate.cart_data.menu_selected[2] = 1;
  // Reading a selection clears it, so the second read is false. Indices 0 and 6 return nothing at
  // all.
  EXPECT_EQ(run("return _get_menu_item_selected(3), _get_menu_item_selected(3)"), (Results{"true", "false"}));
  EXPECT_EQ(run("return _get_menu_item_selected(0)"), Results{});
  EXPECT_EQ(run("return _get_menu_item_selected(6)"), Results{});
}

TEST_F(BindingTest, CartDataNeedsAnId) {
  EXPECT_EQ(run("return cartdata()"), Results{});
  EXPECT_EQ(run("return cartdata(12)"), Results{});
  // Only a string id is taken; with no cart running the answer is false.
  EXPECT_EQ(run("return cartdata('abc')"), Results{"false"});  // no cart runs
  // Without an id, dget and dset set the error string and stop the chunk, which shows as a lone
  // yield.
  EXPECT_EQ(run("return dget(0)"), Results{"yield"});
  EXPECT_STREQ(kuvo3_error_string, "** dget called before cartdata()");
  EXPECT_EQ(run("dset(0, 1) return 1"), Results{"yield"});
  EXPECT_STREQ(kuvo3_error_string, "** dset called before cartdata()");

  std::snprintf(pstate.cart_data.cdata_id, sizeof pstate.cart_data.cdata_id, "mygame");
  pstate.cart_data.cdata_changed = 0;
  // 2.5 is 0x28000 in 16.16. Indices -1 and 64 read 0 and ignore writes. Rewriting the same value
  // leaves cdata_changed at 0.
  EXPECT_EQ(run("dset(3, 2.5) return dget(3), dget(-1), dget(64)"), (Results{"raw:0x00028000", "0", "0"}));
  EXPECT_EQ(pstate.cart_data.cdata_changed, 1);
  pstate.cart_data.cdata_changed = 0;
  run("dset(3, 2.5) dset(64, 1) dset(-1, 1)");
  EXPECT_EQ(pstate.cart_data.cdata_changed, 0);
  // The words are memory 0x5e00 on.
  EXPECT_EQ(one("return peek4(0x5e0c)"), "raw:0x00028000");
}

TEST_F(BindingTest, SerialBindingWritesBlocksAndParameters) {
  serial_init_runtime();
  serial_init_frame();
  run("poke(0x4300, 3) serial(5, 0x4300, 1)");
  // One byte to channel 5 takes 5 bytes of the block buffer.
  EXPECT_EQ(serial_block_buffer_used(), 5);
  run("serial(255, 0x4300, 100)");
  run("serial(5, 0x4300, 1, 3)");
  const unsigned char *b = serial_block_buffer();
  EXPECT_EQ(b[0], 5);
  EXPECT_EQ(b[5], 255);
  EXPECT_EQ(b[9], 100);
  // The channel-255 call adds 6 bytes, bringing the total to 11. The last call, one byte repeated
  // 3 times, adds 4 + 3.
  EXPECT_EQ(serial_block_buffer_used(), 11 + 4 + 3);
  run("flip()");
  EXPECT_EQ(one("return peek(0x5f85)"), "3");

  // A string argument sets the channel's parameters instead of writing data.
  run("serial(0x400, 'freq:1000000 dma:5')");
  ASSERT_NE(serial_channel[0x400], nullptr);
  EXPECT_EQ(serial_channel[0x400]->freq, 1000000);
  EXPECT_EQ(serial_channel[0x400]->dma, 5);
  // Cost: bits / 64, repeated writes counted whole.
  EXPECT_EQ(cpu_after("serial(0x400, 0x4300, 64)"), 8);
  EXPECT_EQ(cpu_after("serial(0x808, 0x4300, 0x7fff, 0x7fff)"), 0x3fff8LL * 0x7fff / 64);
  // Serial state is global and is reset for later tests.
  serial_init_runtime();
}

TEST_F(BindingTest, ExtcmdShutdownAndHook) {
  static std::vector<std::string> seen;
  seen.clear();
  k3_console_hooks.app.extcmd = [](const char *c) { seen.push_back(c); };
  // The numeric command never reaches the hook; the name and the __extcmd form both do.
  run("extcmd('pause') extcmd(3) __extcmd('screen')");
  EXPECT_EQ(seen, (std::vector<std::string>{"pause", "screen"}));
  vusk_quit = 0;
  // "shutdown" sets vusk_quit, which is cleared again so later tests do not quit.
  run("extcmd('shutdown')");
  EXPECT_EQ(vusk_quit, 1);
  vusk_quit = 0;
}

TEST_F(BindingTest, StatTable) {
  // stat(0) gives charged plus overhead in KiB: 3000 + 72 = 3072, which reads 3.
  pstate.lang_memory.memory_charged = 3000;
  pstate.lang_memory.memory_overhead = 72;
  pstate.counters.cpu_api = 0x400000 / 30 / 2;
  pstate.counters.cpu_frame = 0x400000 / 30 / 4;
  pstate.counters.cpu_refunded = 0x400000 / 30 / 4;
  pstate.text.stat_display = 9;
  std::snprintf(pstate.cart_data.param_current, sizeof pstate.cart_data.param_current, "lvl2");
  std::snprintf(pstate.paths.cart_hash, sizeof pstate.paths.cart_hash, "abc");
  pstate.frame_rate.drop_count = 2;
  pstate.cart_data.menu_item_count = 3;
  pstate.run.load_result = -2;
  const struct {
    const char *code, *want;
  } cases[] = {
      {"return stat(0)", "3"},     {"return stat(3)", "9"},         {"return stat(4)", "\"\""},
      {"return stat(5)", "19"},    {"return stat(6)", "\"lvl2\""},  {"return stat(7)", "30"},
      {"return stat(8)", "30"},    {"return stat(10)", "2"},        {"return stat(12)", "23"},
      {"return stat(13)", "47"},   {"return stat(14)", "104"},      {"return stat(15)", "80"},
      {"return stat(29)", "0"},    {"return stat(30)", "false"},    {"return stat(31)", "\"\""},
      {"return stat(32)", "0"},    {"return stat(48)", "nil"},      {"return stat(49)", "\"\""},
      {"return stat(57)", "nil"},  {"return stat(58)", "\"\""},     {"return stat(63)", "\"\""},
      {"return stat(64)", "nil"},  {"return stat(71)", "nil"},      {"return stat(72)", "0"},
      {"return stat(101)", "nil"}, {"return stat(103)", "\"abc\""}, {"return stat(104)", "false"},
      {"return stat(107)", "-2"},  {"return stat(108)", "0"},       {"return stat(-5)", "0"},
      {"return stat(1000)", "0"},
  };
  for (const auto &c : cases) EXPECT_EQ(one(c.code), c.want) << c.code;
  // CPU as a fraction of the frame, this call's own charge included.
  auto fraction = [](int64_t cycles) {
    char buf[32];
    // The cycles as a 16.16 fraction of one frame's 0x400000 / 30 cycles.
    std::snprintf(buf, sizeof buf, "raw:0x%08x", static_cast<unsigned>((cycles << 16) / (0x400000 / 30)));
    return std::string(buf);
  };
  pstate.counters.cpu_api = 0x400000 / 30 / 2;
  // stat(2) counts cpu_api together with the 16 cycles this stat call costs.
  EXPECT_EQ(one("return stat(2)"), fraction(0x400000 / 30 / 2 + 16));
  pstate.counters.cpu_frame = 0x400000 / 30 / 4;
  pstate.counters.cpu_refunded = 0x400000 / 30 / 4;
  // With cpu_frame and cpu_refunded equal, stat(1) comes to the same half frame plus 16.
  EXPECT_EQ(one("return stat(1)"), fraction(0x400000 / 30 / 2 + 16));
  pstate.counters.cpu_frame = 0x400000 / 30 / 4;
  EXPECT_EQ(one("return stat()"), fraction(0x400000 / 30 / 2 + 16));
  pstate.frame_rate.fps_target = 0;  // no division by zero
  pstate.counters.cpu_frame = 0x200000 - 16;
  pstate.counters.cpu_refunded = 0;
  // With fps_target 0, the 16 this call costs bring cpu_frame to 0x200000. The expected 0x8000, a
  // half, puts the budget at the whole 0x400000.
  EXPECT_EQ(one("return stat(1)"), "raw:0x00008000");

  pstate.lang_memory.memory_charged = 0x300000;
  // 0x300000 bytes would be 3072 KiB; stat(0) stops at 2048.
  EXPECT_EQ(one("return stat(0)"), "2048");

  char digest[41];
  // stat(106) is the SHA-1 of param_current followed by cart_hash: "lvl2abc", 7 bytes.
  vusk_sha1("lvl2abc", 7, digest);
  EXPECT_EQ(one("return stat(106)"), "\"" + std::string(digest) + "\"");

  // The clock fields can only be range-checked.
  int year = std::stoi(one("return stat(80)"));
  EXPECT_GE(year, 2024);
  int month = std::stoi(one("return stat(91)"));
  EXPECT_GE(month, 1);
  EXPECT_LE(month, 12);

  pstate.run.cart_running = 1;
  std::snprintf(pstate.paths.lid, sizeof pstate.paths.lid, "game_7");
  // stat(101) gives the lid only while a cart runs; earlier it read nil.
  EXPECT_EQ(one("return stat(101)"), "\"game_7\"");
}

TEST_F(BindingTest, StatDevkitInput) {
  static std::vector<std::string> notices;
  notices.clear();
  k3_console_hooks.app.show_message = [](const char *t, int ms) { notices.push_back(t + std::to_string(ms)); };
  pstate.buttons.key_queue[0] = 'a';
  pstate.buttons.key_queue[1] = 'b';
  pstate.buttons.key_queue_len = 2;
  // Without the devkit byte at 0x5f2d, stat(31) reads "" and takes nothing from the queue.
  EXPECT_EQ(one("return stat(31)"), "\"\"");  // devkit off
  EXPECT_EQ(pstate.buttons.key_queue_len, 2);
  run("poke(0x5f2d, 1)");
  // stat(30) tells whether keys wait, and each stat(31) takes one.
  EXPECT_EQ(run("return stat(30), stat(31), stat(31), stat(31), stat(30)"),
            (Results{"true", "\"a\"", "\"b\"", "\"\"", "false"}));
  EXPECT_TRUE(notices.empty());  // no id: no notice
  pstate.buttons.b.wheel_y = -3;
  EXPECT_EQ(one("return stat(36)"), "-3");
  pstate.run.cart_identified = 1;
  run("stat(32) stat(30)");
  // Two devkit reads produce one notice, shown for 2000 ms, once the cart is identified.
  EXPECT_EQ(notices, std::vector<std::string>{"devkit mouse enabled2000"});
  pstate.buttons.mouse_change = 5;
  // stat(37) hands back the mouse change once, then 0.
  EXPECT_EQ(run("return stat(37), stat(37)"), (Results{"5", "0"}));
}

class PrinthTest : public BindingTest {
protected:
  // Logs are written under carts_root plus current_folder, here root/sub. printh's file records
  // are reset on both sides of each test.
  void SetUp() override {
    BindingTest::SetUp();
    k3_printh_reset();
    // The carts root in the test's own folder, beside which a test may put
    // what lies outside it.
    root = std::filesystem::path(scratch.path()) / "carts";
    std::filesystem::create_directories(root / "sub");
    std::snprintf(pstate.paths.carts_root, sizeof pstate.paths.carts_root, "%s/", root.c_str());
    std::snprintf(pstate.paths.current_folder, sizeof pstate.paths.current_folder, "sub/");
  }
  void TearDown() override {
    k3_printh_reset();
    std::filesystem::remove_all(root);
    BindingTest::TearDown();
  }
  // A missing file reads as an empty string.
  std::string file(const char *name) {
    std::ifstream in(root / "sub" / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  k3test::TempDir scratch;
  std::filesystem::path root;
};

TEST_F(PrinthTest, LogFilesAppendOverwriteAndKeepTheirExtension) {
  // "log" gains the .k3l extension and "log.k3l" keeps its own, so all three lines land in one
  // file. A third argument of true overwrites the file.
  run("__printh('one', 'log') __printh('two', 'log.k3l') __printh(3, 'log')");
  EXPECT_EQ(file("log.k3l"), "one\ntwo\n3\n");
  EXPECT_FALSE(std::filesystem::exists(root / "sub" / "log.k3l.k3l"));
  run("__printh('fresh', 'log', true)");
  EXPECT_EQ(file("log.k3l"), "fresh\n");
  EXPECT_STREQ(kuvo3_error_string, "");
  run("__printh('x', 42)");
  EXPECT_STREQ(kuvo3_error_string, "");
}

// An overwrite the disk refuses part-way (here past the file size limit)
// keeps the old log byte for byte, with nothing left beside it; with room
// again it goes through. A link at the log's name is not written through.
TEST_F(PrinthTest, ARefusedOverwriteKeepsTheOldLog) {
  const std::string old = "first line\nsecond line\n";
  std::ofstream(root / "sub" / "log.k3l", std::ios::binary) << old;
  // Fifteen doublings of one character make 2^15 = 32768 bytes, twice the limit set below.
  run("s='x' for i=1,15 do s=s..s end");  // 32 KiB
  kuvo3_error_string[0] = 0;
  {
    // The limit only lasts for this block. The refused overwrite sets no error string.
    k3test::FileSizeLimit limit(16 << 10);
    ASSERT_TRUE(limit.set());
    run("__printh(s, 'log', true)");
  }
  EXPECT_STREQ(kuvo3_error_string, "");
  EXPECT_EQ(file("log.k3l"), old);
  std::vector<std::string> names;
  // Only the log is in the folder, so no partial file was left beside it.
  for (const auto &e : std::filesystem::directory_iterator(root / "sub")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"log.k3l"});

  run("__printh('fresh', 'log', true) __printh('more', 'log')");
  EXPECT_EQ(file("log.k3l"), "fresh\nmore\n");

  std::ofstream(root / "sub" / "other.k3l", std::ios::binary) << old;
  // linked.k3l points at other.k3l, so an overwrite through it would change other.k3l.
  std::filesystem::create_symlink(root / "sub" / "other.k3l", root / "sub" / "linked.k3l");
  run("__printh('t', 'linked', true)");
  EXPECT_STREQ(kuvo3_error_string, "printh: could not open log file");
  EXPECT_EQ(file("other.k3l"), old);
  EXPECT_TRUE(std::filesystem::is_symlink(root / "sub" / "linked.k3l"));
}

// A file this user may not write is not replaced, though its folder would
// let a new file take its place: printh meets the error an open for writing
// meets, cstore stores nothing. The file stays byte for byte, with nothing
// left beside it; a file the user may write is replaced as ever. Run as an
// unprivileged user, since root may write any file.
TEST_F(PrinthTest, ReadOnlyFilesAreLeftAsTheyAre) {
  // The carts and the cstore folder (under the player's home) in a folder
  // the unprivileged user can reach wherever the tests' own folders lie.
  const k3test::SharedTempDir shared;
  const std::filesystem::path carts = shared.path(), logs = carts / "sub";
  std::snprintf(pstate.paths.carts_root, sizeof pstate.paths.carts_root, "%s/", carts.c_str());
  const std::string home = cconfig.home;
  std::snprintf(cconfig.home, sizeof cconfig.home, "%s", shared.file("home").c_str());
  // The destructor restores cconfig.home on every way out of the test, GTEST_SKIP included.
  struct restore_home {
    const std::string &home;
    ~restore_home() { std::snprintf(cconfig.home, sizeof cconfig.home, "%s", home.c_str()); }
  } restore{home};
  char cstore[VUSK_PATH_MAX];
  // Empty names give the cstore folder under the changed home.
  kuvo3_prefix_with_cstore_path("", "", cstore);
  const std::filesystem::path stores = cstore;
  std::filesystem::create_directories(logs);
  std::filesystem::create_directories(stores);
  // Folders anyone may write, so that only the file's own mode can refuse.
  for (const std::filesystem::path &d : {carts / "home", logs, stores})
    std::filesystem::permissions(d, std::filesystem::perms(0777));
  const std::string log = "old line\n", cart = "kuvo-3 cartridge // old\nversion 19\n__lua__\nprint('old')\n";
  const struct {
    const char *code;
    std::filesystem::path file;
    const std::string &old;
    unsigned mode;
    // A read-only log stops the chunk with an error. cstore into a read-only file returns 0 bytes,
    // against 16 for a writable one.
    const char *want;  // the results, then the cart's error
    bool replaced;
  } cases[] = {
      {"__printh('new', 'rolog', true)", logs / "rolog.k3l", log, 0444, "yield|printh: could not open log file", false},
      {"__printh('new', 'rwlog', true)", logs / "rwlog.k3l", log, 0666, "|", true},
      {"return cstore(0, 0, 16, 'ro.k3')", stores / "ro.k3", cart, 0444, "0|", false},
      {"return cstore(0, 0, 16, 'rw.k3')", stores / "rw.k3", cart, 0666, "16|", true},
  };
  for (const auto &c : cases) {
    k3test::write_file(c.file, c.old);
    std::filesystem::permissions(c.file, std::filesystem::perms(c.mode));
    // as_unprivileged_user yields no value when it cannot switch users, and the test is then
    // skipped.
    std::optional<std::string> got = k3test::as_unprivileged_user([&] {
      kuvo3_error_string[0] = 0;
      std::string answer;
      for (const std::string &r : run(c.code)) answer += r;
      return answer + "|" + kuvo3_error_string;
    });
    if (!got) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(*got, c.want) << c.code;
    const std::string now = k3test::read_file(c.file);
    if (c.replaced) EXPECT_NE(now, c.old) << c.code;
    else EXPECT_EQ(now, c.old) << c.code;
    // A replaced file keeps its mode.
    EXPECT_EQ(std::filesystem::status(c.file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(c.mode))
        << c.code;
  }
  std::vector<std::string> left;
  for (const std::filesystem::path &d : {logs, stores})
    for (const auto &e : std::filesystem::directory_iterator(d)) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  // Exactly the four case files remain, so nothing temporary was left behind.
  EXPECT_EQ(left, (std::vector<std::string>{"ro.k3", "rolog.k3l", "rw.k3", "rwlog.k3l"}));
}

TEST_F(PrinthTest, LinksOutOfTheCartsRootAreRefused) {
  std::filesystem::path elsewhere = root.string() + "_elsewhere";
  std::filesystem::create_directories(elsewhere);
  // "out" links to a folder beside the carts root, so "out/x" resolves outside it.
  std::filesystem::create_directory_symlink(elsewhere, root / "sub" / "out");
  kuvo3_error_string[0] = 0;
  run("__printh('t', 'out/x')");
  EXPECT_STREQ(kuvo3_error_string, "printh: bad log file name");
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "x.k3l"));
  std::filesystem::remove_all(elsewhere);
}

// Line ends count toward the 10 MB a run may log: empty lines once went on
// without end, at 600 a second.
TEST_F(PrinthTest, LineEndsCountTowardTheLogData) {
  k3_file_quota_reset();
  // With its newline the first line takes 0xa00000 - 1 bytes. The empty line's newline would reach
  // 0xa00000 and is refused, so the file ends at text plus one newline.
  const std::string text(0xa00000 - 2, 'a');
  lua_pushstring(L, text.c_str());
  lua_setglobal(L, "s");
  run("__printh(s, 'big')");
  EXPECT_STREQ(kuvo3_error_string, "");
  run("__printh('', 'big')");
  EXPECT_STREQ(kuvo3_error_string, "printh: too much log data (10mb max)");
  EXPECT_EQ(std::filesystem::file_size(root / "sub" / "big.k3l"), text.size() + 1);
}

TEST_F(PrinthTest, BadNamesAndLimits) {
  // Refused names: "..", an upper-case letter, a backslash, a colon and non-ASCII bytes. Each
  // stops the chunk before "return 1".
  for (const char *name : {"a..b", "Log", "a\\b", "x:y", "caf\xc3\xa9"}) {
    kuvo3_error_string[0] = 0;
    EXPECT_EQ(run(std::string("__printh('t', '") + name + "') return 1"), Results{"yield"}) << name;
    EXPECT_STREQ(kuvo3_error_string, "printh: bad log file name") << name;
  }
  std::string longname(1100, 'a');
  run("__printh('t', '" + longname + "')");
  EXPECT_STREQ(kuvo3_error_string, "printh: bad log file name");

  kuvo3_error_string[0] = 0;
  run("__printh('t', 'nodir/x')");
  EXPECT_STREQ(kuvo3_error_string, "printh: could not open log file");

  k3_printh_reset();
  kuvo3_error_string[0] = 0;
  // 64 distinct files are allowed and one already open can be written again; a 65th is refused and
  // is never created.
  for (int i = 0; i < 64; i++) run("__printh('t', 'f" + std::to_string(i) + "')");
  EXPECT_STREQ(kuvo3_error_string, "");
  run("__printh('t', 'f3')");
  EXPECT_STREQ(kuvo3_error_string, "");
  run("__printh('t', 'f64')");
  EXPECT_STREQ(kuvo3_error_string, "too many printh files");
  EXPECT_FALSE(std::filesystem::exists(root / "sub" / "f64.k3l"));
}

TEST_F(PrinthTest, TenMegabytesAtMost) {
  run("s = 'x' for i = 1, 20 do s = s .. s end");  // 1 MiB
  kuvo3_error_string[0] = 0;
  // Nine 1 MiB lines with their newlines come to 9437193 bytes. A tenth would reach 10485770, past
  // 10485760.
  for (int i = 0; i < 9; i++) run("__printh(s, 'big')");
  EXPECT_STREQ(kuvo3_error_string, "");
  run("__printh(s, 'big')");
  EXPECT_STREQ(kuvo3_error_string, "printh: too much log data (10mb max)");
}

// Long texts are converted a piece at a time; the pieces join exactly, to
// a file and to standard output.
TEST_F(PrinthTest, LongTextsAreWrittenWhole) {
  std::string glyphs;
  // 3000 pairs of "a" and a glyph byte, 6000 bytes in all. The text converted whole is the
  // reference that any join between pieces must match.
  for (int i = 1; i <= 3000; i++) glyphs += std::string("a") + static_cast<char>(128 + i % 26);
  char *utf8 = convert_glyphs_to_escaped(glyphs.c_str(), nullptr, 0);
  ASSERT_NE(utf8, nullptr);
  std::string expected = std::string(utf8) + "\n";
  vusk_free(utf8);
  testing::internal::CaptureStdout();
  run("s='' for i=1,3000 do s=s..'a'..chr(128+i%26) end __printh(s,'long') __printh(s) __printh(s,'@clip')");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(file("long.k3l"), expected);
  EXPECT_EQ(out, expected);
  // "@clip" sends the text to the clipboard without its newline.
  EXPECT_EQ(std::string(k3_printh_clipboard_text()) + "\n", expected);
}

TEST_F(PrinthTest, StandardOutputConvertsGlyphs) {
  testing::internal::CaptureStdout();
  run("__printh('hi ' .. chr(128))");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.substr(0, 3), "hi ");
  // More than five bytes means the glyph did not come out as a single byte.
  EXPECT_GT(out.size(), 5u);
  EXPECT_EQ(out.back(), '\n');
}

}  // namespace

namespace {

using k3test::BindingTest;

TEST_F(BindingTest, MapDisplayNeedsTheSwitchByte) {
  // Each display slot points at the screen so that any index can be selected; they are cleared at
  // the end.
  for (cbitmap *&d : pstate.resources.displays) d = screen;
  // Without the byte at 0x5f36 only display 0 is accepted. With it, 9 is clamped to 7 and -3 to 0.
  EXPECT_EQ(one("return _map_display(1)"), "false");
  EXPECT_EQ(one("return stat(3)"), "0");
  EXPECT_EQ(one("return _map_display(0)"), "true");
  run("poke(0x5f36, 1)");
  EXPECT_EQ(one("return _map_display(9)"), "true");
  EXPECT_EQ(one("return stat(3)"), "7");
  EXPECT_EQ(one("return _map_display(-3)"), "true");
  EXPECT_EQ(one("return stat(3)"), "0");
  for (cbitmap *&d : pstate.resources.displays) d = nullptr;
}

}  // namespace
