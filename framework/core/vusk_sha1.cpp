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

void SHA1ProcessMessageBlock(SHA1Context *c) {
  static const uint32_t K[] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
  uint32_t W[80];
  for (int t = 0; t < 16; t++)
    W[t] = static_cast<uint32_t>(c->Message_Block[t * 4]) << 24 | static_cast<uint32_t>(c->Message_Block[t * 4 + 1]) << 16 |
           static_cast<uint32_t>(c->Message_Block[t * 4 + 2]) << 8 | c->Message_Block[t * 4 + 3];
  for (int t = 16; t < 80; t++) W[t] = SHA1CircularShift(1, W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16]);
  uint32_t A = c->Intermediate_Hash[0], B = c->Intermediate_Hash[1], C = c->Intermediate_Hash[2],
           D = c->Intermediate_Hash[3], E = c->Intermediate_Hash[4];
  for (int t = 0; t < 80; t++) {
    uint32_t f;
    if (t < 20) f = (B & C) | ((~B) & D);
    else if (t < 40) f = B ^ C ^ D;
    else if (t < 60) f = (B & C) | (B & D) | (C & D);
    else f = B ^ C ^ D;
    uint32_t temp = SHA1CircularShift(5, A) + f + E + W[t] + K[t / 20];
    E = D;
    D = C;
    C = SHA1CircularShift(30, B);
    B = A;
    A = temp;
  }
  c->Intermediate_Hash[0] += A;
  c->Intermediate_Hash[1] += B;
  c->Intermediate_Hash[2] += C;
  c->Intermediate_Hash[3] += D;
  c->Intermediate_Hash[4] += E;
  c->Message_Block_Index = 0;
}

void SHA1Input(SHA1Context *c, const uint8_t *bytes, int64_t length) {
  for (int64_t i = 0; i < length; i++) {
    c->Message_Block[c->Message_Block_Index++] = bytes[i];
    c->Length += 8;
    if (c->Message_Block_Index == 64) SHA1ProcessMessageBlock(c);
  }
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
