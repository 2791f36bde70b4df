// End to end through SDL's disk audio driver: a running cart calls sfx() and
// then music(), and both are in the samples the device wrote.
#include <SDL.h>
#include <stdlib.h>

#include <atomic>

#include "console/exec/exec_fixture.h"
#include "framework/core/vusk_config.h"
#include "sound/engine/sound_fixture.h"
#include "sound/vusk_sound_control.h"
#include "support/test_files.h"

namespace {

// Runs of sound separated by at least min_gap zero samples, without their
// trailing zeros.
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

// Samples the device has mixed, counted on its thread.
std::atomic<int64_t> mixed_samples = 0;
void count_mixed(int16_t *, int count) { mixed_samples += count; }

class DiskAudio : public exec_test::ExecTest {
protected:
  void SetUp() override {
    ExecTest::SetUp();
    saved_config = cconfig;
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    cconfig.headless = 0;
    cconfig.mix_buffer_size = 512;
    cconfig.sound_volume = cconfig.music_volume = 256;
    cconfig.console_channel_mode = 1;
    vusk_state.paused = vusk_state.audio_hold = 0;
    fade_vol = 0;
  }
  void TearDown() override {
    vusk_sound_exit();
    vusk_sound_hooks.post_mix = nullptr;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    cconfig = saved_config;
    ExecTest::TearDown();
  }
  k3test::TempDir dir;
  const std::string out = dir.file("out.raw");
  vusk_config saved_config{};
};

TEST_F(DiskAudio, CartPlaysAnEffectThenASong) {
  // Effect 1: 440 Hz square; effect 2, the song's only column: 880 Hz square.
  for (int e : {1, 2}) {
    working->sfx[e].speed = 4;
    for (csfx_note &n : working->sfx[e].notes) n = {e == 1 ? 33 : 45, 3, 7, 0, 0};
  }
  working->patterns[0][0] = 2;
  for (int c = 1; c < 4; c++) working->patterns[0][c] = 65 + c;
  working->pattern_flags[0] = 4;  // stop after this pattern

  mixed_samples = 0;
  vusk_sound_hooks.post_mix = count_mixed;
  ASSERT_EQ(vusk_sound_init(22050, 1), 0);
  ASSERT_EQ(vusk_sound_inited.load(), 1);
  start(
      "sfx(1, -1, 0, 8)\n"
      "for i = 1, 15 do flip() end\n"
      "music(0)\n"
      "while true do flip() end\n");
  // A frame each time the device has mixed a thirtieth of a second more,
  // however fast the host runs either thread, until the song has stopped by
  // its flag (the device thread decides when), then a few more for the last
  // samples. The song is in the samples from music() on; that it stopped
  // and played one pattern shows in the runs below.
  int frame = 0, after = -1;
  for (; after < 10; frame++) {
    const int64_t until = mixed_samples + 22050 / 30;
    frames(1);
    while (mixed_samples < until) SDL_Delay(1);
    if (frame > 20 && (after >= 0 || !vusk_music_is_playing())) after++;
  }
  vusk_sound_exit();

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
