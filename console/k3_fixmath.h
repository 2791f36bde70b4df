// The console's random generator and the arithmetic helpers only its
// bindings use; the operators' arithmetic is the language core's.
#pragma once

#include <cstdint>

#include "lang/k3_fixmath.h"

// Rotates left by n & 31 (n a plain integer).
int32_t kuvo3_rotl(int32_t a, int32_t n);
// Angle of the vector (x, -y) in turns: the framework's ftan2.
int32_t fatan2(int32_t x, int32_t y);

// Random generator; its two words are pstate.random.
void kuvo3_srand(int32_t seed);
// Raw value in [0, n) (unsigned); n = 0 gives 0 without stepping.
uint32_t kuvo3_random(uint32_t n);
uint32_t kuvo3_rand();
// k 0 high word, 1 low word; other k read 0 and write nothing.
uint32_t get_rand_seed(int k);
void set_rand_seed(int k, uint32_t v);
