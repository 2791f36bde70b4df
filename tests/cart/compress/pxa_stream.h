// An independent writer and reader of pxa token streams, for tests that state
// what the encoder should choose as a list of tokens rather than as bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct pxa_token {
  int literal;   // the byte, or -1 for a copy
  int distance;  // copies
  int length;
};

inline pxa_token lit(unsigned char c) { return {c, 0, 0}; }
inline pxa_token copy(int distance, int length) { return {-1, distance, length}; }
inline bool operator==(const pxa_token &a, const pxa_token &b) {
  return a.literal == b.literal && (a.literal >= 0 || (a.distance == b.distance && a.length == b.length));
}

class pxa_bits {
public:
  void put(uint32_t v, int n) {
    for (int i = 0; i < n; i++) {
      if (bit_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() |= (uint8_t)(((v >> i) & 1) << (bit_ % 8));
      bit_++;
    }
  }
  const std::vector<uint8_t> &bytes() const { return bytes_; }

private:
  std::vector<uint8_t> bytes_;
  int bit_ = 0;
};

// Packs literals by move-to-front index (the index itself, not the byte).
inline void put_literal_index(pxa_bits &b, int index) {
  int k = 0;
  while (index >= 16 * ((2 << k) - 1)) k++;
  b.put(1, 1);
  for (int i = 0; i < k; i++) b.put(1, 1);
  b.put(0, 1);
  b.put((uint32_t)(index - 16 * ((1 << k) - 1)), 4 + k);
}

inline void put_copy(pxa_bits &b, int distance, int length) {
  b.put(0, 1);
  int off = distance - 1;
  if (off < 32) {
    b.put(3, 2);
    b.put((uint32_t)off, 5);
  } else if (off < 1024) {
    b.put(1, 2);  // "1" then "0"
    b.put((uint32_t)off, 10);
  } else {
    b.put(0, 1);
    b.put((uint32_t)off, 15);
  }
  int n = length - 3;
  for (;;) {
    int g = n < 7 ? n : 7;
    b.put((uint32_t)g, 3);
    n -= g;
    if (g < 7) break;
  }
}

// Header with the given lengths, then the stream.
inline std::vector<uint8_t> pxa_block(int decoded, const std::vector<uint8_t> &stream, int compressed = -1) {
  std::vector<uint8_t> out = {0, 'p', 'x', 'a', (uint8_t)(decoded >> 8), (uint8_t)decoded, 0, 0};
  out.insert(out.end(), stream.begin(), stream.end());
  int c = compressed < 0 ? (int)out.size() : compressed;
  out[6] = (uint8_t)(c >> 8);
  out[7] = (uint8_t)c;
  return out;
}

// The whole block for a token list.
inline std::vector<uint8_t> pack_tokens(const std::vector<pxa_token> &tokens) {
  pxa_bits b;
  uint8_t mtf[256];
  for (int i = 0; i < 256; i++) mtf[i] = (uint8_t)i;
  int decoded = 0;
  for (const pxa_token &t : tokens) {
    if (t.literal >= 0) {
      int i = 0;
      while (mtf[i] != t.literal) i++;
      put_literal_index(b, i);
      for (; i > 0; i--) mtf[i] = mtf[i - 1];
      mtf[0] = (uint8_t)t.literal;
      decoded++;
    } else {
      put_copy(b, t.distance, t.length);
      decoded += t.length;
    }
  }
  return pxa_block(decoded, b.bytes());
}

// The tokens of a well-formed block, each with the text position it starts at.
inline std::vector<std::pair<int, pxa_token>> read_tokens(const std::vector<uint8_t> &block) {
  std::vector<std::pair<int, pxa_token>> out;
  size_t bit = 64;
  auto get = [&](int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++, bit++) v |= (uint32_t)((block[bit / 8] >> (bit % 8)) & 1) << i;
    return v;
  };
  int decoded = block[4] << 8 | block[5];
  uint8_t mtf[256];
  for (int i = 0; i < 256; i++) mtf[i] = (uint8_t)i;
  int pos = 0;
  while (pos < decoded) {
    if (get(1)) {
      int k = 0;
      while (get(1)) k++;
      int index = (int)get(4 + k) + 16 * ((1 << k) - 1);
      uint8_t c = mtf[index];
      for (int i = index; i > 0; i--) mtf[i] = mtf[i - 1];
      mtf[0] = c;
      out.push_back({pos, lit(c)});
      pos++;
    } else {
      int d = get(1) ? (get(1) ? (int)get(5) : (int)get(10)) : (int)get(15);
      int n = 3;
      for (;;) {
        int g = (int)get(3);
        n += g;
        if (g < 7) break;
      }
      out.push_back({pos, copy(d + 1, n)});
      pos += n;
    }
  }
  return out;
}
