// The console's random generator.
#pragma once

#include <cstdint>

// Random generator; its two words are pstate.random.
void kuvo3_srand(int32_t seed);
// Raw value in [0, n) (unsigned); n = 0 gives 0 without stepping.
uint32_t kuvo3_random(uint32_t n);
uint32_t kuvo3_rand();
// k 0 high word, 1 low word; other k read 0 and write nothing.
uint32_t get_rand_seed(int k);
void set_rand_seed(int k, uint32_t v);
