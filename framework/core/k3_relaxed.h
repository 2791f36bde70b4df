// Words the main thread writes while the audio thread reads them (cart sound
// fields, configuration volumes, framework counters) are plain ints owned by
// other modules; the audio side reads and writes them through these so that
// each access is one whole, untorn word.
#pragma once

template <typename T>
inline T k3_relaxed_load(const T &word) {
  return __atomic_load_n(&word, __ATOMIC_RELAXED);
}

template <typename T>
inline void k3_relaxed_store(T &word, T value) {
  __atomic_store_n(&word, value, __ATOMIC_RELAXED);
}
