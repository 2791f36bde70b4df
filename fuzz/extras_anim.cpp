// Animation chunks on arbitrary bytes: evaluate each animation read, and check that it writes the same body again after
// a round trip.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "extras/anim/vusk_anim.h"
#include "framework/archive/vusk_podfile.h"
#include "fuzz/pod_fuzz_entry.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_memory.h"

namespace {

std::vector<unsigned char> written(void *item) {
  cfile *f = vusk_create_buffer(0);
  write_anim(static_cast<canim *>(item), f);
  std::vector<unsigned char> out(f->data, f->data + f->size);
  vusk_fclose(f);
  return out;
}

// Memory the pod's animations take beyond the bytes that back them. A pod
// read from padded chunks may have more allowance than its rewritten copy,
// so the round trip is checked only where any archive's allowance covers it.
int64_t unbacked(cpod *pod) {
  int64_t n = 0;
  for (int s = 0; s < pod->count; s++) {
    auto *a = static_cast<canim *>(cpod_get_item(pod, s, VUSK_TYPE_ANIM));
    if (!a) continue;
    n += (int64_t)sizeof(canim) +
         (int64_t)a->num_actors * ((int64_t)sizeof(cactor) + 4 * (int64_t)sizeof(canim_channel));
    for (int i = 0; i < a->num_actors; i++)
      n += (int64_t)a->actors[i].num_bones * ((int64_t)sizeof(canim_channel) + (int64_t)sizeof(canim_channel *));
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
    auto *x = static_cast<canim *>(cpod_get_item(pod, s, VUSK_TYPE_ANIM));
    if (!x) continue;
    canim *r = nullptr;
    while (back && t < back->count && !(r = static_cast<canim *>(cpod_get_item(back, t++, VUSK_TYPE_ANIM)))) {
    }
    if (!r || written(x) != written(r)) abort();
    for (int i = 0; i < x->num_actors; i++) {
      float a[3], b[3], c[3];
      cactor_evaluate(&x->actors[i], 5, a, b, c);
      std::vector<float> r(4 * (size_t)x->actors[i].num_bones + 4);
      cactor_evaluate_bones(&x->actors[i], 5, r.data());
    }
  }
  vusk_destroy_pod(back);
  vusk_fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return fuzz_each_pod(data, size, check); }
