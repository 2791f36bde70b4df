// The audio device: opened with the mixer's callback at the asked rate and
// channel count, signed 16-bit samples, cconfig.mix_buffer_size samples a
// block; the counted audio lock; pause and close at exit.
#pragma once

#include <atomic>
#include <stdint.h>

// What the device calls is vusk_hooks.audio_client, filled by the sound
// engine above it.

// 1 while the device is open and running.
extern std::atomic<int> vusk_sound_inited;

// The lock count; the device is locked while it is above 0. Main thread only.
extern int vusk_audio_is_locked;

// Smallest and largest block sizes handed to SDL.
enum { VUSK_MIX_BUFFER_MIN = 256, VUSK_MIX_BUFFER_MAX = 8192 };

// Opens the device (nothing when mix_buffer_size is 0) and applies the
// configured volumes. 0 when the device runs or none was asked for, 1 when
// it could not be opened (the program stays silent).
int vusk_sound_init_plat(int rate, int channels);
// Pauses and closes the device; the callback never runs after it returns.
int vusk_sound_exit_plat();
void vusk_lock_audio_plat();
void vusk_unlock_audio_plat();
// The block size SDL gets for a configured one.
int vusk_clamp_mix_buffer_size(int samples);

// Gives the GUI the audio lock (vusk_platform_attach calls it).
void vusk_audio_device_attach();
