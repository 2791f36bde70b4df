// Cost of the mixer: 16 busy channels (every waveform, note effect, custom
// instruments, a song on channels 4-7 and all four channel effects) mixed for
// ten seconds of audio per iteration, reported as a share of real time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string.h>
#include <vector>

#include "cart/ccart.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_random.h"
#include "sound/k3_audio_regs.h"
#include "sound/k3_sfx.h"
#include "sound/vusk_mixer.h"

namespace {

// Audio seconds per iteration at the 22050 Hz set below. The loop rounds up to whole 1024-sample
// calls, so 220500 samples take 216 calls, or 221184 samples.
constexpr int SECONDS = 10;

void busy_cart(ccart *cart) {
  for (int s = 0; s < 64; s++) {
    csfx &e = cart->sfx[s];
    e.speed = 1 + s % 9;
    for (int n = 0; n < 32; n++) {
      // Custom instruments appear only in effects 8 and up, on every fifth note.
      const int custom = s >= 8 && (n + s) % 5 == 0;
      e.notes[n] = {12 + (n * 7 + s * 3) % 40, (n + s) % 8, 2 + (n + s) % 6, (n / 2 + s) % 8,
                    custom ? CSFX_CUSTOM_INSTRUMENT : 0};
    }
    // Looping keeps every channel busy for the whole run.
    e.loop_start = 4 + s % 3;
    e.loop_end = 28;
  }
  for (int p = 0; p < 64; p++) {
    // Entries run from 16 to 63, so they always name one of the 64 effects; pattern 0 gets 16, 17,
    // 18 and 19.
    for (int c = 0; c < 4; c++) cart->patterns[p][c] = 16 + (p * 4 + c) % 48;
    // Only patterns 0 and 3 carry a flag.
    cart->pattern_flags[p] = p == 3 ? 2 : (p == 0 ? 1 : 0);
  }
}

void start(ccart *cart) {
  // Clears everything the previous iteration left, so each timed run starts from the same channel
  // state.
  memset(static_cast<void *>(mix_channels), 0, sizeof mix_channels);
  for (int c = 0; c < MIX_CHANNELS; c++) {
    mix_channel_state *ch = &mix_channels[c];
    ch->cart = cart;
    ch->read_pos = SFX_TICK_SAMPLES;
    // Sixteen mixer channels share the four register channels.
    ch->reg_channel = c & 3;
    ch->loop_enabled = 1;
    ch->ticks_left = -1;
    ch->sfx = &cart->sfx[8 + c];
    if (c >= 4 && c < 8) {
      ch->song = 1;
      ch->song_pattern = 0;
      ch->reg_channel = c - 4;
      // Song channels start on pattern 0's effects rather than the fixed 8 + c.
      ch->sfx = &cart->sfx[cart->patterns[0][c - 4]];
      ch->ticks_left = k3_song_pattern_length(cart, 0);
    }
  }
}

void BM_MixTenSeconds(benchmark::State &state) {
  auto cart = std::make_unique<ccart>();
  busy_cart(cart.get());
  k3_audio_regs regs;
  regs.half_speed = 1;
  regs.reverb = 2 | 4;
  regs.distortion = 4;
  regs.low_pass = 8 | 2;
  // The mixer gets a pointer to this local block, so it is cleared again before the function
  // returns.
  k3_sound_regs.store(&regs);
  cconfig.sound_volume = 200;
  cconfig.music_volume = 256;
  cconfig.console_channel_mode = 0;
  fade_vol.store(0x10000);
  vusk_state.audio_freq_wanted = vusk_state.audio_freq = 22050;
  vusk_state.audio_channels_wanted = vusk_state.audio_channels = 1;
  // A fixed seed makes every run draw the same random sequence.
  vusk_srand(1);
  std::vector<int16_t> out(1024);
  double busy = 0;
  for (auto _ : state) {
    start(cart.get());
    const auto t0 = std::chrono::steady_clock::now();
    // 2048 bytes is 1024 mono 16-bit samples, which matches out's size and the single channel set
    // above.
    for (int done = 0; done < SECONDS * 22050; done += 1024)
      vusk_mixer_callback(nullptr, reinterpret_cast<uint8_t *>(out.data()), 2048);
    // Only the mixing is timed; start() stays outside it.
    busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(out.data());
    // A channel left without an effect would make the remaining time too cheap, so the run is
    // marked as failed.
    for (int c = 0; c < MIX_CHANNELS; c++)
      if (!mix_channels[c].sfx) state.SkipWithError("a channel fell silent");
  }
  // Busy seconds over audio seconds: 0.5 s spent on one 10 s iteration reports 5.
  state.counters["share_of_real_time_pct"] =
      benchmark::Counter(100.0 * busy / (SECONDS * static_cast<double>(state.iterations())));
  k3_sound_regs.store(nullptr);
}
BENCHMARK(BM_MixTenSeconds)->Unit(benchmark::kMillisecond);

}  // namespace
