// Console memory: single peeks and pokes across the ranges (each decodes in
// constant time) and the block operations, fast and byte by byte.
#include <benchmark/benchmark.h>

#include "cart/ccart.h"
#include "console/cstate.h"
#include "console/k3_console_hooks.h"
#include "console/k3_memory.h"
#include "framework/raster/vusk_bitmap.h"

namespace {

struct Machine {
  ccart *cart = vusk_create_kuvo3_cart();
  cbitmap *screen = vusk_create_bitmap(128, 128, 8);
  Machine() {
    cstate_reset_all(&pstate);
    pstate.memory_cart = cart;
    pstate.resources.draw_target = screen;
  }
  ~Machine() {
    pstate.memory_cart = nullptr;
    pstate.resources.draw_target = nullptr;
    vusk_destroy_bitmap(screen);
    vusk_destroy_kuvo3_cart(cart);
  }
};

// One address from each range: sprites, shared rows, map, flags, music,
// sound effects, RAM, cart data, registers, GPIO, screen.
const int kAddresses[] = {0x0123, 0x1456, 0x2789, 0x3042, 0x3105, 0x3333, 0x4400, 0x5e11, 0x5f25, 0x5f90, 0x6abc};

void BM_PokeEachRange(benchmark::State &state) {
  Machine m;
  int v = 0;
  for (auto _ : state) {
    for (int a : kAddresses) kuvo3_poke(&pstate, m.cart, a, ++v);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(kAddresses)));
}
BENCHMARK(BM_PokeEachRange);

void BM_PeekEachRange(benchmark::State &state) {
  Machine m;
  for (auto _ : state) {
    int sum = 0;
    for (int a : kAddresses) sum += kuvo3_peek(&pstate, m.cart, a);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(kAddresses)));
}
BENCHMARK(BM_PeekEachRange);

// Same address many times over the range: a poke's cost must not depend on
// where in the sound effects it lands.
void BM_PokeSfxByte(benchmark::State &state) {
  Machine m;
  int a = 0x3200 + static_cast<int>(state.range(0));
  for (auto _ : state) {
    kuvo3_poke(&pstate, m.cart, a, 0x5a);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PokeSfxByte)->Arg(0)->Arg(0x800)->Arg(0x10ff);

using BlockOp = void (*)(cstate *, ccart *, int32_t, int32_t, int32_t);

// Block operations, each beside its byte-by-byte reference so that one run
// shows the gain: args are dest, src (or value), length.
template <BlockOp op>
void BM_Block(benchmark::State &state) {
  Machine m;
  ccart *working = vusk_create_kuvo3_cart();
  static ccart *source;
  source = working;
  k3_console_hooks.app.working_cart = [] { return source; };
  pstate.kuvo3_ram[KUVO3_ADDR_UPPER_OPEN] = 1;
  int32_t dest = static_cast<int32_t>(state.range(0)), src = static_cast<int32_t>(state.range(1));
  int32_t n = static_cast<int32_t>(state.range(2));
  for (auto _ : state) {
    op(&pstate, m.cart, dest, src, n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * n);
  k3_console_hooks.app.working_cart = nullptr;
  vusk_destroy_kuvo3_cart(working);
}

// The whole screen from RAM (crossing cart data, registers and GPIO), onto
// itself one row down, RAM only, the screen into upper memory, sprite sheet
// onto the screen, a short row copy.
#define K3_COPY_ARGS                   \
  ->Args({0x6000, 0x4300, 0x2000})     \
      ->Args({0x6040, 0x6000, 0x1fc0}) \
      ->Args({0x6000, 0x4300, 0x1b00}) \
      ->Args({0x8000, 0x6000, 0x2000}) \
      ->Args({0x6000, 0x0000, 0x2000}) \
      ->Args({0x6000, 0x4300, 64})
BENCHMARK_TEMPLATE(BM_Block, kuvo3_memcpy) K3_COPY_ARGS;
BENCHMARK_TEMPLATE(BM_Block, kuvo3_memcpy_bytewise) K3_COPY_ARGS;
// Clearing the screen and general RAM.
BENCHMARK_TEMPLATE(BM_Block, kuvo3_memset)->Args({0x6000, 0x11, 0x2000})->Args({0x4300, 0, 0x1b00});
BENCHMARK_TEMPLATE(BM_Block, kuvo3_memset_bytewise)->Args({0x6000, 0x11, 0x2000})->Args({0x4300, 0, 0x1b00});
// Reloading the sprite sheet and map, and the sound effects.
BENCHMARK_TEMPLATE(BM_Block, kuvo3_reload)->Args({0, 0, 0x3100})->Args({0x3100, 0x3100, 0x1200});
BENCHMARK_TEMPLATE(BM_Block, kuvo3_reload_bytewise)->Args({0, 0, 0x3100})->Args({0x3100, 0x3100, 0x1200});

}  // namespace
