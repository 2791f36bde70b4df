// The node synthesiser: records, "CSYN" chunks and rendering.
#include "extras/synth/vusk_synth.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "extras/xm/vusk_xm.h"
#include "framework/archive/vusk_chunk_reader.h"
#include "framework/archive/vusk_podfile.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_memory.h"
#include "framework/core/vusk_random.h"
#include "sound/csound.h"

// A 16.16 fixed-point product: the full 64-bit product is shifted down 16 bits, then truncated to
// its low 32 bits, so results out of range wrap. For example, 0x18000 (1.5) times 0x20000 (2.0)
// gives 0x30000 (3.0).
int vusk_fmul(int a, int b) { return (int)(uint32_t)(uint64_t)(((int64_t)a * b) >> 16); }
int fmul_i(int a, int b) { return vusk_fmul(a, b); }

int vusk_fdiv(int a, int b) {
  if (b == 0) return a < 0 ? (int)0x80000001 : 0x7fffffff;
  // The 64-bit dividend keeps a * 65536 from overflowing, and the quotient truncates toward zero.
  // For example, a = 0x10000 and b = 0x20000 give 0x8000.
  const int64_t q = (int64_t)a * 65536 / b;
  return (int)std::clamp<int64_t>(q, -0x7fffffff, 0x7fffffff);
}

csynth *vusk_create_synth(int n) {
  csynth *s = static_cast<csynth *>(vusk_calloc(sizeof(csynth)));
  if (!s) return nullptr;
  // n counts output samples, and the record keeps four internal samples for each. For example, n =
  // 22050 gives length 88200, and a negative n gives 0.
  s->length = (int)std::clamp<int64_t>((int64_t)n * 4, 0, 0x7fffffff);
  s->output_node = -1;
  // The counter goes up here and down in vusk_destroy_synth, so every create is balanced by a
  // destroy.
  vusk_items_created++;
  return s;
}

void vusk_synth_clear_buffers(csynth *s) {
  if (!s) return;
  // The rendered sound is stopped before it is destroyed. The synth record itself stays usable for
  // another render.
  if (s->sound) {
    vusk_stop_sound(s->sound);
    vusk_destroy_sound(s->sound);
    s->sound = nullptr;
  }
  for (csynth_node &n : s->nodes) {
    vusk_free(n.buffer);
    n.buffer = nullptr;
  }
}

void vusk_destroy_synth(csynth *s) {
  if (!s) return;
  vusk_synth_clear_buffers(s);
  vusk_free(s);
  vusk_items_created--;
}

int vusk_serialise_synth(csynth *s, cfile *f) {
  if (!s || !f) return 1;
  vusk_fwrite_int32(vusk_pod_tag("CSYN"), f);
  // After the tag come 0, the length, the seed, version 1, an unused 0 and a node count of 16.
  // read_body reads from the length onward, and version 1 keeps the reader from halving the
  // length.
  for (int v : {0, s->length, s->seed, 1, 0, 16}) vusk_fwrite_int32(v, f);
  for (int i = 0; i < 16; i++) {
    const csynth_node &n = s->nodes[i];
    // The shape count is clamped to 0..64, so the written count always matches the bytes that
    // follow.
    const int shape = std::clamp(n.shape_length, 0, (int)SYNTH_SHAPE);
    for (int v : {n.kind, n.variant, n.flag, n.extra, shape}) vusk_fwrite_int32(v, f);
    vusk_fwrite(n.shape, 1, shape, f);
    // Each parameter stores only base, modulator and mode. The reader restores value as 0.
    vusk_fwrite_int32(8, f);
    for (int p = 0; p < 8; p++) {
      vusk_fwrite_int32(n.params[p].base, f);
      vusk_fwrite_int32(n.params[p].modulator, f);
      vusk_fwrite_int32(n.params[p].mode, f);
    }
  }
  return 0;
}

// ---- reading

namespace {

// Smallest bytes a stored node takes: five ints and the parameter count.
constexpr int64_t NODE_BYTES = 24, PARAM_BYTES = 12;

bool read_body(vusk_chunk_reader &in, csynth *s) {
  s->length = in.i32();
  s->seed = in.i32();
  const int version = in.i32();
  in.i32();
  // Version 0 bodies store a length twice the current meaning, so it is halved.
  if (version == 0) s->length /= 2;
  const int32_t nodes = in.i32();
  if (!in.ok) return false;
  // A body with no nodes is valid. Its nodes stay zeroed from the allocation, and every node is
  // empty.
  if (nodes < 1) return true;
  // Each stored node takes at least 24 bytes, so a count the remaining bytes cannot hold is
  // refused before looping.
  if ((int64_t)nodes * NODE_BYTES > in.left) return false;
  for (int i = 0; i < nodes && in.ok; i++) {
    csynth_node scratch;
    // Nodes past the 32 the record holds are parsed into scratch and dropped, which keeps the read
    // position correct.
    csynth_node &n = i < SYNTH_NODES ? s->nodes[i] : scratch;
    n.kind = in.i32();
    n.variant = in.i32();
    n.flag = in.i32();
    n.extra = in.i32();
    const int32_t shape = in.i32();
    if (!in.ok || shape < 0 || shape > in.left) return false;
    n.shape_length = std::min(shape, (int)SYNTH_SHAPE);
    in.take(n.shape, n.shape_length);
    // Shape bytes past 64 are skipped unread.
    in.skip(shape - n.shape_length);
    const int32_t params = in.i32();
    if (!in.ok || params < 0 || (int64_t)params * PARAM_BYTES > in.left) return false;
    for (int p = 0; p < params && in.ok; p++) {
      const int base = in.i32(), mod = in.i32(), mode = in.i32();
      // Parameters past 16 are read and discarded. The value field starts at 0.
      if (p < SYNTH_PARAMS) n.params[p] = {base, 0, mod, mode};
    }
  }
  return in.ok;
}

// The fixed fields every synth body starts with.
constexpr int64_t HEADER_BYTES = 20;
// The record as a 64-bit host makes it: charged in this figure on every host.
constexpr int64_t SYNTH_RECORD_BYTES = 13856;
static_assert(sizeof(csynth) <= SYNTH_RECORD_BYTES);

int read_chunk(cfile *file, cpod *pod, int, int32_t length, int64_t bytes_left, vusk_pod_allowance *allowance) {
  // A positive length bounds the read by both itself and the bytes left. For example, length 500
  // with 300 bytes left gives a limit of 300. A length of 0 or less reads up to the end of the
  // data.
  const int64_t limit = length > 0 ? std::min<int64_t>(length, bytes_left) : bytes_left;
  vusk_chunk_reader in{file, limit};
  // The record (all 32 nodes) is far larger than the shortest body, so it is
  // charged before it is made; a refused synth is passed over like a bad one.
  const bool paid = limit >= HEADER_BYTES && vusk_pod_charge(allowance, SYNTH_RECORD_BYTES - HEADER_BYTES);
  csynth *s = paid ? static_cast<csynth *>(vusk_calloc(sizeof(csynth))) : nullptr;
  if (!s) {
    // The charge was paid but allocation failed. The limit is skipped, and loading only continues
    // if the body had a known length.
    if (paid) return in.skip(limit) && length > 0 ? 0 : 1;
    // Nothing made: pass over a body of known length; a self-delimiting
    // one cannot be passed over unread.
    return length > 0 && length <= bytes_left && in.skip(length) ? 0 : 1;
  }
  // The item is counted so that vusk_destroy_synth's decrement stays balanced on the failure path.
  vusk_items_created++;
  const bool ok = read_body(in, s);
  if (!ok) {
    vusk_debug("vusk_load_pod_file: bad synth chunk\n");
    vusk_destroy_synth(s);
    if (length > 0 && length <= bytes_left) {
      // The failed read left ok false. Resetting it lets skip pass over the rest of a known-length
      // body, so loading goes on with the next chunk.
      in.ok = true;
      in.skip(in.left);
      return 0;
    }
    return 1;
  }
  s->output_node = -1;
  // Trailing bytes of a known-length body are skipped, leaving the file at the next chunk.
  if (length > 0) in.skip(in.left);
  cpod_add_item(pod, VUSK_TYPE_SYNTH, s);
  return 0;
}

void write_chunk(cfile *file, void *item, int) { vusk_serialise_synth(static_cast<csynth *>(item), file); }

const vusk_pod_chunk_codec codec = {{'C', 'S', 'Y', 'N'}, read_chunk, write_chunk};

// ---- rendering

constexpr int ONE = 0x10000;
constexpr int NOISE_TABLE = 4096;  // 16 KiB of ints

// (a * b) >> 16 held within -limit..limit. Parameters come from the chunk
// unchecked, so the product saturates instead of overflowing.
int64_t scale_clamped(int64_t a, int64_t b, int64_t limit) {
  int64_t p;
  // On overflow the result is the bound with the product's sign. For example, a = 3 * ONE and b =
  // ONE / 2 give 98304 (1.5).
  if (__builtin_mul_overflow(a, b, &p)) return (a < 0) != (b < 0) ? -limit : limit;
  return std::clamp<int64_t>(p >> 16, -limit, limit);
}

// Built afresh for each slice. visiting marks the nodes on the current evaluation path.
struct renderer {
  csynth *s;
  int length;
  bool visiting[SYNTH_NODES] = {};

  // The modulator a parameter follows, or -1.
  int modulator_of(int node, csynth_param &p) {
    if (p.mode == 0) return -1;
    // A bad or self-referencing modulator sets the mode to 0 in the synth itself. The parameter
    // then stays plain base on later renders too.
    if (p.modulator < 0 || p.modulator >= SYNTH_NODES || p.modulator == node) {
      p.mode = 0;
      return -1;
    }
    // A modulator in a cycle has no buffer yet: its base alone counts.
    return s->nodes[p.modulator].buffer ? p.modulator : -1;
  }

  int value(int node, int k, int j) {
    csynth_param &p = s->nodes[node].params[k];
    const int m = modulator_of(node, p);
    int v = p.base;
    if (m >= 0) {
      const int x = s->nodes[m].buffer[j];
      // Mode 1 adds in wrapping 32-bit arithmetic. Mode 2 multiplies 12-bit-reduced operands: base
      // = x = ONE gives (4096 * 4096) >> 8 = ONE.
      v = p.mode == 1 ? (int)(uint32_t)((uint32_t)p.base + (uint32_t)x)
                      : (int)(((int64_t)(p.base >> 4) * (x >> 4)) >> 8);
    }
    // Each computed value is kept in the synth's parameter.
    p.value = v;
    return v;
  }

  // Evaluates a node, its modulators first; a modulator cycle is broken by
  // not following a node that is already being evaluated.
  void evaluate(int i) {
    csynth_node &n = s->nodes[i];
    // An already evaluated buffer is reused, so a node shared by several others is rendered once.
    // An empty node never gets a buffer.
    if (n.buffer || visiting[i] || n.kind == SYNTH_EMPTY) return;
    visiting[i] = true;
    for (csynth_param &p : n.params)
      if (p.mode != 0 && p.modulator >= 0 && p.modulator < SYNTH_NODES && p.modulator != i) evaluate(p.modulator);
    // If allocation fails, the node stays without a buffer, and nodes it modulates fall back to
    // their base values. Kinds other than generator and filter get a zeroed buffer.
    int *out = static_cast<int *>(vusk_calloc((int64_t)std::max(length, 1) * sizeof(int)));
    if (out) {
      if (n.kind == SYNTH_GENERATOR) generate(i, out);
      else if (n.kind == SYNTH_FILTER) filter(i, out);
      n.buffer = out;
    }
    visiting[i] = false;
  }

  int shape_at(const csynth_node &n, int index) {
    const int len = n.shape_length > 0 ? std::min(n.shape_length, (int)SYNTH_SHAPE) : SYNTH_SHAPE;
    // The double modulo wraps negative indices too. For example, index -1 with length 64 reads
    // entry 63.
    return n.shape[((index % len) + len) % len];
  }

  // One cycle of the waveform at phase x (0..ONE), as -ONE..ONE.
  int wave(int i, int x, int *noise, int j) {
    csynth_node &n = s->nodes[i];
    const int shape = value(i, 2, j);
    switch (n.variant) {
      case 1: {
        // Parameter 2 is the peak position of the triangle, and 0 means half a cycle. With peak
        // ONE/2, x = ONE/4 gives -ONE + ONE = 0.
        const int peak = std::clamp(shape ? shape : ONE / 2, 1, ONE - 1);
        return x < peak ? -ONE + (int)((int64_t)2 * ONE * x / peak)
                        : ONE - (int)((int64_t)2 * ONE * (x - peak) / (ONE - peak));
      }
      case 2: return x < (shape ? shape : ONE / 2) ? ONE : -ONE;
      case 3: return (int)lrint(sin(x * (6.283185307179586 / ONE)) * ONE);
      case 4: return noise ? noise[(int)((int64_t)x * NOISE_TABLE / ONE) & (NOISE_TABLE - 1)] : 0;
      case 5:
      case 6: {
        const int len = n.shape_length > 0 ? std::min(n.shape_length, (int)SYNTH_SHAPE) : SYNTH_SHAPE;
        const int64_t at = (int64_t)x * len;
        const int k = (int)(at / ONE), f = (int)(at % ONE);
        // Signed shape bytes scale to fixed point, so 127 becomes 65024.
        const int a = shape_at(n, k) * (ONE / 128), b = shape_at(n, k + 1) * (ONE / 128);
        return n.variant == 5 ? a + (int)(((int64_t)(b - a) * f) >> 16) : a;
      }
      case 7: {
        const int m = n.params[2].modulator;
        if (m < 0 || m >= SYNTH_NODES || m == i || !s->nodes[m].buffer) return 0;
        // A 12-bit fraction between table entries.
        const int64_t at = ((int64_t)x * length) >> 4;
        const int k = (int)(at >> 12) % length, f = (int)(at & 4095);
        const int a = s->nodes[m].buffer[k], b = s->nodes[m].buffer[(k + 1) % length];
        return a + (int)(((int64_t)(b - a) * f) >> 12);
      }
      default: return 0;
    }
  }

  void refill(int *noise) {
    // Drawn from the synth's seed, which vusk_synth_generate_slice sets, so the noise repeats for
    // the same seed.
    for (int k = 0; k < NOISE_TABLE; k++) noise[k] = vusk_random(0x20000) - 0x10000;
  }

  void generate(int i, int *out) {
    csynth_node &n = s->nodes[i];
    int noise[NOISE_TABLE];
    if (n.variant == 4) refill(noise);
    int64_t phase[SYNTH_PARAMS] = {};
    int64_t slide = 0;
    int walk = 0;
    const double base_delta = get_delta(48, 0);
    for (int j = 0; j < length; j++) {
      // The pitch slide accumulates parameter 7 once per sample, so a constant parameter 7 bends
      // the frequency linearly.
      const int64_t freq = (int64_t)value(i, 0, j) + slide;
      slide += value(i, 7, j);
      const int amp = value(i, 1, j);
      const int harmonics = std::clamp(value(i, 3, j), 1, (int)SYNTH_PARAMS);
      const int step = value(i, 4, j), gain = value(i, 6, j), offset = value(i, 5, j);
      constexpr int64_t F_LIMIT = (int64_t)1 << 40, G_LIMIT = (int64_t)1 << 32;
      int64_t sum = 0, g = ONE, f = std::clamp<int64_t>(freq, -F_LIMIT, F_LIMIT);
      for (int h = 0; h < harmonics; h++) {
        // Parameter 5 offsets every harmonic's phase, and the mask wraps the result to 0..ONE-1.
        int x = (int)((phase[h] + offset) & (ONE - 1));
        int w = wave(i, x, &noise[0], j);
        if (n.variant == 4 && n.params[2].base != 0) {
          // 64-bit: the parameter is unchecked and may be INT_MIN.
          const int64_t smooth = std::abs((int64_t)n.params[2].base) & (ONE - 1);
          // The walk moves toward each new noise value by the smoothing fraction, which softens
          // the noise.
          walk += (int)(((int64_t)(w - walk) * smooth) >> 16);
          w = walk;
        }
        sum += scale_clamped(w, g, (int64_t)1 << 47);
        // The phase step per sample. For example, f = 88200 * 256 gives a step of 256, one cycle
        // every 256 samples. Variant 6 rescales the step by the ratio of get_delta for the current
        // shape entry to get_delta(48, 0).
        int64_t inc = f / 88200;
        if (n.variant == 6) {
          const int len = n.shape_length > 0 ? std::min(n.shape_length, (int)SYNTH_SHAPE) : SYNTH_SHAPE;
          const int entry = shape_at(n, (int)((int64_t)x * len / ONE));
          inc = (int64_t)((double)inc * get_delta(48 + entry, 0) / base_delta);
        }
        const int64_t next = phase[h] + inc;
        if (n.flag && (next >= ONE || next < 0)) {
          // Noise is refilled only when the first harmonic's phase wraps, and only with the flag
          // set.
          if (n.variant == 4 && h == 0) refill(noise);
        }
        // Without the flag, the phase keeps 40 bits. x still uses only the low 16 bits.
        phase[h] = n.flag ? (next & (ONE - 1)) : next & 0xffffffffffll;
        // Each further harmonic is the frequency times (or, for a step
        // below one, divided by) the step, at the gain times the last.
        const int64_t st = step ? step : 2 * ONE;
        // With the defaults (step and gain 0), each harmonic is an octave above the last at half
        // its weight. A negative step leaves the frequency unchanged.
        f = st >= ONE ? scale_clamped(f, st, F_LIMIT)
                      : (st > 0 ? std::clamp<int64_t>(f * ONE / st, -F_LIMIT, F_LIMIT) : f);
        g = scale_clamped(g, gain ? gain : ONE / 2, G_LIMIT);
      }
      out[j] = (int)std::clamp<int64_t>(scale_clamped(sum, amp, F_LIMIT), INT32_MIN, INT32_MAX);
    }
  }

  void filter(int i, int *out) {
    csynth_node &n = s->nodes[i];
    int64_t lp = 0, prev = 0, held = 0;
    for (int j = 0; j < length; j++) {
      const int64_t x = value(i, 0, j);
      int64_t y = 0;
      switch (n.variant) {
        case 1: {
          // Parameter 1 is the cutoff (0..ONE) and parameter 2 the resonance, which feeds back the
          // last change of lp. With the flag set, the input minus the low pass gives a high pass.
          const int64_t c = std::clamp(value(i, 1, j), 0, ONE), r = std::clamp(value(i, 2, j), 0, ONE - 1);
          const int64_t before = lp;
          lp += ((x - lp) * c >> 16) + ((lp - prev) * r >> 16);
          lp = std::clamp<int64_t>(lp, INT32_MIN, INT32_MAX);
          prev = before;
          y = n.flag ? x - lp : lp;
          break;
        }
        case 2: {
          const int d = std::clamp(value(i, 1, j), 1, std::max(length, 1));
          const int64_t fb = std::clamp(value(i, 2, j), -ONE, ONE);
          // An echo from the output d samples back. For example, d = 100 and fb = ONE/2 give
          // out[j] = x + out[j - 100] / 2.
          y = x + (j >= d ? (out[j - d] * fb) >> 16 : 0);
          break;
        }
        case 3: {
          const int hold = std::clamp(value(i, 1, j), 1, 4096), bits = std::clamp(value(i, 2, j), 0, 30);
          // The input is held for hold samples, and then its low bits are cleared by the shift
          // pair.
          if (j % hold == 0) held = x;
          y = (held >> bits) * ((int64_t)1 << bits);
          break;
        }
        case 4: {
          // Sums parameters 0..2, each weighted by parameters 3..5 in 16.16 form.
          for (int k = 0; k < 3; k++) y += ((int64_t)value(i, k, j) * value(i, k + 3, j)) >> 16;
          break;
        }
        default: y = x; break;
      }
      out[j] = (int)std::clamp<int64_t>(y, INT32_MIN, INT32_MAX);
    }
  }
};

void finish(csynth *s, csound *sound, int keep) {
  s->generating = 0;
  // outlen counts output samples. For example, length 88200 gives 22050.
  const int outlen = std::clamp(s->length, 0, VUSK_SYNTH_MAX_LENGTH) / 4;
  // A sound is made only when the caller passes none and none is kept. The result is written only
  // into a 16-bit sound.
  if (!sound && !s->sound) s->sound = vusk_create_sound(outlen, 16);
  csound *dst = sound ? sound : s->sound;
  if (dst && dst->bits == 16 && dst->data) {
    int16_t *d = static_cast<int16_t *>(dst->data);
    const int n = std::min(outlen, dst->length);
    const int o = s->output_node;
    const int *src = o >= 0 && o < SYNTH_NODES ? s->nodes[o].buffer : nullptr;
    for (int k = 0; k < n; k++) {
      int64_t v = 0;
      // Each output sample averages four internal samples, so src must hold at least 4 * n
      // entries.
      if (src) v = ((int64_t)src[4 * k] + src[4 * k + 1] + src[4 * k + 2] + src[4 * k + 3]) / 4;
      d[k] = (int16_t)std::clamp<int64_t>(v, -32767, 32767);
    }
    const bool held = o >= 0 && o < SYNTH_NODES && s->nodes[o].kind == SYNTH_FILTER && s->nodes[o].variant == 4 &&
                      s->nodes[o].params[6].base != 0;
    // The first and last 256 samples fade linearly: sample 128 is halved. A mix-filter output with
    // a nonzero parameter 6 base is left unfaded.
    if (!held && s->length > 256) {
      for (int k = 0; k < 256 && k < n; k++) {
        d[k] = (int16_t)(d[k] * k / 256);
        d[n - 1 - k] = (int16_t)(d[n - 1 - k] * k / 256);
      }
    }
  }
  // With keep set, node buffers outlive the render, and vusk_synth_clear_buffers frees them later.
  if (!keep)
    for (csynth_node &node : s->nodes) {
      vusk_free(node.buffer);
      node.buffer = nullptr;
    }
}

}  // namespace

void vusk_synth_generate_slice(csynth *s, csound *sound, int keep) {
  if (!s || !s->generating) return;
  // The random state is saved and the generator reseeded from the synth's seed on every slice.
  // Output depends only on the seed, and the caller's random sequence resumes afterward.
  vusk_random_save();
  vusk_srand((uint32_t)s->seed);
  // The first slice discards buffers left from an earlier render.
  if (s->next_node == 0) {
    for (csynth_node &n : s->nodes) {
      vusk_free(n.buffer);
      n.buffer = nullptr;
    }
    s->output_node = -1;
  }
  const int i = s->next_node;
  if (i >= 0 && i < SYNTH_NODES && s->nodes[i].kind != SYNTH_EMPTY) {
    const bool had = s->nodes[i].buffer != nullptr;
    renderer r{s, std::clamp(s->length, 0, VUSK_SYNTH_MAX_LENGTH)};
    if (r.length > 0) r.evaluate(i);
    // Only a node whose buffer appeared in its own slice becomes the output. A node already
    // rendered as an earlier node's modulator is passed over.
    if (!had && s->nodes[i].buffer) s->output_node = i;
  }
  s->next_node++;
  // After the 32nd slice, finish writes the sound and clears generating.
  if (s->next_node >= SYNTH_NODES) finish(s, sound, keep);
  vusk_random_restore();
}

void vusk_synth_generate(csynth *s, csound *sound, int keep) {
  if (!s) return;
  s->generating = 1;
  s->next_node = 0;
  while (s->generating) vusk_synth_generate_slice(s, sound, keep);
}

void vusk_synth_attach() {
  // The destroyer lets pods free synth items through vusk_destroy_synth.
  vusk_register_pod_chunk_codec(VUSK_TYPE_SYNTH, &codec);
  vusk_register_item_destroyer(VUSK_TYPE_SYNTH, [](void *i) { vusk_destroy_synth(static_cast<csynth *>(i)); });
}
