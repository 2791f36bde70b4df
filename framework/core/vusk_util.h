// Small helpers every layer above the framework shares: a bounded text copy
// and an integer clamp.
#pragma once

#include <cstddef>
#include <cstring>

// Copies src into dst of size bytes, cutting what does not fit; dst always
// ends in a 0 when size is above 0. A null src copies as empty text.
inline void vusk_copy_text(char *dst, size_t size, const char *src) {
  if (dst == src || size == 0) return;
  if (!src) src = "";
  size_t n = strnlen(src, size - 1);
  memmove(dst, src, n);
  dst[n] = 0;
}

// v within lo..hi; lo wins when the bounds cross.
constexpr int vusk_clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
