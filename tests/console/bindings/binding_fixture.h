// A language state with the console API, a console state with a memory cart,
// and a runner that compiles a chunk and runs it as a coroutine (so flip,
// yield and runtime errors can suspend it), rendering what it returned.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cart/ccart.h"
#include "console/bindings/k3_bindings.h"
#include "console/cstate.h"
#include "console/exec/k3_exec.h"
#include "console/k3_console_hooks.h"
#include "console/k3_runtime_error.h"
#include "framework/raster/vusk_bitmap.h"
#include "lang/lualib.h"
#include "support/lang_test_util.h"

namespace k3test {

inline lua_State *running_thread = nullptr;

// Numbers as whole numbers when they are, else as raw hex.
inline std::string render(lua_State *L, int i) {
  char buf[64];
  switch (lua_type(L, i)) {
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return lua_toboolean(L, i) ? "true" : "false";
    case LUA_TNUMBER: {
      int32_t raw = lua_tonumberx(L, i, nullptr);
      if ((raw & 0xffff) == 0) std::snprintf(buf, sizeof buf, "%d", raw >> 16);
      else std::snprintf(buf, sizeof buf, "raw:0x%08x", static_cast<uint32_t>(raw));
      return buf;
    }
    case LUA_TSTRING: return std::string("\"") + lua_tostring(L, i) + "\"";
    default: return lua_typename(L, lua_type(L, i));
  }
}

class BindingTest : public ::testing::Test {
protected:
  void SetUp() override {
    cstate_reset_all(&pstate);
    kuvo3_error_string[0] = 0;
    k3_console_hooks.app = {};
    k3_console_hooks.app.cart_thread = [] { return running_thread; };
    cart = vusk_create_kuvo3_cart();
    screen = vusk_create_bitmap(128, 128, 8);
    ASSERT_NE(cart, nullptr);
    pstate.memory_cart = cart;
    pstate.resources.draw_target = screen;
    pstate.frame_rate.fps_current = pstate.frame_rate.fps_target = 30;
    L = lua_newstate(plain_alloc, nullptr);
    ASSERT_NE(L, nullptr);
    add_c_functions(L);
    add_c_functions_system(L);
    L0 = L;
  }
  void TearDown() override {
    L0 = nullptr;
    running_thread = nullptr;
    lua_close(L);
    k3_console_hooks.app = {};
    pstate.memory_cart = nullptr;
    pstate.resources.draw_target = nullptr;
    vusk_destroy_bitmap(screen);
    vusk_destroy_kuvo3_cart(cart);
    cstate_reset_all(&pstate);
  }

  // Runs code; the rendered results, or "error: ..." / "yield" as the only entry.
  std::vector<std::string> run(const std::string &code) {
    status = -1;
    lua_State *co = lua_newthread(L);
    int base = lua_gettop(L);
    TextReader reader(code);
    if (lua_load(co, read_text, &reader, "=test", nullptr) != 0)
      return {"syntax: " + std::string(lua_tostring(co, -1))};
    running_thread = co;
    status = lua_resume(co, nullptr, 0);
    running_thread = nullptr;
    std::vector<std::string> out;
    if (status == LUA_YIELD) out.push_back("yield");
    if (status > LUA_YIELD) {
      out.push_back("error: " + std::string(lua_tostring(co, -1) ? lua_tostring(co, -1) : "?"));
    } else {
      for (int i = 1; i <= lua_gettop(co); i++) out.push_back(render(co, i));
    }
    lua_settop(L, base - 1);
    return out;
  }

  std::string one(const std::string &code) {
    std::vector<std::string> r = run(code);
    return r.size() == 1 ? r[0] : "(" + std::to_string(r.size()) + " results)";
  }

  int32_t cpu_after(const std::string &code) {
    pstate.counters.cpu_api = 0;
    run(code);
    return pstate.counters.cpu_api;
  }

  lua_State *L = nullptr;
  ccart *cart = nullptr;
  cbitmap *screen = nullptr;
  int status = -1;
};

}  // namespace k3test
