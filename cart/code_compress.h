// Compressed cart code. Two formats share the code area of a 32 KiB cart
// image: the legacy one (header ':' 'c' ':' 0), which is only read, and pxa
// (header 0 'p' 'x' 'a'), which every save writes. The pxa encoder is
// deterministic down to the bit: cart hashes are taken over its output.
//
// Text bytes are unsigned throughout. The encoder keeps one index block for
// the whole program and is meant for the main thread only.
#pragma once

// Every caller hands the encoder this much room; the longest code text
// (65535 characters, up to 14 bits each) needs about 112 KiB.
constexpr int CODE_COMPRESS_BUFFER = 0x40000;
// Longest text either format can carry: the decoded length is 16 bits.
constexpr int CODE_COMPRESS_MAX_TEXT = 0xffff;
constexpr int CODE_COMPRESS_HEADER = 8;

// The compressed length (header included) written to output, 0 for an empty
// text (nothing written), or -1 when the text is longer than
// CODE_COMPRESS_MAX_TEXT or the result would not fit in capacity bytes.
int compress_mini(const char *text, unsigned char *output, int length, int capacity);
int pxa_compress(const char *text, unsigned char *output, int length, int capacity);

// Decodes a block of block_size bytes into output, which holds limit bytes.
// Legacy: the text length, or 1 when limit is below the decoded length (the
// output is then all zero). pxa: 0. 0 for an unknown header. -1 for a block
// that breaks off or refers before the start of the text; what was decoded
// until then stays. Nothing outside the block or the output is touched, and
// the text is zero-terminated whenever it is shorter than limit.
int decompress_mini(const unsigned char *block, int block_size, char *output, int limit);
int pxa_decompress(const unsigned char *block, int block_size, char *output, int limit);
int legacy_decompress(const unsigned char *block, int block_size, char *output, int limit);

enum { CODE_FORMAT_NONE = 0, CODE_FORMAT_LEGACY = 1, CODE_FORMAT_PXA = 2 };
// The format whose header starts the block (which must hold 4 bytes).
int is_compressed_format_header(const unsigned char *block);

// Candidate copies for the legacy format, which nothing writes any more: the
// last position of each 12-bit hash of three bytes, within 3120 bytes back,
// matched for up to 17 bytes. Positions are offered in increasing order.
constexpr int LEGACY_MATCH_HASH = 0x1000;
constexpr int LEGACY_MATCH_WINDOW = 3120;
constexpr int LEGACY_MATCH_MAX = 17;
struct legacy_match_finder {
  int last[LEGACY_MATCH_HASH];
};
void legacy_match_finder_reset(legacy_match_finder *f);
// The match length at p (2 to 17; 0 for none, also with fewer than three
// bytes left) and its distance; p is then recorded under its hash.
int legacy_find_match(legacy_match_finder *f, const char *text, int length, int p, int *distance);

// Development aid: compresses the first 65535 bytes of a file, decodes them
// again and prints the lengths and the literal and copy counts. 1 when the
// file cannot be opened.
int pxa_compress_report(const char *path);
