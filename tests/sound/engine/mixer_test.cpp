// The mixer: soft clip and summation tree, volumes, muting, silence cases,
// sample sounds, long blocks, output formats, the post-mix hook, the channel
// effects of the audio words and the device seam.
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "framework/core/vusk_file.h"
#include "framework/core/vusk_hooks.h"
#include "sound/csound.h"
#include "framework/core/k3_relaxed.h"
#include "sound/vusk_sound_seams.h"
#include "tests/sound/engine/sound_fixture.h"

namespace {

constexpr int TICK = SFX_TICK_SAMPLES;

TEST(SoftClip, Table) {
  struct Case {
    int sum, out;
  };
  // Sums up to ±0x6000 pass through. Beyond that, the excess is divided by 5 and added: 0x6005
  // gives 0x6001, 40000 gives 24576+15424/5 = 27660, and 65534 gives 32767.
  for (const Case c : {Case{0, 0}, Case{0x5fff, 0x5fff}, Case{0x6000, 0x6000}, Case{0x6005, 0x6001},
                       Case{0x6004, 0x6000}, Case{65534, 32767}, Case{-0x5fff, -0x5fff}, Case{-0x6000, -0x6000},
                       Case{-0x6004, -0x6000},  // -4 / 5 truncates toward zero
                       Case{-0x6005, -0x6001}, Case{-65536, -32768}, Case{40000, 27660}}) {
    EXPECT_EQ(mix_soft_clip(c.sum), c.out) << c.sum;
  }
}

// Puts sample sounds directly on channels. sounds gives each channel its own csound, and data
// keeps alive the buffers those csounds point into.
class Mixer : public SoundTest {
protected:
  std::vector<std::vector<int16_t>> data;
  csound sounds[MIX_CHANNELS] = {};

  // Builds a 16-bit mono 22050 Hz sound at volume 256 and attaches it straight to channel c at
  // position 0, without calling play.
  csound *sound_on(int c, std::vector<int16_t> samples, int loop) {
    data.push_back(std::move(samples));
    csound *s = &sounds[c];
    s->length = static_cast<int>(data.back().size());
    s->bits = 16;
    s->frequency = 22050;
    s->channels = 1;
    s->data = s->play_data = data.back().data();
    s->loop = loop;
    s->volume = 256;
    s->channel = c;
    mix_channels[c].sound = s;
    mix_channels[c].sound_pos = 0;
    return s;
  }
  // A looping 64-sample buffer of one value, so the channel outputs a constant level.
  void constant_on(int c, int16_t v) { sound_on(c, std::vector<int16_t>(64, v), 1); }

  void SetUp() override {
    SoundTest::SetUp();
    data.reserve(64);
  }
};

// Rebuilds the expected mix: the two halves are summed recursively and soft-clipped at each node.
int tree(const int v[16], int lo, int n) {
  if (n == 1) return v[lo];
  return mix_soft_clip(tree(v, lo, n / 2) + tree(v, lo + n / 2, n / 2));
}

TEST_F(Mixer, ChannelsAreSummedAsAPairwiseTreeClippedAtEveryNode) {
  const int v[16] = {20000,  20000,  -20000, 0,  30000, 30000, 30000, 30000,
                     -32768, -32768, 5,      -7, 12000, 12000, -1,    32767};
  for (int c = 0; c < 16; c++) constant_on(c, static_cast<int16_t>(v[c]));
  const std::vector<int16_t> out = callback(256);
  const int expected = tree(v, 0, 16);
  for (int16_t s : out) ASSERT_EQ(s, expected);
  // The first four alone: (0+1) clips to 27660, (2+3) is -20000.
  for (int c = 4; c < 16; c++) mix_channels[c].sound = nullptr;
  EXPECT_EQ(callback(8)[0], 7660);
}

TEST_F(Mixer, SoundVolumeScalesAfterTheSumAndIsClamped) {
  constant_on(0, 1000);
  constant_on(1, -3001);
  cconfig.sound_volume = 256;
  // 1000 + (-3001) = -2001. At volume 128, -2001*128 = -256128, and shifting right by 8 gives
  // -1000.5, floored to -1001.
  EXPECT_EQ(callback(4)[0], -2001);
  cconfig.sound_volume = 128;
  EXPECT_EQ(callback(4)[0], -1001);  // arithmetic shift: floor
  cconfig.sound_volume = 0;
  EXPECT_EQ(callback(4)[0], 0);
  constant_on(0, 20000);
  constant_on(1, 0);
  cconfig.sound_volume = 100000;  // a huge option value cannot wrap a sample
  // The huge volume clamps to 256, leaving 20000 unchanged. A negative volume gives 0.
  EXPECT_EQ(callback(4)[0], 20000);
  cconfig.sound_volume = -5;
  EXPECT_EQ(callback(4)[0], 0);
}

TEST_F(Mixer, ConsoleModeMutesTheSongColumnOfABusyEffectChannel) {
  cart->sfx[1].loop_start = 0;  // a silent looping effect holds channel 1
  cart->sfx[1].loop_end = 4;
  play(1, 1, 0, 0);
  constant_on(4, 100);
  constant_on(5, 1000);
  constant_on(6, 10);
  // Channels 4, 5 and 6 give 100, 1000 and 10. A result of 110 shows channel 5 dropped while
  // effect channel 1 is busy. With the mode off, all three sum to 1110.
  EXPECT_EQ(callback(64)[10], 110);
  cconfig.console_channel_mode = 0;
  EXPECT_EQ(callback(64)[10], 1110);
}

TEST_F(Mixer, PausedHeldOrWrongFormatIsSilenceAndNothingAdvances) {
  fill(1, 33, 3, 7);
  play(0, 1);
  callback(1000);
  const int tick = mix_channels[0].tick;
  // Mode 0 is paused, mode 1 is held, mode 2 is a rate the mixer does not play. The prefilled 77s
  // show the whole buffer is overwritten, and the tick shows no channel moved.
  for (int mode = 0; mode < 3; mode++) {
    vusk_state.paused = mode == 0;
    vusk_state.audio_hold = mode == 1;
    vusk_state.audio_freq = mode == 2 ? 44100 : 22050;
    std::vector<int16_t> out(512, 77);
    vusk_mixer_callback(nullptr, reinterpret_cast<uint8_t *>(out.data()), 1024);
    for (int16_t s : out) ASSERT_EQ(s, 0) << "mode " << mode;
    EXPECT_EQ(mix_channels[0].tick, tick);
  }
}

TEST_F(Mixer, LoopingSampleSoundWrapsWithinABlock) {
  std::vector<int16_t> ramp(100);
  for (int i = 0; i < 100; i++) ramp[i] = static_cast<int16_t>(i * 10 - 400);
  sound_on(9, ramp, 1);
  update_mix_channel(9, 1024);
  for (int i = 0; i < 1024; i++) ASSERT_EQ(mix_channels[9].block[i], ramp[i % 100]) << i;
  // 1024 samples through a 100-sample loop leave the position at 1024 % 100 = 24.
  EXPECT_EQ(mix_channels[9].sound_pos, 24);
}

TEST_F(Mixer, SampleSoundReplacesTheChipAndEndsItsChannel) {
  fill(1, 33, 3, 7);
  play(9, 1);
  std::vector<int16_t> s(300, 1234);
  // A 300-sample one-shot sound replaces the effect started on channel 9.
  sound_on(9, s, 0);
  mix_channels[9].cart = cart.get();
  update_mix_channel(9, 200);
  for (int i = 0; i < 200; i++) ASSERT_EQ(mix_channels[9].block[i], 1234);
  update_mix_channel(9, 100);  // ends exactly at the end of this block
  EXPECT_NE(mix_channels[9].sound, nullptr);
  update_mix_channel(9, 100);
  // The call after the sound runs out clears the whole channel: the sound, the effect under it,
  // the cart and the loop flag.
  EXPECT_EQ(mix_channels[9].sound, nullptr);
  EXPECT_EQ(mix_channels[9].sfx, nullptr);
  EXPECT_EQ(mix_channels[9].cart, nullptr);
  EXPECT_EQ(mix_channels[9].loop_enabled, 0);

  sound_on(10, std::vector<int16_t>(50, 9), 0);
  update_mix_channel(10, 80);  // runs out part way: the rest is the chip (silent)
  for (int i = 0; i < 80; i++) ASSERT_EQ(mix_channels[10].block[i], i < 50 ? 9 : 0) << i;
  EXPECT_EQ(mix_channels[10].sound, nullptr);
}

TEST_F(Mixer, UnplayableSampleSoundsEndInsteadOfReadingPastTheirData) {
  csound *s = sound_on(9, std::vector<int16_t>(10, 5), 1);
  // 8 bits are set on a buffer of 16-bit samples, and the channel is expected to drop the sound.
  s->bits = 8;
  update_mix_channel(9, 64);
  EXPECT_EQ(mix_channels[9].sound, nullptr);
  s = sound_on(9, std::vector<int16_t>(10, 5), 1);
  s->length = 0;  // would loop forever
  update_mix_channel(9, 64);
  EXPECT_EQ(mix_channels[9].sound, nullptr);
}

TEST_F(Mixer, LongBlocksAreRenderedInPassesAndSoundTheSame) {
  auto setup = [this] {
    for (int c = 0; c < 4; c++) {
      fill(c + 1, 20 + 7 * c, c + 3, 5, c == 2 ? 2 : 0);
      play(c, c + 1, 0, 0);
    }
    constant_on(4, 300);
  };
  setup();
  // One 12000-sample call is compared with twelve calls of 1000. SetUp() restarts from the same
  // state between them, so any difference comes from splitting the block.
  const std::vector<int16_t> one = callback(12000, 12000);
  SetUp();
  setup();
  const std::vector<int16_t> many = callback(12000, 1000);
  EXPECT_EQ(one, many);
}

TEST_F(Mixer, StereoAt44100RepeatsEachSampleFourTimes) {
  constant_on(0, 0);
  std::vector<int16_t> ramp(64);
  for (int i = 0; i < 64; i++) ramp[i] = static_cast<int16_t>(i);
  sound_on(0, ramp, 1);
  set_format(44100, 2);
  std::vector<int16_t> out(256, -1);
  // 512 bytes are 256 int16 values: 64 mixed samples, each written as two frames of two channels,
  // so out[i] = i>>2. At 48000 the mixer outputs silence.
  vusk_mixer_callback(nullptr, reinterpret_cast<uint8_t *>(out.data()), 512);
  for (int i = 0; i < 256; i++) ASSERT_EQ(out[i], i >> 2) << i;
  set_format(48000, 1);
  vusk_mixer_callback(nullptr, reinterpret_cast<uint8_t *>(out.data()), 512);
  for (int16_t s : out) ASSERT_EQ(s, 0);
}

int16_t *hook_samples;
int hook_count;
// Records the pointer and count the hook receives, and writes sample 0 so the test can see the
// hook ran on the output buffer after mixing.
void hook(int16_t *samples, int count) {
  hook_samples = samples;
  hook_count = count;
  samples[0] = 4242;
}

TEST_F(Mixer, PostMixHookGetsTheWholeOutput) {
  vusk_sound_hooks.post_mix = hook;
  std::vector<int16_t> out(5000);
  // 10000 bytes are 5000 samples. The inside flag must be back to 0 once the callback returns.
  vusk_mixer_callback(nullptr, reinterpret_cast<uint8_t *>(out.data()), 10000);
  EXPECT_EQ(hook_samples, out.data());
  EXPECT_EQ(hook_count, 5000);
  EXPECT_EQ(out[0], 4242);
  EXPECT_EQ(inside_vusk_mixer_callback.load(), 0);
}

TEST_F(Mixer, MeasuredFundamentalMatchesThePitch) {
  struct Case {
    int pitch, wave, half;
  };
  for (const Case c :
       {Case{33, 0, 0}, Case{33, 3, 0}, Case{45, 0, 0}, Case{21, 2, 0}, Case{33, 0, 1}, Case{57, 1, 0}}) {
    SetUp();
    // Speed 255 holds note 0 for the whole second. Pitch 33 is 440 Hz, each unit is a semitone,
    // and half speed halves the frequency. The error must stay under a tenth of a semitone.
    cart->sfx[1].speed = 255;
    fill(1, c.pitch, c.wave, 6);
    play(0, 1, 0, 0);
    regs.half_speed = c.half ? 1 : 0;
    const std::vector<int16_t> s = callback(22050);
    const double want = 440.0 * std::pow(2.0, (c.pitch - 33) / 12.0) / (c.half ? 2 : 1);
    const double got = measured_frequency(s, 200);
    EXPECT_LT(std::abs(12 * std::log2(got / want)), 0.1) << "pitch " << c.pitch << " got " << got << " Hz";
  }
}

TEST_F(Mixer, HalfSpeedPlaysEachSampleTwice) {
  fill(1, 33, 0, 6);
  play(0, 1, 0, 0);
  play(2, 1, 0, 0);
  // A value of 1 slows channel 0 but not channel 2, so channel 0's sample i equals channel 2's
  // sample i/2. 501 normal-rate samples cover indices up to 499.
  regs.half_speed = 1;
  update_mix_channel(0, 1000);
  update_mix_channel(2, 501);
  for (int i = 0; i < 1000; i++) ASSERT_EQ(mix_channels[0].block[i], mix_channels[2].block[i >> 1]) << i;
}

TEST_F(Mixer, ChannelEffectsReverbThenDistortionThenLowPass) {
  auto setup = [this] {
    cart->sfx[1].speed = 3;
    for (int n = 0; n < 32; n++) note(1, n, 20 + n, n % 6, 7, n % 3 == 2 ? 1 : 0);
    play(0, 1);
  };
  setup();
  // Renders the dry output once, then rebuilds every combination of the three effects by hand in
  // order.
  const std::vector<int16_t> d = ticks(0, 20);
  for (int mask = 1; mask < 8; mask++) {
    SetUp();
    setup();
    regs.reverb = (mask & 1) ? 1 : 0;
    regs.distortion = (mask & 2) ? 1 : 0;
    regs.low_pass = (mask & 4) ? 1 : 0;
    const std::vector<int16_t> got = ticks(0, 20);
    std::vector<int16_t> want(d.size());
    int prev = 0;
    for (size_t i = 0; i < d.size(); i++) {
      int x = d[i];
      if (mask & 1) {
        // Reverb mixes in the channel's own final output from four ticks back, 3/4 of the dry
        // signal plus 2/4 of the echo. For example, x=1000 and y=400 give 950.
        const int y = i >= 4 * TICK ? want[i - 4 * TICK] : 0;
        x = (3 * x + 2 * y) / 4;
      }
      // Distortion keeps only the top four bits of the magnitude, so every sample becomes a
      // multiple of 4096.
      if (mask & 2) x = x >= 0 ? (x & 0xf000) : -((-x) & 0xf000);
      // A one-pole low pass: from prev 0, an input of 800 gives 100.
      if (mask & 4) x = prev = (7 * prev + x) / 8;
      want[i] = static_cast<int16_t>(x);
    }
    ASSERT_EQ(got, want) << "mask " << mask;
    if (mask == 2) {
      for (int16_t s : got) ASSERT_EQ(std::abs(s) % 4096, 0);
    }
  }
}

TEST_F(Mixer, ChannelEffectsFollowTheRegisterChannel) {
  fill(1, 33, 3, 7);
  play(0, 1);
  play(9, 1);  // register channel 1
  // A value of 2 sets bit 1, which channel 9 follows. Channel 0 must show at least one sample that
  // is not a multiple of 4096.
  regs.distortion = 2;
  update_mix_channel(0, 400);
  update_mix_channel(9, 400);
  bool plain = false;
  for (int i = 0; i < 400; i++) {
    ASSERT_EQ(std::abs(mix_channels[9].block[i]) % 4096, 0);
    plain |= std::abs(mix_channels[0].block[i]) % 4096 != 0;
  }
  EXPECT_TRUE(plain);
}

struct FakeDevice {
  static inline int opened, closed, locks, unlocks, result;
  // open returns result, and the init test shows sound init passes that value through.
  static int open(int, int) {
    opened++;
    return result;
  }
  static void close() { closed++; }
  static void lock() { locks++; }
  static void unlock() { unlocks++; }
};

TEST_F(Mixer, SoundInitClearsTheChannelsAndOpensTheDeviceUnlessHeadless) {
  FakeDevice::opened = FakeDevice::closed = FakeDevice::locks = FakeDevice::unlocks = FakeDevice::result = 0;
  vusk_sound_hooks.device = {FakeDevice::open, FakeDevice::close, FakeDevice::lock, FakeDevice::unlock};
  fill(1, 33, 3, 7);
  play(3, 1);
  vusk_state.audio_freq_wanted = 0;
  cconfig.headless = 1;
  // Headless: the channels are cleared, the device is not opened and the wanted rate is left
  // alone.
  EXPECT_EQ(vusk_sound_init(22050, 1), 0);
  EXPECT_EQ(mix_channels[3].sfx, nullptr);
  EXPECT_EQ(FakeDevice::opened, 0);
  EXPECT_EQ(vusk_state.audio_freq_wanted, 0);

  cconfig.headless = 0;
  // A failing open (1) is returned and the wanted rate stays unset. A successful open then records
  // 22050 mono.
  FakeDevice::result = 1;
  EXPECT_EQ(vusk_sound_init(22050, 1), 1);
  EXPECT_EQ(vusk_state.audio_freq_wanted, 0);
  FakeDevice::result = 0;
  EXPECT_EQ(vusk_sound_init(22050, 1), 0);
  EXPECT_EQ(FakeDevice::opened, 2);
  EXPECT_EQ(vusk_state.audio_freq_wanted, 22050);
  EXPECT_EQ(vusk_state.audio_channels_wanted, 1);

  vusk_lock_audio();
  vusk_lock_audio();
  vusk_unlock_audio();
  // The counts show every lock and unlock call reaching the device hook. The next unlock balances
  // the pair.
  EXPECT_EQ(FakeDevice::locks, 2);
  EXPECT_EQ(FakeDevice::unlocks, 1);
  vusk_unlock_audio();
  EXPECT_EQ(vusk_hooks.sound_exit, &vusk_sound_exit);
  // Exit reached through the generic hook table closes the device once.
  vusk_hooks.sound_exit();
  EXPECT_EQ(FakeDevice::closed, 1);
  // Resets the device hooks so later tests do not call FakeDevice.
  vusk_sound_hooks.device = {};
}

struct FakeXm {
  // playing and has_music answer the mixer's checks. rendered counts the samples requested from
  // mix_chunk, each written as 1000.
  static inline int playing = 1, has_music = 1, rendered = 0;
  static int is_playing() { return playing; }
  static int has() { return has_music; }
  static void chunk(int16_t *buf, int n) {
    rendered += n;
    for (int i = 0; i < n; i++) buf[i] = 1000;
  }
};

TEST_F(Mixer, XmMusicIsAddedAfterTheVolumeScaledByFadeAndMusicVolume) {
  FakeXm::playing = FakeXm::has_music = 1;
  FakeXm::rendered = 0;
  vusk_sound_hooks.xm_player = {};
  vusk_sound_hooks.xm_player.playing = FakeXm::is_playing;
  vusk_sound_hooks.xm_player.has_music = FakeXm::has;
  vusk_sound_hooks.xm_player.mix_chunk = FakeXm::chunk;
  constant_on(0, 1000);
  cconfig.sound_volume = 128;
  fade_vol = 0x8000;
  // Sound volume 128 halves the channel's 1000 to 500. The XM's 1000 times fade 0x8000 (half of
  // 0x10000) adds 500. Music volume 64 out of 256 then quarters that to 125.
  EXPECT_EQ(callback(64)[5], 500 + 500);
  EXPECT_EQ(FakeXm::rendered, 64);
  cconfig.music_volume = 64;
  EXPECT_EQ(callback(64)[5], 500 + 125);
  fade_vol = 0;
  // At fade 0, and while the player is not playing, nothing is added. rendered stays at 128 from
  // the first two calls, so mix_chunk is called in neither case.
  EXPECT_EQ(callback(64)[5], 500);
  fade_vol = 0x10000;
  FakeXm::playing = 0;
  EXPECT_EQ(callback(64)[5], 500);
  EXPECT_EQ(FakeXm::rendered, 128);
  FakeXm::playing = 1;
  vusk_sound_hooks.xm_player = {};
}

TEST_F(Mixer, VolumeSettersClampAndSoundVolumeWaitsForTheDevice) {
  vusk_sound_inited = 0;
  cconfig.sound_volume = 77;
  // Sound volume is ignored until sound is inited. Music volume clamps to 0..256 either way.
  vusk_set_sound_volume(100);
  EXPECT_EQ(cconfig.sound_volume, 77);
  vusk_set_music_volume(9999);
  EXPECT_EQ(cconfig.music_volume, 256);
  vusk_set_music_volume(-3);
  EXPECT_EQ(cconfig.music_volume, 0);
  vusk_sound_inited = 1;
  vusk_set_sound_volume(300);
  EXPECT_EQ(cconfig.sound_volume, 256);
  vusk_set_sound_volume(64);
  EXPECT_EQ(cconfig.sound_volume, 64);
  vusk_sound_inited = 0;
}

TEST_F(Mixer, RecordingKeepsTheOutputAndNeverGrowsOnTheAudioThread) {
  EXPECT_EQ(vusk_audio_end(), nullptr);
  vusk_audio_rec();
  fill(1, 33, 3, 7);
  play(0, 1, 0, 0);
  const std::vector<int16_t> out = callback(3000);
  cfile *rec = vusk_audio_end();
  ASSERT_NE(rec, nullptr);
  // 3000 samples stored as little-endian byte pairs.
  ASSERT_EQ(rec->size, 6000);
  for (int i = 0; i < 3000; i++)
    ASSERT_EQ(static_cast<int16_t>(rec->data[2 * i] | rec->data[2 * i + 1] << 8), out[i]) << i;
  callback(100);
  EXPECT_EQ(rec->size, 6000);  // off again

  vusk_audio_rec();  // starts over in the same buffer
  EXPECT_EQ(vusk_audio_end(), rec);
  EXPECT_EQ(rec->size, 0);
  vusk_audio_rec();
  const uint8_t *block = rec->data;
  // 61 seconds of output stops at VUSK_AUDIO_REC_BYTES, and the data pointer is unchanged, so the
  // buffer never grew.
  callback(61 * 22050, 4096);
  EXPECT_EQ(rec->size, VUSK_AUDIO_REC_BYTES);
  EXPECT_EQ(rec->data, block);
  vusk_audio_end();
}

// A stand-in for the audio device: the callback runs on its own thread under
// the device mutex, which the counted lock holds while the main thread works.
struct ThreadDevice {
  // Only the main thread touches depth. The audio thread takes the mutex directly.
  static inline std::mutex device;
  static inline int depth = 0;
  static void lock() {
    // Only the outermost lock takes the mutex, and the matching final unlock releases it.
    if (depth++ == 0) device.lock();
  }
  static void unlock() {
    if (--depth == 0) device.unlock();
  }
};

TEST_F(Mixer, CallbackThreadAndMainThreadShareChannelsThroughTheCountedLock) {
  vusk_sound_hooks.device = {nullptr, nullptr, ThreadDevice::lock, ThreadDevice::unlock};
  for (int s = 1; s < 16; s++) fill(s, 20 + s, s % 8, 5, s % 8);
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    std::vector<int16_t> out(512);
    for (int i = 0; i < 400; i++) {
      // Each block is mixed under the device mutex, the way a device callback runs.
      std::lock_guard<std::mutex> g(ThreadDevice::device);
      vusk_mixer_callback(nullptr, reinterpret_cast<uint8_t *>(out.data()), 1024);
      blocks++;
    }
  });
  for (int i = 0; i < 400; i++) {
    vusk_lock_audio();
    vusk_lock_audio();  // nested takers only count
    play(i % 16, 1 + i % 15, 0, i % 3 ? 32 : 0, cart.get());
    // Every fifth round also clears a channel while the lock is held.
    if (i % 5 == 0) mix_channel_clear(&mix_channels[(i * 7) % 16]);
    vusk_unlock_audio();
    vusk_unlock_audio();
    // Single words the main thread writes without the lock, as pokes do.
    k3_relaxed_store(cart->sfx[1 + i % 15].notes[i % 32].pitch, i % 64);
    regs.reverb.store(i & 15);
    regs.low_pass.store((i >> 2) & 15);
  }
  audio.join();
  EXPECT_EQ(blocks.load(), 400);
  // A depth of 0 shows every lock was matched by an unlock.
  EXPECT_EQ(ThreadDevice::depth, 0);
  vusk_sound_hooks.device = {};
}

}  // namespace
