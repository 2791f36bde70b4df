// Runs a fuzz target once over every file of a seed corpus folder, so the
// corpus is replayed as an ordinary test with any compiler. Each replay keeps
// what it writes in a HOME of its own under /tmp, removed at its end.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/support/private_home.h"
#include "tests/support/test_hooks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv) {
  static k3test::PrivateHome home;
  k3_test_attach();
  int count = 0;
  for (int i = 1; i < argc; i++) {
    std::filesystem::path root(argv[i]);
    if (!std::filesystem::exists(root)) continue;
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(root)) {
      for (auto &e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file()) files.push_back(e.path());
    } else {
      files.push_back(root);
    }
    for (auto &f : files) {
      std::ifstream in(f, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      count++;
    }
  }
  std::printf("replayed %d inputs\n", count);
  return 0;
}
