// Waveform synthesis. Every sample is integer arithmetic with truncating
// division, so a render is bit-exact on every host.
#include "sound/k3_osc.h"

#include <climits>

#include "framework/core/vusk_random.h"

// Indexed by semitone and blended toward the entry above, so the thirteenth entry serves fine
// pitches inside the twelfth semitone.
const int note_dx[13] = {523, 554, 587, 622, 659, 698, 740, 784, 831, 880, 932, 984, 1046};

namespace {

// Step of pitch ip + f / 65536 before the clamp; doubling stops once the
// step passes cap, where the caller's limit decides anyway.
int64_t note_step(int64_t ip, int64_t f, int64_t cap) {
  // Semitone in 0..11 even for negative ip: ip -1 gives ((-1 % 12) + 12) % 12 = 11.
  const int i = static_cast<int>(((ip % 12) + 12) % 12);
  // Hz times 65536 / 22050 is the phase step in octave 3; f blends linearly toward the next
  // semitone.
  int64_t base = (note_dx[i] * (65536 - f) + note_dx[i + 1] * f) / K3_SAMPLE_RATE;
  // Octave by floor for negatives: ip -1 gives 47 / 12 - 4 = -1, ip 33 gives 81 / 12 - 4 = 2.
  const int64_t octave = (ip + 48) / 12 - 4;
  // Pitch 33: i 9, base 880 * 65536 / 22050 = 2615, octave 2 halves it once to 1307. Halving stops
  // at 0; doubling stops once past cap, so high pitches cannot overflow.
  if (octave < 3) {
    for (int64_t k = octave; k < 3 && base > 0; k++) base /= 2;
  } else {
    for (int64_t k = 3; k < octave && base <= cap; k++) base *= 2;
  }
  return base;
}

}  // namespace

int get_dx_for_note_fine(int32_t pitch16) {
  // Floor of the pitch, also below zero.
  const int64_t base = note_step(pitch16 >> 16, pitch16 & 0xffff, 32768);
  // Clamped to 8..32768; the cap of 32768 passed to note_step is enough, since anything above
  // 32767 maps to 32768.
  if (base < 8) return 8;
  if (base > 32767) return 32768;
  return static_cast<int>(base);
}

int get_dx_for_note(int pitch) {
  const int64_t base = note_step(pitch, 0, INT_MAX);
  return base > INT_MAX ? INT_MAX : static_cast<int>(base);
}

namespace {

inline int16_t to_sample(int v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<int16_t>(v);
}

void render_noise(sfx_osc_state *o, int a, int16_t *buf, int n) {
  const int d = o->step;
  // Spread of the random walk: both forms give 1752 at d 79, and steps of 49 or less give none.
  int m = d < 79 ? 60 * d - 2988 : 8 * (d + 140);
  if (m < 0) m = 0;
  const int rp = o->raw_pitch > 48 ? o->raw_pitch : 48;
  // Gain falls with pitch: raw pitch 48 or less gives 2048 / 64 + 48 = 80, high pitches floor at
  // 64.
  int k = 2048 / (rp + 16) + 48;
  if (k < 64) k = 64;
  // Higher steps raise the limit, so the phase hash falls under it more often and crackle bursts
  // come more often.
  const uint32_t crackle_limit = static_cast<uint32_t>((d + 500) / 3);
  uint32_t c = static_cast<uint32_t>(o->phase) & 0xffff;
  int noise = o->noise;
  int toggle = o->noise_toggle;
  for (int i = 0; i < n; i++) {
    toggle ^= 1;
    // Every second sample takes a random offset of about plus or minus m / 2.
    if (toggle) noise += static_cast<int>(vusk_random(static_cast<uint32_t>(m))) - m / 2;
    int v = noise;
    // The product wraps past 32 bits; only its low 13 bits are wanted.
    if ((((c + 317) * (c + 101)) & 0x1fff) < crackle_limit)
      v = noise +
          static_cast<int>(static_cast<int64_t>(o->crackle) * (static_cast<int>(vusk_random(12286)) - 6143) / 1792);
    noise = v > 6143 ? 6143 : (v < -6143 ? -6143 : v);
    // v >> 6 brings the plus or minus 6143 noise down to about plus or minus 96 before the gain.
    buf[i] = to_sample(static_cast<int>(static_cast<int64_t>(a) * k * (v >> 6) / 2048));
    c = (c + static_cast<uint32_t>(d)) & 0xffff;
  }
  o->noise = noise;
  o->noise_toggle = toggle;
  o->phase = static_cast<int>(c);
}

// Two triangles, the second at 127/128 of the first's speed, summed so they beat against each
// other.
void render_phaser(sfx_osc_state *o, int a, int16_t *buf, int n) {
  const uint32_t d = static_cast<uint32_t>(o->step);
  // 2^32 is a multiple of 128 * 65536, so a wrapping accumulator yields the
  // same low bits of acc / 128 as an unbounded one.
  uint32_t acc = o->phase2 * 127u;
  const uint32_t dacc = 127u * d;
  uint32_t c = static_cast<uint32_t>(o->phase) & 0xffff;
  for (int i = 0; i < n; i++) {
    const uint32_t q = (acc >> 7) & 0xffff;
    const int t1 = static_cast<int>((c & 0x8000) ? (0xffff - c) >> 1 : c >> 1);
    const int t2 = static_cast<int>((q & 0x8000) ? (0xffff - q) >> 2 : q >> 2);
    buf[i] = to_sample(a * (t1 + t2 - 0x4000) / 2048);
    acc += dacc;
    c = (c + d) & 0xffff;
  }
  // phase2 advances by the full step; the next call rebuilds acc from it as phase2 * 127.
  o->phase2 += static_cast<uint32_t>(n) * d;
  o->phase = static_cast<int>(c);
}

}  // namespace

void mix_osc_tick(sfx_osc_state *o, int16_t *buf, int n) {
  if (n <= 0) return;
  // Resetting the phase makes the next audible note start at phase 0.
  if (o->volume == 0) {
    for (int i = 0; i < n; i++) buf[i] = 0;
    o->phase = 0;
    return;
  }
  // A note volume of 7 * 256 = 1792 gives a 2688; a square's level is then 2688 * 6143 / 2048 =
  // 8062.
  const int a = o->volume * 3 / 2;
  const int d = o->step;
  int c = o->phase & 0xffff;
  switch (o->waveform) {
    case K3_WAVE_TRIANGLE:
      for (int i = 0; i < n; i++) {
        // Rises from -12288 at phase 0 to 12288 at 0x8000 and falls back.
        const int s = c < 0x8000 ? (c - 0x4000) * 3 / 4 : (0xc000 - c) * 3 / 4;
        buf[i] = to_sample(a * s / 2048);
        c = (c + d) & 0xffff;
      }
      break;
    case K3_WAVE_TILTED_SAW:
      for (int i = 0; i < n; i++) {
        // Rises from -12286 to 12286 over the first 7/8 of the cycle, then falls back over the
        // last 1/8.
        const int s = c < 0xe000 ? c * 6143 / 0x3800 - 12286 : (0xffff - c) * 6143 / 2048 - 12286;
        buf[i] = to_sample(a * s / 2048);
        c = (c + d) & 0xffff;
      }
      break;
    case K3_WAVE_SAW:
      for (int i = 0; i < n; i++) {
        // Ramps from -8192 to just under 8192 over each cycle.
        buf[i] = to_sample(a * ((c - 0x8000) / 4) / 2048);
        c = (c + d) & 0xffff;
      }
      break;
    case K3_WAVE_SQUARE: {
      const int16_t hi = to_sample(a * 6143 / 2048);
      for (int i = 0; i < n; i++) {
        buf[i] = (c & 0x8000) ? hi : static_cast<int16_t>(-hi);
        c = (c + d) & 0xffff;
      }
      break;
    }
    case K3_WAVE_PULSE: {
      const int16_t hi = to_sample(a * 6143 / 2048);
      for (int i = 0; i < n; i++) {
        // High only for the last 0x5000 of 0x10000, 5/16 of the cycle.
        buf[i] = c < 0xb000 ? static_cast<int16_t>(-hi) : hi;
        c = (c + d) & 0xffff;
      }
      break;
    }
    case K3_WAVE_ORGAN:
      for (int i = 0; i < n; i++) {
        int u;
        if (c < 0x8000) {
          // First half is a triangle peaking 0x4000 at phase 0x4000; the second half is one at 2/3
          // that height, peaking at 0xc000.
          u = (c & 0x4000) ? 0x8000 - c : c;
        } else {
          const int x = (c & 0x4000) ? 0x10000 - c : c - 0x8000;
          u = 2 * x / 3;
        }
        buf[i] = to_sample(a * (u - 0x2000) / 2048);
        c = (c + d) & 0xffff;
      }
      break;
    case K3_WAVE_NOISE: render_noise(o, a, buf, n); return;
    case K3_WAVE_PHASER: render_phaser(o, a, buf, n); return;
    default:
      for (int i = 0; i < n; i++) buf[i] = 0;
      break;
  }
  o->phase = c;
}
