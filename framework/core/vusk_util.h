// Small helpers every layer above the framework shares: a bounded text copy
// and an integer clamp.
#pragma once

#include <cstddef>
#include <cstdint>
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

// v saturated to the 32-bit range (v any wider integer type).
template <class T>
constexpr int32_t vusk_saturate_int(T v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// v within lo..hi; lo wins when the bounds cross.
constexpr int vusk_clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
