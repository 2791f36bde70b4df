// Sound-control tests: the engine fixture plus a clock the test moves and a
// stand-in audio lock that counts its depth.
#pragma once

#include "framework/core/vusk_hooks.h"
#include "sound/engine/sound_fixture.h"
#include "sound/vusk_sound_control.h"
#include "sound/vusk_sound_seams.h"

// Clock the test sets directly through now. SetUp installs it as vusk_hooks.get_ticks, so fade
// code reads this value instead of real time.
struct FakeClock {
  static inline int64_t now = 0;
  static int64_t ticks() { return now; }
};

// Counts every take of the audio lock and tracks the current and deepest nesting. TearDown expects
// depth back at 0, so every lock must be paired with an unlock.
struct CountingLock {
  static inline int depth = 0, max_depth = 0, takes = 0;
  static void lock() {
    takes++;
    if (++depth > max_depth) max_depth = depth;
  }
  static void unlock() { depth--; }
};

class ControlTest : public SoundTest {
protected:
  // Captured at construction, before SetUp swaps the device ops, so TearDown can put them back.
  vusk_sound_device_ops saved_device = vusk_sound_hooks.device;

  void SetUp() override {
    SoundTest::SetUp();
    vusk_sound_hooks.device = {nullptr, nullptr, CountingLock::lock, CountingLock::unlock};
    CountingLock::depth = CountingLock::max_depth = CountingLock::takes = 0;
    vusk_hooks.get_ticks = FakeClock::ticks;
    FakeClock::now = 1000;
    // These fade globals persist between tests, so each test starts with no fade in progress.
    fade0 = fade1 = fade_start_t = fade_len = 0;
    regs.music_mask = 0;
    // Every effect is refilled from its index, so each test starts from the same effect contents.
    for (int s = 0; s < CCART_SFX_COUNT; s++) fill(s, 24 + s % 24, s % 6, 5);
  }
  void TearDown() override {
    EXPECT_EQ(CountingLock::depth, 0);
    vusk_hooks.get_ticks = nullptr;
    vusk_sound_hooks.device = saved_device;
    SoundTest::TearDown();
  }

  csfx *sfx(int n) { return &cart->sfx[n]; }
  // Sets a whole pattern's four columns.
  void pattern(int p, int a, int b, int c, int d) {
    cart->patterns[p][0] = a;
    cart->patterns[p][1] = b;
    cart->patterns[p][2] = c;
    cart->patterns[p][3] = d;
  }
};
