// Console drawing per frame, through the bindings as a cart calls them: a
// full-screen map, 256 8x8 sprites, 100 filled circles and a full-screen
// textured line pass. One iteration is one frame's worth of calls; and one
// print of many line breaks.
#include <benchmark/benchmark.h>

#include <string>

#include "cart/ccart.h"
#include "console/bindings/k3_bindings.h"
#include "console/cstate.h"
#include "console/exec/k3_exec.h"
#include "console/k3_memory.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_font.h"
#include "lang/lauxlib.h"
#include "lang/lua.h"
#include "tests/support/lang_test_util.h"

namespace {

struct Console {
  ccart *cart = vusk_create_kuvo3_cart();
  cbitmap *screen = vusk_create_bitmap(128, 128, 8);
  lua_State *L = lua_newstate(k3test::plain_alloc, nullptr);

  Console() {
    cstate_reset_all(&pstate);
    pstate.memory_cart = cart;
    pstate.resources.draw_target = screen;
    for (int i = 0; i < 16; i++) {
      kuvo3_poke(&pstate, cart, 0x5f00 + i, i == 0 ? 0x10 : i);
      kuvo3_poke(&pstate, cart, 0x5f10 + i, i);
    }
    kuvo3_poke(&pstate, cart, 0x5f22, 128);
    kuvo3_poke(&pstate, cart, 0x5f23, 128);
    kuvo3_poke(&pstate, cart, 0x5f5e, 0);
    // A busy sheet and a map of non-zero cells.
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 128; x++) cart->sprites->rows[y][x] = static_cast<unsigned char>((x ^ y) & 15);
    for (int y = 0; y < 32; y++)
      for (int x = 0; x < 128; x++) cart->map->rows[y][x] = static_cast<unsigned char>(1 + (x + y) % 255);
    add_c_functions(L);
    L0 = L;
  }
  ~Console() {
    L0 = nullptr;
    lua_close(L);
    pstate.memory_cart = nullptr;
    pstate.resources.draw_target = nullptr;
    vusk_destroy_bitmap(screen);
    vusk_destroy_kuvo3_cart(cart);
  }
  // Compiles the frame's code into a function kept in the registry.
  int compile(const std::string &code) {
    luaL_loadbuffer(L, code.data(), code.size(), "=bench");
    return luaL_ref(L, LUA_REGISTRYINDEX);
  }
  void call(int ref) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    lua_call(L, 0, 0);
  }
};

void run_frames(benchmark::State &state, const char *code) {
  Console c;
  const int frame = c.compile(code);
  for (auto _ : state) {
    c.call(frame);
    benchmark::ClobberMemory();
  }
  state.counters["cycles/frame"] = static_cast<double>(pstate.counters.cpu_api) / state.iterations();
}

void BM_MapFullScreen(benchmark::State &state) { run_frames(state, "map(0, 0, 0, 0, 16, 16)"); }
BENCHMARK(BM_MapFullScreen);

void BM_Sprites256(benchmark::State &state) {
  run_frames(state, "for y = 0, 15 do for x = 0, 15 do spr(y * 16 + x, x * 8, y * 8) end end");
}
BENCHMARK(BM_Sprites256);

void BM_Circfill100(benchmark::State &state) {
  run_frames(state, "for i = 1, 100 do circfill((i * 37) % 128, (i * 53) % 128, 8, i % 16) end");
}
BENCHMARK(BM_Circfill100);

void BM_TlineFullScreen(benchmark::State &state) {
  run_frames(state, "for y = 0, 127 do tline(0, y, 127, y, 0, y / 8, 1 / 8, 0) end");
}
BENCHMARK(BM_TlineFullScreen);

}  // namespace

namespace {

void BM_Circ100(benchmark::State &state) {
  run_frames(state, "for i = 1, 100 do circ((i * 37) % 128, (i * 53) % 128, 4 + i % 40, i % 16) end");
}
BENCHMARK(BM_Circ100);

// 16x16 sprites scattered over and past the edges, about a fifth partly off.
void BM_Sprites16Edges(benchmark::State &state) {
  run_frames(state, "for i = 0, 63 do spr(i, (i * 37) % 152 - 16, (i * 53) % 152 - 16, 2, 2, i % 2 == 1) end");
}
BENCHMARK(BM_Sprites16Edges);

void BM_SsprScaled64(benchmark::State &state) {
  run_frames(state,
             "for i = 0, 63 do sspr((i % 8) * 16, 0, 16, 16, (i * 37) % 152 - 16, (i * 53) % 152 - 16, 32, 24) end");
}
BENCHMARK(BM_SsprScaled64);

// One print of n line breaks from the bottom line: a line and a scroll for
// each, nearly all of them past the screen's worth that changes a pixel.
void BM_PrintLineBreaks(benchmark::State &state) {
  Console c;
  vusk_text_init();
  pstate.resources.font = vusk_font1;
  const std::string breaks(static_cast<size_t>(state.range(0)), '\n');
  lua_pushlstring(c.L, breaks.data(), breaks.size());
  lua_setglobal(c.L, "s");
  const int frame = c.compile("cursor(0, 120) __print(s)");
  for (auto _ : state) {
    c.call(frame);
    benchmark::ClobberMemory();
  }
  pstate.resources.font = nullptr;
  vusk_text_exit();
}
BENCHMARK(BM_PrintLineBreaks)->Arg(1 << 15)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
