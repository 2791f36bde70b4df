// The XM player: rows and ticks, the sample voices, and the mixer's seam.
// Rendering runs on the audio thread and allocates nothing.
#include <limits.h>
#include <math.h>
#include <string.h>

#include <algorithm>

#include "extras/xm/vusk_xm.h"
#include "framework/core/k3_relaxed.h"
#include "sound/cmusic.h"
#include "sound/csound.h"
#include "sound/vusk_sound_seams.h"

// The single playstate that the mixer seam drives; vusk_mix_xm uses a local state instead.
xm_playstate xm_playing;

namespace {

// Rounds toward negative infinity: floor_div(-1, 256) is -1, where plain division gives 0. This
// keeps the 0..255 fine remainder non-negative.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) q--;
  return q;
}

// Bpm and tempo are floored at 1 so they can divide and count ticks. The song length is capped at
// 256, the size of the order table.
int bpm_of(const xm_module *m) { return std::max(m->bpm, 1); }
int tempo_of(const xm_module *m) { return std::max(m->tempo, 1); }
int song_length_of(const xm_module *m) { return std::clamp(m->song_length, 0, 256); }

// Cell instrument numbers are 1-based and index the instrument array directly. A number of 0, or
// one past num_instruments, gives null, so entry 0 is never played.
const xm_instrument *instrument_of(const xm_playstate *s, const xm_channel *ch) {
  const xm_module *m = s->module;
  if (!m || !m->instruments || ch->instrument < 1 || ch->instrument > m->num_instruments) return nullptr;
  return &m->instruments[ch->instrument];
}

// One sample of a voice at *pos, moving *pos on; *active drops at the end.
int voice_sample(xm_playstate *s, const xm_channel *ch, int64_t *pos, int *active) {
  // Position and active flag come in through pointers, so next_tick can run a voice ahead on
  // copies without moving the channel.
  if (!*active) return 0;
  const xm_instrument *ins = instrument_of(s, ch);
  if (!ins) {
    *active = 0;
    return 0;
  }
  // Full volume 64 times a full envelope 64 is 4096, which the final shift by 12 turns back into
  // unity gain.
  const int gain = ch->volume * ch->env_value;  // 0..4096
  // A render hook, when set, gives the sample in place of the built-in code below.
  if (ins->render) return ins->render(s, const_cast<xm_channel *>(ch));
  // An instrument marked 8-bit yields noise from a linear congruential step on s->noise, scaled by
  // gain, instead of its data. The loader sets bits to 16 on every sample it reads.
  if (ins->bits == 8) {
    s->noise = s->noise * 1103515245u + 12345u;
    return (int)(((int64_t)((s->noise >> 16) % 32000) * gain) >> 12);
  }
  const int length = ins->data ? ins->length : 0;
  int64_t idx = *pos >> 24;
  const int ls = std::clamp(ins->loop_start, 0, length), ll = std::clamp(ins->loop_length, 0, length - ls);
  // The loop kind is bits 0-1 of type; a loop of length 0 plays as no loop.
  const bool loops = (ins->type & 3) && ll > 0;
  // Wrapping folds the index back into the loop and keeps the 24-bit fraction: a loop starting at
  // 100 with length 50 turns index 160 into 110.
  if (loops && idx >= ls + ll) {
    idx = ls + (idx - ls) % ll;
    *pos = (idx << 24) | (*pos & 0xffffff);
  }
  if (idx < 0 || idx >= length) {
    *active = 0;
    return 0;
  }
  // idx + 1 may equal length, which is why the data carries a guard sample.
  const int s0 = ins->data[idx], s1 = ins->data[idx + 1];
  // Interpolation uses only the top 8 of the 24 fraction bits: a fraction of 0x800000 gives 128,
  // the midpoint between s0 and s1.
  const int frac = (int)((*pos >> 16) & 0xff);
  const int v = s0 + (((s1 - s0) * frac) >> 8);
  *pos += ch->step;
  // A non-looping voice stops once it steps past the end, so the next call returns silence.
  if (!loops && (*pos >> 24) >= length) *active = 0;
  return (int)(((int64_t)v * gain) >> 12);
}

// Gives the volume envelope level, 0..64, at a tick, by straight lines between points. It returns
// 64 when there are no points or when bit 0 of env byte 8 is clear. Points (0, 64) and (10, 0)
// give 32 at tick 5. Past the last point, the last level holds.
int envelope_at(const xm_instrument *ins, int tick) {
  const int n = std::clamp(ins->vol_env_points, 0, 12);
  if (n == 0 || !(ins->env[8] & 1)) return 64;
  if (tick <= ins->vol_env_x[0]) return std::clamp(ins->vol_env_y[0], 0, 64);
  for (int i = 0; i + 1 < n; i++) {
    const int x0 = ins->vol_env_x[i], x1 = ins->vol_env_x[i + 1];
    // Points whose x does not increase are skipped rather than divided by.
    if (tick < x1 && x1 > x0) {
      // 64-bit: points are 16-bit and a held note's tick passes 32768.
      const int64_t y0 = ins->vol_env_y[i], y1 = ins->vol_env_y[i + 1];
      const int64_t y = y0 + (y1 - y0) * ((int64_t)tick - x0) / ((int64_t)x1 - x0);
      return (int)std::clamp<int64_t>(y, 0, 64);
    }
  }
  return std::clamp(ins->vol_env_y[n - 1], 0, 64);
}

// Applies one pattern cell at the start of a row. The instrument number sticks when a cell omits
// it, and the previous effect and parameter are kept for tone portamento to reuse. Notes above 96
// stop the voice. With effect 3 a note only sets the portamento target; otherwise it restarts the
// voice at position 0 with the instrument's volume and a fresh envelope.
void update_channel_row(xm_playstate *s, xm_channel *ch, const unsigned char *cell) {
  const int note = cell[0], ins = cell[1], vol = cell[2];
  if (ins) ch->instrument = ins;
  ch->prev_effect = ch->effect;
  ch->prev_param = ch->param;
  ch->effect = cell[3];
  ch->param = cell[4];
  // Effect 11 stores its parameter as the pending order that next_tick reads.
  if (ch->effect == 11) s->jump = ch->param;
  const xm_instrument *in = instrument_of(s, ch);
  if (note > 96) {
    ch->active = 0;
  } else if (note) {
    // Finetune is a signed byte; doubling it puts it in the 1/256-semitone units of fine, so
    // -128..127 becomes -256..254.
    const int n = note - 1 + (in ? in->relative_note : 0), f = in ? in->finetune * 2 : 0;
    if (ch->effect == 3) {
      ch->target_note = n;
      ch->target_fine = f;
    } else {
      ch->note = n;
      ch->fine = f;
      ch->pos = 0;
      ch->active = in != nullptr;
      ch->volume = in ? std::clamp(in->volume, 0, 64) : 0;
      ch->env_tick = 0;
      ch->vibrato_pos = 0;
    }
  }
  // The volume column counts from 16: a value of 16 gives 0 and 80 gives 64. Values above 80 clamp
  // to 64, and 1..15 clamp to 0.
  if (vol) ch->volume = std::clamp(vol - 16, 0, 64);
}

// Runs every tick, after any row update. It applies the effect, folds fine into the note,
// refreshes the envelope level and sets the step. The slides and effect 10 skip tick 0, the row's
// own tick.
void update_channel_tick(xm_playstate *s, xm_channel *ch) {
  const int p = ch->param, hi = p >> 4, lo = p & 15;
  int arp = 0, vib = 0;
  switch (ch->effect) {
    case 0:
      // An arpeggio with a nonzero parameter cycles the base note, +hi and +lo semitones over
      // ticks 0, 1 and 2 modulo 3. The offset changes only the step, never ch->note.
      if (p) arp = s->tick % 3 == 1 ? hi : (s->tick % 3 == 2 ? lo : 0);
      break;
    case 1:
      // Pitch slides move fine by 4 units, 1/64 semitone, per parameter step per tick;
      // unify_note_identity then carries any excess into the note.
      if (s->tick) ch->fine += p * 4;
      break;
    case 2:
      if (s->tick) ch->fine -= p * 4;
      break;
    case 3:
      if (s->tick) {
        // Portamento works on one combined value, note * 256 + fine, and stops exactly at the
        // target. A zero parameter reuses the previous row's parameter. From note 10 toward note
        // 12 with parameter 8, the value goes 2560, 2592, 2624 and so on, up to 3072.
        const int64_t at = (int64_t)ch->note * 256 + ch->fine, to = (int64_t)ch->target_note * 256 + ch->target_fine;
        const int64_t speed = (p ? p : ch->prev_param) * 4;
        const int64_t next = at < to ? std::min(at + speed, to) : std::max(at - speed, to);
        // floor_div splits the value back so fine stays 0..255 even below note 0.
        ch->note = (int)floor_div(next, 256);
        ch->fine = (int)(next - (int64_t)ch->note * 256);
      }
      break;
    case 4:
      // Vibrato advances its phase by hi each tick through a 64-step sine and adds up to lo * 16
      // fine units, to the step only.
      ch->vibrato_pos = (ch->vibrato_pos + hi) & 63;
      vib = (int)lrint(sin(ch->vibrato_pos * 6.283185307179586 / 64.0) * lo * 16);
      break;
    case 10:
      // Volume slide: a nonzero high nibble raises the volume by that much; otherwise the low
      // nibble lowers it. The result is clamped to 0..64.
      if (s->tick) ch->volume = std::clamp(ch->volume + (hi ? hi : -lo), 0, 64);
      break;
    default: break;
  }
  unify_note_identity(ch);
  const xm_instrument *in = instrument_of(s, ch);
  ch->env_value = in ? envelope_at(in, ch->env_tick) : 64;
  // Capped so that a held note's tick count cannot overflow.
  if (ch->env_tick < INT_MAX) ch->env_tick++;
  ch->step = get_delta(ch->note + arp, ch->fine + vib);
}

// Gives the row count of the pattern the current order entry names. An entry past the song, or one
// naming a missing pattern, counts as 64 rows, which read_row plays as empty cells.
int pattern_rows(const xm_playstate *s) {
  const xm_module *m = s->module;
  const int p = s->order < song_length_of(m) ? m->order[s->order] : -1;
  if (p < 0 || p >= m->num_patterns || !m->patterns) return XM_MAX_ROWS;
  return std::clamp(m->patterns[p].rows, 0, (int)XM_MAX_ROWS);
}

void read_row(xm_playstate *s) {
  const xm_module *m = s->module;
  const int p = s->order < song_length_of(m) ? m->order[s->order] : -1;
  static const unsigned char empty[5] = {0, 0, 0, 0, 0};
  // Any order, pattern or row that does not lead to a stored cell feeds zero cells. These leave
  // the voice running but end any effect.
  const bool have = p >= 0 && p < m->num_patterns && m->patterns && s->row < m->patterns[p].rows;
  const int channels = std::clamp(m->channels, 0, (int)XM_MAX_CHANNELS);
  for (int c = 0; c < channels; c++)
    update_channel_row(s, &s->channels[c], have ? m->patterns[p].cells[c][s->row] : empty);
}

// Advances one tick. It first records each voice's next 128 samples as its tail, then reads a row
// on tick 0 and updates every channel, then moves tick, row and order on. The tail lets
// vusk_mix_xm_chunk crossfade, over XM_TAIL samples, from how the old tick would have gone on into
// the new one.
void next_tick(xm_playstate *s) {
  const xm_module *m = s->module;
  if (s->order >= song_length_of(m)) {
    // The last row has been heard.
    k3_relaxed_store(s->playing, 0);
    return;
  }
  const int channels = std::clamp(m->channels, 0, (int)XM_MAX_CHANNELS);
  // The tail each voice would have gone on with, for the crossfade.
  for (int c = 0; c < channels; c++) {
    xm_channel *ch = &s->channels[c];
    // Works on copies, so building the tail leaves the channel's position and state as they were.
    int64_t pos = ch->pos;
    int active = ch->active;
    for (int j = 0; j < XM_TAIL; j++)
      ch->tail[j] = (int16_t)std::clamp(voice_sample(s, ch, &pos, &active), -32768, 32767);
  }
  s->fade_pos = 0;
  if (s->tick == 0) read_row(s);
  for (int c = 0; c < channels; c++) update_channel_tick(s, &s->channels[c]);
  s->tick_left = s->samples_per_tick;
  // The tick reaching tempo ends the row, and the row reaching pattern_rows ends the order entry.
  if (++s->tick < s->tempo) return;
  s->tick = 0;
  if (++s->row < pattern_rows(s)) return;
  s->row = 0;
  const int length = song_length_of(m);
  // A pending jump is taken only after the last order entry. With loop set, the song restarts at
  // restart when it is in range, else at 0. Otherwise order becomes the length, and the next tick
  // clears playing.
  if (s->order + 1 < length) {
    s->order++;
  } else if (s->jump >= 0 && s->jump < length) {
    s->order = s->jump;
    s->jump = -1;
  } else if (s->loop && length > 0) {
    s->order = m->restart >= 0 && m->restart < length ? m->restart : 0;
  } else {
    s->order = length;
  }
}

// ---- the mixer's seam

// The sound control asks this without the audio lock, while the audio
// thread may clear the flag at the song's end: the flag is one whole word on
// both sides. The module changes only under the lock, on the main thread.
int seam_playing() { return k3_relaxed_load(xm_playing.playing) && xm_playing.module ? 1 : 0; }
// Reports whether the framework has a current music.
int seam_has_music() { return vusk_get_current_music() ? 1 : 0; }
void seam_mix_chunk(int16_t *buf, int n) { vusk_mix_xm_chunk(&xm_playing, buf, n); }
// Forgets the module and stops; the channels keep their state until the next start resets them.
void seam_reset() {
  xm_playing.module = nullptr;
  k3_relaxed_store(xm_playing.playing, 0);
}
// Resets the playstate for module at rate, then starts at start_order clamped into the song. A
// null module leaves playing cleared by the init.
void seam_start(xm_module *module, int rate, int start_order, int loop) {
  vusk_mix_xm_init(module, &xm_playing, rate);
  if (!module) return;
  const int length = song_length_of(module);
  // A song of length 0 starts at order 0, which next_tick treats as the end straight away.
  xm_playing.order = length > 0 ? std::clamp(start_order, 0, length - 1) : 0;
  xm_playing.loop = loop;
  k3_relaxed_store(xm_playing.playing, 1);
}
// A forget_module of 0 keeps the module and position; mixing gives silence while playing is clear.
void seam_stop(int forget_module) {
  k3_relaxed_store(xm_playing.playing, 0);
  if (forget_module) xm_playing.module = nullptr;
}
xm_playstate *seam_playstate() { return &xm_playing; }

}  // namespace

// Converts a note and fine pitch into an 8.24 step per output sample. fine is first normalised
// into 0..255, with the carry moved into the note: note 20 with fine -300 becomes note 18 with
// fine 212, whose top three bits, 6, pick the table column. The table value is scaled by 16 and 64
// and halved per octave. Notes below 0 get step 1, and octaves from 32 up get 0.
int get_delta(int note, int fine) {
  int64_t n = (int64_t)note + floor_div(fine, 256);
  const int64_t f = (int64_t)fine - floor_div(fine, 256) * 256;
  if (n < 0) return 1;
  const int64_t octave = n / 12;
  if (octave >= 32) return 0;
  const double period = (double)(ptab[(n % 12) * 8 + (f >> 5)] << 4) * 64.0 / ldexp(1.0, (int)octave);
  if (period == 0.0) return 3749769;
  // Rounded to the nearest step and capped at INT_MAX.
  const double step = 0.5 + 916317184.0 / period / 44742.0 * 65536.0 * 256.0;
  return step >= (double)INT_MAX ? INT_MAX : (int)step;
}

// Folds whole semitones out of fine so that fine stays 0..255: note 5 with fine 300 becomes note 6
// with fine 44, and note 5 with fine -10 becomes note 4 with fine 246. The note is clamped to half
// the int range.
void unify_note_identity(xm_channel *ch) {
  if (!ch) return;
  const int64_t whole = floor_div(ch->fine, 256);
  const int64_t note = std::clamp<int64_t>((int64_t)ch->note + whole, INT_MIN / 2, INT_MAX / 2);
  ch->note = (int)note;
  ch->fine = (int)((int64_t)ch->fine - whole * 256);
}

// Resets the channels and position for module at rate. Playing is left unchanged when module is
// set and cleared when it is null. fade_pos starts at XM_TAIL so the first tick has no crossfade,
// and tick_left 0 makes the first mixed sample run next_tick. Samples per tick are rate * 5 / (2 *
// bpm): 44100 Hz at 125 bpm gives 882.
void vusk_mix_xm_init(xm_module *module, xm_playstate *state, int rate) {
  if (!state) return;
  const int playing = state->playing;
  memset(static_cast<void *>(state->channels), 0, sizeof state->channels);
  for (int c = 0; c < XM_MAX_CHANNELS; c++) state->channels[c].number = c;
  state->module = module;
  state->order = state->row = state->tick = 0;
  state->jump = -1;
  state->loop = 0;
  state->tick_left = 0;
  state->fade_pos = XM_TAIL;
  state->noise = 1;
  k3_relaxed_store(state->playing, module ? playing : 0);
  if (!module) return;
  state->tempo = tempo_of(module);
  const int64_t spt = (int64_t)std::max(rate, 0) * 5 / (2 * (int64_t)bpm_of(module));
  state->samples_per_tick = (int)std::clamp<int64_t>(spt, 1, INT_MAX);
}

// Fills n samples. For each output sample it runs next_tick when the tick's samples are used up,
// then sums every channel's voice. During the first 128 samples of a tick, each voice is blended
// with its tail: at fade_pos 32 a channel gives (96 * tail + 32 * voice) / 128. The sum is divided
// by 3 and clamped to 16 bits.
void vusk_mix_xm_chunk(xm_playstate *s, int16_t *buffer, int n) {
  if (!s || !buffer) return;
  for (int i = 0; i < n; i++) {
    if (!s->playing || !s->module) {
      buffer[i] = 0;
      continue;
    }
    if (s->tick_left <= 0) {
      next_tick(s);
      // next_tick may have ended the song.
      if (!s->playing) {
        buffer[i] = 0;
        continue;
      }
    }
    const int channels = std::clamp(s->module->channels, 0, (int)XM_MAX_CHANNELS);
    int64_t sum = 0;
    for (int c = 0; c < channels; c++) {
      xm_channel *ch = &s->channels[c];
      int v = voice_sample(s, ch, &ch->pos, &ch->active);
      if (s->fade_pos < XM_TAIL) v = ((XM_TAIL - s->fade_pos) * ch->tail[s->fade_pos] + s->fade_pos * v) >> 7;
      sum += v;
    }
    if (s->fade_pos < XM_TAIL) s->fade_pos++;
    s->tick_left--;
    buffer[i] = (int16_t)std::clamp<int64_t>(sum / 3, -32767, 32767);
  }
}

// Renders the module into a 16-bit sound's buffer at 22050 Hz using a local state, so the shared
// playstate is untouched. Exactly length samples are written, however long the song is.
void vusk_mix_xm(xm_module *module, csound *sound) {
  if (!module || !sound || sound->bits != 16 || !sound->data || sound->length <= 0) return;
  xm_playstate state = {};
  vusk_mix_xm_init(module, &state, 22050);
  state.playing = 1;
  vusk_mix_xm_chunk(&state, static_cast<int16_t *>(sound->data), sound->length);
}

// Estimates the length in samples at 22050 Hz as samples per tick, times tempo, times 64 rows per
// order entry, whatever the patterns' real row counts. At 125 bpm and tempo 6, each entry is 441 *
// 6 * 64 = 169344 samples.
int64_t vusk_calculate_xm_length(xm_module *module) {
  if (!module || module->song_length <= 0) return 0;
  return (int64_t)(110250 / (2 * bpm_of(module))) * tempo_of(module) * 64 * module->song_length;
}

// Points each of the sound engine's XM hooks at this file's loaders, destroyer and seam functions.
void vusk_xm_attach() {
  vusk_sound_hooks.xm_player.playing = seam_playing;
  vusk_sound_hooks.xm_player.has_music = seam_has_music;
  vusk_sound_hooks.xm_player.mix_chunk = seam_mix_chunk;
  vusk_sound_hooks.xm_player.reset = seam_reset;
  vusk_sound_hooks.xm_player.load = vusk_load_xm;
  vusk_sound_hooks.xm_player.load_from_file = vusk_load_xm_from_file;
  vusk_sound_hooks.xm_player.destroy = vusk_destroy_xm;
  vusk_sound_hooks.xm_player.start = seam_start;
  vusk_sound_hooks.xm_player.stop = seam_stop;
  vusk_sound_hooks.xm_player.playstate = seam_playstate;
}
