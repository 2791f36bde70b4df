// The node synthesiser: 16.16 helpers, "CSYN" chunks (what is stored, what
// the reader keeps, counts that lie), and rendering into a sample sound.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "extras/synth/vusk_synth.h"
#include "framework/archive/vusk_podfile.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_memory.h"
#include "sound/csound.h"

namespace {

using bytes = std::vector<unsigned char>;

// Each row gives two 16.16 operands and the expected product and quotient, and fmul_i must match
// vusk_fmul on every row. For example, 0x10000 (1.0) times 0x20000 (2.0) is 0x20000, and 1.0 over
// 2.0 is 0x8000; -3.0 times 0.5 is -0x18000, and -3.0 over 0.5 is -0x60000. A zero divisor gives
// 0x7fffffff, or 0x80000001 when the numerator is negative. Quotients too big to hold saturate to
// those same two bounds, so INT32_MIN over the smallest fraction gives 0x80000001, not INT32_MIN.
TEST(SynthMath, Table) {
  struct c {
    int a, b, mul, div;
  };
  for (auto t : std::vector<c>{
           {0x10000, 0x20000, 0x20000, 0x8000},
           {-0x30000, 0x8000, -0x18000, -0x60000},
           {5, 0, 0, 0x7fffffff},
           {-5, 0, 0, (int)0x80000001},
           {0, 0, 0, 0x7fffffff},
           {0x7fffffff, 1, 0x7fff, 0x7fffffff},
           {(int)0x80000000, 1, -0x8000, (int)0x80000001},
       }) {
    EXPECT_EQ(vusk_fmul(t.a, t.b), t.mul) << t.a << " " << t.b;
    EXPECT_EQ(fmul_i(t.a, t.b), t.mul);
    EXPECT_EQ(vusk_fdiv(t.a, t.b), t.div) << t.a << " " << t.b;
  }
}

// The synth's length is four times the number passed in, so 1000 gives 4000. Creating one counts
// as one live item in vusk_items_created, and destroying a synth that was never rendered brings
// the count straight back. Destroy must also accept a null pointer.
TEST(Synth, CreateAndDestroy) {
  const int before = vusk_items_created;
  csynth *s = vusk_create_synth(1000);
  EXPECT_EQ(s->length, 4000);
  EXPECT_EQ(vusk_items_created, before + 1);
  vusk_destroy_synth(s);
  EXPECT_EQ(vusk_items_created, before) << "a never-rendered synth frees only itself";
  vusk_destroy_synth(nullptr);
}

// Writes low byte first; the cast to uint32_t makes the shifts logical, so negative counts go out
// as their two's complement bytes.
void put32(bytes &b, int32_t v) {
  for (int i = 0; i < 4; i++) b.push_back((unsigned char)((uint32_t)v >> (8 * i)));
}
// Wraps one chunk in the 76-byte archive header (4 + 4 + 4 + 32 + 4 + 28) that every test here
// uses, so the chunk starts at offset 76.
bytes pod_with(const bytes &chunk) {
  bytes b = {'C', 'P', 'O', 'D'};
  put32(b, 68);
  put32(b, 1);
  b.insert(b.end(), 32, 0);
  put32(b, 1);
  b.insert(b.end(), 28, 0);
  b.insert(b.end(), chunk.begin(), chunk.end());
  return b;
}
// Returns slot 0 as a synth, or null when the archive is refused or slot 0 holds no synth; *pod is
// written in both cases so the caller can always hand it to vusk_destroy_pod.
csynth *load_synth(bytes b, cpod **pod) {
  cfile *f = vusk_fopen_memory(b.data(), (int)b.size());
  *pod = vusk_load_pod_file(f);
  vusk_fclose(f);
  return *pod ? static_cast<csynth *>(cpod_get_item(*pod, 0, VUSK_TYPE_SYNTH)) : nullptr;
}
// Captures exactly the bytes vusk_serialise_synth writes for one synth, copied out before the
// buffer is closed.
bytes serialise(csynth *s) {
  cfile *f = vusk_create_buffer(0);
  vusk_serialise_synth(s, f);
  bytes b(f->data, f->data + f->size);
  vusk_fclose(f);
  return b;
}

// All 32 nodes are filled, but the chunk keeps only 16 nodes of 8 parameters each. The expected
// size is an 8-byte chunk header, a 20-byte synth header, and 16 nodes of 24 bytes plus 8
// parameters of 12 bytes. Then come the shape bytes, 5 for node 2 and 64 for node 3, for 2017
// bytes in all. The synth made with 500 has length 2000, and that is what comes back.
TEST(SynthChunk, RoundTripKeepsTheFirstSixteenNodes) {
  csynth *s = vusk_create_synth(500);
  s->seed = 77;
  for (int i = 0; i < 32; i++) {
    s->nodes[i].kind = 1;
    s->nodes[i].variant = 3;
    s->nodes[i].extra = i;
    // The second field, 55, is the parameter's current value, which the reader leaves at 0.
    s->nodes[i].params[0] = {1000 + i, 55, 3, 1};
    s->nodes[i].params[9].base = 9;  // parameters past 8 are not stored
  }
  s->nodes[2].shape_length = 5;
  memcpy(s->nodes[2].shape, "\x01\x02\xfd\x04\x05", 5);
  s->nodes[3].shape_length = 99;  // written as 64 bytes
  bytes chunk = serialise(s);
  EXPECT_EQ(chunk.size(), 8u + 20 + 16 * (24 + 8 * 12) + 5 + 64);
  cpod *pod;
  csynth *r = load_synth(pod_with(chunk), &pod);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->length, 2000);
  EXPECT_EQ(r->seed, 77);
  // output_node is not taken from the chunk: a loaded synth has it at -1.
  EXPECT_EQ(r->output_node, -1);
  EXPECT_EQ(r->nodes[15].extra, 15);
  EXPECT_EQ(r->nodes[15].params[0].base, 1015);
  EXPECT_EQ(r->nodes[15].params[0].modulator, 3);
  EXPECT_EQ(r->nodes[15].params[0].mode, 1);
  EXPECT_EQ(r->nodes[15].params[0].value, 0) << "the current value is not stored";
  EXPECT_EQ(r->nodes[15].params[9].base, 0);
  EXPECT_EQ(r->nodes[16].kind, 0) << "nodes 16-31 come back empty";
  EXPECT_EQ(r->nodes[2].shape_length, 5);
  // Shape bytes come back signed, so the stored byte 0xfd reads as -3.
  EXPECT_EQ(r->nodes[2].shape[2], -3);
  EXPECT_EQ(r->nodes[3].shape_length, 64);
  // Writing the loaded synth again gives the original bytes only because the dropped nodes,
  // parameters and values were never in the stream.
  EXPECT_EQ(serialise(r), serialise(s)) << "what was read writes the same";
  vusk_destroy_pod(pod);
  vusk_destroy_synth(s);
}

// A hand-made body: version, then nodes of (kind, variant, flag, extra,
// shape bytes, parameters).
struct node_words {
  int shape_length;
  int params;
};
// After the tag come, in order, a zero, the length, a fixed 5, the version, a zero and the node
// count; only length, version and count vary between tests. Each node is kind 1, variant 2, flag 0
// and extra 0, then its shape count and bytes. It ends with its parameter count and, per
// parameter, the words p, -1 and 0.
bytes chunk(int length, int version, int nodes, const std::vector<node_words> &stored) {
  bytes b = {'C', 'S', 'Y', 'N'};
  put32(b, 0);
  put32(b, length);
  put32(b, 5);
  put32(b, version);
  put32(b, 0);
  put32(b, nodes);
  for (const auto &n : stored) {
    for (int v : {1, 2, 0, 0, n.shape_length}) put32(b, v);
    // Declared counts go out as given, but their data stops at 1000 entries, and negative counts
    // write none. A chunk can therefore claim far more than it holds without the test building a
    // huge buffer.
    for (int k = 0; k < n.shape_length && k < 1000; k++) b.push_back((unsigned char)k);
    put32(b, n.params);
    for (int p = 0; p < n.params && p < 1000; p++) put32(b, p), put32(b, -1), put32(b, 0);
  }
  return b;
}

// The reader keeps more than the writer stores: 70 shape bytes are read and 64 kept, and of 20
// parameters at least index 15 (base 15) survives, though serialising writes only 8. With version
// 0 the stored length 1000 becomes 500.
TEST(SynthChunk, ReaderKeepsWhatFits) {
  cpod *pod;
  csynth *r = load_synth(pod_with(chunk(1000, 0, 1, {{70, 20}})), &pod);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->length, 500) << "version 0 halves the length";
  EXPECT_EQ(r->nodes[0].shape_length, 64);
  EXPECT_EQ(r->nodes[0].params[15].base, 15);
  vusk_destroy_pod(pod);

  // 34 nodes are declared and present; the two past the 32 slots must be consumed rather than
  // cause a refusal.
  std::vector<node_words> many(34, {0, 0});
  r = load_synth(pod_with(chunk(8, 1, 34, many)), &pod);
  ASSERT_NE(r, nullptr) << "nodes past 32 are read and dropped";
  vusk_destroy_pod(pod);

  r = load_synth(pod_with(chunk(8, 1, 0, {})), &pod);
  ASSERT_NE(r, nullptr) << "no nodes";
  vusk_destroy_pod(pod);
}

// Every case must make the load fail, whether a count is negative or points past the data. The
// live item count must end where it began, so whatever the reader built before failing is freed.
// The last case declares two nodes but holds one.
TEST(SynthChunk, UntrustedCounts) {
  struct bad {
    const char *what;
    bytes chunk;
  };
  const std::vector<bad> cases = {
      {"nodes past the data", chunk(8, 1, 0x7fffffff, {{0, 0}})},
      {"negative shape", chunk(8, 1, 1, {{-4, 0}})},
      {"shape past the data", chunk(8, 1, 1, {{0x7ffffff0, 0}})},
      {"negative parameters", chunk(8, 1, 1, {{0, -1}})},
      {"parameters past the data", chunk(8, 1, 1, {{0, 0x7fffffff}})},
      {"cut short", bytes(chunk(8, 1, 2, {{3, 2}}))},
  };
  for (const auto &c : cases) {
    const int before = vusk_items_created;
    cpod *pod;
    EXPECT_EQ(load_synth(pod_with(c.chunk), &pod), nullptr) << c.what;
    // load_synth returns null both when the archive is refused and when slot 0 is not a synth, so
    // the pod is destroyed in either case.
    vusk_destroy_pod(pod);
    EXPECT_EQ(vusk_items_created, before) << c.what;
  }
}

// Variant 3 is a sine: parameter 0 is 440 Hz in 16.16 and parameter 1 an amplitude of 20000.
// Rendering with no sound given makes the synth create its own of 2000 samples, with both ends at
// 0. The peak is measured from sample 256 to 1743 so the fades are left out.
TEST(SynthRender, SineWithFades) {
  csynth *s = vusk_create_synth(2000);
  s->nodes[0].kind = 1;
  s->nodes[0].variant = 3;
  s->nodes[0].params[0].base = 440 << 16;
  s->nodes[0].params[1].base = 20000;
  // A last argument of 0 frees the node buffers after rendering; the tests below pass 1 so they
  // can read them.
  vusk_synth_generate(s, nullptr, 0);
  ASSERT_NE(s->sound, nullptr);
  EXPECT_EQ(s->sound->length, 2000);
  EXPECT_EQ(s->output_node, 0);
  EXPECT_EQ(s->nodes[0].buffer, nullptr) << "buffers are not kept";
  const int16_t *d = static_cast<int16_t *>(s->sound->data);
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(d[1999], 0);
  int peak = 0;
  for (int k = 256; k < 1744; k++) peak = std::max(peak, (int)std::abs(d[k]));
  EXPECT_GT(peak, 18000);
  EXPECT_LE(peak, 20000);
  // Destroying now frees two items, the synth and the sound it created.
  const int before = vusk_items_created;
  vusk_destroy_synth(s);
  EXPECT_EQ(vusk_items_created, before - 2) << "the synth and its sound";
}

// Seven variants render side by side. Nodes 11 to 14 (kind 2) take parameter 0 from nodes 1 to 4
// with mode 1, and node 6 takes parameter 2 from node 2. The render must end even though nodes 20
// and 21 name each other as modulators, and it fills the given sound instead of creating one.
TEST(SynthRender, EveryKindAndAModulatorCycle) {
  csynth *s = vusk_create_synth(600);
  s->seed = 3;
  for (int v = 1; v <= 7; v++) {
    csynth_node &n = s->nodes[v - 1];
    n.kind = 1;
    n.variant = v;
    n.flag = v & 1;
    n.params[0].base = (200 * v) << 16;
    n.params[1].base = 8000;
    n.params[3].base = 3;
    n.shape_length = 4;
    memcpy(n.shape, "\x10\xf0\x40\x00", 4);
  }
  s->nodes[6].params[2] = {0, 0, 2, 1};  // wavetable of node 2
  for (int v = 1; v <= 4; v++) {
    csynth_node &n = s->nodes[10 + v];
    n.kind = 2;
    n.variant = v;
    n.params[0] = {0, 0, v, 1};
    n.params[1].base = v == 1 ? 0x4000 : 3;
    n.params[2].base = 0x8000;
    n.params[3].base = 0x10000;
  }
  // Nodes 20 and 21 modulate each other.
  s->nodes[20] = {};
  s->nodes[20].kind = 1;
  s->nodes[20].variant = 3;
  s->nodes[20].params[0] = {100 << 16, 0, 21, 1};
  s->nodes[21] = s->nodes[20];
  s->nodes[21].params[0].modulator = 20;
  s->nodes[22].kind = 1;
  s->nodes[22].params[1] = {100, 0, 22, 1};  // itself: not followed
  csound *out = vusk_create_sound(600, 16);
  vusk_synth_generate(s, out, 1);
  EXPECT_EQ(s->sound, nullptr) << "a given sound is filled instead";
  // Node 20 was rendered despite the cycle, and its buffer is kept because the last argument was
  // 1.
  EXPECT_NE(s->nodes[20].buffer, nullptr);
  // Rendering writes mode 0 into node 22's self-modulated parameter, so the synth itself is
  // changed by the render.
  EXPECT_EQ(s->nodes[22].params[1].mode, 0);
  vusk_destroy_sound(out);
  vusk_destroy_synth(s);
}

// Parameters from a chunk are not checked, so the harmonic series must
// saturate: a huge step or gain would overflow 64-bit products.
TEST(SynthRender, HarmonicSeriesSaturatesInsteadOfOverflowing) {
  // Each case sets parameter 4 to the step and parameter 6 to the gain from the table, with
  // amplitude 0x10000 (1.0). It reads sample 0 of the node buffer, which is kept because 1 is
  // passed. In the last case the summed gains stop at INT32_MAX instead of wrapping negative.
  struct c {
    const char *what;
    int variant, step, gain;
    int first;  // internal sample 0 (every harmonic at phase 0)
  } cases[] = {
      // sine: 0 at phase 0 whatever the harmonics do
      {"step 32767.0", 3, 0x7fff0000, 0, 0},
      // square: +1 at phase 0, so sample 0 is the sum of the gains: 1, then
      // -32768.0, then +-2^32 (the bound) alternating, never flipping sign.
      {"gain -32768.0", 2, 0, INT32_MIN, 0x10000 + INT32_MIN},
      {"gain 32767.0", 2, 0, 0x7fff0000, INT32_MAX},
  };
  for (const c &t : cases) {
    SCOPED_TRACE(t.what);
    csynth *s = vusk_create_synth(400);
    csynth_node &n = s->nodes[0];
    n.kind = 1;
    n.variant = t.variant;
    n.params[0].base = 440 << 16;
    n.params[1].base = 0x10000;
    n.params[3].base = 16;
    n.params[4].base = t.step;
    n.params[6].base = t.gain;
    vusk_synth_generate(s, nullptr, 1);
    ASSERT_NE(n.buffer, nullptr);
    EXPECT_EQ(n.buffer[0], t.first);
    vusk_destroy_synth(s);
  }
}

// The noise generator's third parameter smooths the noise by its size
// alone: a negative one as its positive, and -2147483648 (no 16-bit
// fraction) not at all, so the walk never leaves 0.
TEST(SynthRender, NoiseSmoothingUsesTheParametersSize) {
  // The node buffer is copied into a vector of s->length values before vusk_destroy_synth runs,
  // which is why the lambda can return it.
  auto render = [](int smooth) {
    csynth *s = vusk_create_synth(300);
    s->seed = 9;
    csynth_node &n = s->nodes[0];
    n.kind = 1;
    n.variant = 4;
    n.params[0].base = 300 << 16;
    n.params[1].base = 0x10000;
    n.params[2].base = smooth;
    vusk_synth_generate(s, nullptr, 1);
    std::vector<int> out(n.buffer, n.buffer + s->length);
    vusk_destroy_synth(s);
    return out;
  };
  // Every render uses seed 9, so equal vectors mean equal smoothing, not chance.
  const std::vector<int> half = render(0x8000), rough = render(0);
  EXPECT_NE(half, rough);
  EXPECT_EQ(render(-0x8000), half);
  EXPECT_EQ(render(0x18000), half) << "only the fraction counts";
  EXPECT_EQ(render(INT32_MIN), std::vector<int>(half.size(), 0));
}

// The stored synth whose noise parameter was -2147483648 (also a fuzz seed).
// An archive from the synth fuzz seeds; null when it cannot be read.
cpod *load_seed_pod(const char *name) {
  // The path is built from the compile-time K3_SOURCE_DIR root. The file is closed once the
  // archive is read, and null comes back when it cannot be opened or parsed.
  cfile *f = vusk_fopen((std::string(K3_SOURCE_DIR "/fuzz/corpus/extras_synth/") + name).c_str(), "rb");
  if (!f) return nullptr;
  cpod *pod = vusk_load_pod_file(f);
  vusk_fclose(f);
  return pod;
}

// Node 0 must still hold INT32_MIN in parameter 2, so loading keeps that value rather than
// changing it, and rendering with 0 must produce a non-empty sound.
TEST(SynthRender, NoiseIntMinArchiveRenders) {
  cpod *pod = load_seed_pod("noise_int_min");
  ASSERT_NE(pod, nullptr);
  auto *s = static_cast<csynth *>(cpod_get_item(pod, 0, VUSK_TYPE_SYNTH));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->nodes[0].params[2].base, INT32_MIN);
  vusk_synth_generate(s, nullptr, 0);
  ASSERT_NE(s->sound, nullptr);
  EXPECT_GT(s->sound->length, 0);
  vusk_destroy_pod(pod);
}

// A stored synth that reached the overflow (also a fuzz seed).
TEST(SynthRender, HarmonicOverflowArchiveRenders) {
  cpod *pod = load_seed_pod("harmonic_overflow");
  ASSERT_NE(pod, nullptr);
  int synths = 0;
  // Every slot is tried and those that are not synths are skipped; exactly one synth must be found
  // and rendered.
  for (int i = 0; i < pod->count; i++) {
    auto *s = static_cast<csynth *>(cpod_get_item(pod, i, VUSK_TYPE_SYNTH));
    if (!s) continue;
    synths++;
    vusk_synth_generate(s, nullptr, 0);
    ASSERT_NE(s->sound, nullptr);
    EXPECT_GT(s->sound->length, 0);
  }
  EXPECT_EQ(synths, 1);
  vusk_destroy_pod(pod);
}

}  // namespace
