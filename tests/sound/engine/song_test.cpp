// Songs on channels 4-7: patterns advance, loop back, stop, and each channel
// plays its column.
#include "tests/sound/engine/sound_fixture.h"

namespace {

// Samples in one sequencer tick; run_ticks(n) mixes n * TICK samples in blocks of one tick each.
constexpr int TICK = SFX_TICK_SAMPLES;

// Gives every effect 1 to 63 speed 1, so a pattern's 32 notes last 32 ticks, and a pitch and wave
// taken from its number, so the columns sound different.
class Song : public SoundTest {
protected:
  void SetUp() override {
    SoundTest::SetUp();
    for (int s = 1; s < 64; s++) {
      cart->sfx[s].speed = 1;
      fill(s, 20 + (s % 30), s % 6, 3);
    }
  }
  // Column values of 64 and above are off columns: play_song leaves their sfx null. The flag bits
  // used below are 1 for loop start, 2 for loop back and 4 for stop.
  void pattern(int p, int a, int b, int c, int d, int flags = 0) {
    const int v[4] = {a, b, c, d};
    for (int i = 0; i < 4; i++) cart->patterns[p][i] = v[i];
    cart->pattern_flags[p] = flags;
  }
  // Mixes the given number of ticks through the audio callback.
  void run_ticks(int n) { callback(n * TICK, TICK); }
  // Checks that channels 4 to 7 play pattern p's columns, with a null effect for an off column.
  void expect_columns(int p) {
    for (int i = 0; i < 4; i++) {
      const int v = cart->patterns[p][i];
      EXPECT_EQ(mix_channels[4 + i].sfx, v < 64 ? &cart->sfx[v] : nullptr) << "pattern " << p << " column " << i;
      EXPECT_EQ(mix_channels[4 + i].song_pattern, p);
      EXPECT_EQ(mix_channels[4 + i].song, 1);
    }
  }
};

// At speed 1 each pattern lasts 32 ticks. After 31 ticks of pattern 2, one more tick reaches
// pattern 3, whose columns still hold the fixture's silent values, so the song ends.
TEST_F(Song, PatternsAdvanceAndEachChannelFollowsItsColumn) {
  pattern(0, 1, 2, 3, 4);
  pattern(1, 5, 70, 7, 8);
  pattern(2, 65, 10, 66, 67);
  play_song(0);
  expect_columns(0);
  run_ticks(32);
  expect_columns(1);
  EXPECT_EQ(vusk_song_pattern.load(), 1);
  run_ticks(32);
  expect_columns(2);
  EXPECT_EQ(mix_channels[5].tick, 0);
  run_ticks(31);
  EXPECT_EQ(mix_channels[5].tick, 31);
  run_ticks(1);  // pattern 3 has every column off: the song ends
  for (int i = 4; i < 8; i++) {
    EXPECT_EQ(mix_channels[i].song, 0);
    EXPECT_EQ(mix_channels[i].cart, nullptr);
    EXPECT_EQ(mix_channels[i].sfx, nullptr);
  }
}

// Channel 4 has no effect, yet its ticks_left falls from 32 to 1 after 31 ticks.
TEST_F(Song, AnOffColumnStillCountsTicks) {
  pattern(0, 70, 1, 70, 70);
  pattern(1, 2, 2, 2, 2);
  play_song(0);
  run_ticks(31);
  EXPECT_EQ(mix_channels[4].ticks_left, 1);
  EXPECT_EQ(mix_channels[4].sfx, nullptr);
  run_ticks(1);
  expect_columns(1);
}

TEST_F(Song, StopFlagEndsTheSongAfterThePattern) {
  pattern(0, 1, 1, 1, 1, 4);
  pattern(1, 2, 2, 2, 2);
  play_song(0);
  run_ticks(32);
  for (int i = 4; i < 8; i++) {
    EXPECT_EQ(mix_channels[i].song_pattern, -1);
    EXPECT_EQ(mix_channels[i].song, 0);
  }
  EXPECT_EQ(vusk_song_pattern.load(), -1);
}

// After the last pattern, song_pattern reaches 64 and playback stops instead of wrapping to 0.
TEST_F(Song, PatternSixtyFourEndsTheSong) {
  pattern(63, 1, 1, 1, 1);
  play_song(63);
  run_ticks(32);
  for (int i = 4; i < 8; i++) {
    EXPECT_EQ(mix_channels[i].song, 0);
    EXPECT_EQ(mix_channels[i].song_pattern, 64);
  }
}

// from carries the loop-back flag, loop_starts carry flag 1, and to is the pattern expected next.
struct LoopCase {
  int from;
  std::vector<int> loop_starts;
  int to;
};
class SongLoop : public Song, public ::testing::WithParamInterface<LoopCase> {};

// Only column 0 plays, with effect p + 1, so expect_columns shows which pattern was reached. For
// from 5 with starts {2, 4}, the nearest start at or before 5 is 4. With no start, play goes back
// to 0.
TEST_P(SongLoop, LoopBackFindsTheNearestLoopStart) {
  const LoopCase c = GetParam();
  for (int p = 0; p < 8; p++) pattern(p, p + 1, 70, 70, 70);
  for (int p : c.loop_starts) cart->pattern_flags[p] |= 1;
  cart->pattern_flags[c.from] |= 2;
  play_song(c.from);
  run_ticks(32);
  expect_columns(c.to);
  // The reported pattern is the one that looped back.
  EXPECT_EQ(vusk_song_pattern.load(), c.from);
}

INSTANTIATE_TEST_SUITE_P(Table, SongLoop,
                         ::testing::Values(LoopCase{5, {2, 4}, 4}, LoopCase{5, {}, 0}, LoopCase{5, {2}, 2},
                                           LoopCase{5, {5}, 5}, LoopCase{5, {0}, 0}, LoopCase{0, {}, 0},
                                           LoopCase{1, {}, 0}));

// The length is 32 ticks times the chosen column's speed. For example, an off column 0 and speed 8
// in column 1 give 256. If column 1 loops, column 2 at speed 2 gives 64 instead.
TEST_F(Song, PatternLength) {
  struct Case {
    int cols[4];
    int speeds[4];
    int loops[4];
    int length;
  };
  const Case cases[] = {
      {{1, 2, 3, 4}, {4, 2, 9, 9}, {0, 0, 0, 0}, 128},    // first column
      {{70, 2, 3, 4}, {1, 8, 3, 5}, {0, 0, 0, 0}, 256},   // first playing column
      {{70, 2, 3, 4}, {1, 8, 2, 5}, {0, 1, 0, 0}, 64},    // first non-looping one
      {{70, 2, 3, 4}, {1, 8, 12, 5}, {0, 1, 1, 1}, 384},  // all loop: the longest
      {{70, 71, 72, 73}, {1, 1, 1, 1}, {0, 0, 0, 0}, 0},  // all off
      {{1, 70, 70, 70}, {0, 1, 1, 1}, {0, 0, 0, 0}, 32},  // speed 0 counts as 1
  };
  for (const Case &c : cases) {
    for (int i = 0; i < 4; i++) {
      pattern(7, c.cols[0], c.cols[1], c.cols[2], c.cols[3]);
      cart->sfx[i + 1].speed = c.speeds[i];
      cart->sfx[i + 1].loop_start = 0;
      cart->sfx[i + 1].loop_end = c.loops[i] ? 4 : 0;
    }
    EXPECT_EQ(k3_song_pattern_length(cart.get(), 7), c.length) << c.cols[0] << " " << c.speeds[1];
  }
}

// The 4-tick callback crosses the pattern boundary after 2 ticks. Pattern 1's column 0 is effect 2
// at speed 2, which gives 64 ticks, and 2 of them are already used, leaving 62.
TEST_F(Song, TheChannelsAdvanceTogetherAndTheCounterGrowsOncePerCallback) {
  cart->sfx[2].speed = 2;
  cart->sfx[3].loop_start = 0;
  cart->sfx[3].loop_end = 8;
  pattern(0, 1, 2, 3, 70);
  pattern(1, 2, 1, 1, 1);
  play_song(0);  // column 0 is not looping: 32 ticks
  EXPECT_EQ(mix_channels[6].ticks_left, 32);
  run_ticks(30);
  EXPECT_EQ(vusk_state.song_pattern_count, 0);
  callback(4 * TICK, 4 * TICK);
  EXPECT_EQ(vusk_state.song_pattern_count, 1);
  expect_columns(1);
  EXPECT_EQ(mix_channels[4].ticks_left, 64 - 2);  // speed 2 in column 0 now
}

// Volume 7 gives 1792. Fade 0x8000 halves it to 896, and music volume 128 of 256 halves it again
// to 448.
TEST_F(Song, MusicVolumeAndFadeScaleTheSong) {
  fill(1, 33, 3, 7);
  pattern(0, 1, 70, 70, 70);
  cconfig.music_volume = 128;
  fade_vol.store(0x8000);
  play_song(0);
  run_ticks(1);
  EXPECT_EQ(mix_channels[4].osc.volume, 128 * (1792 * 0x80 / 256) / 256);
  cconfig.music_volume = 5000;  // out of range: read as 256
  fade_vol.store(0x10000);
  run_ticks(1);
  EXPECT_EQ(mix_channels[4].osc.volume, 1792);
}

// In console channel mode 1, effect 9 on channel 1 mutes song column 1 (channel 5) but not column
// 3 (channel 7). Mode 0 lets channel 5 render again.
TEST_F(Song, AnEffectOnAChannelSilencesOnlyItsOwnSongColumn) {
  fill(1, 33, 3, 7);
  pattern(0, 1, 1, 1, 1);
  play_song(0);
  fill(9, 40, 3, 7);
  play(1, 9);
  run_ticks(2);
  // Blocks 5 and 7 are never overwritten by the summation.
  for (int i = 0; i < TICK; i++) ASSERT_EQ(mix_channels[5].block[i], 0) << i;
  EXPECT_NE(mix_channels[7].block[100], 0);
  cconfig.console_channel_mode = 0;
  run_ticks(1);
  EXPECT_NE(mix_channels[5].block[100], 0);
}

}  // namespace
