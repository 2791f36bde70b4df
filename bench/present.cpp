// Screen presentation per host frame: the composition of the console screen
// (plain and with a secondary-palette mode), the screen-mode transforms, the
// glitch, the TV frame and the whole draw hook with the pause menu open. The
// application is started headless so the interface pictures and font are the
// real ones from data.pod.
#include <benchmark/benchmark.h>

#include "console/cstate.h"
#include "framework/core/vusk_main.h"
#include "framework/platform/vusk_screen.h"
#include "framework/raster/vusk_bitmap.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"
#include "shell/menu/k3_pause_menu.h"
#include "shell/present/k3_present.h"

namespace {

char arg0[] = "bench_present";
char arg1[] = "-headless";
char *args[] = {arg0, arg1, nullptr};

void start() {
  static bool started = false;
  if (started) return;
  started = true;
  vusk_process.argc = 2;
  vusk_process.argv = args;
  vusk_main_init(2, args);
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) pstate.resources.displays[0]->rows[y][x] = static_cast<unsigned char>((x ^ y) & 15);
  pstate.run.run_mode = 1;
  pstate.run.cart_running = 1;
  pstate.run.pending_action = 0;
}

void BM_Compose(benchmark::State &state) {
  start();
  pstate.draw.ds.screen_mode = static_cast<int>(state.range(0));
  pstate.kuvo3_ram[0x5f5f] = static_cast<unsigned char>(state.range(1));
  for (auto _ : state) {
    blit_kuvo3_back_page_to_kuvo3_screen(0);
    benchmark::DoNotOptimize(pstate.resources.frame_copy->pixels[0]);
  }
  pstate.draw.ds.screen_mode = 0;
  pstate.kuvo3_ram[0x5f5f] = 0;
}
// Plain, zoom, rotation, and the gradient and mask palette modes.
BENCHMARK(BM_Compose)->Args({0, 0})->Args({3, 0})->Args({0x85, 0})->Args({0x40, 0x3c})->Args({1, 0x20});

void BM_Glitch(benchmark::State &state) {
  start();
  for (auto _ : state) {
    draw_extpal_glitch(pstate.resources.frame_copy);
    benchmark::DoNotOptimize(pstate.resources.frame_copy->pixels[0]);
  }
}
BENCHMARK(BM_Glitch);

void BM_TvFrame(benchmark::State &state) {
  start();
  cbitmap *page = vusk_create_bitmap(144, 136, 8);
  for (auto _ : state) {
    draw_tv_frame(page);
    benchmark::DoNotOptimize(page->pixels[0]);
  }
  vusk_destroy_bitmap(page);
}
BENCHMARK(BM_TvFrame);

void BM_DrawHookPaused(benchmark::State &state) {
  start();
  app.pause_page = 1;
  build_paused_menu();
  for (auto _ : state) {
    vusk_main_draw();
    benchmark::DoNotOptimize(vusk_back_page->pixels[0]);
  }
  app.pause_page = 0;
}
BENCHMARK(BM_DrawHookPaused);

}  // namespace

BENCHMARK_MAIN();
