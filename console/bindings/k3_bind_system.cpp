// Input, time, frames, pause-menu items, cart data, serial channels, debug
// output and the hidden hooks the cart's main loop uses.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console/bindings/k3_binding_args.h"
#include "console/bindings/k3_bindings.h"
#include "console/cstate.h"
#include "console/draw/k3_draw.h"
#include "console/exec/k3_cdata.h"
#include "console/exec/k3_exec.h"
#include "console/exec/k3_frame_rate.h"
#include "console/exec/k3_program.h"
#include "console/input/k3_buttons.h"
#include "console/k3_console_hooks.h"
#include "console/k3_runtime_error.h"
#include "console/serial/k3_serial.h"
#include "console/storage/k3_file_quota.h"
#include "framework/core/vusk_main.h"
#include "framework/platform/vusk_platform.h"
#include "lang/lconsole.h"

namespace {

// Pause-menu labels of 256 bytes cost nothing; past that a cycle per 64
// bytes, as the language charges a long text it copies.
constexpr k3_text_rate K3_MENU_LABEL_RATE = {256, KUVO3_BYTES_SHIFT};
// Serial settings texts of 256 bytes cost nothing; past that a cycle a byte.
constexpr k3_text_rate K3_SERIAL_SETTINGS_RATE = {256, 0};

// Button i (clamped) of player p from one of the state's arrays; no
// argument gives players 0 and 1 as a 16-bit mask.
int button_query(lua_State *L, const int32_t (&state)[KUVO3_PLAYERS][KUVO3_BUTTONS], int pressed) {
  pstate.run.buttons_read = 1;
  if (lua_gettop(L) == 0) {
    k3_buttons_read(-1, 0, pressed);
    int mask = 0;
    for (int p = 0; p < 2; p++)
      for (int b = 0; b < KUVO3_BUTTONS; b++)
        if (state[p][b]) mask |= 1 << (8 * p + b);
    k3_push_int(L, mask);
    return 1;
  }
  spend_cpu(4);
  int32_t i = k3_arg_int(L, 1);
  int32_t p = k3_arg_int(L, 2);
  i = i < 0 ? 0 : i > 7 ? 7 : i;
  k3_buttons_read(i, p, pressed);
  lua_pushboolean(L, p >= 0 && p < KUVO3_PLAYERS && state[p][i]);
  return 1;
}

bool cart_data_allowed() { return pstate.paths.lid[0] || pstate.run.cart_identified || pstate.cart_data.cdata_id[0]; }

}  // namespace

int k3_btn(lua_State *L) { return button_query(L, pstate.buttons.b.held, 0); }
int k3_btnp(lua_State *L) { return button_query(L, pstate.buttons.b.pressed, 1); }

int k3_time(lua_State *L) {
  k3_push_raw(L, static_cast<int32_t>(static_cast<int64_t>(pstate.counters.ticks) * 65536 / 60));
  return 1;
}

int k3_flip(lua_State *L) {
  // The monitor keeps one entry a 60th of a second.
  record_resource_data();
  if (pstate.frame_rate.fps_current == 30) record_resource_data();
  // The buttons are not sampled here: the frame that follows gets its
  // state as it begins.
  if (k3_buttons_at(K3_AT_FLIP, L == L0) && k3_console_hooks.app.update_paused_menu)
    k3_console_hooks.app.update_paused_menu();
  // Only the main thread's flip ends the frame's accounting: a coroutine
  // that flips goes back to its resumer within the same frame.
  if (L == L0) {
    cstate_counters &c = pstate.counters;
    c.cpu_frame = 0;
    c.cpu_api = 0;
    k3_end_frame_budget();
  }
  pstate.run.holdframe = 0;
  serial_end_frame();
  return lua_yield_return_kuvo3(L, 0);
}

int k3_holdframe(lua_State *) {
  pstate.run.holdframe = 1;
  if (!pstate.frame_rate.holdframe_used) pstate.frame_rate.holdframe_used = 1;
  return 0;
}

int k3_menuitem(lua_State *L) {
  int32_t i = k3_arg_int(L, 1);
  if (i < 1 || i > KUVO3_MENU_ITEMS) return 0;
  char *label = pstate.cart_data.menu_labels[i - 1];
  int type = lua_type(L, 2);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) {
    label[0] = 0;
    return 0;
  }
  // Only the first 16 bytes are kept, and only they are looked at; a label
  // past the free length pays for its bytes as any long text does.
  size_t len = 0;
  const char *text = lua_tolstring(L, 2, &len);
  spend_cpu_past_free(len, K3_MENU_LABEL_RATE);
  size_t kept = strnlen(text, 16);
  std::memcpy(label, text, kept);
  label[kept] = 0;
  return 0;
}

int k3__get_menu_item_selected(lua_State *L) {
  int32_t i = k3_arg_int(L, 1);
  if (i < 1 || i > KUVO3_MENU_ITEMS) return 0;
  int32_t &chosen = pstate.cart_data.menu_selected[i - 1];
  lua_pushboolean(L, chosen != 0);
  chosen = 0;
  return 1;
}

int k3_cartdata(lua_State *L) {
  if (lua_type(L, 1) != LUA_TSTRING) return 0;
  const char *id = lua_tostring(L, 1);
  char *open_id = pstate.cart_data.cdata_id;
  int result = load_cdata(id);
  // An id opened without a file makes one when the data is saved: a new
  // file, so that a cart restarting itself with a new id each run cannot
  // fill the folder. Past the bound the id is not opened.
  if (result != 0 && open_id[0] && !std::strcmp(open_id, id)) {
    if (k3_file_work_allowed(K3_FILE_WORK_WRITE, 1)) {
      k3_disk_added(static_cast<int64_t>(k3_cdata_format(pstate.cart_data.cdata).size()), 1);
    } else {
      open_id[0] = 0;
    }
  }
  lua_pushboolean(L, result == 0);
  return 1;
}

int k3_dget(lua_State *L) {
  if (!cart_data_allowed()) {
    kuvo3_runtime_error("** dget called before cartdata()");
    return 0;
  }
  int32_t i = k3_arg_int(L, 1);
  k3_push_raw(L, i >= 0 && i < KUVO3_CDATA_WORDS ? pstate.cart_data.cdata[i] : 0);
  return 1;
}

int k3_dset(lua_State *L) {
  if (!cart_data_allowed()) {
    kuvo3_runtime_error("** dset called before cartdata()");
    return 0;
  }
  int32_t i = k3_arg_int(L, 1);
  if (i < 0 || i >= KUVO3_CDATA_WORDS) return 0;
  int32_t v = k3_arg_raw(L, 2);
  if (pstate.cart_data.cdata[i] != v) {
    pstate.cart_data.cdata[i] = v;
    pstate.cart_data.cdata_changed = 1;
  }
  return 0;
}

int k3_serial(lua_State *L) {
  int n = lua_gettop(L);
  int32_t channel = k3_arg_int(L, 1);
  if (n == 2 && lua_type(L, 2) == LUA_TSTRING) {
    // The settings text is read a word at a time: past a free length it
    // pays a cycle a byte, before it is read.
    size_t len = 0;
    const char *text = lua_tolstring(L, 2, &len);
    spend_cpu_past_free(len, K3_SERIAL_SETTINGS_RATE);
    set_serial_parameters(channel, text);
    return 0;
  }
  int32_t address = k3_arg_int(L, 2);
  int32_t bits = k3_arg_raw(L, 3) >> 13;
  int32_t count = n >= 4 ? k3_arg_int(L, 4) : 1;
  // A refused write (the frame's device allowance spent, a device that
  // fails) ends the repeats.
  for (int32_t k = 0; k < count; k++)
    if (write_to_serial_channel(channel, address, bits) == 0) break;
  // bits times count overflows 32 bits for long repeated writes.
  int64_t cost = static_cast<int64_t>(bits) * (count > 1 ? count : 1) / 64;
  spend_cpu(cost > 0x40000000 ? 0x40000000 : static_cast<int>(cost));
  return 0;
}

int k3_extcmd(lua_State *L) {
  if (lua_type(L, 1) != LUA_TSTRING) return 0;
  const char *command = lua_tostring(L, 1);
  if (!std::strcmp(command, "shutdown")) {
    vusk_quit = 1;
    return 0;
  }
  // A label is the whole screen translated pixel by pixel into a new
  // picture: charged by its pixels, four a cycle (a loop of it kept a core
  // busy).
  if (!std::strcmp(command, "label")) spend_cpu(K3_LABEL_CPU);
  // A screenshot or a video is written to a new file.
  if (!std::strcmp(command, "screen") || !std::strcmp(command, "video")) {
    spend_cpu(K3_FILE_WRITE_CPU);
    if (!k3_file_work_allowed(K3_FILE_WORK_WRITE, 1)) return 0;
    k3_disk_added(0, 1);  // its size is the shell's to know
  }
  if (k3_console_hooks.app.extcmd) k3_console_hooks.app.extcmd(command);
  return 0;
}

int k3__update_buttons(lua_State *L) {
  pstate.counters.ticks =
      static_cast<int32_t>(static_cast<uint32_t>(pstate.counters.ticks) + static_cast<uint32_t>(k3_arg_int(L, 1)));
  k3_buttons_at(K3_AT_CART_UPDATE, 1);
  return 0;
}

int k3__set_mainloop_exists(lua_State *L) {
  pstate.run.main_loop_exists = k3_arg_int(L, 1);
  return 0;
}

int k3__set_fps(lua_State *L) {
  // The frame budget divides by the rate: below 1 counts as 1.
  int32_t fps = k3_arg_int(L, 1);
  if (fps < 1) fps = 1;
  pstate.frame_rate.fps_current = fps;
  pstate.frame_rate.fps_target = fps;
  return 0;
}

int k3__mark_cpu(lua_State *L) {
  int32_t i = k3_arg_int(L, 1);
  i = i < 0 ? 0 : i > 2 ? 2 : i;
  pstate.frame_rate.cpu_marks[i] = pstate.counters.cpu_frame;
  pstate.frame_rate.time_marks[i] = k3_now_ms();
  return 0;
}

int k3_refund_cpu(lua_State *L) {
  if (pstate.counters.refund_enabled == 1) refund_cpu(k3_arg_int(L, 1));
  return 0;
}

int k3_update_frame_rate(lua_State *) {
  update_frame_rate();
  return 0;
}

int k3_traceback(lua_State *L) {
  print_traceback(L, true);
  return 0;
}

// Returns straight to the resume in the common case instead of unwinding.
int k3_yield(lua_State *L) {
  // The main thread's yield hands the cart back to the console as a flip does.
  k3_buttons_at(K3_AT_YIELD, L == L0);
  return lua_yield_return_kuvo3(L, lua_gettop(L));
}

int k3_radio(lua_State *L) {
  lua_pushnil(L);
  k3_push_int(L, 0);
  return 2;
}

int k3_set_draw_slice(lua_State *) { return 0; }

int k3__map_display(lua_State *L) {
  int32_t n = k3_arg_int(L, 1);
  n = n < 0 ? 0 : n > 6 ? 7 : n;
  // Displays other than 0 must be switched on first.
  if (n != 0 && pstate.kuvo3_ram[0x5f36] != 1) {
    lua_pushboolean(L, 0);
    return 1;
  }
  set_draw_display(n);
  lua_pushboolean(L, 1);
  return 1;
}
