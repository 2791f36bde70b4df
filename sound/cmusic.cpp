// Music handles over the XM player seam.
#include "sound/cmusic.h"

#include <atomic>

#include "framework/core/vusk_main.h"
#include "framework/core/vusk_memory.h"
#include "sound/k3_sfx.h"
#include "sound/vusk_mixer.h"
#include "sound/vusk_sound_control.h"
#include "sound/vusk_sound_seams.h"

namespace {

// Handle the player was last started on; stop and load compare against it, so only the current
// handle's module is ever pulled from under the player, and destroying that handle clears it.
std::atomic<cmusic *> vusk_current_music{nullptr};

// A non-zero forget_module is passed when the module is about to be freed or replaced. The stop
// runs between the audio lock and unlock, and with no stop hook only the lock is taken.
void stop_player(int forget_module) {
  vusk_lock_audio();
  if (vusk_sound_hooks.xm_player.stop) vusk_sound_hooks.xm_player.stop(forget_module);
  vusk_unlock_audio();
}

// Destroys through the hook only when both a module and the hook exist; the pointer is nulled
// either way, so a second call does nothing.
void drop_module(cmusic *m) {
  if (m->module && vusk_sound_hooks.xm_player.destroy) vusk_sound_hooks.xm_player.destroy(m->module);
  m->module = nullptr;
}

// The old module is already dropped, so a failed or hookless load leaves m empty and returns 1.
int load_into(cmusic *m, xm_module *module) {
  m->module = module;
  return module ? 0 : 1;
}

}  // namespace

// Zeroed, so a new handle has no module and is not current.
cmusic *vusk_create_music() { return static_cast<cmusic *>(vusk_calloc(sizeof(cmusic))); }

void vusk_destroy_music(cmusic *m) {
  if (!m) return;
  if (vusk_current_music.load() == m) {
    // The player forgets the module before it is freed, and the handle is no
    // longer current once it is gone.
    stop_player(1);
    vusk_current_music.store(nullptr);
  }
  drop_module(m);
  vusk_free(m);
}

int cmusic_load(cmusic *m, const char *file_name) {
  if (!m || !file_name) return 1;
  // Stops before the drop, so the player is not left on a module that is about to be freed.
  if (vusk_current_music.load() == m) stop_player(1);
  drop_module(m);
  return load_into(m, vusk_sound_hooks.xm_player.load ? vusk_sound_hooks.xm_player.load(file_name) : nullptr);
}

int cmusic_load_from_file(cmusic *m, cfile *file) {
  if (!m || !file) return 1;
  if (vusk_current_music.load() == m) stop_player(1);
  drop_module(m);
  return load_into(
      m, vusk_sound_hooks.xm_player.load_from_file ? vusk_sound_hooks.xm_player.load_from_file(file) : nullptr);
}

void cmusic_play(cmusic *m, int fade_ms, int start_order, int loop) {
  if (!m || !m->module) return;
  vusk_lock_audio();
  // Stop with 0 keeps the module of whatever played before; the new start replaces it.
  if (vusk_sound_hooks.xm_player.stop) vusk_sound_hooks.xm_player.stop(0);
  // The fade runs from the present fade_vol up to full level 0x10000, starting now and lasting
  // fade_ms.
  fade0 = fade_vol.load(std::memory_order_relaxed);
  fade1 = 0x10000;
  fade_start_t = vusk_get_ticks();
  fade_len = fade_ms;
  vusk_current_music.store(m);
  // Output rate 22050 matches the sound chip's K3_SAMPLE_RATE.
  if (vusk_sound_hooks.xm_player.start) vusk_sound_hooks.xm_player.start(m->module, 22050, start_order, loop);
  vusk_unlock_audio();
}

void disable_music(cmusic *m) {
  // A null m stops the player whatever is current; the current handle stays recorded.
  if (!m || vusk_current_music.load() == m) stop_player(1);
}

cmusic *vusk_get_current_music() { return vusk_current_music.load(); }
