// The software mixer: 16 channels rendered and summed on the audio device's
// callback thread into one 16-bit stream at 22050 Hz, the sound volume, the
// XM music, the post-mix hook; sound start and exit and the audio lock.
#pragma once

#include <atomic>
#include <stdint.h>

#include "framework/platform/vusk_audio_device.h"  // vusk_sound_inited
#include "sound/mix_channel_state.h"

// The mixer's channels: what each plays and where it stands.
extern mix_channel_state mix_channels[MIX_CHANNELS];
// XM scratch, summed as a 17th block that never reaches the output.
extern int16_t xmbuf[MIX_BLOCK_SAMPLES];
extern std::atomic<int> inside_vusk_mixer_callback;

// What runs after the mix: vusk_sound_hooks.post_mix (sound/vusk_sound_seams.h).

// The device callback: len bytes of stream to fill. Blocks longer than 4096
// samples are rendered in several passes. The stream must be 2-byte aligned.
void vusk_mixer_callback(void *userdata, uint8_t *stream, int len);

// Renders n (at most 4096) samples of channel ch into its output block.
void update_mix_channel(int ch, int n);

// Soft clip of a sum of two samples; any sum of two int16 values fits.
inline int16_t mix_soft_clip(int s) {
  if (s > 0x5fff) return static_cast<int16_t>(0x6000 + (s - 0x6000) / 5);
  if (s < -0x5fff) return static_cast<int16_t>((s + 0x6000) / 5 - 0x6000);
  return static_cast<int16_t>(s);
}
// dst[i] = soft clip(dst[i] + src[i]) for n samples.
void mix_down(int16_t *dst, const int16_t *src, int n);
// Adds the XM music, scaled by the fade level and music volume.
void mix_in_xm(int16_t *dst, int n);
// The XM player's play state; null until the player exists.
struct xm_playstate;
xm_playstate *vusk_get_xm_playstate();

// Volumes 0..256 (values outside are clamped). The sound volume changes only
// once the device is up; the music volume at any time.
void vusk_set_sound_volume(int volume);
void vusk_set_music_volume(int volume);

// Recording of the output (22050 Hz mono only) into a memory file of
// little-endian int16 samples. The buffer is made on the main thread with
// room for VUSK_AUDIO_REC_BYTES; the callback never grows it, so a longer
// recording keeps its first minute. vusk_audio_end returns the buffer, or
// null when not recording; the buffer stays the mixer's.
struct cfile;
constexpr int VUSK_AUDIO_REC_BYTES = 60 * 22050 * 2;
void vusk_audio_rec();
cfile *vusk_audio_end();

// Clears the channels and opens the audio device (unless headless); records
// the wanted rate and channels when it opens. Returns the device's result.
int vusk_sound_init(int rate, int channels);
// Pauses and closes the audio device.
int vusk_sound_exit();
void vusk_lock_audio();
void vusk_unlock_audio();

// Fills the framework's slots the sound engine answers (exit, the device's
// callback and volumes, the sound codec and destroyer). The application's
// attach step calls it after vusk_framework_attach.
void vusk_sound_attach();

// Holds the audio lock for a scope.
struct vusk_audio_lock {
  vusk_audio_lock() { vusk_lock_audio(); }
  ~vusk_audio_lock() { vusk_unlock_audio(); }
  vusk_audio_lock(const vusk_audio_lock &) = delete;
  vusk_audio_lock &operator=(const vusk_audio_lock &) = delete;
};
