// The line clipper's edge step at the ends of int's range, where the
// intermediate products need more than 64 bits.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>

#include "framework/core/vusk_util.h"
#include "framework/raster/vusk_draw.h"

namespace {

constexpr int64_t MN = INT_MIN, MX = INT_MAX;

// edge, a, b, ao, bo, expected: ordinary points, floors below zero, results
// that land exactly on int's bounds, and lines nearly along the edge whose
// way-along factor reaches 2^47 (saturating, or not quite).
const int64_t cases[][6] = {
    {0, -1, 1, 0, 10, 5},         {0, -3, 3, 0, -1, -1},
    {-1, 0, 3, 7, 10, 6},         {2, 0, 3, MN, MX, 715784191},
    {5, 0, 5, MN, MX, MX},        {5, 0, 5, MX, MN, MN},
    {0, MN, MX, MN, MX, -1},      {0, MX, MN, MX, MN, 65535},
    {MN, MX - 1, MX, 0, 1, MN},   {MX, MN + 1, MN, 0, 1, MN},
    {MN, MX - 1, MX, MX, MN, MX}, {MN, MX - 1, MX, MN, MX, MN},
    {MX, MN + 1, MN, MN, MX, MN}, {MN, MX - 1, MX, 5, 5, 5},
    {-40000, 0, 1, 0, 60000, MN}, {-40000, 0, 1, MX, MX - 60000, MX},
    {MN, 0, -1, 0, -1, MN},       {MN, 0, -1, 1, 0, MN + 1},
    {MN, 0, -1, MN, 0, MX},       {MN, 0, -1, MN, 1, MX},
    {MN, 0, -1, MX, -1, MN},
};

TEST(LineClip, EdgeStepAtTheExtremes) {
  for (const auto &c : cases)
    EXPECT_EQ(vusk_move_to_edge(c[0], c[1], c[2], c[3], c[4]), c[5])
        << c[0] << " " << c[1] << " " << c[2] << " " << c[3] << " " << c[4];
}

#ifdef __SIZEOF_INT128__
// Where the compiler has 128-bit integers, the exact product is the oracle
// for ends drawn near int's bounds, near zero and near the 16-bit steps.
TEST(LineClip, EdgeStepMatchesTheWideProduct) {
  const int64_t near[] = {MN, MN + 1, -65536, -1, 0, 1, 65535, 65536, MX - 1, MX};
  std::mt19937_64 rng(39);
  auto pick = [&]() -> int64_t {
    switch (rng() % 3) {
      case 0: return (int32_t)rng();
      case 1: return vusk_saturate_int(near[rng() % 10] + (int64_t)(rng() % 5) - 2);
      default: return (int64_t)(int32_t)rng() >> (rng() % 31);
    }
  };
  for (int i = 0; i < 200000; i++) {
    const int64_t edge = pick(), a = pick(), ao = pick(), bo = pick();
    const int64_t b = (rng() & 1) ? pick() : vusk_saturate_int(a + (int64_t)(rng() % 5) - 2);
    if (a == b) continue;
    const int64_t t = (edge - a) * 65536 / (b - a);
    const __int128 mix = (__int128)bo * t + (__int128)ao * (0x10000 - t);
    ASSERT_EQ(vusk_move_to_edge(edge, a, b, ao, bo), vusk_saturate_int(mix >> 16))
        << edge << " " << a << " " << b << " " << ao << " " << bo;
  }
}
#endif

}  // namespace
