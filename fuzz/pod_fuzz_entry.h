// Reads up to 16 pods one after another from arbitrary bytes and hands each
// to the target's check; shared by the archive chunk fuzz targets.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "framework/archive/vusk_podfile.h"
#include "framework/core/vusk_file.h"

inline int fuzz_each_pod(const uint8_t *data, size_t size, void (*check)(cpod *pod)) {
  if (size > (1 << 20)) return 0;
  cfile *file = vusk_fopen_memory(const_cast<uint8_t *>(data), (int)size);
  if (!file) return 0;
  for (int n = 0; n < 16 && vusk_pod_bytes_left(file) > 0; n++) {
    int before = file->pos;
    cpod *pod = vusk_load_pod_file(file);
    if (pod) {
      check(pod);
      vusk_destroy_pod(pod);
    }
    if (file->pos == before) break;
  }
  vusk_fclose(file);
  return 0;
}
