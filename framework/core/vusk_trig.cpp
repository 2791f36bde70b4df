/*
 * Builds two lookup tables once and reads every angle through them: a cosine over a quarter turn
 * at 16384 steps per turn, and an arctangent over ratios 0..1. fcos folds any angle into that
 * quarter by symmetry, and fsin reuses it a quarter turn later. ftan and ftan2 fold ratios above 1
 * through the quarter-turn identity. fdist and vusk_mangle_int32 use plain integer arithmetic and
 * no table.
 */
#include "framework/core/vusk_trig.h"

#include <cmath>
#include <numbers>

namespace {

// cos_val[i] is 65536·cos(i/16384 turn) for i up to a quarter turn; atan_val[i] is atan(i/2048) in
// 1/65536 turns, so atan_val[2048] is 8192 (0x2000, an eighth turn).
struct trig_tables {
  int cos_val[4097];
  int atan_val[2049];
  trig_tables() {
    for (int i = 0; i <= 4096; i++)
      cos_val[i] = static_cast<int>(std::lround(65536.0 * std::cos(2.0 * std::numbers::pi * i / 16384.0)));
    for (int i = 0; i <= 2048; i++)
      atan_val[i] = static_cast<int>(std::lround(65536.0 * std::atan(i / 2048.0) / (2.0 * std::numbers::pi)));
  }
};

// Built on first use, thread-safely: the audio thread may be the first caller.
const trig_tables &tables() {
  static const trig_tables t;
  return t;
}

// Arctangent of a 16.16 ratio given as sign and magnitude.
int atan_of(int64_t q) {
  int s = q < 0 ? -1 : 1;
  int64_t m = q < 0 ? -q : q;
  const trig_tables &t = tables();
  // m>>5 maps a ratio 0..0x10000 onto 0..2048. Above 1 it uses atan(x) = quarter − atan(1/x), with
  // 2^32/m being 1/x in 16.16: for m = 0x20000 the index is 1024, giving 0x4000 − atan(0.5).
  if (m <= 0x10000) return s * t.atan_val[m >> 5];
  return s * (0x4000 - t.atan_val[(INT64_C(0x100000000) / m) >> 5]);
}

}  // namespace

int vusk_cos_table(int i) { return i >= 0 && i <= 4096 ? tables().cos_val[i] : 0; }
int vusk_atan_table(int i) { return i >= 0 && i <= 2048 ? tables().atan_val[i] : 0; }

int fcos(int angle) {
  // Rounded to 1/16384 turn; only the low bits matter, so unsigned wrap is fine.
  uint32_t i = (static_cast<uint32_t>(angle) + 2u) >> 2;
  bool second_half = (i & 0x2000u) != 0;
  i &= 0x3FFFu;
  // The second half mirrors as cos(θ) = cos(turn − θ), leaving i in 0..0x2000; the next line uses
  // cos(θ) = −cos(half − θ), so i = 0x2000 gives −cos_val[0] = −65536.
  if (second_half) i = 0x4000u - i;
  const trig_tables &t = tables();
  if (i >= 0x1000u) return -t.cos_val[0x2000u - i];
  return t.cos_val[i];
}

// cos(θ + quarter) = −sin θ, which is the negated sine the header promises.
int fsin(int angle) { return fcos(static_cast<int>(static_cast<uint32_t>(angle) + 0x4000u)); }

int ftan(int v) { return atan_of(v); }

int ftan2(int dx, int dy) {
  if (dx == 0) return dy <= 0 ? 0x4000 : 0xC000;
  // For dx = 1, dy = −1, q is 65536 and the angle is 0x2000. Quotients outside the int32 range
  // clamp to ±a quarter turn.
  int64_t q = (-static_cast<int64_t>(dy) * 65536) / dx;
  int angle;
  if (q < -INT64_C(0x7FFFFFFF)) angle = -0x4000;
  else if (q >= INT64_C(0x80000000)) angle = 0x4000;
  else angle = atan_of(q);
  // Left-pointing vectors add a half turn; the mask wraps negative results into 0..0xFFFF.
  if (dx < 0) angle += 0x8000;
  return angle & 0xFFFF;
}

int fdist(int a, int b) {
  int64_t x = a < 0 ? -static_cast<int64_t>(a) : a;
  int64_t y = b < 0 ? -static_cast<int64_t>(b) : b;
  int64_t hi = x > y ? x : y, lo = x > y ? y : x;
  // For (3, 4) this gives 4 + 1 = 5.
  return static_cast<int>(hi + (lo >> 1));
}

// Two rounds of xor with a constant, multiply, and adding the value shifted right by 8, all in
// unsigned 32-bit arithmetic so overflow wraps.
int vusk_mangle_int32(int v) {
  uint32_t x = static_cast<uint32_t>(v);
  x = (x ^ 0x5BD1E995u) * 0x27D4EB2Du;
  x += x >> 8;
  x = (x ^ 0x9E3779B9u) * 0x85EBCA6Bu;
  x += x >> 8;
  return static_cast<int>(x);
}
