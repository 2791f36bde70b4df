// The console's 16.16 fixed-point arithmetic and its random generator.
// Values are raw int32_t: v stands for v / 65536. Power, square root and
// seeding charge virtual CPU through the language core's console seam.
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
// Rotates left by n & 31 (n a plain integer).
int32_t kuvo3_rotl(int32_t a, int32_t n);

// Random generator; its two words show at memory 0x5f44-0x5f4b.
extern uint32_t k3_m_high;
extern uint32_t k3_m_low;
void kuvo3_srand(int32_t seed);
// Raw value in [0, n) (unsigned); n = 0 gives 0 without stepping.
uint32_t kuvo3_random(uint32_t n);
uint32_t kuvo3_rand();
// k 0 high word, 1 low word; other k read 0 and write nothing.
uint32_t get_rand_seed(int k);
void set_rand_seed(int k, uint32_t v);
