// Seams between the mixer and the parts of the system that sit beside it and
// are built separately: the audio device of the platform layer and the XM
// music player of the media extras. Every slot starts null.
#pragma once

#include <stdint.h>

// Filled by the platform layer when it starts. The device must call
// vusk_mixer_callback for every block it needs.
struct vusk_sound_device_ops {
  // Opens the device (signed 16-bit little-endian, the rate and channels
  // asked, cconfig.mix_buffer_size samples a block) and records what it got
  // in vusk_state; 0 on success. Null: no device, sound init fails with 1.
  int (*open)(int rate, int channels);
  // Pauses and closes the device; the callback never runs after it returns.
  void (*close)();
  // The counted audio lock: the first lock stops the callback from running,
  // nested locks only count, the last unlock lets it run again. Main thread.
  void (*lock)();
  void (*unlock)();
};
extern vusk_sound_device_ops vusk_sound_device;

// Filled by the XM player when it exists; until then the mixer adds no music.
struct vusk_xm_player_ops {
  int (*playing)();        // 1 when the player plays and has a module
  int (*has_music)();      // 1 when a current music handle exists
  void (*mix_chunk)(int16_t *buf, int n);  // renders n samples of the module
  void (*reset)();         // forgets the module (sound start)
};
extern vusk_xm_player_ops vusk_xm_player;
