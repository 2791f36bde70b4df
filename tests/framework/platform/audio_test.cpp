// The audio device under SDL's dummy driver: the mixer callback runs, the
// counted lock holds it off, exit closes the device.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>

#include "framework/platform/vusk_audio_device.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_main.h"
#include "platform_test_util.h"
#include "sound/vusk_mixer.h"
#include "sound/vusk_sound_seams.h"

namespace {

std::atomic<int> callbacks{0};
void count_callback(int16_t *, int) { callbacks++; }

class AudioDevice : public k3plat::SdlFixture {
protected:
  AudioDevice() : SdlFixture(0) {}
  void SetUp() override {
    SdlFixture::SetUp();
    vusk_sound_hooks.post_mix = count_callback;
    callbacks = 0;
    // The mixer renders only for the format the sound engine asked for.
    vusk_state.audio_freq_wanted = 22050;
    vusk_state.audio_channels_wanted = 1;
  }
  void TearDown() override {
    vusk_sound_exit_plat();
    vusk_sound_hooks.post_mix = nullptr;
    SDL_Quit();
  }

  // True when no callback starts over the given span.
  static bool stays_still(int ms) {
    const int before = callbacks;
    SDL_Delay((Uint32)ms);
    return callbacks == before;
  }
};

TEST_F(AudioDevice, CallbackRunsAndTheCountedLockHoldsItOff) {
  cconfig.mix_buffer_size = 512;
  ASSERT_EQ(vusk_sound_init_plat(22050, 1), 0);
  ASSERT_EQ(vusk_sound_inited.load(), 1);
  EXPECT_EQ(vusk_state.audio_freq, 22050);
  EXPECT_EQ(vusk_state.audio_channels, 1);
  ASSERT_TRUE(k3plat::wait_until([] { return callbacks > 2; }));

  vusk_lock_audio();
  vusk_lock_audio();
  EXPECT_EQ(vusk_audio_is_locked, 2);
  EXPECT_TRUE(stays_still(150));
  vusk_unlock_audio();  // still held by the outer lock
  EXPECT_TRUE(stays_still(150));
  vusk_unlock_audio();
  EXPECT_EQ(vusk_audio_is_locked, 0);
  const int before = callbacks;
  EXPECT_TRUE(k3plat::wait_until([before] { return callbacks > before; }));
  vusk_unlock_audio();  // unbalanced: ignored
  EXPECT_EQ(vusk_audio_is_locked, 0);

  ASSERT_EQ(vusk_sound_exit_plat(), 0);
  EXPECT_EQ(vusk_sound_inited.load(), 0);
  EXPECT_TRUE(stays_still(100));
}

TEST_F(AudioDevice, ExitWhileLockedStillCloses) {
  cconfig.mix_buffer_size = 1024;
  ASSERT_EQ(vusk_sound_init_plat(22050, 1), 0);
  vusk_lock_audio();
  ASSERT_EQ(vusk_sound_exit_plat(), 0);
  EXPECT_EQ(vusk_audio_is_locked, 0);
  EXPECT_TRUE(stays_still(100));
}

TEST_F(AudioDevice, NoBufferSizeMeansNoDeviceButVolumesApply) {
  cconfig.mix_buffer_size = 0;
  cconfig.music_volume = 300;
  ASSERT_EQ(vusk_sound_init_plat(22050, 1), 0);
  EXPECT_EQ(vusk_sound_inited.load(), 0);
  EXPECT_EQ(cconfig.music_volume, 256);  // went through the mixer's setter
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  vusk_lock_audio();  // no device: only counts
  vusk_unlock_audio();
}

TEST_F(AudioDevice, BlockSizeIsClamped) {
  EXPECT_EQ(vusk_clamp_mix_buffer_size(1), VUSK_MIX_BUFFER_MIN);
  EXPECT_EQ(vusk_clamp_mix_buffer_size(1024), 1024);
  EXPECT_EQ(vusk_clamp_mix_buffer_size(70000), VUSK_MIX_BUFFER_MAX);
  cconfig.mix_buffer_size = 70000;  // would wrap SDL's 16-bit field
  ASSERT_EQ(vusk_sound_init_plat(22050, 1), 0);
  EXPECT_TRUE(k3plat::wait_until([] { return callbacks > 0; }));
}

TEST_F(AudioDevice, SoundEngineReachesTheDevice) {
  ASSERT_NE(vusk_sound_hooks.device.open, nullptr);
  ASSERT_NE(vusk_sound_hooks.device.lock, nullptr);
  cconfig.mix_buffer_size = 512;
  ASSERT_EQ(vusk_sound_init(22050, 1), 0);
  EXPECT_TRUE(k3plat::wait_until([] { return callbacks > 0; }));
  vusk_sound_exit();
  EXPECT_EQ(vusk_sound_inited.load(), 0);
}

}  // namespace
