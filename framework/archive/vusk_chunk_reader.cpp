/*
 * Reads little-endian fields from a chunk body while keeping `left`, the bytes still allowed, in
 * step with the file. take and skip both spend from `left` and set `ok` false on any overrun, and
 * every typed field goes through u, so after a failure each field reads as zero.
 */
#include "framework/archive/vusk_chunk_reader.h"

#include <algorithm>
#include <cstring>

#include "framework/archive/vusk_podfile.h"
#include "framework/core/vusk_file.h"

bool vusk_chunk_reader::take(void *dst, int64_t n) {
  if (!ok || n < 0 || n > left) return ok = false;
  if (n && vusk_fread(dst, 1, static_cast<int>(n), file) != n) return ok = false;
  left -= n;
  return true;
}

bool vusk_chunk_reader::skip(int64_t n) {
  if (!ok || n < 0 || n > left) return ok = false;
  if (n) vusk_fseek(file, static_cast<int>(n), 1);
  left -= n;
  return true;
}

bool vusk_chunk_reader::pass(int64_t n) {
  if (n < 0) return false;
  // A short read may have moved the file further than `left` says.
  const int64_t room = std::min(left, vusk_pod_bytes_left(file));
  // With left 10 and only 6 bytes left in the file, pass(8) moves 6, leaves left at 4 and returns
  // false.
  const bool whole = n <= room;
  if (!whole) n = room;
  if (n > 0) vusk_fseek(file, static_cast<int>(n), 1);
  left -= n;
  return whole;
}

uint32_t vusk_chunk_reader::u(int bytes) {
  unsigned char b[4] = {0, 0, 0, 0};
  // A failed take leaves b as zeros, so the field reads 0.
  take(b, bytes);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

float vusk_chunk_reader::f32() {
  const int32_t v = i32();
  float f;
  // Copies the bits of the integer field as they are, with no numeric conversion.
  memcpy(&f, &v, 4);
  return f;
}
