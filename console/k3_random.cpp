/*
 * A two-word generator kept in pstate.random: each step rotates the high word by 16 bits and adds
 * the low word to it, then adds the new high word into the low one. Seeding and get/set_rand_seed
 * work on the same two words.
 */
#include "console/k3_random.h"

#include "console/cstate.h"
#include "lang/lconsole.h"

uint32_t kuvo3_rand() {
  pstate.random.high = pstate.random.low + ((pstate.random.high << 16) | (pstate.random.high >> 16));
  pstate.random.low = pstate.random.low + pstate.random.high;
  return pstate.random.high;
}

uint32_t kuvo3_random(uint32_t n) {
  if (n == 0) return 0;
  return kuvo3_rand() % n;
}

void kuvo3_srand(int32_t seed) {
  uint32_t s = static_cast<uint32_t>(seed);
  if (s == 0) {
    pstate.random.high = 0x60009755u;
    pstate.random.low = 0xdeadbeefu;
  } else {
    pstate.random.high = s ^ 0xbead29bau;
    pstate.random.low = s;
  }
  // Thirty-two steps mix the seed into both words before the first value is handed out.
  for (int i = 0; i < 32; i++) kuvo3_rand();
  kuvo3_core_spend_cpu(8);
}

uint32_t get_rand_seed(int k) {
  if (k == 0) return pstate.random.high;
  if (k == 1) return pstate.random.low;
  return 0;
}

void set_rand_seed(int k, uint32_t v) {
  if (k == 0) pstate.random.high = v;
  else if (k == 1) pstate.random.low = v;
}
