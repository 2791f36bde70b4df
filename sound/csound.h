// A sample sound (pod item type 9): 16-bit samples that replace a mixer
// channel's output while they play. The mixer plays one stored sample per
// output sample whatever the frequency says.
#pragma once

#include <stdint.h>

struct csound {
  int length;       // in samples
  int bits;         // bits per sample
  int frequency;    // 22050 at creation
  int channels;     // 1
  void *data;       // length * bits / 8 bytes
  void *play_data;  // the same block
  void *spare;      // unused
  int loop;         // non-zero: wraps to the start at its length
  int volume;       // 256
  int channel;      // mixer channel it plays on, -1 when none
};

// A sound of length samples of the given bits (8 or 16), zero-filled, not on
// any channel; counts as a live object. Null for a negative length, other
// bits, or a size the allocator refuses.
csound *vusk_create_sound(int length, int bits);
// Takes the sound off its channel, then frees it. Null does nothing.
void vusk_destroy_sound(csound *s);
// Puts the sound on a free channel of 8-15 (else in place of the shortest
// sample sound of 12-15 unless that one loops), from its start. Nothing
// before the audio device is open.
void vusk_play_sound(csound *s);
// Takes the sound off its channel (once the audio device is open).
void vusk_stop_sound(csound *s);
// 1 while the sound is on the channel it records.
int vusk_sound_is_playing(csound *s);

// The sample block to fill, and its release (nothing to do: the mixer reads
// the block as it is).
void *vusk_sound_lock(csound *s);
void vusk_sound_release(csound *s);
void csound_set_frequency(csound *s, int frequency);
// Takes effect once the audio device is open.
void csound_set_volume(csound *s, int volume);
// Positions are not kept per sound: 0, and nothing.
int vusk_get_sound_position(csound *s);
void vusk_set_sound_position(csound *s, int position);
int vusk_sound_status();

// Installs the archive codec ("CSND" chunks) and the pod destroyer of sample
// sounds. Part of vusk_sound_register.
void vusk_sample_sound_register();
