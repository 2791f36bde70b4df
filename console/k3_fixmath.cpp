/*
 * Implements 16.16 fixed-point multiply, divide, modulo, square root and power, shifts and
 * rotation of such values, and a two-word random generator whose state can be read and set. Power
 * builds on multiply, divide and square root, and sqrt, pow and srand charge CPU cost.
 */
#include "console/k3_fixmath.h"

#include <climits>

#include "lang/lconsole.h"

// All intermediate work is done in 64-bit or unsigned 32-bit arithmetic so
// that the wrapping and saturation below are defined for every input.

int32_t k3_fmul(int32_t a, int32_t b) {
  int64_t p = static_cast<int64_t>(a) * b;
  // The arithmetic shift drops the 16 fraction bits, and only the low 32 bits are kept, so
  // overflow wraps: 256.0 times 256.0 gives 0.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(p >> 16)));
}

int32_t k3_fdiv(int32_t a, int32_t b) {
  // Division by zero gives the limit of a's sign, the negative one being 0x80000001.
  if (b == 0) return a < 0 ? static_cast<int32_t>(0x80000001) : 0x7fffffff;
  // An integer divisor d leaves a/d already in 16.16, and only INT32_MIN / -1 would overflow.
  if ((b & 0xffff) == 0) {
    int32_t d = b >> 16;
    if (a == INT32_MIN && d == -1) return INT32_MIN;
    return a / d;
  }
  int64_t q = (static_cast<int64_t>(a) * 65536) / b;
  if (q < -0x7fffffffLL) return static_cast<int32_t>(0x80000001);
  if (q > 0x7fffffffLL) return 0x7fffffff;
  return static_cast<int32_t>(q);
}

int32_t k3_fmod(int32_t a, int32_t b) {
  if (b == 0) return a;
  // Only b's magnitude counts, so results lie in [0, m): -1.0 mod 3.0 gives neg 1.0, then 3.0 -
  // 1.0 = 2.0.
  uint32_t m = b < 0 ? 0u - static_cast<uint32_t>(b) : static_cast<uint32_t>(b);
  if (a >= 0) return static_cast<int32_t>(static_cast<uint32_t>(a) % m);
  uint32_t ua = static_cast<uint32_t>(a);
  if (a == INT32_MIN) ua += m;  // so that it can be negated
  uint32_t neg = 0u - ua;
  return static_cast<int32_t>((m - neg % m) % m);
}

// Bit-by-bit integer square root, rounded down.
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

int32_t k3_fsqrt(int32_t a) {
  if (a < 0) return 0;
  kuvo3_core_spend_cpu(8);
  // Shifting left 16 first makes the root 16.16: 4.0 is 2^18, shifted 2^34, root 2^17, which is
  // 2.0.
  return static_cast<int32_t>(isqrt64(static_cast<uint64_t>(a) << 16));
}

int32_t k3_fpow(int32_t a, int32_t b) {
  if (b == 0) return 0x10000;
  uint32_t ub = static_cast<uint32_t>(b);
  if (b < 0) {
    a = k3_fdiv(0x10000, a);
    ub = 0u - ub;  // -(-32768.0) stays 0x80000000: its integer bits are 0x8000
  }
  int32_t result = 0x10000;
  // Integer exponent bits use square-and-multiply, and then each fraction bit multiplies in a
  // repeated root of a: 0.5 by its square root, 0.25 by its fourth root.
  uint32_t ip = ub >> 16;
  int32_t e = a;
  while (ip != 0) {
    if (ip & 1) result = k3_fmul(e, result);
    ip >>= 1;
    if (ip != 0) e = k3_fmul(e, e);
  }
  uint32_t f = ub & 0xffff;
  int32_t root = a;
  for (uint32_t bit = 0x8000; f != 0; bit >>= 1) {
    root = k3_fsqrt(root);
    if (f & bit) {
      result = k3_fmul(result, root);
      f &= ~bit;
    }
  }
  kuvo3_core_spend_cpu(8);
  return result;
}

int32_t kuvo3_lshr(int32_t a, int32_t b) {
  // The count is b's integer part, low 8 bits, and 32 or more gives 0.
  int n = (b >> 16) & 255;
  if (n >= 32) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(a) >> n);
}

int32_t kuvo3_ashr(int32_t a, int32_t b) {
  int32_t n = b >> 16;
  if (n > 31) return a >> 31;
  int s = n & 255;
  if (s >= 32) return a >> 31;
  return a >> s;
}

// n is a plain integer taken mod 32, not 16.16.
int32_t kuvo3_rotl(int32_t a, int32_t n) {
  int s = n & 31;
  if (s == 0) return a;
  uint32_t u = static_cast<uint32_t>(a);
  return static_cast<int32_t>((u << s) | (u >> (32 - s)));
}

uint32_t k3_m_high = 0;
uint32_t k3_m_low = 0;

uint32_t kuvo3_rand() {
  k3_m_high = k3_m_low + ((k3_m_high << 16) | (k3_m_high >> 16));
  k3_m_low = k3_m_low + k3_m_high;
  return k3_m_high;
}

uint32_t kuvo3_random(uint32_t n) {
  if (n == 0) return 0;
  return kuvo3_rand() % n;
}

void kuvo3_srand(int32_t seed) {
  uint32_t s = static_cast<uint32_t>(seed);
  // A zero seed uses a fixed state, and the 32 discarded steps mix the seed in.
  if (s == 0) {
    k3_m_high = 0x60009755u;
    k3_m_low = 0xdeadbeefu;
  } else {
    k3_m_high = s ^ 0xbead29bau;
    k3_m_low = s;
  }
  for (int i = 0; i < 32; i++) kuvo3_rand();
  kuvo3_core_spend_cpu(8);
}

uint32_t get_rand_seed(int k) {
  if (k == 0) return k3_m_high;
  if (k == 1) return k3_m_low;
  return 0;
}

void set_rand_seed(int k, uint32_t v) {
  if (k == 0) k3_m_high = v;
  else if (k == 1) k3_m_low = v;
}
