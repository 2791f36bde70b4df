// End to end through SDL's disk audio driver: an effect, then a song, started
// through the sound control on a cart, are in the samples the device wrote.
#include <SDL.h>
#include <stdlib.h>


#include "framework/core/vusk_file.h"
#include "sound/engine/sound_fixture.h"
#include "sound/vusk_sound_control.h"
#include "support/test_files.h"

namespace {

using DiskAudio = SoundTest;

// Runs of sound separated by at least min_gap zero samples.
std::vector<std::vector<int16_t>> sounding_runs(const std::vector<int16_t> &s, size_t min_gap) {
  std::vector<std::vector<int16_t>> runs;
  size_t zeros = min_gap;
  for (int16_t v : s) {
    if (v != 0) {
      if (zeros >= min_gap) runs.emplace_back();
      zeros = 0;
    } else {
      zeros++;
    }
    if (!runs.empty() && zeros < min_gap) runs.back().push_back(v);
  }
  for (auto &r : runs)
    while (!r.empty() && r.back() == 0) r.pop_back();
  return runs;
}

TEST_F(DiskAudio, CartEffectThenSongReachTheDevice) {
  k3test::TempDir dir;
  const std::string out = dir.file("out.raw");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
  cconfig.headless = 0;
  cconfig.mix_buffer_size = 512;

  // Effect 1: 440 Hz square; effect 2, the song's only column: 880 Hz square.
  cart->sfx[1].speed = 4;
  cart->sfx[2].speed = 4;
  fill(1, 33, 3, 7);
  fill(2, 45, 3, 7);
  cart->patterns[0][0] = 2;
  cart->pattern_flags[0] = 4;  // stop after this pattern

  ASSERT_EQ(vusk_sound_init(22050, 1), 0);
  ASSERT_EQ(vusk_sound_inited.load(), 1);
  EXPECT_EQ(vusk_play_sfx_ex(&cart->sfx[1], 0, 8, cart.get(), -1), 0);
  SDL_Delay(600);
  vusk_play_kuvo3_song(cart.get(), 0, 0);
  EXPECT_EQ(vusk_music_is_playing(), 1);
  SDL_Delay(1400);
  EXPECT_EQ(vusk_music_is_playing(), 0);  // the stop flag ended it
  vusk_sound_exit();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  setenv("SDL_AUDIODRIVER", "dummy", 1);

  const std::string raw = k3test::read_file(out);
  std::vector<int16_t> samples(raw.size() / 2);
  memcpy(samples.data(), raw.data(), samples.size() * 2);
  ASSERT_GT(samples.size(), 22050u);

  const auto runs = sounding_runs(samples, 2000);
  ASSERT_EQ(runs.size(), 2u);
  // 8 notes of 4 ticks, then the 32-note song pattern, each with the
  // crossfades at its ends.
  EXPECT_NEAR(static_cast<double>(runs[0].size()), 8 * 4 * 183, 200);
  EXPECT_NEAR(static_cast<double>(runs[1].size()), 32 * 4 * 183, 200);
  EXPECT_NEAR(measured_frequency(runs[0]), 439.75, 3);
  EXPECT_NEAR(measured_frequency(runs[1]), 879.5, 6);
  int peak = 0;
  for (int16_t v : runs[0]) peak = std::max(peak, std::abs(static_cast<int>(v)));
  EXPECT_EQ(peak, 8062);
}

}  // namespace
