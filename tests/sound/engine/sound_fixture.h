// Shared set-up for the sound engine tests: a zeroed cart built in memory, the
// 16 mixer channels cleared, the audio words and settings at known values.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string.h>
#include <vector>

#include "sound/vusk_sound_seams.h"
#include "cart/ccart.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_random.h"
#include "sound/k3_audio_regs.h"
#include "sound/k3_sfx.h"
#include "sound/vusk_mixer.h"

class SoundTest : public ::testing::Test {
protected:
  std::unique_ptr<ccart> cart = std::make_unique<ccart>();
  k3_audio_regs regs;

  void SetUp() override {
    memset(static_cast<void *>(mix_channels), 0, sizeof mix_channels);
    for (int i = 0; i < CCART_SFX_COUNT; i++) cart->sfx[i].speed = i == 0 ? 1 : 16;
    for (int p = 0; p < CCART_PATTERN_COUNT; p++)
      for (int c = 0; c < 4; c++) cart->patterns[p][c] = CCART_SILENT_CHANNEL_BASE + c;
    k3_sound_regs.store(&regs);
    cconfig.music_volume = 256;
    cconfig.sound_volume = 256;
    cconfig.console_channel_mode = 1;
    cconfig.headless = 1;
    fade_vol.store(0x10000);
    vusk_song_pattern.store(-1);
    vusk_state.paused = 0;
    vusk_state.audio_hold = 0;
    vusk_state.song_pattern_count = 0;
    set_format(22050, 1);
    vusk_srand(12345);
  }

  void TearDown() override {
    k3_sound_regs.store(nullptr);
    vusk_sound_hooks.post_mix = nullptr;
    memset(static_cast<void *>(mix_channels), 0, sizeof mix_channels);
  }

  static void set_format(int freq, int channels) {
    vusk_state.audio_freq_wanted = vusk_state.audio_freq = freq;
    vusk_state.audio_channels_wanted = vusk_state.audio_channels = channels;
  }

  void note(int s, int n, int pitch, int wave, int vol, int effect = 0, int custom = 0) {
    cart->sfx[s].notes[n] = {pitch, wave, vol, effect, custom ? CSFX_CUSTOM_INSTRUMENT : 0};
  }
  // The same note on all 32 slots.
  void fill(int s, int pitch, int wave, int vol, int effect = 0, int custom = 0) {
    for (int n = 0; n < 32; n++) note(s, n, pitch, wave, vol, effect, custom);
  }

  // Starts an effect the way the sound control does: at the channel's next
  // tick boundary, count 0 meaning no limit.
  mix_channel_state *play(int c, int s, int first = 0, int count = 32, ccart *inst = nullptr) {
    mix_channel_state *ch = &mix_channels[c];
    const int speed = k3_sfx_speed(&cart->sfx[s]);
    ch->tick = first * speed;
    ch->sfx = &cart->sfx[s];
    ch->cart = inst;
    ch->ticks_left = speed * (count > 0 ? count : -1);
    ch->reg_channel = c & 3;
    ch->song = 0;
    ch->loop_enabled = 1;
    if (ch->read_pos == 0) ch->read_pos = SFX_TICK_SAMPLES;
    return ch;
  }

  // Starts the song at pattern p on channels 4-7 as the sound control does.
  void play_song(int p) {
    const int len = k3_song_pattern_length(cart.get(), p);
    for (int i = 0; i < 4; i++) {
      const int v = cart->patterns[p][i];
      mix_channel_state *ch = play(4 + i, v < 0 ? 0 : (v > 63 ? 63 : v), 0, 32, cart.get());
      if (v > 63) ch->sfx = nullptr;
      ch->song_pattern = p;
      ch->reg_channel = i;
      ch->song = 1;
      ch->ticks_left = len;
    }
    vusk_song_pattern.store(p);
  }

  // n samples of one channel through the mixer's channel renderer.
  std::vector<int16_t> render(int c, int n) {
    std::vector<int16_t> out;
    while (n > 0) {
      const int m = n < MIX_BLOCK_SAMPLES ? n : MIX_BLOCK_SAMPLES;
      update_mix_channel(c, m);
      out.insert(out.end(), mix_channels[c].block, mix_channels[c].block + m);
      n -= m;
    }
    return out;
  }

  // Renders whole ticks of one channel; returns them one after the other.
  std::vector<int16_t> ticks(int c, int count) { return render(c, count * SFX_TICK_SAMPLES); }

  // n samples of the full mix through the audio callback.
  static std::vector<int16_t> callback(int n, int block = 1024) {
    std::vector<int16_t> out(n);
    for (int at = 0; at < n; at += block) {
      const int m = n - at < block ? n - at : block;
      vusk_mixer_callback(nullptr, reinterpret_cast<uint8_t *>(out.data() + at), m * 2);
    }
    return out;
  }
};

// Upward zero crossings a second, from which the fundamental follows.
inline double measured_frequency(const std::vector<int16_t> &s, size_t from = 0) {
  int crossings = 0;
  size_t first = 0, last = 0;
  for (size_t i = from + 1; i < s.size(); i++) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      crossings++;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) * 22050.0 / static_cast<double>(last - first);
}
