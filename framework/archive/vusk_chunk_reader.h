// Little-endian fields from a chunk body that may hold at most `left` more
// bytes: the archive readers of the extras (animations, models, synths, XM
// modules, voxel maps) share it. The first read past the body or the data
// fails the reader; later reads then fail too and give zeros.
#pragma once

#include <cstdint>

struct cfile;

struct vusk_chunk_reader {
  cfile *file;
  int64_t left;
  bool ok = true;

  // n bytes into dst; false (and the reader failed) when they are not there.
  bool take(void *dst, int64_t n);
  // Passes over n bytes unread, with the same rule as take.
  bool skip(int64_t n);
  // Moves forward n bytes but never past the body or the data; false when n
  // is negative or the end comes first. Does not fail the reader.
  bool pass(int64_t n);
  // An unsigned field of 1 to 4 bytes.
  uint32_t u(int bytes);
  int u8() { return static_cast<int>(u(1)); }
  int u16() { return static_cast<int>(u(2)); }
  uint32_t u32() { return u(4); }
  int16_t i16() { return static_cast<int16_t>(u(2)); }
  int32_t i32() { return static_cast<int32_t>(u(4)); }
  float f32();
};
