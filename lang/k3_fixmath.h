// The 16.16 fixed-point arithmetic of the language's operators and number
// text. Values are raw int32_t: v stands for v / 65536. Power and square
// root charge virtual CPU through the language core's console seam.
#pragma once

#include <cstdint>

int32_t k3_fmul(int32_t a, int32_t b);
// Division by zero saturates (0x7fffffff, or 0x80000001 for a < 0).
int32_t k3_fdiv(int32_t a, int32_t b);
// Remainder in [0, abs(b)); b = 0 gives a.
int32_t k3_fmod(int32_t a, int32_t b);
int32_t k3_fpow(int32_t a, int32_t b);
int32_t k3_fsqrt(int32_t a);
// Shifts by the integer part of b.
int32_t kuvo3_lshr(int32_t a, int32_t b);
int32_t kuvo3_ashr(int32_t a, int32_t b);

// Variants the console itself never calls.
// As k3_fdiv, counting its calls and those with a fractional divisor.
extern uint32_t k3_fdiv_experimental_calls;
extern uint32_t k3_fdiv_experimental_fraction_calls;
int32_t k3_fdiv_experimental(int32_t a, int32_t b);
// Older divide: zero divisors saturate as in k3_fdiv; otherwise the whole
// 64-bit quotient (a << 16) / b, unclamped (a register pair).
int64_t k3_fdiv_0_1_12(int32_t a, int32_t b);
// Older power: 0 for negative exponents, 1.0 below 1.0, else the integer
// part of the exponent (at most 256) multiplications, 2 cycles each.
int32_t k3_fpow_0110(int32_t a, int32_t b);
// Square root by the Bakhshali method; 0xb50000 above 0x7ff8ffff; 8 cycles.
int32_t fsqrt_Bakhsali(int32_t a);
