// Clipboard and threads.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "framework/platform/vusk_clipboard.h"
#include "framework/core/vusk_memory.h"
#include "framework/platform/vusk_thread.h"
#include "platform_test_util.h"

namespace {

// Fixture that passes SDL_INIT_VIDEO to SdlFixture and gives each test a TempDir, so files written
// here go to a per-test folder.
class Clipboard : public k3plat::SdlFixture {
protected:
  Clipboard() : SdlFixture(SDL_INIT_VIDEO) {}
  // Returns a copy of the clipboard text and frees the returned buffer with vusk_free. A null
  // result becomes the string "(null)", so a missing clipboard fails the comparison visibly
  // instead of building a std::string from a null pointer.
  std::string get() {
    char *t = vusk_get_clipboard_text();
    std::string s = t ? t : "(null)";
    vusk_free(t);
    return s;
  }
  k3plat::TempDir dir_;
};

TEST_F(Clipboard, TextRoundTripsThroughFrameworkMemory) {
  vusk_set_clipboard_text("hello kuvo");
  EXPECT_EQ(vusk_has_clipboard_text(), 1);
  EXPECT_EQ(get(), "hello kuvo");
  vusk_set_clipboard_text("");
  EXPECT_EQ(get(), "");
  // With an empty clipboard the save returns 1, the same code the missing-file and missing-folder
  // cases below return, while successful loads and saves return 0.
  EXPECT_EQ(vusk_save_clipboard_to_file(dir_.file("c.txt").c_str()), 1);  // nothing to save
}

TEST_F(Clipboard, FilesInAndOut) {
  // The file holds 7 bytes with a NUL at index 3; the clipboard keeps only "abc", the text before
  // the NUL.
  k3plat::write_file(dir_.file("in.txt"), std::string("abc\0def", 7));
  EXPECT_EQ(vusk_load_clipboard_from_file(dir_.file("in.txt").c_str()), 0);
  EXPECT_EQ(get(), "abc");
  EXPECT_EQ(vusk_save_clipboard_to_file(dir_.file("out.txt").c_str()), 0);
  EXPECT_EQ(k3plat::read_file(dir_.file("out.txt")), "abc");
  EXPECT_EQ(vusk_load_clipboard_from_file(dir_.file("missing.txt").c_str()), 1);
  EXPECT_EQ(vusk_save_clipboard_to_file(dir_.file("no/such/folder.txt").c_str()), 1);
}

TEST_F(Clipboard, LargeFilesAreCutAtOneMegabyte) {
  // 0x100000 + 500 is 1,049,076 bytes; the load still reports 0 but keeps only the first
  // 1,048,576.
  k3plat::write_file(dir_.file("big.txt"), std::string(0x100000 + 500, 'x'));
  EXPECT_EQ(vusk_load_clipboard_from_file(dir_.file("big.txt").c_str()), 0);
  EXPECT_EQ(get().size(), 0x100000u);
}

std::atomic<int> ran{0};
// Sets ran only when arg is null, so the wait below also proves that vusk_create_thread hands the
// body a null argument.
int thread_body(void *arg) {
  if (!arg) ran = 1;
  return 0;
}

TEST(Threads, RunDetachedAndAreCounted) {
  const int before = vusk_items_created.load();
  cthread *t = vusk_create_thread(thread_body);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(vusk_items_created.load(), before + 1);
  // The live-item count falls back at once on destroy, before the thread has necessarily ended;
  // the wait on ran then shows the body still runs.
  vusk_destroy_thread(t);
  EXPECT_EQ(vusk_items_created.load(), before);
  EXPECT_TRUE(k3plat::wait_until([] { return ran.load() == 1; }));
  vusk_destroy_thread(nullptr);
  EXPECT_EQ(vusk_create_thread(nullptr), nullptr);
}

// A thread let go just as it ends: the two meet in every order, and each
// thread still runs to its end with nothing of it used after it is freed.
std::atomic<int> ended{0};
// Stores go to a volatile so the busy loop in spin is kept and really takes time.
volatile int spin_sink;
void spin(int n) {
  for (int i = 0; i < n; i++) spin_sink = i;
}
int short_body(void *arg) {
  spin((int)(intptr_t)arg);
  ended++;
  return 0;
}

TEST(Threads, LettingGoOfAThreadAsItEndsIsSafe) {
  const int before = vusk_items_created.load();
  constexpr int ROUNDS = 2000;
  ended = 0;
  for (int r = 0; r < ROUNDS; r++) {
    // The thread spins r % 97 steps and the main thread (r * 7) % 89, so across 2000 rounds the
    // destroy lands before, during and after the thread's end.
    cthread *t = vusk_create_thread_ex(short_body, (void *)(intptr_t)(r % 97));
    ASSERT_NE(t, nullptr);
    spin((r * 7) % 89);
    vusk_destroy_thread(t);
  }
  EXPECT_EQ(vusk_items_created.load(), before);
  EXPECT_TRUE(k3plat::wait_until([] { return ended.load() == ROUNDS; }));
}

}  // namespace
