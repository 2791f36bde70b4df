// Voxel map chunks on arbitrary bytes: read every pod, and check that each
// map read writes and reads back equal, raw and with LZ4 chunks.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "extras/voxel/vusk_voxmap.h"
#include "framework/archive/vusk_podfile.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_memory.h"
#include "framework/raster/vusk_bitmap.h"

namespace {

bool same(const cvoxmap *a, const cvoxmap *b) {
  return a->w == b->w && a->h == b->h && a->d == b->d && a->extra == b->extra &&
         memcmp(a->block, b->block, (size_t)a->w * a->h * a->d) == 0;
}

// Memory the pod's maps take beyond their voxels. A pod read from raw maps
// may have more allowance than its compressed copy, so the round trip is
// checked only where any archive's allowance covers it.
int64_t unbacked(cpod *pod) {
  int64_t n = 0;
  for (int s = 0; s < pod->count; s++) {
    auto *m = static_cast<cvoxmap *>(cpod_get_item(pod, s, VUSK_TYPE_VOXMAP));
    if (m) n += (int64_t)sizeof(cvoxmap) + (int64_t)m->d * ((int64_t)sizeof(cbitmap) + 8 + (int64_t)m->h * 8);
  }
  return n;
}

void round_trip(cpod *pod, int lz4) {
  cconfig.lz4_chunks = lz4;
  cfile *f = vusk_create_buffer(0);
  vusk_save_pod_file(pod, f);
  f->pos = 0;
  cpod *back = vusk_load_pod_file(f);
  for (int s = 0; s < pod->count; s++) {
    auto *m = static_cast<cvoxmap *>(cpod_get_item(pod, s, VUSK_TYPE_VOXMAP));
    if (!m) continue;
    // Items of other kinds may not come back, so find the maps in order.
    bool found = false;
    for (int t = 0; back && t < back->count && !found; t++) {
      auto *r = static_cast<cvoxmap *>(cpod_get_item(back, t, VUSK_TYPE_VOXMAP));
      found = r && same(m, r);
    }
    if (!found) abort();
  }
  vusk_destroy_pod(back);
  vusk_fclose(f);
  cconfig.lz4_chunks = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 20)) return 0;
  cfile *file = vusk_fopen_memory(const_cast<uint8_t *>(data), (int)size);
  if (!file) return 0;
  for (int n = 0; n < 16 && vusk_pod_bytes_left(file) > 0; n++) {
    int before = file->pos;
    cpod *pod = vusk_load_pod_file(file);
    if (pod && unbacked(pod) <= (1 << 19)) {
      round_trip(pod, 0);
      round_trip(pod, 1);
    }
    if (pod) {
      vusk_destroy_pod(pod);
    }
    if (file->pos == before) break;
  }
  vusk_fclose(file);
  return 0;
}
