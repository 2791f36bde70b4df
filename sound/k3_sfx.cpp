// Sound-effect synthesis and song sequencing on one mixer channel.
#include "sound/k3_sfx.h"

#include <climits>
#include <stdio.h>
#include <string.h>

#include "cart/ccart.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_util.h"
#include "sound/k3_audio_regs.h"
#include "framework/core/k3_relaxed.h"
#include "sound/csound.h"

// Music fade level; calculate_osc clamps it to 0..0x10000 and scales every song channel's volume
// by it.
std::atomic<int> fade_vol{0};
// Set to 1 by song_advance each time a song channel moves on; nothing here clears it.
int advanced_pattern = 0;
// Pattern reported for the song; -1 once a song stops through a stop flag.
std::atomic<int> vusk_song_pattern{-1};
// Old oscillator's output for the crossfade; a single buffer shared by every channel's
// mix_sfx_tick.
int16_t ramp_buf[SFX_RAMP_SAMPLES];

namespace {

struct note_fields {
  int pitch, waveform, volume, effect, custom;
};

// Cart fields are read whole and kept in the ranges the memory map can
// store, so a cart built by hand cannot push the arithmetic out of range.
inline note_fields read_note(const csfx *sfx, int n) {
  const csfx_note &note = sfx->notes[n];
  // instrument is left as read and only tested for non-zero.
  return {vusk_clampi(k3_relaxed_load(note.pitch), 0, 63), vusk_clampi(k3_relaxed_load(note.waveform), 0, 7),
          vusk_clampi(k3_relaxed_load(note.volume), 0, 7), vusk_clampi(k3_relaxed_load(note.effect), 0, 7),
          k3_relaxed_load(note.instrument)};
}

inline int raw_speed(const csfx *sfx) { return k3_relaxed_load(sfx->speed); }
inline int loop_start(const csfx *sfx) { return vusk_clampi(k3_relaxed_load(sfx->loop_start), 0, 255); }
inline int loop_end(const csfx *sfx) { return vusk_clampi(k3_relaxed_load(sfx->loop_end), 0, 255); }

inline int music_volume() { return vusk_clampi(k3_relaxed_load(cconfig.music_volume), 0, 256); }

inline void count_up(int &v) {
  if (v < INT_MAX) v++;
}
inline void count_down(int &v) {
  if (v > INT_MIN) v--;
}

// Pitch (16.16) of an arpeggio: the four notes of the group holding note n,
// stepped every d ticks.
inline int arpeggio_pitch(const csfx *sfx, int n, int ticks, int effect) {
  // Speeds of 9 and above halve the rate, and effect 6 steps twice as often as 7. Effect 7 at
  // speed 4 with n 9 plays notes 8..11, changing every 4 ticks.
  const bool slow = raw_speed(sfx) >= 9;
  const int d = effect == 6 ? (slow ? 4 : 2) : (slow ? 8 : 4);
  const int idx = (n & 0x1c) + ((ticks / d) & 3);
  return read_note(sfx, idx).pitch << 16;
}

// Plays the sfx whose index is the note's waveform as an instrument on its own counter inst_tick:
// its pitch offsets the note from 24, its volume scales the note by w / 1792.
void apply_meta_instrument(mix_channel_state *ch, const ccart *cart, const note_fields &note, sfx_osc_state *osc) {
  if (!cart) return;
  const csfx *inst = &cart->sfx[vusk_clampi(note.waveform, 0, 7)];
  const int s = k3_sfx_speed(inst);
  const int ls = loop_start(inst), le = loop_end(inst);
  int u_ticks = ch->inst_tick;
  int m;
  // Instrument loop: speed 2 with loop 4..8 sends tick 16 back to tick 8.
  if (ls < le && u_ticks >= s * le) {
    u_ticks = s * ls;
    ch->inst_tick = u_ticks;
    m = ls;
  } else {
    m = u_ticks / s;
  }
  // An instrument run past its 32 notes silences the oscillator.
  if (m >= 32 || m < 0) {
    osc->volume = 0;
    osc->waveform = 0;
    return;
  }
  const int u = u_ticks % s;
  const note_fields in = read_note(inst, m);
  // On the last tick of an instrument note, that note becomes the slide source of the next.
  if (u == s - 1) {
    ch->inst_prev_pitch = in.pitch;
    ch->inst_prev_waveform = in.waveform;
    ch->inst_prev_volume = in.volume;
  }
  int w = in.volume * 256;
  int q = in.pitch << 16;
  switch (in.effect) {
    case 1: {
      // Slides from the previous instrument note, or from pitch 24 on note 0, to this one over s
      // ticks.
      const int64_t from_p = m == 0 ? (24 << 16) : (static_cast<int64_t>(ch->inst_prev_pitch) << 16);
      const int64_t from_w = m == 0 ? w : static_cast<int64_t>(ch->inst_prev_volume) * 256;
      q = static_cast<int>((from_p * (s - u) + static_cast<int64_t>(u) * q) / s);
      w = static_cast<int>((static_cast<int64_t>(u) * w + from_w * (s - u)) / s);
      break;
    }
    // Stored for calculate_osc, which scales the step by it: full at u 0, falling toward 0.
    case 3: osc->inst_drop = (s - u) * 256 / s; break;
    case 4: w = w * u / s; break;
    case 5: w = w * (s - u) / s; break;
    case 6:
    case 7: q = arpeggio_pitch(inst, m, u_ticks, in.effect); break;
    default: break;
  }
  osc->waveform = in.waveform;
  osc->raw_pitch += in.pitch - 24;
  osc->pitch += q - (24 << 16);  // instrument pitch 24 plays the note's own pitch
  osc->inst_effect = in.effect;
  // An instrument note of volume 7 gives w 1792 and leaves the volume unchanged.
  osc->volume = static_cast<int>(static_cast<int64_t>(osc->volume) * w / 1792);
  // Divisor floored at 1, so instrument notes of volume 0 or 1 do not divide by zero.
  osc->crackle = w * 7 / (in.volume > 1 ? in.volume : 1);
}

// Whether a custom-instrument note starting now carries on the instrument of
// the note before instead of restarting it.
bool continues_instrument(const mix_channel_state *ch, const note_fields &note, int n) {
  // Another instrument always restarts. Note 0 carries on only with a slide or drop; later notes
  // carry on with a slide, with a drop at a new pitch, or at the same pitch unless they drop or
  // fade in.
  if (note.waveform != ch->prev_waveform) return false;
  if (n == 0) return note.effect == 1 || note.effect == 3;
  if (note.effect == 1) return true;
  if (note.pitch != ch->prev_pitch) return note.effect == 3;
  return note.effect != 3 && note.effect != 4;
}

void calculate_osc(mix_channel_state *ch, const csfx *sfx, const ccart *cart, sfx_osc_state *osc) {
  // s is ticks per note, n the note index, t the tick inside the note.
  const int s = sfx ? k3_sfx_speed(sfx) : 1;
  const int ticks = ch->tick;
  const int n = ticks / s;
  // Without an effect or past note 31 the oscillator is silenced and its step zeroed.
  if (!sfx || n < 0 || n > 31) {
    osc->volume = 0;
    osc->waveform = 0;
    osc->step = 0;
    return;
  }
  const int t = ticks % s;
  const note_fields note = read_note(sfx, n);
  osc->waveform = note.waveform;
  osc->raw_note_pitch = note.pitch;
  osc->raw_note_volume = note.volume;
  osc->raw_note_waveform = note.waveform;
  osc->volume = note.volume * 256;
  osc->pitch = note.pitch << 16;
  osc->inst_effect = 0;

  switch (note.effect) {
    case 1: {
      const int64_t from_p = n == 0 ? (24 << 16) : (static_cast<int64_t>(ch->prev_pitch) << 16);
      const int64_t from_v = n == 0 ? osc->volume : static_cast<int64_t>(ch->prev_volume) * 256;
      // Speed 4, tick 1 of pitch 40 after pitch 36: (36 * 3 + 40) / 4 = 37 in 16.16.
      osc->pitch = static_cast<int>((from_p * (s - t) + static_cast<int64_t>(t) * (note.pitch << 16)) / s);
      osc->volume = static_cast<int>((static_cast<int64_t>(t) * osc->volume + from_v * (s - t)) / s);
      break;
    }
    case 4: osc->volume = static_cast<int>(static_cast<int64_t>(t) * osc->volume / s); break;
    case 5: osc->volume = static_cast<int>(static_cast<int64_t>(osc->volume) * (s - t) / s); break;
    case 6:
    case 7: osc->pitch = arpeggio_pitch(sfx, n, ticks, note.effect); break;
    default: break;
  }
  osc->raw_pitch = note.pitch;
  osc->crackle = osc->volume;

  if (note.custom) {
    // inst_tick restarts only on a note's first tick and only when the instrument does not carry
    // on.
    if (t == 0 && !continues_instrument(ch, note, n)) ch->inst_tick = 0;
    apply_meta_instrument(ch, cart, note, osc);
  } else {
    ch->inst_tick = 0;
  }

  int step = get_dx_for_note_fine(osc->pitch);
  // Vibrato wobbles the step by up to 2/128, or 4/128 when note and instrument both have it, over
  // 16 ticks a cycle; the double case skips both drops.
  const bool vib_note = note.effect == 2, vib_inst = osc->inst_effect == 2;
  bool drops = true;
  if (vib_note || vib_inst) {
    static const int both[8] = {128, 130, 132, 130, 128, 126, 124, 126};
    static const int one[8] = {128, 129, 130, 129, 128, 127, 126, 127};
    const int v = (ticks >> 1) & 7;
    if (vib_note && vib_inst) {
      step = step * both[v] >> 7;
      drops = false;
    } else {
      step = step * one[v] >> 7;
    }
  }
  if (drops) {
    // A plain note's drop lowers the step linearly over the note; a custom note drops only through
    // its instrument's effect.
    if (note.effect == 3 && !note.custom) step = static_cast<int>(static_cast<int64_t>(step) * (s - t) / s);
    if (osc->inst_effect == 3) step = step * osc->inst_drop / 256;
  }
  osc->step = step;

  if (ch->song) {
    const int fade = vusk_clampi(fade_vol.load(std::memory_order_relaxed), 0, 0x10000);
    // Fade 0x8000 at music volume 256 halves the volume: 128 / 256, then 256 / 256.
    osc->volume = music_volume() * (osc->volume * (fade >> 8) / 256) / 256;
  }
}

void load_pattern(mix_channel_state *ch, const ccart *cart, int p) {
  bool any = false;
  // A pattern with no column in 0..63 ends the song on this channel.
  for (int c = 0; c < CCART_PATTERN_CHANNELS; c++) {
    const int v = k3_relaxed_load(cart->patterns[p][c]);
    if (v >= 0 && v < 64) any = true;
  }
  if (!any) {
    mix_channel_clear(ch);
    return;
  }
  // An empty column leaves this channel silent, but mix_sfx_tick still counts its ticks down, so
  // it advances with the others.
  const int v = k3_relaxed_load(cart->patterns[p][ch->reg_channel & 3]);
  ch->sfx = (v >= 0 && v < 64) ? const_cast<csfx *>(&cart->sfx[v]) : nullptr;
  ch->tick = 0;
  // read_pos at the tick end makes the next mix render a fresh tick at once.
  ch->read_pos = SFX_TICK_SAMPLES;
  ch->ticks_left = k3_song_pattern_length(cart, p);
}

void song_advance(mix_channel_state *ch) {
  const ccart *cart = ch->cart;
  int p = ch->song_pattern;
  if (!cart || p < 0 || p > 63) return;
  advanced_pattern = 1;
  // Flag 4 ends the song; flag 2 jumps back to the nearest earlier pattern with flag 1, else to 0,
  // and stays put when this pattern has flag 1 itself; otherwise the next pattern follows.
  const int f = k3_relaxed_load(cart->pattern_flags[p]);
  if (f & 4) {
    ch->song_pattern = -1;
    vusk_song_pattern.store(-1, std::memory_order_relaxed);
    mix_channel_clear(ch);
    return;
  }
  if (!(f & 2)) {
    p++;
    ch->song_pattern = p;
    vusk_song_pattern.store(p, std::memory_order_relaxed);
    // Past pattern 63 the song ends.
    if (p >= 64) {
      mix_channel_clear(ch);
      return;
    }
  } else {
    // The reported pattern is the one that looped back, not its target.
    vusk_song_pattern.store(p, std::memory_order_relaxed);
    if (p != 0 && !(f & 1)) {
      int k = p - 1;
      while (k >= 1 && !(k3_relaxed_load(cart->pattern_flags[k]) & 1)) k--;
      p = k >= 1 ? k : 0;
    }
    ch->song_pattern = p;
  }
  load_pattern(ch, cart, p);
}

// True when the effect has nothing more to play from note n on.
bool effect_finished(const csfx *sfx, int n) {
  // Looping effects never count as finished.
  if (loop_start(sfx) < loop_end(sfx)) return false;
  if (n >= 32) return true;
  for (int j = n < 0 ? 0 : n; j < 32; j++)
    if (read_note(sfx, j).volume > 0) return false;
  // All notes from n on are silent, but a sliding note n still fades down from the previous note's
  // volume.
  return !(n < 31 && read_note(sfx, n).effect == 1);
}

}  // namespace

// Speed 0 plays as 1; the upper bound keeps s * 32 and s * 255 inside int.
int k3_sfx_speed(const csfx *sfx) { return vusk_clampi(raw_speed(sfx), 1, 0xffff); }

// Tick counters and the oscillator are kept, so the next tick ramps the last tone out.
void mix_channel_clear(mix_channel_state *ch) {
  ch->cart = nullptr;
  ch->sfx = nullptr;
  k3_relaxed_store(ch->song, 0);
  ch->sound = nullptr;
  ch->loop_enabled = 0;
}

// Length in ticks: the first non-looping column's 32 notes decide at once; when all loop, the
// longest does. A looping speed-16 column then a non-looping speed-8 one gives 256.
int k3_song_pattern_length(const ccart *cart, int p) {
  if (!cart || p < 0 || p > 63) return 0;
  int longest = 0;
  for (int c = 0; c < CCART_PATTERN_CHANNELS; c++) {
    const int v = k3_relaxed_load(cart->patterns[p][c]);
    if (v < 0 || v >= 64) continue;
    const csfx *sfx = &cart->sfx[v];
    const int len = 32 * k3_sfx_speed(sfx);
    if (loop_end(sfx) <= loop_start(sfx)) return len;
    if (len > longest) longest = len;
  }
  return longest;
}

void calculate_osc_state(mix_channel_state *ch, sfx_osc_state *osc) { calculate_osc(ch, ch->sfx, ch->cart, osc); }

// Oscillator for the current note through its instrument, with the note's own effects left out and
// nothing on the channel advanced.
void generate_sfx_inst_note(const mix_channel_state *ch, sfx_osc_state *osc) {
  if (!ch->cart) {
    fputs("no cart!\n", stdout);
    return;
  }
  const csfx *sfx = ch->sfx;
  if (!sfx) return;
  const int n = ch->tick / k3_sfx_speed(sfx);
  if (n < 0 || n > 31) return;
  // The instrument position advances on a copy, so the channel plays on
  // unchanged.
  static mix_channel_state scratch;
  scratch.inst_tick = ch->inst_tick;
  scratch.inst_prev_pitch = ch->inst_prev_pitch;
  scratch.inst_prev_waveform = ch->inst_prev_waveform;
  scratch.inst_prev_volume = ch->inst_prev_volume;
  const note_fields note = read_note(sfx, n);
  osc->raw_note_pitch = note.pitch;
  osc->raw_note_volume = note.volume;
  osc->raw_note_waveform = note.waveform;
  osc->volume = note.volume * 256;
  osc->pitch = note.pitch << 16;
  osc->raw_pitch = note.pitch;
  osc->inst_effect = 0;
  osc->crackle = osc->volume;
  apply_meta_instrument(&scratch, ch->cart, note, osc);
  osc->step = get_dx_for_note_fine(osc->pitch);
}

void mix_sfx_tick(mix_channel_state *ch, int16_t *block) {
  // The main thread may clear these between ticks; read each once.
  const csfx *sfx = ch->sfx;
  const ccart *cart = ch->cart;
  // Silent start, so the paths that write only the ramp leave the rest zero.
  memset(block, 0, SFX_TICK_SAMPLES * sizeof(int16_t));
  if (!sfx) {
    sfx_osc_state *osc = &ch->osc;
    // The last tone fades out linearly over the ramp, then the oscillator is muted.
    if (osc->step && osc->volume) {
      mix_osc_tick(osc, block, SFX_RAMP_SAMPLES);
      for (int i = 0; i < SFX_RAMP_SAMPLES; i++)
        block[i] = static_cast<int16_t>((SFX_RAMP_SAMPLES - i) * block[i] / SFX_RAMP_SAMPLES);
    }
    count_up(ch->tick);
    count_down(ch->ticks_left);
    osc->volume = 0;
    ch->inst_tick = 1;
    // Empty song columns still count down, so the pattern moves on in time.
    if (ch->song && ch->ticks_left == 0) song_advance(ch);
    return;
  }

  // The previous tick's oscillator is rendered on a copy and faded out while the new one fades in,
  // so pitch or volume changes meet without a step.
  sfx_osc_state old = ch->osc;
  const int s = k3_sfx_speed(sfx);
  // On a note's first tick the last note's raw fields become the slide and instrument-carry
  // source.
  if (ch->tick % s == 0) {
    ch->prev_pitch = ch->osc.raw_note_pitch;
    ch->prev_waveform = ch->osc.raw_note_waveform;
    ch->prev_volume = ch->osc.raw_note_volume;
  }
  calculate_osc(ch, sfx, cart, &ch->osc);
  mix_osc_tick(&ch->osc, block, SFX_TICK_SAMPLES);
  mix_osc_tick(&old, ramp_buf, SFX_RAMP_SAMPLES);
  for (int i = 0; i < SFX_RAMP_SAMPLES; i++)
    block[i] = static_cast<int16_t>((i * block[i] + (SFX_RAMP_SAMPLES - i) * ramp_buf[i]) / SFX_RAMP_SAMPLES);

  // Note index of the tick just played, taken before the counters move, for the finished check.
  const int n = ch->tick / s;
  count_up(ch->tick);
  count_up(ch->inst_tick);
  count_down(ch->ticks_left);
  const int ls = loop_start(sfx), le = loop_end(sfx);
  // Loops only when enabled, sending the tick back to the loop start's first tick.
  if (ch->loop_enabled && ls < le && ch->tick >= s * le) ch->tick = s * ls;

  if (!ch->song) {
    // A one-shot effect ends when its ticks run out or the rest is silent; with sfx cleared, the
    // next tick ramps it out.
    if (ch->ticks_left == 0 || effect_finished(sfx, n)) ch->sfx = nullptr;
  } else if (ch->ticks_left == 0) {
    song_advance(ch);
  }
}

namespace {

inline int16_t clip16(int v) { return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); }

void render_channel_tick(mix_channel_state *ch) {
  // Each register is a bit per pattern channel; with no registers, no effect applies.
  const k3_audio_regs *regs = k3_sound_regs.load(std::memory_order_acquire);
  const int bit = 1 << (ch->reg_channel & 3);
  const bool reverb = regs && (regs->reverb.load(std::memory_order_relaxed) & bit);
  const bool distortion = regs && (regs->distortion.load(std::memory_order_relaxed) & bit);
  const bool low_pass = regs && (regs->low_pass.load(std::memory_order_relaxed) & bit);
  int16_t *x = ch->tick_block;
  // Last sample of the previous tick seeds the low-pass, so the filter carries across tick
  // borders.
  const int last = x[SFX_TICK_SAMPLES - 1];

  if (reverb) {
    // The previous tick's output goes into the ring before the new one renders; the masks need
    // SFX_HISTORY_TICKS to be a power of two, and the echo reads the slot 4 past the next write.
    const int h = ch->history_index & (SFX_HISTORY_TICKS - 1);
    memcpy(ch->history[h], x, sizeof ch->tick_block);
    ch->history_index = (h + 1) & (SFX_HISTORY_TICKS - 1);
    mix_sfx_tick(ch, x);
    const int16_t *y = ch->history[(ch->history_index + 4) & (SFX_HISTORY_TICKS - 1)];
    // The echo of an echo can pass full scale, hence the clip.
    for (int i = 0; i < SFX_TICK_SAMPLES; i++) x[i] = clip16((3 * x[i] + 2 * y[i]) / 4);
  } else {
    mix_sfx_tick(ch, x);
  }
  if (distortion) {
    for (int i = 0; i < SFX_TICK_SAMPLES; i++) {
      const int v = x[i];
      // Keeps the top four bits of magnitude, symmetric for negatives: 0x1234 becomes 0x1000,
      // -0x1234 becomes -0x1000.
      x[i] = static_cast<int16_t>(v >= 0 ? (v & 0xf000) : -((-v) & 0xf000));
    }
  }
  if (low_pass) {
    int prev = last;
    for (int i = 0; i < SFX_TICK_SAMPLES; i++) {
      // One-pole filter: each output moves 1/8 of the way toward the input.
      prev = (7 * prev + x[i]) / 8;
      x[i] = static_cast<int16_t>(prev);
    }
  }
}

}  // namespace

void mix_sfx_channel(mix_channel_state *ch, int n) {
  // At most one mix block a call; ticks render on demand each time the read position passes a
  // tick's end.
  if (n > MIX_BLOCK_SAMPLES) n = MIX_BLOCK_SAMPLES;
  int pos = ch->read_pos;
  // An out-of-range position forces a fresh tick before any sample is copied.
  if (pos < 0 || pos > SFX_TICK_SAMPLES) pos = SFX_TICK_SAMPLES;
  int out = 0;
  while (out < n) {
    if (pos >= SFX_TICK_SAMPLES) {
      render_channel_tick(ch);
      pos = 0;
    }
    int m = SFX_TICK_SAMPLES - pos;
    if (m > n - out) m = n - out;
    memcpy(ch->block + out, ch->tick_block + pos, m * sizeof(int16_t));
    pos += m;
    out += m;
  }
  // Where the next call resumes; a fully read tick leaves it at the end, so the next call renders
  // first.
  ch->read_pos = static_cast<int16_t>(pos);
}
