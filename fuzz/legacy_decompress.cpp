// The legacy code decoder on arbitrary blocks: the header is forced, the
// output limit comes from the first byte, and the buffers are exactly sized
// so that any stray read or write is a sanitizer error.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cart/code_compress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0x20000) return 0;
  std::vector<uint8_t> block(data, data + size);
  if (block.size() >= 4) memcpy(block.data(), ":c:\0", 4);
  int limit = size ? 1 + data[0] * 257 : 1;
  std::vector<char> out(limit);
  int n = decompress_mini(block.data(), (int)block.size(), out.data(), limit);
  if (n > limit) abort();
  return 0;
}
