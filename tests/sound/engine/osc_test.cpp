// Pitch to phase step and the waveforms of the oscillator.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdint.h>
#include <vector>

#include "framework/core/vusk_random.h"
#include "sound/k3_osc.h"

namespace {

struct PitchCase {
  int32_t pitch16;
  int step;
};

class PitchToStep : public ::testing::TestWithParam<PitchCase> {};

TEST_P(PitchToStep, GivesTheStep) {
  EXPECT_EQ(get_dx_for_note_fine(GetParam().pitch16), GetParam().step) << "pitch16 " << GetParam().pitch16;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PitchToStep,
    ::testing::Values(PitchCase{0 << 16, 194}, PitchCase{12 << 16, 388}, PitchCase{24 << 16, 777},
                      PitchCase{33 << 16, 1307},  // 439.75 Hz
                      PitchCase{36 << 16, 1554}, PitchCase{48 << 16, 3108}, PitchCase{60 << 16, 6216},
                      PitchCase{63 << 16, 7392}, PitchCase{(33 << 16) + 0x8000, 1346},
                      // Below zero (custom instruments under their reference pitch): floor, not truncation.
                      PitchCase{-(1 << 16), 182}, PitchCase{-(2 << 16), 173}, PitchCase{-0x18000, 177},
                      PitchCase{-(24 << 16), 48}, PitchCase{-(48 << 16), 12},
                      // Clamps.
                      PitchCase{-(60 << 16), 8}, PitchCase{88 << 16, 31328}, PitchCase{89 << 16, 32768},
                      PitchCase{150 << 16, 32768}, PitchCase{INT32_MAX, 32768}));

TEST(PitchToStepShape, OctaveBelowZeroHalvesTheStep) {
  for (int p = -36; p < 0; p++) {
    const int down = get_dx_for_note_fine(p << 16), up = get_dx_for_note_fine((p + 12) << 16);
    EXPECT_NEAR(down * 2, up, 2) << p;
    EXPECT_LT(get_dx_for_note_fine(p << 16), get_dx_for_note_fine((p + 1) << 16)) << p;
  }
}

sfx_osc_state osc(int wave, int volume, int step) {
  sfx_osc_state o{};
  o.waveform = wave;
  o.volume = volume;
  o.step = step;
  o.raw_pitch = 33;
  o.crackle = volume;
  return o;
}

std::vector<int16_t> run(sfx_osc_state &o, int n) {
  std::vector<int16_t> out(n);
  mix_osc_tick(&o, out.data(), n);
  return out;
}

TEST(Waveform, SquareAtPitch33IsExactlyPlusMinus8062) {
  sfx_osc_state o = osc(3, 7 * 256, get_dx_for_note_fine(33 << 16));
  const std::vector<int16_t> s = run(o, 22050);
  for (int i = 0; i < 22050; i++) {
    const int phase = (i * 1307) & 0xffff;
    ASSERT_EQ(s[i], (phase & 0x8000) ? 8062 : -8062) << i;
  }
  EXPECT_EQ(o.phase, (22050 * 1307) & 0xffff);
}

TEST(Waveform, TrianglePeaksAndPeriod) {
  sfx_osc_state o = osc(0, 7 * 256, 1024);  // one period in 64 samples
  const std::vector<int16_t> s = run(o, 640);
  EXPECT_EQ(*std::max_element(s.begin(), s.end()), 16128);
  EXPECT_EQ(*std::min_element(s.begin(), s.end()), -16128);
  EXPECT_EQ(s[0], -16128);  // phase 0
  EXPECT_EQ(s[32], 16128);  // phase 0x8000
  EXPECT_EQ(s[16], 0);      // phase 0x4000
  for (int i = 0; i + 64 < 640; i++) ASSERT_EQ(s[i], s[i + 64]) << i;
  for (int i = 1; i < 32; i++) ASSERT_EQ(s[32 - i], s[32 + i]) << i;  // symmetric about its peak
}

TEST(Waveform, PulseSwitchesAt0xb000) {
  sfx_osc_state o = osc(4, 4 * 256, 1024);
  const std::vector<int16_t> s = run(o, 64);
  const int16_t hi = 1536 * 6143 / 2048;
  for (int i = 0; i < 64; i++) EXPECT_EQ(s[i], i < 44 ? -hi : hi) << i;
}

TEST(Waveform, SawAndOrganRanges) {
  sfx_osc_state saw = osc(2, 7 * 256, 1024);
  std::vector<int16_t> s = run(saw, 64);
  EXPECT_EQ(s[0], -10752);  // phase 0: -0x2000 at full volume
  EXPECT_EQ(s[32], 0);
  EXPECT_EQ(s[63], 2688 * ((63 * 1024 - 0x8000) / 4) / 2048);
  sfx_osc_state organ = osc(5, 7 * 256, 1024);
  s = run(organ, 64);
  EXPECT_EQ(s[0], -2688 * 0x2000 / 2048);
  EXPECT_EQ(s[16], 2688 * 0x2000 / 2048);  // u reaches 0x4000 at phase 0x4000
  for (int16_t v : s) EXPECT_LE(std::abs(v), 2688 * 0x2000 / 2048);
}

TEST(Waveform, EveryWaveAtVolumeZeroIsSilentAndRestartsItsPhase) {
  for (int wave = 0; wave < 8; wave++) {
    sfx_osc_state o = osc(wave, 0, 1307);
    o.phase = 12345;
    const std::vector<int16_t> s = run(o, 183);
    for (int16_t v : s) ASSERT_EQ(v, 0) << "wave " << wave;
    EXPECT_EQ(o.phase, 0) << "wave " << wave;
  }
}

TEST(Waveform, TonalWavesStayInRangeAtFullVolume) {
  for (int wave : {0, 1, 2, 3, 4, 5, 7}) {
    for (int step : {8, 200, 1307, 7392, 32768}) {
      sfx_osc_state o = osc(wave, 7 * 256, step);
      o.phase2 = 0xfffff000u;
      o.raw_pitch = 0;
      const std::vector<int16_t> s = run(o, 4000);
      for (int16_t v : s) ASSERT_LE(std::abs(v), 21504) << "wave " << wave << " step " << step;
    }
  }
}

TEST(Waveform, PhaserWrapsLikeUnboundedArithmetic) {
  // The second phase is kept modulo 2^32; the output must equal what an
  // unbounded accumulator gives, however long the channel has been running.
  const int64_t unbounded = (int64_t{7} << 32) + 0xffffff00;
  const int step = 6216;
  sfx_osc_state o = osc(7, 7 * 256, step);
  o.phase2 = static_cast<uint32_t>(unbounded);
  const std::vector<int16_t> s = run(o, 500);
  for (int i = 0; i < 500; i++) {
    const int64_t q = ((unbounded * 127 + int64_t{i} * 127 * step) / 128) & 0xffff;
    const int64_t c = (int64_t{i} * step) & 0xffff;
    const int64_t t1 = (c & 0x8000) ? (0xffff - c) >> 1 : c >> 1;
    const int64_t t2 = (q & 0x8000) ? (0xffff - q) >> 2 : q >> 2;
    ASSERT_EQ(s[i], 2688 * (t1 + t2 - 0x4000) / 2048) << i;
  }
  EXPECT_EQ(o.phase2, static_cast<uint32_t>(unbounded + 500 * step));
}

TEST(Waveform, NoiseIsRepeatableFromASeedAndBrighterAtHigherPitch) {
  auto crossings = [](int pitch) {
    vusk_srand(99);
    sfx_osc_state o = osc(6, 5 * 256, get_dx_for_note_fine(pitch << 16));
    o.raw_pitch = pitch;
    const std::vector<int16_t> s = run(o, 22050);
    int n = 0;
    for (size_t i = 1; i < s.size(); i++) n += (s[i - 1] < 0) != (s[i] < 0);
    return std::make_pair(n, s);
  };
  const auto low = crossings(12), high = crossings(60), again = crossings(60);
  EXPECT_EQ(high.second, again.second);
  EXPECT_GT(high.first, 2 * low.first);
  int run_len = 0, longest = 0;
  for (size_t i = 1; i < high.second.size(); i++) {
    run_len = high.second[i] == high.second[i - 1] ? run_len + 1 : 0;
    longest = std::max(longest, run_len);
  }
  EXPECT_LT(longest, 50);
}

// A steady noise value (a step of 49 or less adds nothing to it, and no
// crackle) gives one constant sample: A * k' * (v >> 6) / 2048, with the
// colour k' = max(2048 / (max(raw pitch, 48) + 16) + 48, 64).
TEST(Noise, SteadyValueIsScaledByItsColour) {
  struct Case {
    int raw_pitch, noise, sample;
  };
  // Volume 1536: A = 2304.
  for (const Case c : {Case{0, 6143, 8550}, Case{48, 6143, 8550}, Case{63, 6143, 7801}, Case{100, 6143, 6946},
                       Case{200, 6143, 6840},   // the colour's floor of 64
                       Case{48, -6143, -8640},  // v >> 6 rounds down: -96, not -95
                       Case{48, 63, 0}, Case{48, -1, -90}}) {
    for (int step : {8, 49}) {
      sfx_osc_state o = osc(6, 1536, step);
      o.raw_pitch = c.raw_pitch;
      o.crackle = 0;
      o.noise = c.noise;
      const std::vector<int16_t> s = run(o, 400);
      for (int i = 0; i < 400; i++)
        ASSERT_EQ(s[i], c.sample) << "raw pitch " << c.raw_pitch << " noise " << c.noise << " step " << step << " at "
                                  << i;
      EXPECT_EQ(o.noise, c.noise);
    }
  }
}

// The noise value takes a random step on every second sample, of
// random(m) - m / 2 with m = 60 d - 2988 below a step d of 79 and
// 8 (d + 140) from there on.
TEST(Noise, RandomWalkStepsEverySecondSampleByItsStepRule) {
  for (const int d : {50, 60, 78, 79, 400, 1307}) {
    const int m = d < 79 ? 60 * d - 2988 : 8 * (d + 140);
    vusk_srand(static_cast<uint32_t>(d));
    sfx_osc_state o = osc(6, 1536, d);
    o.crackle = 0;
    int lo = 0, hi = 0;
    for (int i = 0; i < 80000; i++) {
      if (o.noise > 6143 - m || o.noise < -6143 + m) o.noise = 0;  // keep clear of the clamp
      const int before = o.noise;
      int16_t sample;
      mix_osc_tick(&o, &sample, 1);
      const int delta = o.noise - before;
      if (i % 2) {
        ASSERT_EQ(delta, 0) << "step " << d << " sample " << i;
      } else {
        lo = std::min(lo, delta);
        hi = std::max(hi, delta);
      }
    }
    // The extremes are reached to within half a percent of m.
    EXPECT_GE(lo, -(m / 2)) << "step " << d;
    EXPECT_LE(lo, -(m / 2) + m / 200) << "step " << d;
    EXPECT_LE(hi, m - 1 - m / 2) << "step " << d;
    EXPECT_GE(hi, m - 1 - m / 2 - m / 200) << "step " << d;
  }
}

// Crackle touches the noise value only at the phases where
// ((c + 317) * (c + 101)) & 0x1fff < (d + 500) / 3.
TEST(Noise, CrackleOnlyAtItsPhases) {
  const int d = 40;  // the random walk adds nothing here
  vusk_srand(3);
  sfx_osc_state o = osc(6, 1792, d);
  o.crackle = 1792;
  int hits = 0, changed = 0;
  for (int i = 0; i < 30000; i++) {
    const uint32_t c = static_cast<uint32_t>(o.phase);
    const bool crackles = (((c + 317) * (c + 101)) & 0x1fff) < static_cast<uint32_t>((d + 500) / 3);
    const int before = o.noise;
    int16_t sample;
    mix_osc_tick(&o, &sample, 1);
    if (!crackles) {
      ASSERT_EQ(o.noise, before) << "phase " << c;
    }
    hits += crackles;
    changed += o.noise != before;
  }
  EXPECT_GT(hits, 100);
  EXPECT_GT(changed, hits / 2);  // unchanged only when pinned at the clamp or drawing 0
}

}  // namespace
