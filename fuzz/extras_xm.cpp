// XM reader on arbitrary bytes: what reads must write and read back to the
// same bytes, and a second of it (three with a volume envelope) must play
// without fault.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "extras/xm/vusk_xm.h"
#include "framework/core/vusk_file.h"

static bool has_volume_envelope(const xm_module *m) {
  for (int i = 1; m->instruments && i <= m->num_instruments; i++)
    if ((m->instruments[i].env[8] & 1) && m->instruments[i].vol_env_points > 0) return true;
  return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 20)) return 0;
  cfile *file = vusk_fopen_memory(const_cast<uint8_t *>(data), (int)size);
  if (!file) return 0;
  xm_module *m = vusk_load_xm_from_file(file);
  vusk_fclose(file);
  if (!m) return 0;
  // A padded file has more allowance than the module's rewritten copy: the
  // round trip is checked only where any file's allowance covers the module.
  if ((int64_t)m->num_patterns * (int64_t)sizeof(xm_pattern) +
          (int64_t)(m->num_instruments + 2) * (int64_t)sizeof(xm_instrument) >
      (1 << 19)) {
    vusk_destroy_xm(m);
    return 0;
  }
  cfile *a = vusk_create_buffer(0);
  vusk_save_xm_to_file(m, a);
  a->pos = 0;
  xm_module *r = vusk_load_xm_from_file(a);
  if (!r) abort();
  cfile *b = vusk_create_buffer(0);
  vusk_save_xm_to_file(r, b);
  if (a->size != b->size || memcmp(a->data, b->data, (size_t)a->size) != 0) abort();
  static int16_t buf[22050];
  xm_playstate st = {};
  vusk_mix_xm_init(r, &st, 22050);
  st.playing = 1;
  st.loop = 1;
  vusk_mix_xm_chunk(&st, buf, 22050);
  // Two seconds more where a volume envelope is on: at the fastest tempo a
  // tick is one sample, so 66150 samples pass 65536 ticks and a held note
  // reaches every envelope point a file can hold.
  for (int second = 1; second < 3 && st.playing && has_volume_envelope(r); second++) vusk_mix_xm_chunk(&st, buf, 22050);
  vusk_calculate_xm_length(r);
  vusk_fclose(a);
  vusk_fclose(b);
  vusk_destroy_xm(r);
  vusk_destroy_xm(m);
  return 0;
}
