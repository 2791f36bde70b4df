// The music fade with a clock the test moves.
#include "control_fixture.h"

namespace {

using Fade = ControlTest;

TEST_F(Fade, StopAtOnceClearsTheSongChannels) {
  pattern(0, 1, 2, 70, 70);
  vusk_play_kuvo3_song(cart.get(), 0, 0);
  ASSERT_EQ(mix_channels[4].song, 1);
  cmusic_stop(nullptr, 0);
  EXPECT_EQ(fade_vol.load(), 0);
  for (int i = 4; i < 8; i++) EXPECT_EQ(mix_channels[i].song, 0);
  EXPECT_EQ(vusk_music_is_playing(), 0);
}

TEST_F(Fade, LevelFollowsTheClock) {
  struct Step {
    uint32_t at;
    int level;
    bool song;
  };
  struct Case {
    const char *name;
    int length;
    std::vector<Step> steps;
  } cases[] = {
      {"OneSecond",
       1000,
       {{0, 0x10000, true}, {250, 0xc000, true}, {500, 0x8000, true}, {999, 65, true}, {1000, 0, false}}},
      // Longer than 32 seconds: the products need more than 32 bits.
      {"TwoMinutes", 120000, {{60000, 0x8000, true}, {90000, 0x4000, true}, {119999, 0, true}, {120000, 0, false}}},
      {"ClockPastTheEnd", 100, {{5000, 0, false}}},
  };
  // The clock is 64-bit: a fade that starts just before 24.8 days (2^31 ms)
  // or 49.7 days (2^32 ms) of uptime runs as any other.
  for (int64_t start : {int64_t{5000}, (int64_t{1} << 31) - 500, (int64_t{1} << 32) - 500})
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(start));
      pattern(0, 1, 2, 70, 70);
      FakeClock::now = start;
      vusk_play_kuvo3_song(cart.get(), 0, 0);
      ASSERT_EQ(fade_vol.load(), 0x10000);
      cmusic_stop(nullptr, c.length);
      EXPECT_EQ(vusk_music_get_fading_state(), 2);
      for (const Step &s : c.steps) {
        FakeClock::now = start + s.at;
        vusk_update_music_fading();
        EXPECT_EQ(fade_vol.load(), s.level) << s.at;
        EXPECT_EQ(mix_channels[4].song == 1, s.song) << s.at;
      }
    }
}

TEST_F(Fade, SongFadesInFromSilence) {
  pattern(3, 1, 70, 70, 70);
  fade_vol = 0;
  vusk_play_kuvo3_song(cart.get(), 3, 2000);
  EXPECT_EQ(fade_vol.load(), 0);
  EXPECT_EQ(vusk_music_get_fading_state(), 1);
  EXPECT_EQ(mix_channels[4].song, 1);  // rising, not stopped
  FakeClock::now += 500;
  vusk_update_music_fading();
  EXPECT_EQ(fade_vol.load(), 0x4000);
  FakeClock::now += 1500;
  vusk_update_music_fading();
  EXPECT_EQ(fade_vol.load(), 0x10000);
  EXPECT_EQ(vusk_music_get_fading_state(), 0);
  EXPECT_EQ(mix_channels[4].song, 1);
}

TEST_F(Fade, SilentTargetKeepsSongsOffAndNegativeLengthsAreInstant) {
  // Level and target both 0: every step clears song channels.
  fade_vol = 0;
  fade1 = 0;
  mix_channels[6].song = 1;
  mix_channels[6].cart = cart.get();
  vusk_update_music_fading();
  EXPECT_EQ(mix_channels[6].song, 0);

  pattern(0, 1, 70, 70, 70);
  vusk_play_kuvo3_song(cart.get(), 0, -50);
  EXPECT_EQ(fade_vol.load(), 0x10000);
  cmusic_stop(nullptr, -1);
  EXPECT_EQ(mix_channels[4].song, 0);
}

TEST_F(Fade, SilenceTakesTheAudioLockOnlyWhileSomethingPlays) {
  fade_vol = 0;
  for (int i = 0; i < 100; i++) vusk_update_music_fading();
  EXPECT_EQ(CountingLock::takes, 0);
  // A song stopped at once is cleared; afterwards the passes are free again.
  pattern(0, 1, 2, 70, 70);
  vusk_play_kuvo3_song(cart.get(), 0, 0);
  cmusic_stop(nullptr, 0);
  EXPECT_EQ(mix_channels[4].song, 0);
  const int takes = CountingLock::takes;
  for (int i = 0; i < 100; i++) vusk_update_music_fading();
  EXPECT_EQ(CountingLock::takes, takes);
}

TEST_F(Fade, ClockGoingBackClampsTheLevel) {
  pattern(0, 1, 70, 70, 70);
  vusk_play_kuvo3_song(cart.get(), 0, 0);
  cmusic_stop(nullptr, 1000);
  FakeClock::now -= 400;
  vusk_update_music_fading();
  EXPECT_EQ(fade_vol.load(), 0x10000);
}

}  // namespace
