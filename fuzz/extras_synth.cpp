// Synth chunks on arbitrary bytes: render each short synth read, and check that it writes the same chunk again after a
// round trip.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "extras/synth/vusk_synth.h"
#include "framework/archive/vusk_podfile.h"
#include "fuzz/pod_fuzz_entry.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_memory.h"

namespace {

// Serialised bytes of a synth, so that two synths can be compared by what they write.
std::vector<unsigned char> written(void *item) {
  cfile *f = vusk_create_buffer(0);
  vusk_serialise_synth(static_cast<csynth *>(item), f);
  std::vector<unsigned char> out(f->data, f->data + f->size);
  vusk_fclose(f);
  return out;
}

// Writes the pod, reads it back, and pairs each synth with the next synth in the copy, in order.
void check(cpod *pod) {
  cfile *f = vusk_create_buffer(0);
  vusk_save_pod_file(pod, f);
  f->pos = 0;
  cpod *back = vusk_load_pod_file(f);
  int t = 0;
  for (int s = 0; s < pod->count; s++) {
    auto *x = static_cast<csynth *>(cpod_get_item(pod, s, VUSK_TYPE_SYNTH));
    if (!x) continue;
    csynth *r = nullptr;
    // Items of other kinds are skipped, and t carries on across synths, so each synth in the copy
    // is matched at most once.
    while (back && t < back->count && !(r = static_cast<csynth *>(cpod_get_item(back, t++, VUSK_TYPE_SYNTH)))) {
    }
    if (!r || written(x) != written(r)) abort();
    // Only lengths 1 to 4096 are rendered, which keeps each run short.
    if (x->length > 0 && x->length <= 4096) {
      vusk_synth_generate(x, nullptr, 0);
    }
  }
  vusk_destroy_pod(back);
  vusk_fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return fuzz_each_pod(data, size, check); }
