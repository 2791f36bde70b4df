// Compiles and runs arbitrary source through the language core with a small
// instruction budget: it must never crash or hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/k3run/k3run_core.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  k3run_options opt;
  opt.budget = 20000;
  opt.hook_count = 256;
  opt.memory_limit = 16u << 20;
  std::string src(reinterpret_cast<const char *>(data), size);
  (void)k3run_script(src, "=fuzz", opt);
  return 0;
}
