// The pxa decoder on arbitrary blocks (the header is forced, the rest is the
// input), with an output limit taken from the first byte; and the input as
// text through the encoder, which must decode back to it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cart/code_compress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0x20000) return 0;
  std::vector<uint8_t> block(data, data + size);
  if (block.size() >= 4) memcpy(block.data(), "\0pxa", 4);
  int limit = size ? 1 + data[0] * 257 : 1;
  // Exactly sized buffers: any stray read or write is a sanitizer error.
  std::vector<char> out(limit);
  pxa_decompress(block.data(), (int)block.size(), out.data(), limit);

  int length = size < (size_t)CODE_COMPRESS_MAX_TEXT ? (int)size : CODE_COMPRESS_MAX_TEXT;
  std::vector<unsigned char> packed(CODE_COMPRESS_BUFFER);
  int n = compress_mini((const char *)data, packed.data(), length, (int)packed.size());
  if (n < 0 || (length == 0) != (n == 0)) abort();
  if (n > 0) {
    packed.resize(n);
    std::vector<char> text(length + 1, 1);
    if (decompress_mini(packed.data(), n, text.data(), length + 1) != 0) abort();
    if (memcmp(text.data(), data, length) != 0 || text[length] != 0) abort();
  }
  return 0;
}
