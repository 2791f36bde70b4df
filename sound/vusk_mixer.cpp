// The mixer and the audio callback. Nothing here allocates, locks or does I/O
// on the audio thread: every buffer is a fixed record and shared settings are
// single words read whole.
#include "sound/vusk_mixer.h"

#include <string.h>

#include "framework/core/vusk_config.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_util.h"
#include "framework/platform/vusk_audio_device.h"
#include "sound/csound.h"
#include "sound/k3_audio_regs.h"
#include "framework/core/k3_relaxed.h"
#include "sound/k3_sfx.h"
#include "sound/vusk_sound_control.h"
#include "sound/vusk_sound_seams.h"

mix_channel_state mix_channels[MIX_CHANNELS];
// Channel 0's block doubles as the final mix: sum_channels leaves the total of all 16 blocks there
// on every pass.
int16_t xmbuf[MIX_BLOCK_SAMPLES];
// Set around the rendering and the post-mix hook; the early silent return leaves it untouched.
std::atomic<int> inside_vusk_mixer_callback{0};
// While null, no channel is ever halved in speed.
std::atomic<k3_audio_regs *> k3_sound_regs{nullptr};
namespace {
int open_device(int rate, int channels) { return vusk_sound_init_plat(rate, channels); }
void close_device() { vusk_sound_exit_plat(); }
}  // namespace

// The device slots go to the platform layer; the post-mix slot stays null until
// vusk_set_post_mix_func stores a function.
vusk_sound_hooks_t vusk_sound_hooks = {
    {open_device, close_device, vusk_lock_audio_plat, vusk_unlock_audio_plat}, {}, {nullptr}};

void vusk_set_post_mix_func(vusk_post_mix_fn fn) { vusk_sound_hooks.post_mix.store(fn); }

namespace {

// Published and cleared only under the audio lock; the callback reads it without a lock through
// record.
cfile *vusk_audio_buffer = nullptr;

// Appends to the recording without ever growing its block on this thread.
void record(const int16_t *samples, int n) {
  cfile *buf = vusk_audio_buffer;
  if (!buf) return;
  // Each sample takes 2 bytes, and writing stops once the next sample would pass capacity, so the
  // overflow is dropped. With VUSK_AUDIO_REC_BYTES = 2,646,000 that is 1,323,000 samples, or 60 s
  // at 22050 Hz.
  for (int i = 0; i < n && buf->pos + 2 <= buf->capacity; i++) vusk_fwrite_int16(samples[i], buf);
}

// Copies the channel's sample sound over its output. Returns false when the
// sound has run out (or cannot be played), so the channel is to be cleared.
bool copy_sample_sound(mix_channel_state *ch, const csound *s, int n) {
  const int16_t *data = static_cast<const int16_t *>(s->play_data);
  const int len = s->length;
  // Only 16-bit sounds hold int16 samples to copy; anything else would read
  // past its data.
  if (!data || s->bits != 16 || len <= 0) return false;
  int pos = ch->sound_pos;
  // A negative position restarts from the first sample.
  if (pos < 0) pos = 0;
  int written = 0;
  // Copies in runs up to the end of the data. Example: len 100, pos 90, n 25 copies 10 samples,
  // wraps a looping sound to 0, copies 15 more and leaves pos at 15.
  while (written < n) {
    if (pos >= len) {
      if (!s->loop) {
        // The position is stored at len, so a later call with the same position ends at once.
        ch->sound_pos = pos;
        return false;
      }
      pos = 0;
    }
    int run = len - pos;
    if (run > n - written) run = n - written;
    // The sound replaces the chip's output in this block rather than adding to it.
    memcpy(ch->block + written, data + pos, run * sizeof(int16_t));
    pos += run;
    written += run;
  }
  ch->sound_pos = pos;
  return true;
}

// Sums the 16 channel blocks pairwise, soft-clipping at every node:
// ((0+1)+(2+3))+... ends in block 0.
void sum_channels(int n) {
  // Strides 1, 2, 4 and 8 make 8+4+2+1 = 15 mix_down calls. Stride 1 pairs (0,1),(2,3)…, stride 2
  // pairs (0,2),(4,6)…, and stride 8 adds block 8 into block 0.
  for (int stride = 1; stride < MIX_CHANNELS; stride *= 2)
    for (int k = 0; k < MIX_CHANNELS; k += 2 * stride)
      mix_down(mix_channels[k].block, mix_channels[k + stride].block, n);
}

void render_pass(int16_t *out, int first, int n, int console_mode) {
  // Every channel is rendered, even an idle one, so each block is fresh before the sum.
  for (int c = 0; c < MIX_CHANNELS; c++) update_mix_channel(c, n);
  // An effect silences the song column that shares its register.
  if (console_mode)
    for (int i = 0; i < 4; i++)
      if (mix_channels[i].sfx) memset(mix_channels[i + 4].block, 0, n * sizeof(int16_t));

  sum_channels(n);
  int16_t *mix = mix_channels[0].block;
  // 256 is unity. Example: volume 128 turns a sample of 1000 into 500.
  const int volume = vusk_clampi(k3_relaxed_load(cconfig.sound_volume), 0, 256);
  if (volume != 256)
    for (int i = 0; i < n; i++) mix[i] = static_cast<int16_t>((mix[i] * volume) >> 8);
  // The music is added after the sound volume, so only the music volume in mix_in_xm scales it.
  if (vusk_sound_hooks.xm_player.playing && vusk_sound_hooks.xm_player.playing()) mix_in_xm(mix, n);

  const int freq = k3_relaxed_load(vusk_state.audio_freq_wanted);
  const int chans = k3_relaxed_load(vusk_state.audio_channels_wanted);
  // Recording happens only in this format, where the mix is copied unchanged.
  if (freq == 22050 && chans == 1) {
    memcpy(out + first, mix, n * sizeof(int16_t));
    if (k3_relaxed_load(vusk_state.audio_recording)) record(mix, n);
  } else if (freq == 44100 && chans == 2) {
    // Each mixed sample becomes two stereo frames of two int16 values each, hence 4 per sample. A
    // pass starting at first = 4096 writes from int16 index 16384.
    int16_t *o = out + 4 * first;
    for (int i = 0; i < 4 * n; i++) o[i] = mix[i >> 2];
  }
}

}  // namespace

void mix_down(int16_t *dst, const int16_t *src, int n) {
  for (int i = 0; i < n; i++) dst[i] = mix_soft_clip(dst[i] + src[i]);
}

void mix_in_xm(int16_t *dst, int n) {
  if (!vusk_sound_hooks.xm_player.playing || !vusk_sound_hooks.xm_player.playing()) return;
  const int fade = vusk_clampi(fade_vol.load(std::memory_order_relaxed), 0, 0x10000);
  if (fade == 0) return;
  if (n > MIX_BLOCK_SAMPLES) n = MIX_BLOCK_SAMPLES;
  if (vusk_sound_hooks.xm_player.has_music && vusk_sound_hooks.xm_player.has_music() &&
      vusk_sound_hooks.xm_player.mix_chunk)
    vusk_sound_hooks.xm_player.mix_chunk(xmbuf, n);
  const int music = vusk_clampi(k3_relaxed_load(cconfig.music_volume), 0, 256);
  // Example: fade 0x10000 with music 256 gives gain 256, which is unity after the >>8; fade 0x8000
  // gives 128, half volume.
  const int gain = static_cast<int>((static_cast<int64_t>(fade) * music) >> 16);
  for (int i = 0; i < n; i++) dst[i] = mix_soft_clip(dst[i] + ((gain * xmbuf[i]) >> 8));
}

xm_playstate *vusk_get_xm_playstate() {
  return vusk_sound_hooks.xm_player.playstate ? vusk_sound_hooks.xm_player.playstate() : nullptr;
}

void update_mix_channel(int c, int n) {
  if (c < 0 || c >= MIX_CHANNELS) return;
  if (n > MIX_BLOCK_SAMPLES) n = MIX_BLOCK_SAMPLES;
  // The clamps keep n within the block.
  if (n < 0) n = 0;
  mix_channel_state *ch = &mix_channels[c];
  // The whole block is zeroed, not just n samples, so anything the renderer leaves unwritten is
  // silence.
  memset(ch->block, 0, sizeof ch->block);

  const k3_audio_regs *regs = k3_sound_regs.load(std::memory_order_acquire);
  // Only the low two bits of reg_channel pick the register bit, so song columns 4-7 share the bits
  // of effect channels 0-3.
  const int bit = 1 << (ch->reg_channel & 3);
  if (regs && (regs->half_speed.load(std::memory_order_relaxed) & bit)) {
    // Half the samples, each played twice: half pitch and half tempo.
    mix_sfx_channel(ch, n / 2 + 1);
    // Runs backwards because i>>1 ≤ i, so each source sample is read before its slot is
    // overwritten.
    for (int i = n - 1; i >= 0; i--) ch->block[i] = ch->block[i >> 1];
  } else {
    mix_sfx_channel(ch, n);
  }

  const csound *s = ch->sound;
  // Runs after the chip render, so a sample sound wins over the chip on that channel.
  if (s && !copy_sample_sound(ch, s, n)) mix_channel_clear(ch);
}

void vusk_mixer_callback(void *, uint8_t *stream, int len) {
  if (len <= 0 || !stream) return;
  // A mismatch between the device and the wanted format, such as during a reopen, is heard as
  // silence.
  if (k3_relaxed_load(vusk_state.paused) || k3_relaxed_load(vusk_state.audio_hold) ||
      k3_relaxed_load(vusk_state.audio_freq) != k3_relaxed_load(vusk_state.audio_freq_wanted) ||
      k3_relaxed_load(vusk_state.audio_channels) != k3_relaxed_load(vusk_state.audio_channels_wanted)) {
    memset(stream, 0, len);
    return;
  }
  inside_vusk_mixer_callback.store(1, std::memory_order_relaxed);
  // n counts 22050 Hz mixed samples. Example: 8192 bytes of 44100 Hz stereo is 2048 frames, which
  // halves to 1024 mixed samples (4096 int16 values).
  int n = k3_relaxed_load(vusk_state.audio_channels) == 2 ? len / 4 : len / 2;
  if (k3_relaxed_load(vusk_state.audio_freq_wanted) == 44100) n /= 2;

  const int freq = k3_relaxed_load(vusk_state.audio_freq_wanted);
  const int chans = k3_relaxed_load(vusk_state.audio_channels_wanted);
  // Formats this mixer does not produce are played as silence.
  if (!(freq == 22050 && chans == 1) && !(freq == 44100 && chans == 2)) memset(stream, 0, len);

  int16_t *out = reinterpret_cast<int16_t *>(stream);
  const int console_mode = k3_relaxed_load(cconfig.console_channel_mode);
  // Reset per callback; the tick code sets it when a song channel changes pattern.
  advanced_pattern = 0;
  for (int first = 0; first < n; first += MIX_BLOCK_SAMPLES) {
    const int m = n - first < MIX_BLOCK_SAMPLES ? n - first : MIX_BLOCK_SAMPLES;
    render_pass(out, first, m, console_mode);
  }
  // The count rises by one per callback, however many columns advanced.
  if (advanced_pattern)
    k3_relaxed_store(vusk_state.song_pattern_count, k3_relaxed_load(vusk_state.song_pattern_count) + 1);

  // The hook sees the whole stream as len/2 int16 values, after every pass.
  if (vusk_post_mix_fn fn = vusk_sound_hooks.post_mix.load()) fn(out, len / 2);
  inside_vusk_mixer_callback.store(0, std::memory_order_relaxed);
}

void vusk_set_sound_volume(int volume) {
  if (vusk_sound_inited.load()) k3_relaxed_store(cconfig.sound_volume, vusk_clampi(volume, 0, 256));
}

void vusk_set_music_volume(int volume) { k3_relaxed_store(cconfig.music_volume, vusk_clampi(volume, 0, 256)); }

void vusk_audio_rec() {
  if (!vusk_audio_buffer) {
    cfile *buf = vusk_create_buffer(VUSK_AUDIO_REC_BYTES);
    // Allocated outside the lock; only the pointer store below waits for the audio thread.
    if (!buf) return;
    vusk_lock_audio();
    vusk_audio_buffer = buf;
    vusk_unlock_audio();
  }
  vusk_lock_audio();
  // Rewinds under the lock, so the callback never writes into a half-cleared buffer.
  vusk_clear_buffer(vusk_audio_buffer);
  k3_relaxed_store(vusk_state.audio_recording, 1);
  vusk_unlock_audio();
}

cfile *vusk_audio_end() {
  if (!k3_relaxed_load(vusk_state.audio_recording)) return nullptr;
  vusk_lock_audio();
  k3_relaxed_store(vusk_state.audio_recording, 0);
  vusk_unlock_audio();
  // The buffer stays the mixer's, and the next vusk_audio_rec reuses and clears it.
  return vusk_audio_buffer;
}

int vusk_sound_init(int rate, int channels) {
  memset(xmbuf, 0, sizeof xmbuf);
  if (vusk_sound_hooks.xm_player.reset) vusk_sound_hooks.xm_player.reset();
  // Channels and scratch are reset before the device opens, since its callback can start right
  // away.
  memset(static_cast<void *>(mix_channels), 0, sizeof mix_channels);
  vusk_debugf("vusk_sound_init mix_buffer_size: %d\n", cconfig.mix_buffer_size);
  // Headless returns 0 without opening a device and leaves the wanted format unset.
  if (cconfig.headless) return 0;
  // Without an open hook the result is 1, so the wanted format is not recorded.
  const int result = vusk_sound_hooks.device.open ? vusk_sound_hooks.device.open(rate, channels) : 1;
  if (result == 0) {
    k3_relaxed_store(vusk_state.audio_freq_wanted, rate);
    k3_relaxed_store(vusk_state.audio_channels_wanted, channels);
  }
  return result;
}

int vusk_sound_exit() {
  if (vusk_sound_hooks.device.close) vusk_sound_hooks.device.close();
  return 0;
}

void vusk_lock_audio() {
  if (vusk_sound_hooks.device.lock) vusk_sound_hooks.device.lock();
}

void vusk_unlock_audio() {
  if (vusk_sound_hooks.device.unlock) vusk_sound_hooks.device.unlock();
}

// The device and the exit sequence reach the mixer through hooks the
// framework declares; the rest of the sound engine registers with it.
void vusk_sound_attach() {
  vusk_hooks.sound_exit = vusk_sound_exit;
  vusk_hooks.audio_client.callback = vusk_mixer_callback;
  vusk_hooks.audio_client.set_sound_volume = vusk_set_sound_volume;
  vusk_hooks.audio_client.set_music_volume = vusk_set_music_volume;
  // This chains to the sound control's registration, which in turn registers the sample sounds.
  vusk_sound_register();
}
