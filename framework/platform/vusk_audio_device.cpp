// The SDL audio device behind the mixer. The mixer sits above this layer and
// reaches the device through vusk_hooks.audio_client.
#include "framework/platform/vusk_audio_device.h"

#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "framework/core/vusk_config.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_main.h"

// Set to 1 only after the device is opened and unpaused, and back to 0 when it is closed. Being
// atomic, it can be read from threads other than the one that sets it.
std::atomic<int> vusk_sound_inited{0};
// Nested lock depth. Only the step from 0 to 1, and back from 1 to 0, touches the SDL device lock.
int vusk_audio_is_locked = 0;

namespace {

// 0 means no device is open. Init does nothing while it is set, and exit returns early when it is
// 0.
SDL_AudioDeviceID device = 0;

void close_at_process_exit() { vusk_sound_exit_plat(); }

// Runs on SDL's audio thread with a buffer of len bytes. With no client callback, it fills the
// buffer with silence.
void device_callback(void *userdata, Uint8 *stream, int len) {
  if (vusk_hooks.audio_client.callback) vusk_hooks.audio_client.callback(userdata, stream, len);
  else memset(stream, 0, (size_t)len);
}

void log_drivers() {
  const int n = SDL_GetNumAudioDrivers();
  if (n <= 0) {
    vusk_debug("No built-in audio drivers\n");
  } else {
    char line[800];
    // snprintf returns the length it would have written. Once len reaches sizeof line, the loop
    // stops, so an overlong list is cut short rather than overrun.
    int len = snprintf(line, sizeof line, "Built-in audio drivers:");
    for (int i = 0; i < n && len < (int)sizeof line; i++)
      len += snprintf(line + len, sizeof line - len, " %d %s", i, SDL_GetAudioDriver(i));
    vusk_debugf("%s\n", line);
  }
  const char *cur = SDL_GetCurrentAudioDriver();
  vusk_debugf("Current audio driver: %s\n", cur ? cur : "(none)");
}

}  // namespace

void vusk_audio_device_attach() {
  vusk_hooks.lock_audio = vusk_lock_audio_plat;
  vusk_hooks.unlock_audio = vusk_unlock_audio_plat;
}

// For example, 100 becomes 256 and 10000 becomes 8192. This keeps the value within the Uint16 it
// is cast to when opening.
int vusk_clamp_mix_buffer_size(int samples) {
  if (samples < VUSK_MIX_BUFFER_MIN) return VUSK_MIX_BUFFER_MIN;
  if (samples > VUSK_MIX_BUFFER_MAX) return VUSK_MIX_BUFFER_MAX;
  return samples;
}

int vusk_sound_init_plat(int rate, int channels) {
  int result = 0;
  // A zero buffer size asks for no audio, and an open device is not reopened. Both cases return 0,
  // but the volumes below are still applied.
  if (cconfig.mix_buffer_size != 0 && !device) {
    // Assume failure; only a successful open resets the result to 0.
    result = 1;
    const bool up = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    vusk_debug("vusk_sound_init\n");
    if (up) {
      vusk_debug("SDL_INIT_AUDIO ok\n");
      SDL_AudioSpec want;
      SDL_zero(want);
      want.freq = rate;
      want.format = AUDIO_S16LSB;
      want.channels = (Uint8)channels;
      want.samples = (Uint16)vusk_clamp_mix_buffer_size(cconfig.mix_buffer_size);
      want.callback = device_callback;
      want.userdata = nullptr;
      SDL_AudioSpec have;
      device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
      if (!device) {
        vusk_debug("SDL_OpenAudio failed\n");
        vusk_debugf(" %s\n", SDL_GetError());
      } else {
        vusk_debug("SDL_OpenAudio ok\n");
        // A zero in the obtained spec falls back to the requested value.
        vusk_state.audio_freq = have.freq ? have.freq : rate;
        vusk_state.audio_channels = have.channels ? have.channels : channels;
        vusk_debugf(" freq:%d\n channels:%d\n", vusk_state.audio_freq, vusk_state.audio_channels);
        // A lock taken before the device existed holds it too.
        if (vusk_audio_is_locked > 0) SDL_LockAudioDevice(device);
        SDL_PauseAudioDevice(device, 0);
        vusk_sound_inited = 1;
        result = 0;
        // An exit that skips the exit sequence still stops the
        // callback before static data it reads is destroyed.
        static const bool at_exit_registered = atexit(close_at_process_exit) == 0;
        (void)at_exit_registered;
      }
    }
    // Drivers are logged after the audio subsystem init, whether or not the open succeeded.
    log_drivers();
  }
  if (vusk_hooks.audio_client.set_sound_volume) vusk_hooks.audio_client.set_sound_volume(cconfig.sound_volume);
  if (vusk_hooks.audio_client.set_music_volume) vusk_hooks.audio_client.set_music_volume(cconfig.music_volume);
  return result;
}

int vusk_sound_exit_plat() {
  if (!device) return 0;
  // Closing waits for the audio thread, which needs the device lock.
  while (vusk_audio_is_locked > 0) vusk_unlock_audio_plat();
  // Pausing first stops further callbacks before the device is closed.
  SDL_PauseAudioDevice(device, 1);
  SDL_CloseAudioDevice(device);
  device = 0;
  vusk_sound_inited = 0;
  return 0;
}

void vusk_lock_audio_plat() {
  // Before the device exists only the count moves. Init then takes the SDL lock if the count is
  // above 0.
  if (vusk_audio_is_locked++ == 0 && device) SDL_LockAudioDevice(device);
}

void vusk_unlock_audio_plat() {
  // An unlock with no matching lock is ignored, so the count never goes below 0.
  if (vusk_audio_is_locked <= 0) return;
  if (--vusk_audio_is_locked == 0 && device) SDL_UnlockAudioDevice(device);
}
