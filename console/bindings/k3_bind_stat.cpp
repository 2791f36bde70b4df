// stat(n): the console's answers about memory, CPU, frame rate, the pause
// menu, devkit input, dates, the cart and the serial audio queue.
#include <cstring>

#include "console/bindings/k3_binding_args.h"
#include "console/bindings/k3_bind_printh.h"
#include "console/bindings/k3_bindings.h"
#include "console/cstate.h"
#include "console/draw/k3_draw.h"
#include "console/exec/k3_exec.h"
#include "console/exec/k3_frame_rate.h"
#include "console/exec/k3_run_chain.h"
#include "console/input/k3_buttons.h"
#include "cart/ccart.h"
#include "framework/core/vusk_main.h"
#include "sound/vusk_sound_control.h"
#include "console/k3_console_hooks.h"
#include "console/serial/k3_serial.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_path.h"
#include "framework/core/vusk_sha1.h"
#include "framework/input/vusk_keys.h"
#include "framework/platform/vusk_joystick.h"
#include "framework/platform/vusk_screen.h"

namespace {

// The byte of pstate.kuvo3_ram that must hold exactly 1 before the devkit keyboard and mouse stats
// report anything.
constexpr int DEVKIT_ADDR = 0x5f2d;

// Number (0-63) of the memory cart's effect on channel ch, or -1.
int cart_sfx_on(int ch) {
  const csfx *s = vusk_get_kuvo3_channel_sfx(ch);
  ccart *cart = pstate.memory_cart;
  // An effect that is not one of the memory cart's 64 slots, such as one playing from another
  // cart, gives -1; otherwise the pointer difference is the slot, e.g. cart->sfx + 5 gives 5.
  if (!s || !cart || s < cart->sfx || s >= cart->sfx + CCART_SFX_COUNT) return -1;
  return static_cast<int>(s - cart->sfx);
}

// The note of the effect on channel ch as the sound layer reports it, or -1 when the channel holds
// no effect.
int sfx_note_on(int ch) {
  csfx *s = vusk_get_kuvo3_channel_sfx(ch);
  return s ? vusk_get_sfx_playing_note(s) : -1;
}

// A negative result from the sound layer means no song of the memory cart plays; stats 24 to 26
// answer -1 then.
bool song_playing() { return vusk_kuvo3_song_is_playing(pstate.memory_cart) >= 0; }

bool cart_is_identified() { return (pstate.run.cart_running && pstate.paths.lid[0]) || pstate.run.cart_identified; }

// With byte 0x5f2d = 1; an identified cart gets the notice the first time.
bool devkit_on(const char *notice) {
  if (pstate.kuvo3_ram[DEVKIT_ADDR] != 1) return false;
  // The notice is shown once: the flag stays set, so later calls stay quiet until something clears
  // it.
  if (cart_is_identified() && !pstate.draw.devkit_notice_shown) {
    k3_show_message(notice, 2000);
    pstate.draw.devkit_notice_shown = 1;
  }
  return true;
}

// n picks year, month, day, hour, minute or second (0 to 5); the callers only pass that range.
// local is 0 for stats 80 to 85 and 1 for stats 90 to 95.
int push_date(lua_State *L, int n, int local) {
  cdatetime dt{};
  vusk_get_datetime(&dt, local);
  const int parts[6] = {dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second};
  k3_push_int(L, parts[n]);
  return 1;
}

}  // namespace

int k3_stat(lua_State *L) {
  spend_cpu(16);
  // stat() with no argument reads as stat(1).
  int32_t n = lua_gettop(L) == 0 ? 1 : k3_arg_int(L, 1);
  const cstate_counters &c = pstate.counters;
  const cstate_frame_rate &fr = pstate.frame_rate;
  cbuttons &b = pstate.buttons.b;
  switch (n) {
    case 0: {
      // The charged bytes are clamped to 0 to 0x200000 and times 64 as a raw 16.16 value reads as
      // kilobytes: 1 MiB gives 1024.0, and the cap gives 2048.0.
      int64_t bytes = static_cast<int64_t>(pstate.lang_memory.memory_charged) + pstate.lang_memory.memory_overhead;
      if (bytes > 0x200000) bytes = 0x200000;
      if (bytes < 0) bytes = 0;
      k3_push_raw(L, static_cast<int32_t>(bytes * 64));
      return 1;
    }
    // Refunded cycles are added back, so a refund does not lower the reported frame usage.
    case 1: k3_push_raw(L, cycles_2_frame_capacity(static_cast<int64_t>(c.cpu_frame) + c.cpu_refunded)); return 1;
    case 2: k3_push_raw(L, cycles_2_frame_capacity(c.cpu_api)); return 1;
    case 3: k3_push_int(L, pstate.text.stat_display); return 1;
    case 4: lua_pushstring(L, k3_printh_clipboard_text()); return 1;
    case 5: k3_push_int(L, 19); return 1;
    case 6: lua_pushstring(L, pstate.cart_data.param_current); return 1;
    case 7: k3_push_int(L, fr.fps_current); return 1;
    case 8: k3_push_int(L, fr.fps_target); return 1;
    case 9: k3_push_int(L, vusk_get_fps()); return 1;
    case 10: k3_push_int(L, fr.drop_count); return 1;
    case 11: k3_push_int(L, get_number_of_displays()); return 1;
    case 12: k3_push_int(L, 23); return 1;
    // Each pause-menu item moves these by 4: with 2 items stat(13) is 51 and stat(15) is 76.
    case 13: k3_push_int(L, 59 - 4 * pstate.cart_data.menu_item_count); return 1;
    case 14: k3_push_int(L, 104); return 1;
    case 15: k3_push_int(L, 68 + 4 * pstate.cart_data.menu_item_count); return 1;
    case 16:
    case 17:
    case 18:
    case 19: {
      int sfx = cart_sfx_on(n - 16);
      // With no memory-cart effect on channel n-16 the channel four higher is tried: stat(17)
      // looks at channel 1, then channel 5.
      k3_push_int(L, sfx >= 0 ? sfx : cart_sfx_on(n - 12));
      return 1;
    }
    case 20:
    case 21:
    case 22:
    case 23: {
      int note = sfx_note_on(n - 20);
      // As above for notes: stat(20) reads channel 0, then channel 4.
      k3_push_int(L, note >= 0 ? note : sfx_note_on(n - 16));
      return 1;
    }
    case 24: k3_push_int(L, song_playing() ? vusk_kuvo3_song_is_playing(pstate.memory_cart) : -1); return 1;
    case 25: k3_push_int(L, song_playing() ? vusk_state.song_pattern_count : -1); return 1;
    case 26: k3_push_int(L, song_playing() ? vusk_get_kuvo3_song_ticks() : -1); return 1;
    case 29: k3_push_raw(L, vusk_count_joysticks()); return 1;
    case 30: lua_pushboolean(L, devkit_on("devkit keyboard enabled") && pstate.buttons.key_queue_len > 0); return 1;
    case 31: {
      cstate_buttons &kb = pstate.buttons;
      if (!devkit_on("devkit keyboard enabled") || kb.key_queue_len <= 0) {
        lua_pushstring(L, "");
        return 1;
      }
      // Takes the first queued key and shifts the rest down; the length is capped at 256 first. A
      // queue "abc" returns "a" and leaves "bc" with length 2.
      char ch = static_cast<char>(kb.key_queue[0]);
      int len = kb.key_queue_len > 256 ? 256 : kb.key_queue_len;
      std::memmove(kb.key_queue, kb.key_queue + 1, static_cast<size_t>(len - 1));
      kb.key_queue_len = len - 1;
      lua_pushlstring(L, &ch, 1);
      return 1;
    }
    case 32:
    case 33:
    case 34:
    case 35:
    case 36: {
      if (!devkit_on("devkit mouse enabled")) {
        k3_push_int(L, 0);
        return 1;
      }
      // The buttons and the wheel as the frame's state has them.
      if (n >= 34) k3_buttons_read_mouse(n == 34 ? 7 : 0, n >= 35);
      // Indexed by n-32: 32 and 33 are the x and y that vusk_get_mouse fills, 34 the buttons, 35
      // and 36 the wheel.
      int v[5] = {0, 0, pstate.buttons.mouse_buttons, b.wheel_x, b.wheel_y};
      vusk_get_mouse(&v[0], &v[1], nullptr);
      k3_push_int(L, v[n - 32]);
      return 1;
    }
    case 37:
      k3_push_int(L, pstate.buttons.mouse_change);
      // Cleared on read: a second stat(37) gives 0 until the input code sets it again.
      pstate.buttons.mouse_change = 0;
      return 1;
    case 48:
    case 50:
    case 51:
    case 52:
    case 53:
    case 54:
    case 55:
    case 56:
    case 57:
    case 64:
    case 65:
    case 66:
    case 67:
    case 68:
    case 69:
    case 70:
    // These numbers answer nil and the next group the empty text.
    case 71: lua_pushnil(L); return 1;
    case 49:
    case 58:
    case 59:
    case 60:
    case 61:
    case 62:
    case 63: lua_pushstring(L, ""); return 1;
    case 80:
    case 81:
    case 82:
    case 83:
    case 84:
    case 85: return push_date(L, n - 80, 0);
    case 90:
    case 91:
    case 92:
    case 93:
    case 94:
    case 95: return push_date(L, n - 90, 1);
    case 100: {
      const char *label = get_run_chain_label();
      // No run-chain label gives nil rather than empty text.
      if (label) lua_pushstring(L, label);
      else lua_pushnil(L);
      return 1;
    }
    case 101:
      // The cart's lid is only reported while a cart runs and has one.
      if (pstate.run.cart_running && pstate.paths.lid[0]) lua_pushstring(L, pstate.paths.lid);
      else lua_pushnil(L);
      return 1;
    case 103: lua_pushstring(L, pstate.paths.cart_hash); return 1;
    case 104: lua_pushboolean(L, 0); return 1;
    case 106: {
      // Room for the parameter text and the hash laid end to end; the hash is read only up to its
      // buffer size, as it may have no terminator.
      char text[KUVO3_PARAM_SIZE + sizeof pstate.paths.cart_hash];
      size_t a = std::strlen(pstate.cart_data.param_current);
      size_t h = strnlen(pstate.paths.cart_hash, sizeof pstate.paths.cart_hash);
      std::memcpy(text, pstate.cart_data.param_current, a);
      std::memcpy(text + a, pstate.paths.cart_hash, h);
      // Room for the 40 hexadecimal digits of a SHA-1 digest and the terminator.
      char digest[41];
      vusk_sha1(text, static_cast<int64_t>(a + h), digest);
      lua_pushstring(L, digest);
      return 1;
    }
    case 107: k3_push_int(L, pstate.run.load_result); return 1;
    case 108: k3_push_int(L, serial_sound_buffer_pos.load(std::memory_order_relaxed)); return 1;
    case 109: k3_push_int(L, cconfig.mix_buffer_size / 4); return 1;
    // Any number not handled above answers 0.
    default: k3_push_int(L, 0); return 1;
  }
}
