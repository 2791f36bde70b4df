// Console memory: single peeks and pokes across the ranges (each decodes in
// constant time) and a memcpy of the whole screen.
#include <benchmark/benchmark.h>

#include "cart/ccart.h"
#include "console/cstate.h"
#include "console/k3_memory.h"
#include "framework/vusk_bitmap.h"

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
const int kAddresses[] = {0x0123, 0x1456, 0x2789, 0x3042, 0x3105, 0x3333,
                          0x4400, 0x5e11, 0x5f25, 0x5f90, 0x6abc};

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

void BM_MemcpyScreenFromRam(benchmark::State &state) {
  Machine m;
  for (auto _ : state) {
    kuvo3_memcpy(&pstate, m.cart, 0x6000, 0x4300, 0x2000);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 0x2000);
}
BENCHMARK(BM_MemcpyScreenFromRam);

void BM_MemcpyScreenToItself(benchmark::State &state) {
  Machine m;
  for (auto _ : state) {
    kuvo3_memcpy(&pstate, m.cart, 0x6040, 0x6000, 0x1fc0);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 0x1fc0);
}
BENCHMARK(BM_MemcpyScreenToItself);

}  // namespace

BENCHMARK_MAIN();
