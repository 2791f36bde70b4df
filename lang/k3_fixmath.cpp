/*
 * Implements the 16.16 operators declared in the header: multiply, divide, remainder, power,
 * square root and the two right shifts, plus older variants kept beside them. Power is built on
 * multiply, divide and an uncharged square root, so it charges virtual CPU per root and once at
 * the end, not through k3_fsqrt. Division saturates instead of trapping, and for a nonzero divisor
 * the remainder lands in [0, abs(b)).
 */
#include "lang/k3_fixmath.h"

#include <climits>

#include "lang/lconsole.h"

// All intermediate work is done in 64-bit or unsigned 32-bit arithmetic so
// that the wrapping and saturation below are defined for every input.

int32_t k3_fmul(int32_t a, int32_t b) {
  // The product of two 16.16 values is 32.32, so shifting right 16 gives 16.16 again, and
  // truncating to 32 bits wraps on overflow. For example, 2.0 * 3.0 is 0x20000 * 0x30000 =
  // 0x600000000, and shifting that right 16 gives 0x60000 (6.0).
  int64_t p = static_cast<int64_t>(a) * b;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(p >> 16)));
}

int32_t k3_fdiv(int32_t a, int32_t b) {
  if (b == 0) return a < 0 ? static_cast<int32_t>(0x80000001) : 0x7fffffff;
  // A whole-number divisor only needs its integer part, so no widening is needed. For example, 7.0
  // / 2.0 is 0x70000 / 2 = 0x38000 (3.5).
  if ((b & 0xffff) == 0) {
    int32_t d = b >> 16;
    // INT32_MIN / -1 overflows in C++, so that one case returns INT32_MIN directly.
    if (a == INT32_MIN && d == -1) return INT32_MIN;
    return a / d;
  }
  // The dividend is pre-scaled by 65536 in 64 bits so that the quotient comes out in 16.16. It is
  // then clamped to the same bounds that division by zero returns.
  int64_t q = (static_cast<int64_t>(a) * 65536) / b;
  if (q < -0x7fffffffLL) return static_cast<int32_t>(0x80000001);
  if (q > 0x7fffffffLL) return 0x7fffffff;
  return static_cast<int32_t>(q);
}

int32_t k3_fmod(int32_t a, int32_t b) {
  if (b == 0) return a;
  // Taking the absolute value in unsigned arithmetic means b = INT32_MIN gives 0x80000000 without
  // signed overflow.
  uint32_t m = b < 0 ? 0u - static_cast<uint32_t>(b) : static_cast<uint32_t>(b);
  if (a >= 0) return static_cast<int32_t>(static_cast<uint32_t>(a) % m);
  uint32_t ua = static_cast<uint32_t>(a);
  if (a == INT32_MIN) ua += m;  // so that it can be negated
  uint32_t neg = 0u - ua;
  // The remainder of abs(a) is reflected up from m. For example, a = -1.0 and b = 3.0 give neg % m
  // = 0x10000 and m - 0x10000 = 0x20000 (2.0). The outer % m turns an exact multiple into 0 rather
  // than m.
  return static_cast<int32_t>((m - neg % m) % m);
}

// Floor square root, found one result bit per pair of input bits, working down from the highest
// pair that fits in x.
static uint32_t isqrt64(uint64_t x) {
  uint64_t res = 0;
  uint64_t bit = 1ull << 62;
  while (bit > x) bit >>= 2;
  while (bit != 0) {
    if (x >= res + bit) {
      x -= res + bit;
      res = (res >> 1) + bit;
    } else {
      res >>= 1;
    }
    bit >>= 2;
  }
  return static_cast<uint32_t>(res);
}

static int32_t sqrt_uncharged(int32_t a) {
  // Shifting left 16 before the integer root keeps the result in 16.16, because
  // sqrt(a/65536)*65536 = sqrt(a*65536). For example, 4.0 (0x40000) becomes 0x400000000, whose
  // root is 0x20000 (2.0).
  return a < 0 ? 0 : static_cast<int32_t>(isqrt64(static_cast<uint64_t>(a) << 16));
}

int32_t k3_fsqrt(int32_t a) {
  if (a < 0) return 0;
  kuvo3_core_spend_cpu(8);
  return sqrt_uncharged(a);
}

int32_t k3_fpow(int32_t a, int32_t b) {
  if (b == 0) return 0x10000;
  uint32_t ub = static_cast<uint32_t>(b);
  if (b < 0) {
    // A negative exponent raises the reciprocal of a to the negated exponent.
    a = k3_fdiv(0x10000, a);
    ub = 0u - ub;  // -(-32768.0) stays 0x80000000: its integer bits are 0x8000
  }
  int32_t result = 0x10000;
  uint32_t ip = ub >> 16;
  int32_t e = a;
  // Square-and-multiply over the integer bits of the exponent. For example, ip = 5 (binary 101)
  // multiplies in a and a^4.
  while (ip != 0) {
    if (ip & 1) result = k3_fmul(e, result);
    ip >>= 1;
    if (ip != 0) e = k3_fmul(e, e);
  }
  uint32_t f = ub & 0xffff;
  int32_t root = a;
  // Each pass takes one more square root, so after k passes root is a^(1/2^k), and it is
  // multiplied in where fraction bit 0x8000>>(k-1) is set. For example, b = 2.5 gives a*a from the
  // integer loop and one sqrt(a). The loop stops once every set bit has been used.
  for (uint32_t bit = 0x8000; f != 0; bit >>= 1) {
    root = sqrt_uncharged(root);
    kuvo3_core_spend_cpu(8);  // every root costs, a negative one too
    if (f & bit) {
      result = k3_fmul(result, root);
      f &= ~bit;
    }
  }
  kuvo3_core_spend_cpu(8);
  return result;
}

int32_t kuvo3_lshr(int32_t a, int32_t b) {
  // The shift count is the low byte of b's integer part. Any count of 32 or more gives 0, since a
  // C++ shift by that much is undefined. For example, b = -1.0 gives n = 255, so the result is 0.
  int n = (b >> 16) & 255;
  if (n >= 32) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(a) >> n);
}

int32_t kuvo3_ashr(int32_t a, int32_t b) {
  int32_t n = b >> 16;
  // Counts above 31, and negative counts whose low byte is 32 or more, give all sign bits. For
  // example, b = -1.0 gives s = 255, so the result is a >> 31.
  if (n > 31) return a >> 31;
  int s = n & 255;
  if (s >= 32) return a >> 31;
  return a >> s;
}

// Variants the console itself never calls.

uint32_t k3_fdiv_experimental_calls = 0;
uint32_t k3_fdiv_experimental_fraction_calls = 0;

int32_t k3_fdiv_experimental(int32_t a, int32_t b) {
  k3_fdiv_experimental_calls++;
  if (b != 0 && (b & 0xffff) != 0) k3_fdiv_experimental_fraction_calls++;
  return k3_fdiv(a, b);
}

int64_t k3_fdiv_0_1_12(int32_t a, int32_t b) {
  if (b == 0) return a < 0 ? static_cast<int32_t>(0x80000001) : 0x7fffffff;
  return (static_cast<int64_t>(a) * 65536) / b;
}

int32_t k3_fpow_0110(int32_t a, int32_t b) {
  if (b < 0) return 0;
  if (b < 0x10000) return 0x10000;
  int32_t result = 0x10000;
  int n = b >> 16;
  if (n > 256) n = 256;
  for (int i = 0; i < n; i++) {
    result = k3_fmul(result, a);
    kuvo3_core_spend_cpu(2);
  }
  return result;
}

int32_t fsqrt_Bakhsali(int32_t a) {
  kuvo3_core_spend_cpu(8);
  if (a > 0x7ff8ffff) return 0xb50000;
  if (a <= 0) return 0;
  // Values in 16.16 held in 64 bits; the start is a power of two within a
  // factor of two of the root.
  int64_t s = a;
  int64_t x = 0x10000;
  while (x * x < (s << 16)) x <<= 1;
  for (int i = 0; i < 8; i++) {
    int64_t d = (((s << 16) - x * x) / (2 * x));  // (S - x^2) / 2x
    int64_t y = x + d;
    if (y <= 0) break;
    // The Bakhshali correction subtracts d^2/2y from the Newton step y. The loop ends after 8
    // rounds, or sooner once the value stops changing.
    int64_t nx = y - (d * d) / (2 * y);
    if (nx == x || nx <= 0) break;
    x = nx;
  }
  return static_cast<int32_t>(x);
}
