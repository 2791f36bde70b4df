// Raster hot paths: full-screen fills, sprite drawing and the 8 -> 32 page blit.
#include <benchmark/benchmark.h>

#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_blit.h"
#include "framework/raster/vusk_draw.h"
#include "framework/raster/vusk_sprite.h"

namespace {

// The argument is the screen's bits per pixel.
void BM_RectfillFullScreen(benchmark::State &state) {
  // The argument picks an 8- or 32-bit screen, so both fill paths are measured.
  cbitmap *screen = vusk_create_bitmap(128, 128, (int)state.range(0));
  int c = 0;
  for (auto _ : state) {
    // Each pass fills with a new colour, so every pass writes changed values.
    vusk_rectfill(screen, 0, 0, 127, 127, ++c);
    benchmark::ClobberMemory();
  }
  // Throughput is counted in pixels filled.
  state.SetItemsProcessed(state.iterations() * 128 * 128);
  vusk_destroy_bitmap(screen);
}
BENCHMARK(BM_RectfillFullScreen)->Arg(8)->Arg(32);

// 256 8x8 sprites from a 128x128 sheet, a quarter of them partly off-screen.
void BM_DrawSprites8(benchmark::State &state) {
  cbitmap *sheet = vusk_create_bitmap(128, 128, 8);
  cbitmap *screen = vusk_create_bitmap(128, 128, 8);
  // The sheet holds the 16 colour indices in a diagonal pattern.
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) sheet->rows[y][x] = (unsigned char)((x ^ y) & 15);
  for (auto _ : state) {
    for (int i = 0; i < 256; i++) {
      // Because i stays below 256, s equals i and picks each of the 16x16 cells of the sheet once.
      const int s = i & 255;
      // Positions run from -4 to 131, so sprites near an edge cross x or y 0 or 127 and go through
      // clipping; i = 0 lands at (-4, -4).
      vusk_draw_sprite(sheet, screen, (s & 15) * 8, (s >> 4) * 8, (i * 37) % 136 - 4, (i * 53) % 136 - 4, 8, 8);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 256);
  vusk_destroy_bitmap(sheet);
  vusk_destroy_bitmap(screen);
}
BENCHMARK(BM_DrawSprites8);

void BM_DrawSprites32(benchmark::State &state) {
  cbitmap *sheet = vusk_create_bitmap(128, 128, 32);
  cbitmap *screen = vusk_create_bitmap(128, 128, 32);
  uint32_t *p = reinterpret_cast<uint32_t *>(sheet->pixels);
  for (int i = 0; i < 128 * 128; i++)
    p[i] = (uint32_t)((i * 2654435761u) & 0xFF7F7F7F) | (i % 3 ? 0xFF000000u : 0x80000000u);
  for (auto _ : state) {
    for (int i = 0; i < 256; i++)
      vusk_draw_sprite(sheet, screen, (i & 15) * 8, (i >> 4) * 8, (i * 37) % 136 - 4, (i * 53) % 136 - 4, 8, 8);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 256);
  vusk_destroy_bitmap(sheet);
  vusk_destroy_bitmap(screen);
}
BENCHMARK(BM_DrawSprites32);

void BM_Blit8To32Page(benchmark::State &state) {
  // The global palette is swapped for this run and restored at the end, so other benchmarks find
  // it as it was.
  cpalette *saved = vusk_palette;
  vusk_palette = vusk_create_palette();
  // 768 bytes are 256 RGB triples; i * 13 wraps modulo 256.
  for (int i = 0; i < 768; i++) vusk_palette->rgb[i] = (unsigned char)(i * 13);
  cbitmap *page = vusk_create_bitmap(128, 128, 8);
  cbitmap *out = vusk_create_bitmap(128, 128, 32);
  for (int i = 0; i < 128 * 128; i++) page->pixels[i] = (unsigned char)(i & 15);
  for (auto _ : state) {
    vusk_blit(page, out, 0, 0, 0, 0, 128, 128);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 128 * 128);
  vusk_destroy_bitmap(page);
  vusk_destroy_bitmap(out);
  vusk_destroy_palette(vusk_palette);
  vusk_palette = saved;
}
BENCHMARK(BM_Blit8To32Page);

void BM_Stretch8Page3x(benchmark::State &state) {
  cbitmap *page = vusk_create_bitmap(128, 128, 8);
  cbitmap *out = vusk_create_bitmap(384, 384, 8);
  for (auto _ : state) {
    // 128 to 384 is exactly three times on each side; throughput counts output pixels.
    vusk_stretch_blit(page, out, 0, 0, 384, 384, 0);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 384 * 384);
  vusk_destroy_bitmap(page);
  vusk_destroy_bitmap(out);
}
BENCHMARK(BM_Stretch8Page3x);

}  // namespace
