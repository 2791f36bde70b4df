// The console's sound chip: sound effects rendered tick by tick (183 samples
// at 22050 Hz) on a mixer channel, custom instruments, the crossfade at tick
// boundaries and the fade-out tail, song sequencing on channels 4-7 and the
// per-channel effects (reverb, distortion, low-pass) of the audio words.
//
// Runs on the audio thread. It reads the cart's sound fields at every tick
// without a lock, so a poke is heard from the next tick.
#pragma once

#include <atomic>
#include <stdint.h>

#include "sound/mix_channel_state.h"

struct ccart;
struct csfx;

// Music fade level 0..0x10000, written by the sound control on the main thread.
extern std::atomic<int> fade_vol;
// Set when a song channel changed pattern during the current callback.
extern int advanced_pattern;
// Pattern the song is playing, -1 when none; read by the stat query.
extern std::atomic<int> vusk_song_pattern;
// Scratch for the old oscillator during a crossfade.
extern int16_t ramp_buf[SFX_RAMP_SAMPLES];

// Writes n samples of the channel into the start of its output block,
// rendering as many ticks as needed (with reverb, distortion and low-pass)
// and keeping the read position between calls. n is at most 4096.
void mix_sfx_channel(mix_channel_state *ch, int n);

// Renders one tick into block (183 samples) and advances the channel: note,
// loop, end of effect, song pattern.
void mix_sfx_tick(mix_channel_state *ch, int16_t *block);

// Sets the oscillator for the tick about to be rendered from the channel's
// current note, its effect and its custom instrument.
void calculate_osc_state(mix_channel_state *ch, sfx_osc_state *osc);

// The oscillator of the channel's current note played through its custom
// instrument (the note's waveform naming sfx 0-7 of the channel's cart),
// worked out on a scratch record so the channel is left as it is. Prints
// "no cart!" when the channel has no instrument cart. Main thread, for
// tools; the renderer works the instrument into calculate_osc_state itself.
void generate_sfx_inst_note(const mix_channel_state *ch, sfx_osc_state *osc);

// Ticks a song pattern lasts: 32 x speed of its first column (in column
// order) that plays a non-looping effect, else the longest 32 x speed among
// its playing columns; 0 when every column is off.
int k3_song_pattern_length(const ccart *cart, int pattern);

// Leaves the channel idle: no cart, effect, song, sample sound or loop. The
// oscillator is left alone so that the tail fades it out.
void mix_channel_clear(mix_channel_state *ch);

// Ticks per note of an effect: its speed, at least 1.
int k3_sfx_speed(const csfx *sfx);
