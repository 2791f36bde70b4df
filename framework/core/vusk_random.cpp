/*
 * Generates pseudo-random numbers from two 32-bit state words held as relaxed atomics; every draw
 * goes through step, and one saved copy of the state can be stored and put back.
 */
#include "framework/core/vusk_random.h"

#include <atomic>

namespace {

// Relaxed atomics: the same unlocked sharing as plain words, without torn
// values or undefined behaviour.
std::atomic<uint32_t> m_high{0x60009755u};
std::atomic<uint32_t> m_low{0xDEADBEEFu};
uint32_t saved_high = 0x60009755u, saved_low = 0xDEADBEEFu;

// Rotates high by 16 bits and adds low, then adds the new high into low; the new high is the draw.
uint32_t step() {
  uint32_t high = m_high.load(std::memory_order_relaxed);
  uint32_t low = m_low.load(std::memory_order_relaxed);
  high = ((high << 16) | (high >> 16)) + low;
  low += high;
  m_high.store(high, std::memory_order_relaxed);
  m_low.store(low, std::memory_order_relaxed);
  return high;
}

}  // namespace

void vusk_srand(uint32_t seed) {
  // A zero seed is replaced by a fixed value; high is derived from the seed by XOR.
  if (seed == 0) seed = 0xDEADBEEFu;
  m_low.store(seed, std::memory_order_relaxed);
  m_high.store(seed ^ 0xBEAD29BAu, std::memory_order_relaxed);
}

int vusk_rand() { return static_cast<int>(step()); }

int vusk_random(unsigned n) {
  if (n == 0) return 0;
  // n = 0 gives 0; otherwise the draw is reduced modulo n, giving 0..n-1.
  return static_cast<int>(step() % n);
}

// Only one saved pair exists; a second save replaces the first.
void vusk_random_save() {
  saved_high = m_high.load(std::memory_order_relaxed);
  saved_low = m_low.load(std::memory_order_relaxed);
}

void vusk_random_restore() {
  m_high.store(saved_high, std::memory_order_relaxed);
  m_low.store(saved_low, std::memory_order_relaxed);
}

void vusk_random_get_seeds(uint32_t *high, uint32_t *low) {
  if (high) *high = m_high.load(std::memory_order_relaxed);
  if (low) *low = m_low.load(std::memory_order_relaxed);
}

void vusk_random_set_seeds(uint32_t high, uint32_t low) {
  m_high.store(high, std::memory_order_relaxed);
  m_low.store(low, std::memory_order_relaxed);
}
