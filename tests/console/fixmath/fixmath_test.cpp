// Fixed-point arithmetic and the console random generator.
#include <gtest/gtest.h>

#include <cstdint>

#include "console/cstate.h"
#include "console/bindings/k3_bind_math.h"
#include "console/k3_random.h"
#include "lang/lconsole.h"

namespace {

// Total CPU cost charged through the spend_cpu hook; tests zero it before a measured call so each
// expectation sees only that call's charge.
int g_charged = 0;
// Installed as the hook by SetUp. It adds up each charge instead of spending it, so costs can be
// compared as plain numbers.
void count_cpu(int n) { g_charged += n; }

// Converts a real value to 16.16 fixed point by scaling by 65536 and truncating toward zero, so
// F(1.5) is 0x18000 and F(-1.5) is -0x18000. Being constexpr lets case tables use it.
constexpr int32_t F(double v) { return static_cast<int32_t>(v * 65536.0); }
// Turns a 32-bit pattern such as 0x80000000 (-32768 in 16.16) into the signed operand type, for
// values a signed literal cannot spell.
constexpr int32_t R(uint32_t raw) { return static_cast<int32_t>(raw); }

class FixMath : public ::testing::Test {
protected:
  // Keeps the whole hook table so TearDown can put it back, then counts charges from zero.
  void SetUp() override {
    saved_ = kuvo3_lang_hooks;
    kuvo3_lang_hooks.spend_cpu = count_cpu;
    g_charged = 0;
  }
  void TearDown() override { kuvo3_lang_hooks = saved_; }
  kuvo3_lang_hooks_t saved_{};
};

// Two operands and the expected result of one binary fixed-point operation.
struct BinCase {
  int32_t a, b, want;
};

// Products keep 16.16 scaling and wrap mod 2^32. For example, 200 * 200 = 40000, whose raw value
// 40000 << 16 = 0x9c400000 is past the int32 range, and -32768 * -1 = 32768 wraps back to
// 0x80000000. Fractions below one unit floor, so raw 1 * 1 is 0 but raw -1 * 1 is -1.
TEST_F(FixMath, MultiplyWrapsAndFloors) {
  const BinCase cases[] = {
      {F(2), F(3), F(6)},
      {F(-1.5), F(2), F(-3)},
      {1, 1, 0},                        // 1/65536 squared floors to 0
      {-1, 1, -1},                      // negative products floor
      {F(200), F(200), R(0x9c400000)},  // 40000 wraps
      {R(0x80000000), F(-1), R(0x80000000)},
  };
  for (const auto &c : cases) EXPECT_EQ(k3_fmul(c.a, c.b), c.want) << c.a << " * " << c.b;
}

// Division by zero saturates by the dividend's sign: 0x7fffffff for zero or positive, 0x80000001
// for negative, and quotients past the range saturate the same way. Other quotients truncate
// toward zero, so 1/3 is 0x5555 (65536 / 3 = 21845.3) and -1/3 is -0x5555 rather than the floored
// -0x5556.
TEST_F(FixMath, DivideSaturatesAndTruncates) {
  const BinCase cases[] = {
      {F(1), 0, 0x7fffffff},
      {F(-1), 0, R(0x80000001)},
      {0, 0, 0x7fffffff},
      {R(0x80000000), R(0xffff0000), R(0x80000000)},  // -32768 / -1, no trap
      {F(32767), 0x8000, 0x7fffffff},                 // 32767 / 0.5 saturates
      {F(-32767), 0x8000, R(0x80000001)},
      {F(7), F(2), F(3.5)},
      {-7, F(2), -3},  // whole divisor truncates toward zero
      {F(1), F(3), 0x5555},
      {F(-1), F(3), -0x5555},
      {F(1), 0x8000, F(2)},
  };
  for (const auto &c : cases) EXPECT_EQ(k3_fdiv(c.a, c.b), c.want) << c.a << " / " << c.b;
}

// Every result here lies in [0, |b|) whatever the signs: -1 % 3 = 2, 5 % -3 = 2, -5 % -3 = 1. A
// zero divisor returns the dividend, and -32768 % 3 = 1 since -32768 = -10923 * 3 + 1.
TEST_F(FixMath, ModuloLiesInZeroToDivisor) {
  const BinCase cases[] = {
      {F(-1), F(3), F(2)},
      {F(5), F(-3), F(2)},
      {F(5), F(3), F(2)},
      {F(-5), F(-3), F(1)},
      {F(7.5), 0, F(7.5)},
      {R(0x80000000), F(3), F(1)},
      {R(0x80000000), R(0x80000000), 0},
      {F(5), R(0x80000000), F(5)},
      {F(-6), F(3), 0},
      {F(5.25), F(1), F(0.25)},
  };
  for (const auto &c : cases) EXPECT_EQ(k3_fmod(c.a, c.b), c.want) << c.a << " % " << c.b;
}

// A zero exponent returns 1, even for 0^0, and charges nothing. A negative exponent takes the
// reciprocal, so 0^-1 saturates like a division by zero. 2^16 = 65536 has raw value 2^32 and wraps
// to 0.
TEST_F(FixMath, PowerAndItsCharges) {
  g_charged = 0;
  EXPECT_EQ(k3_fpow(F(4), F(0.5)), F(2));
  EXPECT_EQ(g_charged, 16);
  g_charged = 0;
  EXPECT_EQ(k3_fpow(F(0), 0), F(1));
  EXPECT_EQ(k3_fpow(F(5), 0), F(1));
  EXPECT_EQ(g_charged, 0);
  EXPECT_EQ(k3_fpow(F(2), F(-1)), F(0.5));
  EXPECT_EQ(k3_fpow(0, F(-1)), 0x7fffffff);
  EXPECT_EQ(k3_fpow(F(3), F(4)), F(81));
  EXPECT_EQ(k3_fpow(F(-2), F(3)), F(-8));
  EXPECT_EQ(k3_fpow(F(-4), F(0.5)), 0);  // square root of a negative is 0
  EXPECT_EQ(k3_fpow(F(2), F(16)), 0);    // wraps
  // -32768 stays negative when negated: must still terminate, with the
  // reciprocal of a huge power (0) or of 1.
  EXPECT_EQ(k3_fpow(F(2), R(0x80000000)), 0);
  // Any power of one is one, so this case ends at 1 rather than 0.
  EXPECT_EQ(k3_fpow(F(1), R(0x80000000)), F(1));
}

// A negative argument returns 0 with no charge; any other costs 8. sqrt(2) = 1.41421 is raw
// 0x16a09. The largest input, about 32768, gives about 181.02, which is raw 0xb504f3, and its
// radicand 0x7fffffff << 16 does not fit 32 bits.
TEST_F(FixMath, SquareRoot) {
  g_charged = 0;
  EXPECT_EQ(k3_fsqrt(-1), 0);
  EXPECT_EQ(g_charged, 0);
  EXPECT_EQ(k3_fsqrt(F(2)), 0x16a09);
  EXPECT_EQ(g_charged, 8);
  EXPECT_EQ(k3_fsqrt(F(4)), F(2));
  EXPECT_EQ(k3_fsqrt(0), 0);
  EXPECT_EQ(k3_fsqrt(0x7fffffff), 0xb504f3);  // needs the 64-bit radicand
}

// Shift counts are 16.16: their integer part is used, taken & 255. lshr fills with zeros, so -1
// shifted by 31 leaves 1 and by 32 leaves 0. ashr fills with the sign at 32 or more, so -1 stays
// -1 and 5 becomes 0. Negative counts are masked the same way: -256 gives 0, -1 gives 255 and -224
// gives 32.
TEST_F(FixMath, Shifts) {
  EXPECT_EQ(kuvo3_lshr(-1, F(31)), 1);
  EXPECT_EQ(kuvo3_lshr(-1, F(32)), 0);
  EXPECT_EQ(kuvo3_lshr(F(5), F(256)), F(5));  // count taken modulo 256
  EXPECT_EQ(kuvo3_lshr(F(5), 0), F(5));
  EXPECT_EQ(kuvo3_lshr(-1, F(0.5)), -1);  // integer part 0
  EXPECT_EQ(kuvo3_ashr(-1, F(40)), -1);
  EXPECT_EQ(kuvo3_ashr(F(5), F(40)), 0);
  EXPECT_EQ(kuvo3_ashr(F(-8), F(1)), F(-4));
  EXPECT_EQ(kuvo3_ashr(F(8), F(-256)), F(8));
  EXPECT_EQ(kuvo3_ashr(F(-8), F(-1)), -1);  // negative counts fill with the sign
  EXPECT_EQ(kuvo3_ashr(F(8), F(-224)), 0);
  EXPECT_EQ(kuvo3_ashr(R(0x80000000), F(-225)), -1);  // -225 & 255 = 31
  // rotl takes a plain bit count, not 16.16. A count of 1 moves the top bit of 0x80000001 to the
  // bottom, giving 3, and 32 is a full turn.
  EXPECT_EQ(kuvo3_rotl(0x12345678, 0), 0x12345678);
  EXPECT_EQ(kuvo3_rotl(0x12345678, 32), 0x12345678);
  EXPECT_EQ(kuvo3_rotl(R(0x80000001), 1), 3);
  EXPECT_EQ(kuvo3_rotl(0x12345678, 4), 0x23456781);
}

// Seeding costs 8 and runs 32 rounds of h = l + rotl(h, 16), l += h; the test replays those
// rounds. Seed 0 starts from a fixed pair rather than from (seed ^ 0xbead29ba, seed), the pair
// seed 1234 uses below.
TEST_F(FixMath, RandomGenerator) {
  g_charged = 0;
  kuvo3_srand(0);
  EXPECT_EQ(g_charged, 8);
  uint32_t h = 0x60009755u, l = 0xdeadbeefu;
  for (int i = 0; i < 32; i++) {
    h = l + ((h << 16) | (h >> 16));
    l = l + h;
  }
  EXPECT_EQ(get_rand_seed(0), h);
  EXPECT_EQ(get_rand_seed(1), l);
  EXPECT_EQ(get_rand_seed(2), 0u);

  // Snapshot to prove that random(0) returns 0 without advancing the generator.
  uint32_t before_h = pstate.random.high, before_l = pstate.random.low;
  EXPECT_EQ(kuvo3_random(0), 0u);
  EXPECT_EQ(pstate.random.high, before_h);
  EXPECT_EQ(pstate.random.low, before_l);

  // One step from the unadvanced state gives the new high word, and random(n) returns it mod n.
  uint32_t nh = before_l + ((before_h << 16) | (before_h >> 16));
  EXPECT_EQ(kuvo3_random(1000), nh % 1000);

  kuvo3_srand(1234);
  uint32_t h2 = 1234u ^ 0xbead29bau, l2 = 1234u;
  for (int i = 0; i < 32; i++) {
    h2 = l2 + ((h2 << 16) | (h2 >> 16));
    l2 = l2 + h2;
  }
  EXPECT_EQ(pstate.random.high, h2);
  EXPECT_EQ(pstate.random.low, l2);

  // Reseeding with the same value restarts the same sequence.
  kuvo3_srand(0);
  uint32_t first = kuvo3_rand();
  kuvo3_srand(0);
  EXPECT_EQ(kuvo3_rand(), first);

  // Only indexes 0 and 1 name seed words: index 2 reads 0, and writing index 7 changes neither
  // word.
  set_rand_seed(0, 0xaabbccddu);
  set_rand_seed(1, 0x11223344u);
  set_rand_seed(7, 5);
  EXPECT_EQ(get_rand_seed(0), 0xaabbccddu);
  EXPECT_EQ(get_rand_seed(1), 0x11223344u);
  for (int i = 0; i < 1000; i++) EXPECT_LT(kuvo3_random(7), 7u);
}

}  // namespace

namespace {

// Every square root the power takes costs 8, a negative one too, and the
// power itself 8 more; b = 0 costs nothing.
TEST_F(FixMath, PowerCharges) {
  // By the rule above, 2^0.75 costs 8 for the power plus two square roots, 24 in all. -4^0.25
  // costs the same although its roots are of a negative and its result is 0. An integer exponent
  // such as 3 costs only the 8.
  struct Case {
    int32_t a, b, want, charged;
  } cases[] = {
      {F(4), F(0.5), F(2), 16}, {F(-4), F(0.5), 0, 16}, {F(2), F(0.75), 0x1ae87, 24},  {F(-4), F(0.25), 0, 24},
      {F(2), F(3), F(8), 8},    {F(2), 0, F(1), 0},     {F(16), F(-0.5), F(0.25), 16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " ^ " << c.b);
    // Zeroed for each case so each charge belongs to that case alone.
    g_charged = 0;
    EXPECT_EQ(k3_fpow(c.a, c.b), c.want);
    EXPECT_EQ(g_charged, c.charged);
  }
}

// k3_fdiv_experimental counts every call and, separately, the calls that take its fraction path.
// Of these three, only 3/2, the one whose quotient has a fraction, is counted there.
TEST_F(FixMath, VariantsTheConsoleNeverCalls) {
  k3_fdiv_experimental_calls = 0;
  k3_fdiv_experimental_fraction_calls = 0;
  EXPECT_EQ(k3_fdiv_experimental(F(1), F(0.5)), F(2));
  EXPECT_EQ(k3_fdiv_experimental(F(3), F(2)), F(1.5));
  EXPECT_EQ(k3_fdiv_experimental(F(-1), 0), R(0x80000001));
  EXPECT_EQ(k3_fdiv_experimental_calls, 3u);
  EXPECT_EQ(k3_fdiv_experimental_fraction_calls, 1u);

  // Saturates on a zero divisor like k3_fdiv but does not clamp a large quotient: 32767 / 0.5 =
  // 65534 comes back as raw 0xfffe0000, past int32.
  EXPECT_EQ(k3_fdiv_0_1_12(F(1), 0), 0x7fffffff);
  EXPECT_EQ(k3_fdiv_0_1_12(F(-1), 0), static_cast<int32_t>(0x80000001));
  EXPECT_EQ(k3_fdiv_0_1_12(F(3), F(2)), F(1.5));
  EXPECT_EQ(k3_fdiv_0_1_12(0x7fff0000, F(0.5)), 0xfffe0000LL);  // not clamped

  // k3_fpow_0110 drops the exponent's fraction and returns 0 for a negative exponent, charging
  // nothing in these two cases. So 2^0.5 is 1, and 2^3.5 is 2^3 = 8 at a cost of 6, which is 2 per
  // multiplication, as the cap of 256 multiplications shows with 1^1000.
  g_charged = 0;
  EXPECT_EQ(k3_fpow_0110(F(2), F(-1)), 0);
  EXPECT_EQ(k3_fpow_0110(F(2), F(0.5)), F(1));
  EXPECT_EQ(g_charged, 0);
  EXPECT_EQ(k3_fpow_0110(F(2), F(3.5)), F(8));
  EXPECT_EQ(g_charged, 6);
  g_charged = 0;
  EXPECT_EQ(k3_fpow_0110(F(1), F(1000)), F(1));
  EXPECT_EQ(g_charged, 512);  // at most 256 multiplications

  // 0x7ff90000 is 32761 = 181^2, so the exact root 181 is raw 0xb50000. This root also costs 8,
  // and it stays within 2 raw units of k3_fsqrt over the values below.
  g_charged = 0;
  EXPECT_EQ(fsqrt_Bakhsali(0x7ff90000), 0xb50000);
  EXPECT_EQ(g_charged, 8);
  for (int32_t v : {F(4), F(2), F(100), F(0.25), 0x7ff8ffff, 1}) {
    SCOPED_TRACE(v);
    EXPECT_NEAR(fsqrt_Bakhsali(v), k3_fsqrt(v), 2);
  }
  EXPECT_EQ(fsqrt_Bakhsali(0), 0);

  // Results are in 16.16: 0x8000 is 0.5 and 0x2000 is 0.125.
  EXPECT_EQ(fatan2(1, 0), 0);
  EXPECT_EQ(fatan2(1, -1), 0x2000);
  EXPECT_EQ(fatan2(-1, 0), 0x8000);
}

}  // namespace
