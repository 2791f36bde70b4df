// One mixer channel: its output block, an optional sample sound, and the
// sound chip's state for the effect or song column it plays.
#pragma once

#include <stdint.h>

#include "sound/k3_osc.h"

struct ccart;
struct csfx;
struct csound;

constexpr int MIX_CHANNELS = 16;
constexpr int MIX_BLOCK_SAMPLES = 4096;
constexpr int SFX_TICK_SAMPLES = 183;
constexpr int SFX_HISTORY_TICKS = 8;
constexpr int SFX_RAMP_SAMPLES = 64;

struct mix_channel_state {
  int16_t block[MIX_BLOCK_SAMPLES];  // output of the current callback pass
  csound *sound;                     // sample sound overriding the chip; null: none
  int sound_pos;

  ccart *cart;       // instrument cart, and the song's cart on a song channel
  csfx *sfx;         // effect being played; null: silent after its tail
  int tick;          // ticks since the effect started; note = tick / speed
  int loop_enabled;  // non-zero: the effect's loop is honoured
  int reg_channel;   // 0..3: bit of the effect words; song column on a song channel

  int16_t tick_block[SFX_TICK_SAMPLES];
  int16_t history[SFX_HISTORY_TICKS][SFX_TICK_SAMPLES];  // for reverb
  int history_index;
  int16_t read_pos;  // samples of tick_block used; 183 renders a new tick next

  // Non-zero: a song channel. Stored whole on both threads (k3_relaxed_store):
  // the music fade peeks at it without the lock.
  int song;
  int song_pattern;  // 0..63, -1 after a stop

  sfx_osc_state osc;

  int prev_pitch, prev_waveform, prev_volume;
  int inst_prev_pitch, inst_prev_waveform, inst_prev_volume;
  int inst_tick;
  int ticks_left;  // until the effect or pattern ends; negative: no limit
};
