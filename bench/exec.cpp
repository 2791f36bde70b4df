// Host cost of a console frame: carts that use their whole CPU budget every
// frame, run headless slice by slice for 600 frames. The time shown per
// iteration is one frame (30 fps budget: 139810 cycles).
#include <benchmark/benchmark.h>

#include <cstring>

#include "cart/ccart.h"
#include "console/bindings/k3_bindings.h"
#include "console/cstate.h"
#include "console/exec/k3_exec.h"
#include "console/exec/k3_program.h"
#include "console/k3_console_hooks.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_font.h"
#include "framework/text/vusk_ctext.h"
#include "lang/lua.h"

namespace {

ccart *working = nullptr;

int flip_binding(lua_State *L) {
  pstate.counters.cpu_frame = pstate.counters.cpu_api = pstate.counters.cpu_since_yield = 0;
  return lua_yield(L, 0);
}

int set_fps_binding(lua_State *L) {
  pstate.frame_rate.fps_current = pstate.frame_rate.fps_target = static_cast<int>(lua_tointeger(L, 1));
  return 0;
}

int registration(lua_State *L) {
  add_c_functions(L);
  lua_register(L, "flip", flip_binding);
  lua_register(L, "_set_fps", set_fps_binding);
  return 0;
}

struct Console {
  ccart *memory_cart;
  cbitmap *target;
  ctext *tabs[KUVO3_CODE_TABS];

  explicit Console(const char *code) {
    cstate_reset_all(&pstate);
    cstate_attach();
    k3_exec_attach();
    k3_console_hooks.exec.add_c_functions = registration;
    vusk_text_init();
    memory_cart = vusk_create_kuvo3_cart();
    working = vusk_create_kuvo3_cart();
    target = vusk_create_bitmap(128, 128, 8);
    pstate.memory_cart = memory_cart;
    pstate.resources.draw_target = target;
    pstate.resources.displays[0] = target;
    pstate.resources.font = vusk_font1;
    k3_console_hooks.app.working_cart = [] { return working; };
    for (int i = 0; i < KUVO3_CODE_TABS; i++) pstate.tabs.tabs[i] = tabs[i] = vusk_create_ctext(nullptr, 65536);
    std::strcpy(working->code, code);
    split_code_to_tabs();
    pstate.run.pending_action = 1;
    run_cart();
    pstate.run.pending_action = 0;
  }
  ~Console() {
    lua_close(L0);
    L0 = nullptr;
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
  }
};

void run_frames(benchmark::State &state, const char *code) {
  Console console(code);
  if (pstate.run.run_mode != 1) {
    state.SkipWithError("the cart did not start");
    return;
  }
  int64_t cycles = 0;
  for (auto _ : state) {
    run_slice();
    cycles += k3_frame_budget();
  }
  if (pstate.run.run_mode != 1) state.SkipWithError("the cart stopped");
  state.counters["budget_cycles"] = static_cast<double>(k3_frame_budget());
}

// Arithmetic and local variables only.
void BM_FullBudgetArithmetic(benchmark::State &state) {
  run_frames(state, "local a,b=1,0 while true do b=(b+a*3)%1000 a=a+1 end");
}

// The mix of a typical game frame: table fields, calls, closures, strings.
void BM_FullBudgetMixed(benchmark::State &state) {
  run_frames(state,
             "local actors={} for i=1,64 do actors[i]={x=i,y=i*2,dx=1,dy=-1} end\n"
             "local function move(a) a.x=(a.x+a.dx)%128 a.y=(a.y+a.dy)%128 return a.x+a.y end\n"
             "while true do local s=0 for i=1,#actors do s=s+move(actors[i]) end local t='s'..(s%10) end");
}

// A cart that makes 100 small tables a frame and flips: the fixed cost of a
// frame, the full collection between frames included.
void BM_FrameWithGarbage(benchmark::State &state) {
  run_frames(state, "while true do for i=1,100 do local t={i,i,i} end flip() end");
}

// A cart that keeps about 1.5 MiB of tables and flips at once: the cost of
// the full collection at the start of every frame.
void BM_FrameWithLargeHeap(benchmark::State &state) {
  run_frames(state, "local keep={} for i=1,12000 do keep[i]={i,i,i,i} end while true do flip() end");
}

// A cart that makes garbage with its whole budget; past 2 MiB of charged
// memory the frame runs further sections, each after a full collection.
void BM_FullBudgetGarbage(benchmark::State &state) { run_frames(state, "while true do local t={1,2,3} end"); }

// Endless loops with the budget at 60 fps.
void BM_FullBudgetArithmetic60(benchmark::State &state) {
  run_frames(state, "_set_fps(60) local a,b=1,0 while true do b=(b+a*3)%1000 a=a+1 end");
}

// Joins of numbers at the full budget: each join writes two number texts;
// with a fraction they should cost at most twice the whole ones.
void BM_FullBudgetJoinFractions(benchmark::State &state) {
  run_frames(state, "local x=-1234.5678 while true do local v=x..x end");
}
void BM_FullBudgetJoinWholes(benchmark::State &state) {
  run_frames(state, "local x=-1234 while true do local v=x..x end");
}

BENCHMARK(BM_FullBudgetArithmetic)->Iterations(600)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_FullBudgetMixed)->Iterations(600)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_FrameWithGarbage)->Iterations(600)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_FrameWithLargeHeap)->Iterations(600)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_FullBudgetGarbage)->Iterations(600)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_FullBudgetArithmetic60)->Iterations(600)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_FullBudgetJoinFractions)->Iterations(600)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_FullBudgetJoinWholes)->Iterations(600)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace
