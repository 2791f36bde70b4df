#include "cart/code_compress.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// ------------------------------------------------------------------ bits

// Bytes fill from their least significant bit; fields go least significant
// bit first.
class bit_writer {
public:
  bit_writer(unsigned char *out, int capacity, int start) : out_(out), capacity_(capacity), byte_(start) {}

  void put(uint32_t value, int bits) {
    for (int i = 0; i < bits; i++) put_bit((value >> i) & 1);
  }
  void put_bit(uint32_t bit) {
    if (byte_ >= capacity_) {
      overflow_ = true;
      return;
    }
    if (bit_ == 0) out_[byte_] = 0;
    out_[byte_] |= (unsigned char)(bit << bit_);
    if (++bit_ == 8) {
      bit_ = 0;
      byte_++;
    }
  }
  // Bytes used, a last partial byte included.
  int length() const { return byte_ + (bit_ ? 1 : 0); }
  bool overflow() const { return overflow_; }

private:
  unsigned char *out_;
  int capacity_;
  int byte_;
  int bit_ = 0;
  bool overflow_ = false;
};

class bit_reader {
public:
  bit_reader(const unsigned char *in, int size, int start) : in_(in), size_(size), byte_(start) {}

  uint32_t get(int bits) {
    uint32_t v = 0;
    for (int i = 0; i < bits; i++) v |= get_bit() << i;
    return v;
  }
  uint32_t get_bit() {
    if (byte_ >= size_) {
      past_end_ = true;
      return 0;
    }
    uint32_t b = (in_[byte_] >> bit_) & 1;
    if (++bit_ == 8) {
      bit_ = 0;
      byte_++;
    }
    return b;
  }
  // Whole bytes consumed from the start of the block.
  int position() const { return byte_; }
  bool past_end() const { return past_end_; }

private:
  const unsigned char *in_;
  int size_;
  int byte_;
  int bit_ = 0;
  bool past_end_ = false;
};

void put_be16(unsigned char *p, int v) {
  p[0] = (unsigned char)(v >> 8);
  p[1] = (unsigned char)v;
}
int get_be16(const unsigned char *p) { return p[0] << 8 | p[1]; }

const unsigned char PXA_HEADER[4] = {0, 'p', 'x', 'a'};
const unsigned char LEGACY_HEADER[4] = {':', 'c', ':', 0};

// ------------------------------------------------------------------ pxa encoder

constexpr int HASH_SIZE = 0x1000;
constexpr int WINDOW = 32767;

// Move-to-front byte table, the same at both ends; literals are coded as
// their index in it.
struct mtf_table {
  unsigned char bytes[256];
  void reset() {
    for (int i = 0; i < 256; i++) bytes[i] = (unsigned char)i;
  }
  int index_of(unsigned char c) const {
    for (int i = 0;; i++)
      if (bytes[i] == c) return i;
  }
  unsigned char take(int i) {
    unsigned char c = bytes[i];
    memmove(bytes + 1, bytes, (size_t)i);
    bytes[0] = c;
    return c;
  }
};

// Value bits of a literal at move-to-front index m: 4 + k for unary class k.
int literal_class(int m) {
  int k = 0;
  while (m >= 16 * ((2 << k) - 1)) k++;
  return k;
}

int literal_score(int m) {
  if (m < 16) return 42;
  int n = 4 + literal_class(m);
  return 256 / (2 * n - 2);
}

struct match {
  int length = 0;
  int distance = 0;
  int score = -1;
};

// Every position of the text listed under the 12-bit hash of its first three
// bytes, in increasing order: list h is order[start[h]] .. order[start[h+1]-1].
// Built once per text by counting; the block is the program's, never freed.
struct hash_index {
  int start[HASH_SIZE + 1];
  int fill[HASH_SIZE];
  uint16_t order[CODE_COMPRESS_MAX_TEXT];

  static int hash(const unsigned char *t) { return (t[0] * 7 + t[1] * 1503 + t[2] * 51717) & 0xfff; }

  void build(const unsigned char *t, int length) {
    memset(start, 0, sizeof start);
    int last = length - 3;
    for (int p = 0; p <= last; p++) start[hash(t + p) + 1]++;
    for (int h = 0; h < HASH_SIZE; h++) start[h + 1] += start[h];
    memcpy(fill, start, sizeof fill);
    for (int p = 0; p <= last; p++) order[fill[hash(t + p)]++] = (uint16_t)p;
  }

  match find(const unsigned char *t, int length, int p) const {
    match best;
    int left = length - p;
    if (left < 3) return best;
    int h = hash(t + p);
    int i = start[h], end = start[h + 1];
    // A list is searched only when its oldest entry lies inside the window.
    if (i == end || order[i] < p - WINDOW || order[i] > p - 1) return best;
    // No candidate can score above a match running to the end at the
    // cheapest distance.
    const int ceiling = left * 256 / 10;
    for (; i < end && order[i] < p && best.score < ceiling; i++) {
      int q = order[i];
      int d = p - q;
      int cost = d < 32 ? 10 : d < 1024 ? 16 : 21;
      // The shortest length that would score above the best so far: a
      // candidate that cannot reach it is passed over unmeasured, which
      // changes nothing as only a strictly greater score replaces the best.
      int need = ((best.score + 1) * cost + 255) / 256;
      if (need > left || (need > 0 && t[p + need - 1] != t[q + need - 1])) continue;
      int n = 0;
      while (n < left && t[p + n] == t[q + n]) n++;
      int score = n * 256 / cost;
      if (score > best.score) {
        best.length = n;
        best.distance = d;
        best.score = score;
      }
    }
    return best;
  }
};

hash_index pxa_index;

void put_literal(bit_writer &w, int m) {
  int k = literal_class(m);
  w.put_bit(1);
  for (int i = 0; i < k; i++) w.put_bit(1);
  w.put_bit(0);
  w.put((uint32_t)(m - 16 * ((1 << k) - 1)), 4 + k);
}

void put_copy(bit_writer &w, int distance, int length) {
  w.put_bit(0);
  uint32_t off = (uint32_t)(distance - 1);
  if (off < 32) {
    w.put_bit(1);
    w.put_bit(1);
    w.put(off, 5);
  } else if (off < 1024) {
    w.put_bit(1);
    w.put_bit(0);
    w.put(off, 10);
  } else {
    w.put_bit(0);
    w.put(off, 15);
  }
  int n = length - 3;
  for (;;) {
    int group = n < 7 ? n : 7;
    w.put((uint32_t)group, 3);
    n -= group;
    if (group < 7) break;
  }
}

struct pxa_stats {
  int copies = 0;
  int literals = 0;
  int copied = 0;
};

int pxa_encode(const char *text, unsigned char *output, int length, int capacity, pxa_stats *stats) {
  if (length <= 0) return 0;
  if (length > CODE_COMPRESS_MAX_TEXT || !text || !output || capacity < CODE_COMPRESS_HEADER) return -1;
  const unsigned char *t = (const unsigned char *)text;
  memcpy(output, PXA_HEADER, 4);
  put_be16(output + 4, length);
  put_be16(output + 6, 0);

  pxa_index.build(t, length);
  mtf_table mtf;
  mtf.reset();
  bit_writer w(output, capacity, CODE_COMPRESS_HEADER);

  int p = 0;
  while (p < length && !w.overflow()) {
    match m = pxa_index.find(t, length, p);
    int index = mtf.index_of(t[p]);
    int lit = literal_score(index);
    bool copy = m.length >= 3 && m.score > lit;
    if (copy && m.score <= 127) {
      // A slightly better match one or two bytes on is worth a literal now.
      int better = m.score * 6 / 5;
      if (pxa_index.find(t, length, p + 1).score > better || pxa_index.find(t, length, p + 2).score > better)
        copy = false;
    }
    if (copy) {
      put_copy(w, m.distance, m.length);
      p += m.length;
      stats->copies++;
      stats->copied += m.length;
    } else {
      put_literal(w, index);
      mtf.take(index);
      p++;
      stats->literals++;
    }
  }
  if (w.overflow()) return -1;
  int used = w.length();
  put_be16(output + 6, used & 0xffff);
  return used;
}

}  // namespace

int pxa_compress(const char *text, unsigned char *output, int length, int capacity) {
  pxa_stats stats;
  return pxa_encode(text, output, length, capacity, &stats);
}

int compress_mini(const char *text, unsigned char *output, int length, int capacity) {
  return pxa_compress(text, output, length, capacity);
}

int is_compressed_format_header(const unsigned char *block) {
  if (!block) return CODE_FORMAT_NONE;
  if (memcmp(block, LEGACY_HEADER, 4) == 0) return CODE_FORMAT_LEGACY;
  if (memcmp(block, PXA_HEADER, 4) == 0) return CODE_FORMAT_PXA;
  return CODE_FORMAT_NONE;
}

// ------------------------------------------------------------------ pxa decoder

int pxa_decompress(const unsigned char *block, int block_size, char *output, int limit) {
  if (!block || !output || limit <= 0 || block_size < CODE_COMPRESS_HEADER) return -1;
  int want = get_be16(block + 4);
  if (want > limit) want = limit;
  int stream_end = get_be16(block + 6);
  bit_reader r(block, block_size, CODE_COMPRESS_HEADER);
  mtf_table mtf;
  mtf.reset();
  unsigned char *out = (unsigned char *)output;
  int n = 0;
  while (r.position() < stream_end && n < want) {
    if (r.get_bit()) {
      int k = 0;
      while (r.get_bit() && !r.past_end()) k++;
      if (k > 4) break;  // an index above 255 ends the text
      int index = (int)r.get(4 + k) + 16 * ((1 << k) - 1);
      if (r.past_end()) return -1;
      if (index > 255) break;
      out[n++] = mtf.take(index);
    } else {
      int distance;
      if (r.get_bit()) {
        distance = r.get_bit() ? (int)r.get(5) + 1 : (int)r.get(10) + 1;
      } else {
        distance = (int)r.get(15) + 1;
      }
      int count = 3;
      for (;;) {
        int group = (int)r.get(3);
        count += group;
        if (group < 7 || r.past_end()) break;
      }
      if (r.past_end() || distance > n) {
        if (n < limit) out[n] = 0;
        return -1;
      }
      // Byte by byte: the source may overlap what is being written.
      for (int i = 0; i < count && n < want; i++, n++) out[n] = out[n - distance];
    }
    if (n < limit) out[n] = 0;
  }
  if (r.past_end()) return -1;
  return 0;
}

// ------------------------------------------------------------------ legacy decoder

namespace {

const char LEGACY_CHARS[] = "^\n 0123456789abcdefghijklmnopqrstuvwxyz!#%(){}[]<>+=/*:;.,~_";
static_assert(sizeof LEGACY_CHARS == 61, "60 characters");

// Old carts carry one of these at their very end; it is dropped on reading.
const char *const LEGACY_SHIMS[] = {
    "if(_update60)_update=function()_update60()_update60()end",
    "if(_update60)_update=function()_update60()_update_buttons()_update60()end",
};

// Where needle first occurs in the text (which ends at its first zero byte
// or after n bytes), or -1.
int first_occurrence(const char *text, int n, const char *needle, int len) {
  int text_len = (int)strnlen(text, (size_t)n);
  for (int i = 0; i + len <= text_len; i++)
    if (memcmp(text + i, needle, (size_t)len) == 0) return i;
  return -1;
}

}  // namespace

int legacy_decompress(const unsigned char *block, int block_size, char *output, int limit) {
  if (!block || !output || limit <= 0 || block_size < CODE_COMPRESS_HEADER) return -1;
  memset(output, 0, (size_t)limit);
  int want = get_be16(block + 4);
  if (limit < want) return 1;
  unsigned char *out = (unsigned char *)output;
  int n = 0, pos = CODE_COMPRESS_HEADER;
  while (n < want) {
    if (pos >= block_size) return -1;
    int b = block[pos++];
    if (b >= 1 && b < 60) {
      out[n++] = (unsigned char)LEGACY_CHARS[b];
      continue;
    }
    if (pos >= block_size) return -1;
    int second = block[pos++];
    if (b == 0) {
      out[n++] = (unsigned char)second;
      continue;
    }
    int distance = ((b - 60) << 4) + (second & 15);
    int count = (second >> 4) + 2;
    if (distance > n) return -1;
    // A copy that would reach past the decoded length stops there, so the
    // text never outgrows what its header promised.
    for (int i = 0; i < count && n < want; i++, n++) out[n] = out[n - distance];
  }
  for (const char *shim : LEGACY_SHIMS) {
    int len = (int)strlen(shim);
    int at = first_occurrence(output, n, shim, len);
    if (at >= 0 && at + len == n) {
      memset(output + at, 0, (size_t)len);
      n = at;
    }
  }
  return n;
}

int decompress_mini(const unsigned char *block, int block_size, char *output, int limit) {
  if (!block || block_size < 4) return 0;
  switch (is_compressed_format_header(block)) {
    case CODE_FORMAT_LEGACY: return legacy_decompress(block, block_size, output, limit);
    case CODE_FORMAT_PXA: return pxa_decompress(block, block_size, output, limit);
    default: return 0;
  }
}

// ------------------------------------------------------------------ legacy match finder

void legacy_match_finder_reset(legacy_match_finder *f) {
  for (int &p : f->last) p = -1;
}

int legacy_find_match(legacy_match_finder *f, const char *text, int length, int p, int *distance) {
  *distance = 0;
  if (p < 0 || length - p < 3) return 0;
  const unsigned char *t = (const unsigned char *)text;
  int h = (t[p] * 7 + t[p + 1] * 1503 - t[p + 2] * 1531) & (LEGACY_MATCH_HASH - 1);
  int q = f->last[h];
  f->last[h] = p;
  if (q < 0 || p - q > LEGACY_MATCH_WINDOW) return 0;
  int left = length - p, n = 0;
  while (n < left && n < LEGACY_MATCH_MAX && t[p + n] == t[q + n]) n++;
  if (n < 2) return 0;
  *distance = p - q;
  return n;
}

// ------------------------------------------------------------------ report

int pxa_compress_report(const char *path) {
  FILE *f = path ? fopen(path, "rbe") : nullptr;
  if (!f) return 1;
  std::vector<char> text(CODE_COMPRESS_MAX_TEXT + 1, 0);
  int len = (int)fread(text.data(), 1, CODE_COMPRESS_MAX_TEXT, f);
  fclose(f);
  std::vector<unsigned char> packed(CODE_COMPRESS_BUFFER);
  pxa_stats stats;
  int comp_len = pxa_encode(text.data(), packed.data(), len, (int)packed.size(), &stats);
  printf("len %d --> comp_len %d\n", len, comp_len);
  std::vector<char> back(CODE_COMPRESS_MAX_TEXT + 1, 0);
  if (comp_len > 0) pxa_decompress(packed.data(), comp_len, back.data(), (int)back.size());
  printf("decomp_len: %d\n", (int)strlen(back.data()));
  printf("blocks: %d literals %d\n", stats.copies, stats.literals);
  printf("block len: %3.3f\n", stats.copies ? (double)stats.copied / stats.copies : 0.0);
  return 0;
}
