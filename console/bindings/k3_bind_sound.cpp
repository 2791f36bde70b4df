// sfx and music: the cart's sound effects and songs from the memory cart.
#include "cart/ccart.h"
#include "console/bindings/k3_binding_args.h"
#include "console/bindings/k3_bindings.h"
#include "console/cstate.h"
#include "console/exec/k3_exec.h"
#include "framework/core/vusk_main.h"
#include "sound/vusk_sound_control.h"

namespace {

// Sounds held over from outside a cart (the boot, a menu) stop once a cart
// is not running and asks for its own.
void end_audio_hold() {
  if (!pstate.run.cart_running && vusk_state.audio_hold) {
    cmusic_stop(nullptr, 0);
    vusk_stop_all_sounds();
    vusk_state.audio_hold = 0;
  }
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

int k3_sfx(lua_State *L) {
  end_audio_hold();
  int args = lua_gettop(L);
  if (args == 0) return 0;
  int32_t n = k3_arg_int(L, 1);
  int32_t channel = args >= 2 ? k3_arg_int(L, 2) : -1;
  int32_t offset = k3_arg_int(L, 3);
  int32_t length = k3_arg_int(L, 4);
  if (channel < -2 || channel > 3) return 0;
  ccart *cart = pstate.memory_cart;
  if (n == -1) {
    vusk_play_sfx_ex(nullptr, 0, 0, cart, channel);
    return 0;
  }
  if (n == -2) {
    vusk_release_looping_kuvo3_channel(channel);
    return 0;
  }
  if (!cart) return 0;
  if (channel == -2) {
    if (n >= 0 && n < CCART_SFX_COUNT) vusk_stop_sfx(&cart->sfx[n]);
    return 0;
  }
  n = clamp(n, 0, CCART_SFX_COUNT - 1);
  vusk_stop_sfx(&cart->sfx[n]);
  vusk_play_sfx_ex(&cart->sfx[n], clamp(offset, 0, 31), length, cart, channel);
  spend_cpu(16);
  return 0;
}

int k3_music(lua_State *L) {
  end_audio_hold();
  int32_t n = k3_arg_int(L, 1);
  int32_t fade = k3_arg_int(L, 2);
  int32_t mask = k3_arg_int(L, 3);
  spend_cpu(16);
  if (n == -1) {
    cmusic_stop(nullptr, fade);
    return 0;
  }
  vusk_play_kuvo3_song(pstate.memory_cart, clamp(n, 0, 63), fade);
  pstate.audio.music_mask.store(mask, std::memory_order_relaxed);
  return 0;
}
