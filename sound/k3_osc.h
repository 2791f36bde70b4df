// The sound chip's oscillator: pitch to phase step, and the eight waveforms
// rendered sample by sample in 16-bit phase arithmetic at 22050 Hz.
#pragma once

#include <stdint.h>

constexpr int K3_SAMPLE_RATE = 22050;

enum {
  K3_WAVE_TRIANGLE = 0,
  K3_WAVE_TILTED_SAW = 1,
  K3_WAVE_SAW = 2,
  K3_WAVE_SQUARE = 3,
  K3_WAVE_PULSE = 4,
  K3_WAVE_ORGAN = 5,
  K3_WAVE_NOISE = 6,
  K3_WAVE_PHASER = 7,
};

// Hz of the twelve semitones of the reference octave and of the note above
// it. The twelfth entry is 984 on the real chip, and so it stays here.
extern const int note_dx[13];

struct sfx_osc_state {
  int waveform;
  int phase;        // 0..65535
  int step;         // phase increment a sample
  uint32_t phase2;  // phaser's second phase; wraps, only its low bits matter
  int noise;        // noise value, -6143..6143
  int noise_toggle;
  int volume;     // note volume x 256 after effects and scaling
  int pitch;      // 16.16, after effects
  int raw_pitch;  // colours the noise
  int crackle;    // noise crackle level
  int raw_note_volume;
  int raw_note_pitch;
  int raw_note_waveform;
  int inst_effect;
  int inst_drop;  // 0..256
};

// Phase step of a 16.16 pitch, clamped to 8..32768. Negative pitches occur
// (custom instruments below their reference pitch) and are taken by floor.
int get_dx_for_note_fine(int32_t pitch16);

// Phase step of a whole pitch, without the clamp (pitch 33 gives 1307).
int get_dx_for_note(int pitch);

// Renders n samples of the oscillator into buf (overwriting it), advancing its
// phases. A silent oscillator writes zeros and restarts its phase. The noise
// waveform draws from the framework random generator.
void mix_osc_tick(sfx_osc_state *osc, int16_t *buf, int n);
