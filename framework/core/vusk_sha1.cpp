#include "framework/core/vusk_sha1.h"

#include <stdio.h>
#include <string.h>

namespace {

struct SHA1Context {
  uint32_t Intermediate_Hash[5];
  uint64_t Length;  // bits
  int Message_Block_Index;
  uint8_t Message_Block[64];
};

uint32_t SHA1CircularShift(int bits, uint32_t word) { return (word << bits) | (word >> (32 - bits)); }

void SHA1Reset(SHA1Context *c) {
  c->Length = 0;
  c->Message_Block_Index = 0;
  c->Intermediate_Hash[0] = 0x67452301;
  c->Intermediate_Hash[1] = 0xEFCDAB89;
  c->Intermediate_Hash[2] = 0x98BADCFE;
  c->Intermediate_Hash[3] = 0x10325476;
  c->Intermediate_Hash[4] = 0xC3D2E1F0;
}

// One 64-byte block into the hash; the four rounds are separate, unrolled
// loops so that the round function is not chosen and the five words are not
// shuffled per step.
void SHA1ProcessBlock(uint32_t H[5], const uint8_t *block) {
  uint32_t W[80];
  for (int t = 0; t < 16; t++)
    W[t] = static_cast<uint32_t>(block[t * 4]) << 24 | static_cast<uint32_t>(block[t * 4 + 1]) << 16 |
           static_cast<uint32_t>(block[t * 4 + 2]) << 8 | block[t * 4 + 3];
  for (int t = 16; t < 80; t++) W[t] = SHA1CircularShift(1, W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16]);
  uint32_t A = H[0], B = H[1], C = H[2], D = H[3], E = H[4];
  auto step = [&](uint32_t f, uint32_t k, uint32_t w) {
    const uint32_t temp = SHA1CircularShift(5, A) + f + E + w + k;
    E = D;
    D = C;
    C = SHA1CircularShift(30, B);
    B = A;
    A = temp;
  };
#pragma GCC unroll 20
  for (int t = 0; t < 20; t++) step((B & C) | ((~B) & D), 0x5A827999, W[t]);
#pragma GCC unroll 20
  for (int t = 20; t < 40; t++) step(B ^ C ^ D, 0x6ED9EBA1, W[t]);
#pragma GCC unroll 20
  for (int t = 40; t < 60; t++) step((B & C) | (B & D) | (C & D), 0x8F1BBCDC, W[t]);
#pragma GCC unroll 20
  for (int t = 60; t < 80; t++) step(B ^ C ^ D, 0xCA62C1D6, W[t]);
  H[0] += A;
  H[1] += B;
  H[2] += C;
  H[3] += D;
  H[4] += E;
}

void SHA1ProcessMessageBlock(SHA1Context *c) {
  SHA1ProcessBlock(c->Intermediate_Hash, c->Message_Block);
  c->Message_Block_Index = 0;
}

// Whole blocks are hashed straight from the input; only the ends go
// through the context's buffer.
void SHA1Input(SHA1Context *c, const uint8_t *bytes, int64_t length) {
  c->Length += static_cast<uint64_t>(length) * 8;
  int64_t i = 0;
  while (i < length && c->Message_Block_Index != 0) {
    c->Message_Block[c->Message_Block_Index++] = bytes[i++];
    if (c->Message_Block_Index == 64) SHA1ProcessMessageBlock(c);
  }
  for (; length - i >= 64; i += 64) SHA1ProcessBlock(c->Intermediate_Hash, bytes + i);
  while (i < length) c->Message_Block[c->Message_Block_Index++] = bytes[i++];
}

void SHA1PadMessage(SHA1Context *c) {
  // The length needs the last 8 bytes of a block; a block too full for it is
  // padded out and processed first.
  c->Message_Block[c->Message_Block_Index++] = 0x80;
  if (c->Message_Block_Index > 56) {
    while (c->Message_Block_Index < 64) c->Message_Block[c->Message_Block_Index++] = 0;
    SHA1ProcessMessageBlock(c);
  }
  while (c->Message_Block_Index < 56) c->Message_Block[c->Message_Block_Index++] = 0;
  for (int i = 0; i < 8; i++) c->Message_Block[56 + i] = static_cast<uint8_t>(c->Length >> (56 - 8 * i));
  SHA1ProcessMessageBlock(c);
}

void SHA1Result(SHA1Context *c, uint32_t digest[5]) {
  SHA1PadMessage(c);
  for (int i = 0; i < 5; i++) digest[i] = c->Intermediate_Hash[i];
}

}  // namespace

int vusk_sha1(const void *data, int64_t length, char *output) {
  SHA1Context c;
  SHA1Reset(&c);
  if (data && length > 0) SHA1Input(&c, static_cast<const uint8_t *>(data), length);
  uint32_t d[5];
  SHA1Result(&c, d);
  if (output) snprintf(output, 41, "%08x%08x%08x%08x%08x", d[0], d[1], d[2], d[3], d[4]);
  return 1;
}
