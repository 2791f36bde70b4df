// Host cost of one number text (string coercion, concatenation, tostr,
// print): whole numbers, numbers with a fraction, and for comparison the
// same fractional texts made by printing a double twice, as the C library
// does it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "lang/lobject.h"
#include "tests/support/printed_number_text.h"

namespace {

// 4096 raw values: whole numbers, or numbers with a fraction over the whole
// range of both signs.
std::vector<int32_t> sample(bool with_fraction) {
  std::vector<int32_t> raws;
  uint32_t x = 12345;
  for (int i = 0; i < 4096; i++) {
    x = x * 1103515245u + 12345u;
    uint32_t raw = with_fraction ? (x | 1u) : (x & 0xffff0000u);
    raws.push_back(static_cast<int32_t>(raw));
  }
  return raws;
}

template <int (*Write)(char *, lua_Number)>
void run(benchmark::State &state, bool with_fraction) {
  std::vector<int32_t> raws = sample(with_fraction);
  size_t i = 0;
  char buff[LUA_NUMBER_TEXT_SIZE];
  for (auto _ : state) {
    int l = Write(buff, raws[i]);
    benchmark::DoNotOptimize(l);
    benchmark::DoNotOptimize(buff);
    i = (i + 1) & 4095;
  }
}

void BM_NumberTextWhole(benchmark::State &state) { run<kuvo3_fixed_to_string>(state, false); }
void BM_NumberTextFraction(benchmark::State &state) { run<kuvo3_fixed_to_string>(state, true); }
void BM_NumberTextFractionPrinted(benchmark::State &state) { run<k3test::printed_number_text>(state, true); }

BENCHMARK(BM_NumberTextWhole);
BENCHMARK(BM_NumberTextFraction);
BENCHMARK(BM_NumberTextFractionPrinted);

}  // namespace
