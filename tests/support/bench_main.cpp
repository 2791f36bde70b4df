// Entry of the benchmark programs that do not run the application: the test
// programs' attach step, then every benchmark.
#include <benchmark/benchmark.h>

#include "tests/support/test_hooks.h"

int main(int argc, char **argv) {
  k3_test_attach();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
