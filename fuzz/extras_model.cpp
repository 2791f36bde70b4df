// Model and material chunks on arbitrary bytes: read every pod, evaluate
// each model read, and check that it writes and reads back the same.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "extras/model/vusk_model.h"
#include "framework/archive/vusk_podfile.h"
#include "fuzz/pod_fuzz_entry.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_memory.h"

namespace {

// memcmp wants valid pointers even for no bytes; an empty model has none.
bool same_bytes(const void *a, const void *b, size_t n) { return n == 0 || memcmp(a, b, n) == 0; }

bool same(const cmodel *a, const cmodel *b) {
  if (a->num_vertices != b->num_vertices || a->num_polys != b->num_polys || a->num_bones != b->num_bones) return false;
  if (!same_bytes(a->vertices, b->vertices, (size_t)a->num_vertices * 12)) return false;
  for (int p = 0; p < a->num_polys; p++) {
    const cpoly &x = a->polys[p], &y = b->polys[p];
    if (x.num_corners != y.num_corners || !same_bytes(x.corners, y.corners, (size_t)x.num_corners * 4)) return false;
  }
  return true;
}

// Memory the pod's models take beyond the bytes that back them. A pod read
// from padded chunks may have more allowance than its rewritten copy, so
// the round trip is checked only where any archive's allowance covers it.
int64_t unbacked(cpod *pod) {
  int64_t n = 0;
  for (int s = 0; s < pod->count; s++) {
    auto *m = static_cast<cmodel *>(cpod_get_item(pod, s, VUSK_TYPE_MODEL));
    if (!m) continue;
    n += (int64_t)sizeof(cmodel) + (int64_t)m->max_polys * ((int64_t)sizeof(cpoly) + 12);
    if (m->num_bones > 0) n += (int64_t)m->max_vertices * sizeof(cbonevertex) + (int64_t)(m->num_bones + 1) * 80;
  }
  return n;
}

void check(cpod *pod) {
  if (unbacked(pod) > (1 << 19)) return;
  cfile *f = vusk_create_buffer(0);
  vusk_save_pod_file(pod, f);
  f->pos = 0;
  cpod *back = vusk_load_pod_file(f);
  int t = 0;
  for (int s = 0; s < pod->count; s++) {
    auto *m = static_cast<cmodel *>(cpod_get_item(pod, s, VUSK_TYPE_MODEL));
    if (!m) continue;
    std::vector<float> posed((size_t)m->num_vertices * 3 + 3);
    cmodel_evaluate_bone_vertices(m, posed.data());
    cmodel_calculate_vertex_normals(m);
    cmodel *r = nullptr;
    while (back && t < back->count && !(r = static_cast<cmodel *>(cpod_get_item(back, t++, VUSK_TYPE_MODEL)))) {
    }
    if (!r || !same(m, r)) abort();
  }
  vusk_destroy_pod(back);
  vusk_fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return fuzz_each_pod(data, size, check); }
