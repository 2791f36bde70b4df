// Archive reader on arbitrary bytes: read every pod in the data, open file
// items that hold archives, and check that what was read writes and reads
// back to the same number of items, raw and with LZ4 chunks.
#include <stdint.h>
#include <stdlib.h>

#include "framework/raster/vusk_bitmap.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_memory.h"
#include "framework/archive/vusk_podfile.h"

namespace {

int64_t item_bytes(cpod *pod) {
  int64_t total = 0;
  for (int s = 0; s < pod->count; s++) {
    if (pod->types[s] == VUSK_TYPE_BITMAP) {
      auto *b = static_cast<cbitmap *>(pod->items[s]);
      total += (int64_t)b->width * b->height * (b->bpp / 8);
    } else if (pod->types[s] == VUSK_TYPE_FILE) {
      total += static_cast<cfile *>(pod->items[s])->size;
    } else {
      total += 768;
    }
  }
  return total;
}

void round_trip(cpod *pod, int lz4) {
  cconfig.lz4_chunks = lz4;
  cfile *f = vusk_create_buffer(0);
  vusk_save_pod_file(pod, f);
  f->pos = 0;
  cpod *back = vusk_load_pod_file(f);
  if (!back || back->count != pod->count) abort();
  vusk_destroy_pod(back);
  vusk_fclose(f);
  cconfig.lz4_chunks = 0;
}

void read_pods(cfile *file, int depth) {
  for (int n = 0; n < 64 && vusk_pod_bytes_left(file) > 0; n++) {
    int before = file->pos;
    cpod *pod = vusk_load_pod_file(file);
    if (pod) {
      for (int s = 0; s < pod->count && depth < 2; s++) {
        if (pod->types[s] != VUSK_TYPE_FILE) continue;
        auto *inner = static_cast<cfile *>(pod->items[s]);
        inner->pos = 0;
        read_pods(inner, depth + 1);
      }
      // Keep the round trip to sizes a fuzzing run can afford.
      if (item_bytes(pod) < (1 << 16)) {
        round_trip(pod, 0);
        round_trip(pod, 1);
      }
      vusk_destroy_pod(pod);
    }
    if (file->pos == before) break;  // nothing consumed: no further pod
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 20)) return 0;
  cfile *file = vusk_fopen_memory(const_cast<uint8_t *>(data), (int)size);
  if (!file) return 0;
  read_pods(file, 0);
  vusk_fclose(file);
  return 0;
}
