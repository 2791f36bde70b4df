// The framework's fast random generator (effects, start-up animation, noise).
// The main thread and the audio thread both step it; each state word is read
// and written whole, without a lock, so draws of the two threads interleave.
#pragma once

#include <stdint.h>

void vusk_srand(uint32_t seed);
int vusk_rand();
int vusk_random(unsigned n);
void vusk_random_save();
void vusk_random_restore();
void vusk_random_get_seeds(uint32_t *high, uint32_t *low);
void vusk_random_set_seeds(uint32_t high, uint32_t low);
