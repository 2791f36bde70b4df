// A console ready to run carts without the shell: memory cart, working cart,
// draw target, sixteen code tabs, the built-in font, and the console API with
// the hidden main-loop helpers the epilogue calls replaced by small
// stand-ins (flip yields, _set_fps sets the rate, stat answers 7 and 11).
// Console text goes to standard output (exec mode) unless a test turns it
// off, so tests read it with CaptureStdout.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cart/ccart.h"
#include "console/bindings/k3_bindings.h"
#include "console/cstate.h"
#include "console/exec/k3_cdata.h"
#include "console/exec/k3_console_text.h"
#include "console/exec/k3_exec.h"
#include "console/exec/k3_program.h"
#include "console/k3_console_hooks.h"
#include "console/k3_random.h"
#include "console/k3_memory.h"
#include "framework/core/vusk_main.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_font.h"
#include "framework/text/vusk_ctext.h"
#include "lang/lauxlib.h"
#include "lang/lconsole.h"
#include "lang/lua.h"

namespace exec_test {

// What the stand-in bindings saw.
struct Record {
  std::vector<std::string> emitted;  // emit(...) arguments joined by ","
  int flips = 0;
  ccart *working = nullptr;
  int extra_cost = 0;  // charged by spend(n)
};

inline Record record;

inline int t_flip(lua_State *L) {
  record.flips++;
  pstate.counters.cpu_frame = 0;
  pstate.counters.cpu_api = 0;
  pstate.counters.cpu_since_yield = 0;
  return lua_yield(L, 0);
}

inline int t_set_fps(lua_State *L) {
  int n = static_cast<int>(lua_tointeger(L, 1));
  pstate.frame_rate.fps_current = pstate.frame_rate.fps_target = n;
  return 0;
}

inline int t_set_mainloop_exists(lua_State *L) {
  pstate.run.main_loop_exists = static_cast<int>(lua_tointeger(L, 1));
  return 0;
}

inline int t_nothing(lua_State *) { return 0; }

inline int t_true(lua_State *L) {
  lua_pushboolean(L, 1);
  return 1;
}

inline int t_false(lua_State *L) {
  lua_pushboolean(L, 0);
  return 1;
}

inline int t_stat(lua_State *L) {
  int n = static_cast<int>(lua_tointeger(L, 1));
  int v = 0;
  if (n == 7) v = pstate.frame_rate.fps_current;
  if (n == 11) v = 1;
  lua_pushinteger(L, static_cast<lua_Integer>(static_cast<uint32_t>(v) << 16));
  return 1;
}

inline int t_emit(lua_State *L) {
  std::string s;
  for (int i = 1; i <= lua_gettop(L); i++) {
    if (i > 1) s += ",";
    const char *t = lua_tostring(L, i);
    s += t ? t : (lua_isnil(L, i) ? "nil" : (lua_isboolean(L, i) ? (lua_toboolean(L, i) ? "true" : "false") : "?"));
  }
  record.emitted.push_back(s);
  return 0;
}

inline int t_spend(lua_State *L) {
  int n = static_cast<int>(lua_tointeger(L, 1));
  record.extra_cost += n;
  spend_cpu(n);
  return 0;
}

inline int test_registration(lua_State *L) {
  add_c_functions(L);
  lua_register(L, "flip", t_flip);
  lua_register(L, "_set_fps", t_set_fps);
  lua_register(L, "_set_mainloop_exists", t_set_mainloop_exists);
  lua_register(L, "_update_buttons", t_nothing);
  lua_register(L, "_startframe", t_nothing);
  lua_register(L, "_mark_cpu", t_nothing);
  lua_register(L, "_update_framerate", t_nothing);
  lua_register(L, "_map_display", t_true);
  lua_register(L, "_get_menu_item_selected", t_false);
  lua_register(L, "stat", t_stat);
  lua_register(L, "emit", t_emit);
  lua_register(L, "spend", t_spend);
  return 0;
}

// What a charge can move: every CPU counter (stat(1) reads them), the
// language core's hook count and a soft yield pending in it.
struct ChargeState {
  int32_t remainder = 0, since_yield = 0, frame = 0, api = 0, refunded = 0;
  int hook = 0, soft_yield = 0;
  bool operator==(const ChargeState &) const = default;
};

inline void no_hook(lua_State *, lua_Debug *) {}

// Sets the counters (nothing refunded) and a count hook that does nothing,
// with a count of 1000; a soft yield is made pending when asked.
inline void set_charge_state(int32_t remainder, int32_t since_yield, int32_t frame, int32_t api, bool soft_yield) {
  cstate_counters &c = pstate.counters;
  c.cpu_remainder = remainder;
  c.cpu_since_yield = since_yield;
  c.cpu_frame = frame;
  c.cpu_api = api;
  c.cpu_refunded = 0;
  kuvo3_soft_yield_count = 0;
  lua_sethook(L0, no_hook, LUA_MASKCOUNT, 1000);
  if (soft_yield) lua_kuvo3_soft_yield(L0);
}

inline ChargeState charge_state() {
  const cstate_counters &c = pstate.counters;
  ChargeState r;
  r.remainder = c.cpu_remainder;
  r.since_yield = c.cpu_since_yield;
  r.frame = c.cpu_frame;
  r.api = c.cpu_api;
  r.refunded = c.cpu_refunded;
  r.hook = lua_get_cpu(L0);
  r.soft_yield = kuvo3_soft_yield_count;
  return r;
}

// Each part of got against the same part of expected.
inline void expect_charge_state(const ChargeState &got, const ChargeState &expected) {
  EXPECT_EQ(got.remainder, expected.remainder);
  EXPECT_EQ(got.since_yield, expected.since_yield);
  EXPECT_EQ(got.frame, expected.frame);
  EXPECT_EQ(got.api, expected.api);
  EXPECT_EQ(got.refunded, expected.refunded);
  EXPECT_EQ(got.hook, expected.hook);
  EXPECT_EQ(got.soft_yield, expected.soft_yield);
}

class ExecTest : public ::testing::Test {
protected:
  void SetUp() override {
    cstate_reset_all(&pstate);
    record = Record{};
    k3_console_hooks.app = {};
    k3_console_hooks.exec = {};
    k3_exec_shell = {0, 0, -1, 0, 1};
    kuvo3_runtime_line = 0;
    kuvo3_soft_yield_count = 0;
    saved_lang_hooks = kuvo3_lang_hooks;
    cstate_attach();
    k3_exec_attach();
    k3_console_hooks.exec.add_c_functions = test_registration;
    vusk_text_init();
    memory_cart = vusk_create_kuvo3_cart();
    working = vusk_create_kuvo3_cart();
    target = vusk_create_bitmap(128, 128, 8);
    ASSERT_NE(memory_cart, nullptr);
    ASSERT_NE(working, nullptr);
    ASSERT_NE(target, nullptr);
    pstate.memory_cart = memory_cart;
    pstate.resources.draw_target = target;
    pstate.resources.displays[0] = target;
    pstate.resources.font = vusk_font1;
    pstate.resources.exec_mode = 1;
    record.working = working;
    k3_console_hooks.app.working_cart = [] { return record.working; };
    for (int i = 0; i < KUVO3_CODE_TABS; i++) {
      tabs[i] = vusk_create_ctext(nullptr, 65536);
      pstate.tabs.tabs[i] = tabs[i];
    }
    saved_high = get_rand_seed(0);
    saved_low = get_rand_seed(1);
    saved_quit = vusk_quit;
  }

  void TearDown() override {
    if (L0) {
      lua_close(L0);
      L0 = nullptr;
    }
    EXPECT_EQ(pstate.lang_memory.memory_charged, 0) << "the allocator's charges did not balance";
    for (int i = 0; i < KUVO3_CODE_TABS; i++) {
      vusk_destroy_ctext(tabs[i]);
      pstate.tabs.tabs[i] = nullptr;
    }
    pstate.memory_cart = nullptr;
    pstate.resources.draw_target = nullptr;
    pstate.resources.displays[0] = nullptr;
    vusk_destroy_bitmap(target);
    vusk_destroy_kuvo3_cart(working);
    vusk_destroy_kuvo3_cart(memory_cart);
    vusk_text_exit();
    k3_console_hooks.app = {};
    k3_console_hooks.exec = {};
    kuvo3_lang_hooks = saved_lang_hooks;
    set_rand_seed(0, saved_high);
    set_rand_seed(1, saved_low);
    vusk_quit = saved_quit;
    cstate_reset_all(&pstate);
  }

  // Puts code in the working cart and its tabs, as loading a cart does.
  void set_code(const std::string &code) {
    size_t n = std::min(code.size(), static_cast<size_t>(CCART_CODE_SIZE - 1));
    std::memcpy(working->code, code.data(), n);
    working->code[n] = 0;
    split_code_to_tabs();
  }

  // Loads and starts code as the shell's run action does; returns the
  // console text printed meanwhile.
  std::string start(const std::string &code) {
    set_code(code);
    pstate.run.run_mode = 0;
    pstate.run.pending_action = 1;
    testing::internal::CaptureStdout();
    run_cart();
    pstate.run.pending_action = 0;
    return testing::internal::GetCapturedStdout();
  }

  // Runs n console frames; returns the console text printed meanwhile.
  std::string frames(int n) {
    testing::internal::CaptureStdout();
    for (int i = 0; i < n; i++) run_slice();
    return testing::internal::GetCapturedStdout();
  }

  ccart *memory_cart = nullptr;
  ccart *working = nullptr;
  cbitmap *target = nullptr;
  ctext *tabs[KUVO3_CODE_TABS] = {};
  kuvo3_lang_hooks_t saved_lang_hooks{};
  uint32_t saved_high = 0, saved_low = 0;
  int saved_quit = 0;
};

}  // namespace exec_test
