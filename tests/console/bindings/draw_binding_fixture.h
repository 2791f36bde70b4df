// A language state with the console API installed over a console state with
// a memory cart and a 128x128 draw target, for running snippets that draw.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cart/ccart.h"
#include "console/bindings/k3_bindings.h"
#include "console/cstate.h"
#include "console/exec/k3_exec.h"
#include "console/k3_console_hooks.h"
#include "console/k3_memory.h"
#include "framework/raster/vusk_bitmap.h"
#include "lang/lauxlib.h"
#include "lang/lua.h"
#include "support/lang_test_util.h"

class DrawBindingTest : public ::testing::Test {
protected:
  void SetUp() override {
    cstate_reset_all(&pstate);
    k3_console_hooks.app = {};
    cart = vusk_create_kuvo3_cart();
    screen = vusk_create_bitmap(128, 128, 8);
    ASSERT_NE(cart, nullptr);
    ASSERT_NE(screen, nullptr);
    pstate.memory_cart = cart;
    pstate.resources.draw_target = screen;
    pstate.resources.font = nullptr;  // an earlier test's may be gone
    // The draw registers as a run starts them.
    for (int i = 0; i < 16; i++) {
      poke(0x5f00 + i, i == 0 ? 0x10 : i);
      poke(0x5f10 + i, i);
    }
    poke(0x5f22, 128);
    poke(0x5f23, 128);
    poke(0x5f25, 6);
    poke(0x5f5e, 0);
    L = lua_newstate(k3test::plain_alloc, nullptr);
    ASSERT_NE(L, nullptr);
    add_c_functions(L);
    L0 = L;
  }
  void TearDown() override {
    L0 = nullptr;
    lua_close(L);
    pstate.memory_cart = nullptr;
    pstate.resources.draw_target = nullptr;
    vusk_destroy_bitmap(screen);
    vusk_destroy_kuvo3_cart(cart);
    cstate_reset_all(&pstate);
  }
  void poke(int32_t a, int v) { kuvo3_poke(&pstate, cart, a, v); }
  int peek(int32_t a) { return kuvo3_peek(&pstate, cart, a); }

  // Runs a chunk; returns the cycles the bindings charged.
  int run(const std::string &code) {
    const int before = pstate.counters.cpu_api;
    int status = luaL_loadbuffer(L, code.data(), code.size(), "=test");
    if (status == 0) status = lua_pcall(L, 0, 0, 0);
    EXPECT_EQ(status, 0) << code << ": " << (lua_tostring(L, -1) ? lua_tostring(L, -1) : "");
    if (status != 0) lua_pop(L, 1);
    return pstate.counters.cpu_api - before;
  }
  // A global's raw 16.16 value (0 when it is not a number).
  int32_t raw(const char *name) {
    lua_getglobal(L, name);
    const int32_t v = lua_tonumberx(L, -1, nullptr);
    lua_pop(L, 1);
    return v;
  }
  int32_t num(const char *name) { return raw(name) >> 16; }
  std::string type_of(const char *name) {
    lua_getglobal(L, name);
    std::string t = lua_typename(L, lua_type(L, -1));
    lua_pop(L, 1);
    return t;
  }
  int px(int x, int y) { return screen->rows[y][x]; }
  // Pixels of colour c in the rectangle x0..x1, y0..y1 (inclusive).
  int count(int c, int x0 = 0, int y0 = 0, int x1 = 127, int y1 = 127) {
    int n = 0;
    for (int y = y0; y <= y1; y++)
      for (int x = x0; x <= x1; x++) n += screen->rows[y][x] == c;
    return n;
  }
  void sprite_pixel(int x, int y, int c) { cart->sprites->rows[y][x] = static_cast<unsigned char>(c); }

  lua_State *L = nullptr;
  ccart *cart = nullptr;
  cbitmap *screen = nullptr;
};
