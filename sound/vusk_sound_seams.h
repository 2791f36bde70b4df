// Seams between the mixer and the parts of the system it drives, gathered in
// vusk_sound_hooks: the audio device (the platform layer's SDL device unless
// a test puts a stand-in in its place) and the XM music player of the media
// extras (null until it exists).
#pragma once

#include <stdint.h>

#include <atomic>

// Called last on every callback with the output and its number of int16
// values. Runs on the audio thread.
typedef void (*vusk_post_mix_fn)(int16_t *samples, int count);

// The device must call vusk_mixer_callback for every block it needs.
struct vusk_sound_device_ops {
  // Opens the device (signed 16-bit little-endian, the rate and channels
  // asked, cconfig.mix_buffer_size samples a block) and records what it got
  // in vusk_state; 0 on success. Null: no device, sound init fails with 1.
  // Starts as the platform layer's device.
  int (*open)(int rate, int channels);
  // Pauses and closes the device; the callback never runs after it returns.
  void (*close)();
  // The counted audio lock: the first lock stops the callback from running,
  // nested locks only count, the last unlock lets it run again. Main thread.
  void (*lock)();
  void (*unlock)();
};

struct cfile;
struct xm_module;
struct xm_playstate;

// Filled by the XM player when it exists; until then the mixer adds no music
// and music handles load nothing. The player keeps one play state: the
// module it plays and a playing flag.
struct vusk_xm_player_ops {
  int (*playing)();                        // 1 when the player plays and has a module
  int (*has_music)();                      // 1 when a current music handle exists
  void (*mix_chunk)(int16_t *buf, int n);  // renders n samples of the module
  void (*reset)();                         // forgets the module (sound start)
  // Main thread, for music handles. The sound control holds the audio lock
  // around start and stop.
  xm_module *(*load)(const char *path);  // null on failure
  xm_module *(*load_from_file)(cfile *file);
  void (*destroy)(xm_module *module);
  // Prepares the module for the rate, from the start order (clamped to the
  // song) with the loop flag, and sets the player playing it.
  void (*start)(xm_module *module, int rate, int start_order, int loop);
  // Clears the playing flag; with forget_module also the module pointer.
  void (*stop)(int forget_module);
  // The player's play state record.
  xm_playstate *(*playstate)();
};

// The sound layer's one hooks record.
struct vusk_sound_hooks_t {
  // The audio device; starts as the platform layer's, tests put stand-ins.
  vusk_sound_device_ops device;
  // The media extras' XM player (vusk_xm_attach); empty until attached.
  vusk_xm_player_ops xm_player;
  // Shell: mixes the serial sound channel into the output. Null: nothing.
  // Set on the main thread while the audio thread reads it.
  std::atomic<vusk_post_mix_fn> post_mix;
};
extern vusk_sound_hooks_t vusk_sound_hooks;

// Installs the post-mix call (a store into the record's atomic field).
void vusk_set_post_mix_func(vusk_post_mix_fn fn);
