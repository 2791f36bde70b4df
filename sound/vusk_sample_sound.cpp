// Sample sounds: records, playing them on the mixer's upper channels, and
// their "CSND" archive chunks.
#include <string.h>

#include "framework/archive/vusk_podfile.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_memory.h"
#include "sound/csound.h"
#include "sound/k3_sfx.h"
#include "sound/vusk_mixer.h"

namespace {

inline bool on_its_channel(const csound *s) {
  return s->channel >= 0 && s->channel < MIX_CHANNELS && mix_channels[s->channel].sound == s;
}

// Caller holds the lock.
void take_off_channel(csound *s) {
  if (on_its_channel(s)) mix_channel_clear(&mix_channels[s->channel]);
  s->channel = -1;
}

int64_t data_bytes(int64_t length, int bits) { return length * (bits / 8); }

}  // namespace

csound *vusk_create_sound(int length, int bits) {
  if (length < 0 || (bits != 8 && bits != 16)) return nullptr;
  const int64_t bytes = data_bytes(length, bits);
  if (bytes > VUSK_MEM_CAP) return nullptr;
  csound *s = static_cast<csound *>(vusk_calloc(sizeof(csound)));
  if (!s) return nullptr;
  s->data = vusk_malloc(bytes);
  if (!s->data) {
    vusk_free(s);
    return nullptr;
  }
  s->length = length;
  s->bits = bits;
  s->frequency = 22050;
  s->channels = 1;
  s->play_data = s->data;
  s->volume = 256;
  s->channel = -1;
  vusk_items_created++;
  return s;
}

void vusk_destroy_sound(csound *s) {
  if (!s) return;
  {
    // Whether or not the device is up: a channel must never keep a freed
    // sound.
    vusk_audio_lock lock;
    take_off_channel(s);
  }
  vusk_free(s->data);
  vusk_free(s);
  vusk_items_created--;
}

void vusk_play_sound(csound *s) {
  if (!s || !vusk_sound_inited.load()) return;
  vusk_audio_lock lock;
  take_off_channel(s);
  int c = -1;
  for (int i = 8; i < MIX_CHANNELS && c < 0; i++) {
    const mix_channel_state &ch = mix_channels[i];
    if (!ch.sound && !ch.sfx && !ch.song) c = i;
  }
  if (c < 0) {
    for (int i = 12; i < MIX_CHANNELS; i++) {
      const csound *other = mix_channels[i].sound;
      if (other && (c < 0 || other->length < mix_channels[c].sound->length)) c = i;
    }
    if (c < 0 || mix_channels[c].sound->loop) return;
  }
  mix_channels[c].sound = s;
  mix_channels[c].sound_pos = 0;
  s->channel = c;
}

void vusk_stop_sound(csound *s) {
  if (!s || !vusk_sound_inited.load()) return;
  vusk_audio_lock lock;
  take_off_channel(s);
}

int vusk_sound_is_playing(csound *s) {
  if (!s) return 0;
  vusk_audio_lock lock;
  return on_its_channel(s);
}

void *vusk_sound_lock(csound *s) { return s ? s->data : nullptr; }
void vusk_sound_release(csound *) {}
void csound_set_frequency(csound *s, int frequency) {
  if (s) s->frequency = frequency;
}
void csound_set_volume(csound *s, int volume) {
  if (s && vusk_sound_inited.load()) s->volume = volume;
}
int vusk_get_sound_position(csound *) { return 0; }
void vusk_set_sound_position(csound *, int) {}
int vusk_sound_status() { return 0; }

namespace {

// Body: int32 length in samples, bits, frequency, channels, 0, 0, then the
// samples. The length field counts the body.
void write_chunk(cfile *file, void *item, int) {
  csound *s = static_cast<csound *>(item);
  const int64_t bytes = data_bytes(s->length, s->bits);
  vusk_fwrite_int32(vusk_pod_tag("CSND"), file);
  vusk_fwrite_int32(static_cast<int>(bytes + 24), file);
  vusk_fwrite_int32(s->length, file);
  vusk_fwrite_int32(s->bits, file);
  vusk_fwrite_int32(s->frequency, file);
  vusk_fwrite_int32(s->channels, file);
  vusk_fwrite_int32(0, file);
  vusk_fwrite_int32(0, file);
  const void *data = vusk_sound_lock(s);
  if (bytes > 0 && data) vusk_fwrite(data, 1, static_cast<int>(bytes), file);
  vusk_sound_release(s);
}

bool skip(cfile *file, int64_t n) {
  if (n < 0 || n > vusk_pod_bytes_left(file)) return false;
  if (n) vusk_fseek(file, static_cast<int>(n), 1);
  return true;
}

// Sizes are checked against the bytes the archive still holds before
// anything is allocated; a sound that does not fit is passed over by its
// length field, or ends the pod when that cannot be trusted either.
// The record and the block's spare bytes are not backed by the body's
// 24-byte header, so what they take beyond it is charged to the archive,
// the record at what a 64-bit host makes it on every host.
constexpr int64_t SOUND_RECORD_BYTES = 56;
static_assert(sizeof(csound) <= SOUND_RECORD_BYTES);

int read_chunk(cfile *file, cpod *pod, int, int32_t length, int64_t, vusk_pod_allowance *allowance) {
  const int length_samples = vusk_fread_int32(file);
  const int bits = vusk_fread_int32(file);
  const int64_t bytes = (length_samples < 0 || (bits != 8 && bits != 16)) ? -1 : data_bytes(length_samples, bits);
  const bool fits = bytes >= 0 && bytes + 16 <= vusk_pod_bytes_left(file) &&
                    vusk_pod_charge(allowance, SOUND_RECORD_BYTES + 16 - 24);
  csound *s = fits ? vusk_create_sound(length_samples, bits) : nullptr;
  if (!s) return skip(file, static_cast<int64_t>(length) - 8) ? 0 : 1;
  csound_set_frequency(s, vusk_fread_int32(file));
  s->channels = vusk_fread_int32(file);
  vusk_fread_int32(file);
  vusk_fread_int32(file);
  if (bytes > 0) vusk_fread(vusk_sound_lock(s), 1, static_cast<int>(bytes), file);
  vusk_sound_release(s);
  cpod_add_item(pod, VUSK_TYPE_SOUND, s);
  return 0;
}

void destroy_item(void *item) { vusk_destroy_sound(static_cast<csound *>(item)); }

const vusk_pod_chunk_codec csnd_codec = {{'C', 'S', 'N', 'D'}, read_chunk, write_chunk};

}  // namespace

void vusk_sample_sound_register() {
  vusk_register_pod_chunk_codec(VUSK_TYPE_SOUND, &csnd_codec);
  vusk_register_item_destroyer(VUSK_TYPE_SOUND, destroy_item);
}
