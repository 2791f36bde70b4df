// XM modules: the record, the XM file reader and writer, and the player
// whose output the mixer adds after the sound chip.
#pragma once

#include <stdint.h>

struct cfile;
struct csound;

enum { XM_MAX_CHANNELS = 8, XM_MAX_ROWS = 64, XM_TAIL = 128 };

struct xm_pattern {
  int rows;
  unsigned char reserved[32];
  // channel by channel, 64 rows each: note, instrument, volume, effect, parameter
  unsigned char cells[XM_MAX_CHANNELS][XM_MAX_ROWS][5];
};
static_assert(sizeof(xm_pattern) == 2596);

struct xm_playstate;
struct xm_channel;

struct xm_instrument {
  char name[22];
  char sample_name[22];
  int num_samples;  // 0 or 1
  int length;       // samples
  int16_t *data;    // length + 1: a guard sample equal to the first follows the last
  int loop_start;   // samples
  int loop_length;
  int volume;
  int finetune;  // signed byte
  int type;      // bit 4: 16-bit; bits 0-1: loop kind
  int panning;
  int relative_note;
  int bits;
  unsigned char env[14];  // point counts, sustain and loop points, envelope types, vibrato
  int fadeout;
  int vol_env_points;
  int vol_env_x[12], vol_env_y[12];
  int pan_env_points;
  int pan_env_x[12], pan_env_y[12];
  // Null: the built-in sample player.
  int (*render)(xm_playstate *state, xm_channel *channel);
};

struct xm_module {
  char name[20];
  int song_length;
  int restart;
  int channels;  // 0..8
  int flags;
  int tempo;  // ticks a row
  int bpm;
  int num_patterns;
  xm_pattern *patterns;
  int num_instruments;
  xm_instrument *instruments;  // num_instruments + 1; entry 0 is a placeholder
  unsigned char order[256];
};

struct xm_channel {
  int number;
  int instrument;
  int volume;               // 0..64
  int env_tick, env_value;  // volume envelope position and level (0..64)
  int effect, param, prev_effect, prev_param;
  int note, fine;  // pitch; fine in 1/256 semitones
  int target_note, target_fine;
  int vibrato_pos;
  int active;
  int64_t pos;            // 8.24 sample position
  int step;               // 8.24
  int16_t tail[XM_TAIL];  // what the previous tick would have gone on with
};

struct xm_playstate {
  xm_module *module;
  xm_channel channels[XM_MAX_CHANNELS];
  int order, row, tick;
  int jump;  // pending order, -1 none
  int tempo;
  int samples_per_tick, tick_left;
  int fade_pos;  // samples into the tick's crossfade
  int loop;
  // Cleared by the audio thread at the song's end and read by the main
  // thread without the lock: stored and read whole (k3_relaxed.h).
  int playing;
  uint32_t noise;
};

// The one XM module player's state.
extern xm_playstate xm_playing;
extern const int ptab[96];

xm_module *vusk_create_xm();
void vusk_destroy_xm(xm_module *m);
xm_module *vusk_load_xm(const char *path);
// Null for more than 8 channels or a file that ends or lies about a size.
xm_module *vusk_load_xm_from_file(cfile *file);
int vusk_save_xm(xm_module *module, const char *path);
int vusk_save_xm_to_file(xm_module *module, cfile *file);

void vusk_mix_xm_init(xm_module *module, xm_playstate *state, int rate);
void vusk_mix_xm_chunk(xm_playstate *state, int16_t *buffer, int n);
void vusk_mix_xm(xm_module *module, csound *sound);
int64_t vusk_calculate_xm_length(xm_module *module);
// 8.24 sample step of a note and fine pitch.
int get_delta(int note, int fine);
void unify_note_identity(xm_channel *channel);

// Registers the mixer's XM player (vusk_extras_attach calls it).
void vusk_xm_attach();
