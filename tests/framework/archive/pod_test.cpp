// Archive files: exact chunk bytes, round trips (plain and LZ4), pod
// boundaries, and archives whose sizes lie.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/raster/vusk_bitmap.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_memory.h"
#include "framework/archive/vusk_podfile.h"
#include "tests/support/test_files.h"

namespace {

using bytes = std::vector<unsigned char>;

// Appends v as four little-endian bytes; the cast to uint32_t first makes a negative length such
// as -1 shift as the bit pattern FF FF FF FF instead of sign-extending.
void put32(bytes &b, int32_t v) {
  for (int i = 0; i < 4; i++) b.push_back((unsigned char)((uint32_t)v >> (8 * i)));
}
// A chunk header is the 4 tag bytes followed by a 32-bit little-endian length, 8 bytes in all.
void put_tag(bytes &b, const char *tag, int32_t length) {
  b.insert(b.end(), tag, tag + 4);
  put32(b, length);
}
// Builds the same 76-byte pod header the writer emits: length 68 = 4 (a word set to 1) + 32 (name)
// + 4 (item count, fixed at 1 here) + 28 zero bytes.
void put_header(bytes &b, const char *name = "t") {
  put_tag(b, "CPOD", 68);
  put32(b, 1);
  char n[32] = {};
  // Copying at most 31 characters into the zeroed 32-byte array keeps the last byte zero, so the
  // stored name is always terminated.
  strncpy(n, name, 31);
  b.insert(b.end(), n, n + 32);
  put32(b, 1);
  b.insert(b.end(), 28, 0);
}
// Reads back a little-endian 32-bit word at byte offset at, the inverse of put32.
int32_t get32(const bytes &b, size_t at) {
  return (int32_t)((uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24);
}

// Writes a pod into a growable memory file and returns its bytes.
bytes save(cpod *pod) {
  // A buffer created with size 0 grows as the writer appends; the bytes are copied out before the
  // file is closed.
  cfile *f = vusk_create_buffer(0);
  EXPECT_EQ(vusk_save_pod_file(pod, f), 0);
  bytes out(f->data, f->data + f->size);
  vusk_fclose(f);
  return out;
}

// Reads pods from a copy of the bytes held in a memory file.
struct reader {
  bytes data;
  cfile *file;
  // data is initialised before the body runs, so the memory file is opened over the reader's own
  // copy, which lives as long as the reader.
  explicit reader(const bytes &b) : data(b) { file = vusk_fopen_memory(data.data(), (int)data.size()); }
  ~reader() { vusk_fclose(file); }
  // Each call continues from the memory file's current position, so repeated calls walk through
  // consecutive pods.
  cpod *next() { return vusk_load_pod_file(file); }
};

// Only the first pod is read; the temporary reader and its buffer go away once the call returns.
cpod *load(const bytes &b) { return reader(b).next(); }

// Sets the global LZ4 chunk switch for one scope; saved is taken by its default initialiser before
// the constructor body overwrites the field, and it is restored even when an ASSERT leaves the
// test early.
struct lz4_switch {
  int saved = cconfig.lz4_chunks;
  explicit lz4_switch(int on) { cconfig.lz4_chunks = on; }
  ~lz4_switch() { cconfig.lz4_chunks = saved; }
};

// Yields null when the slot holds no bitmap, which the allowance test relies on to skip other
// kinds.
cbitmap *bitmap_item(cpod *pod, int slot) { return static_cast<cbitmap *>(cpod_get_item(pod, slot, VUSK_TYPE_BITMAP)); }

TEST(PodWrite, SmallBitmapGivesExactChunks) {
  lz4_switch plain(0);
  cpod *pod = vusk_create_pod(0);
  strcpy(pod->name, "ui");
  cbitmap *b = vusk_create_bitmap(2, 2, 8);
  b->extra = 7;
  memcpy(b->pixels, "\x01\x02\x03\x04", 4);
  cpod_add_item(pod, VUSK_TYPE_BITMAP, b);
  bytes out = save(pod);

  // Worked size: 8 + 68 for the header, 8 for the bitmap chunk header, 24 for the body (five
  // 4-byte words plus 2 x 2 x 1 pixel bytes) = 108.
  ASSERT_EQ(out.size(), 8u + 68 + 8 + 24);
  EXPECT_EQ(memcmp(out.data(), "CPOD", 4), 0);
  EXPECT_EQ(get32(out, 4), 68);
  EXPECT_EQ(get32(out, 8), 1);
  EXPECT_STREQ(reinterpret_cast<const char *>(&out[12]), "ui");
  EXPECT_EQ(get32(out, 44), 1);  // item count
  // The first item chunk starts right after the 76-byte header.
  size_t c = 8 + 68;
  EXPECT_EQ(memcmp(&out[c], "CBMP", 4), 0);
  EXPECT_EQ(get32(out, c + 4), 24);
  // Body words in order: width 2, height 2, bpp 8, extra 7, then a zero word.
  const int32_t body[5] = {2, 2, 8, 7, 0};
  for (int i = 0; i < 5; i++) EXPECT_EQ(get32(out, c + 8 + 4 * i), body[i]);
  // Pixels follow the 8-byte chunk header and the 20 bytes of body words.
  EXPECT_EQ(memcmp(&out[c + 28], "\x01\x02\x03\x04", 4), 0);

  cpod *back = load(out);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->name, "ui");
  ASSERT_EQ(back->count, 1);
  cbitmap *r = bitmap_item(back, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->extra, 7);
  EXPECT_EQ(memcmp(r->pixels, "\x01\x02\x03\x04", 4), 0);
  vusk_destroy_pod(back);
  vusk_destroy_pod(pod);
}

// Every storable item kind survives a round trip, raw and with LZ4 chunks.
class PodRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(PodRoundTrip, EveryKindComesBack) {
  // The parameter is 0 for raw chunks and 1 for LZ4 chunks.
  lz4_switch mode(GetParam());
  cpod *pod = vusk_create_pod(0);
  cbitmap *b8 = vusk_create_bitmap(128, 128, 8);
  for (int i = 0; i < 128 * 128; i++) b8->pixels[i] = (unsigned char)(i * 7 / 13);
  cbitmap *b32 = vusk_create_bitmap(3, 5, 32);
  for (int i = 0; i < 15; i++) reinterpret_cast<uint32_t *>(b32->pixels)[i] = 0x01020304u * (i + 1);
  b32->extra = -3;
  cpalette *pal = vusk_create_palette();
  for (int i = 0; i < 768; i++) pal->rgb[i] = (unsigned char)(255 - i);
  cfile *f = vusk_create_buffer(0);
  vusk_fwrite("hello archive", 1, 13, f);
  strcpy(f->name, "hello.txt");
  cfile *empty = vusk_create_buffer(0);
  strcpy(empty->name, "empty");
  cpod_add_item(pod, VUSK_TYPE_BITMAP, b8);
  cpod_add_item(pod, VUSK_TYPE_PALETTE, pal);
  cpod_add_item(pod, VUSK_TYPE_FILE, f);
  cpod_add_item(pod, VUSK_TYPE_BITMAP, b32);
  cpod_add_item(pod, VUSK_TYPE_FILE, empty);
  bytes out = save(pod);
  // With LZ4 on, the first item's tag at offset 76 is the lowercase "cBMP", and the whole archive
  // is smaller than the 16384 pixel bytes of the first bitmap alone.
  if (GetParam()) {
    EXPECT_EQ(memcmp(&out[76], "cBMP", 4), 0);
    EXPECT_LT(out.size(), 128u * 128);
  }

  cpod *back = load(out);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->count, 5);
  cbitmap *r8 = bitmap_item(back, 0);
  ASSERT_NE(r8, nullptr);
  EXPECT_EQ(memcmp(r8->pixels, b8->pixels, 128 * 128), 0);
  auto *rp = static_cast<cpalette *>(cpod_get_item(back, 1, VUSK_TYPE_PALETTE));
  ASSERT_NE(rp, nullptr);
  EXPECT_EQ(memcmp(rp->rgb, pal->rgb, 768), 0);
  auto *rf = static_cast<cfile *>(cpod_get_item(back, 2, VUSK_TYPE_FILE));
  ASSERT_NE(rf, nullptr);
  EXPECT_STREQ(rf->name, "hello.txt");
  ASSERT_EQ(rf->size, 13);
  // A file item read back starts at position 0, not at the end where the writer left it.
  EXPECT_EQ(rf->pos, 0);
  EXPECT_EQ(memcmp(rf->data, "hello archive", 13), 0);
  cbitmap *r32 = bitmap_item(back, 3);
  ASSERT_NE(r32, nullptr);
  EXPECT_EQ(r32->bpp, 32);
  EXPECT_EQ(r32->extra, -3);
  EXPECT_EQ(memcmp(r32->pixels, b32->pixels, 60), 0);
  auto *re = static_cast<cfile *>(cpod_get_item(back, 4, VUSK_TYPE_FILE));
  ASSERT_NE(re, nullptr);
  // An empty file still comes back as an item of size 0 rather than being dropped.
  EXPECT_EQ(re->size, 0);
  vusk_destroy_pod(back);
  vusk_destroy_pod(pod);
}

INSTANTIATE_TEST_SUITE_P(RawAndLz4, PodRoundTrip, ::testing::Values(0, 1));

TEST(PodWrite, OneColourPageCompressesAndRestores) {
  lz4_switch on(1);
  cpod *pod = vusk_create_pod(0);
  cbitmap *b = vusk_create_bitmap(128, 128, 8);
  memset(b->pixels, 9, 128 * 128);
  cpod_add_item(pod, VUSK_TYPE_BITMAP, b);
  bytes out = save(pod);
  EXPECT_EQ(memcmp(&out[76], "cBMP", 4), 0);
  // The length field carries the uncompressed size, 16384 pixel bytes + 20 bytes of body words =
  // 16404, even though the chunk is stored compressed.
  EXPECT_EQ(get32(out, 80), 16384 + 20);
  // Bound: 76 header + 8 chunk header + 20 body words + 4 block size + 200, so the compressed
  // block of one repeated byte must be under 200 bytes.
  EXPECT_LT(out.size(), 76u + 8 + 20 + 4 + 200);
  cpod *back = load(out);
  ASSERT_NE(back, nullptr);
  cbitmap *r = bitmap_item(back, 0);
  ASSERT_NE(r, nullptr);
  for (int i = 0; i < 16384; i++) ASSERT_EQ(r->pixels[i], 9) << i;
  vusk_destroy_pod(back);
  vusk_destroy_pod(pod);
}

TEST(PodWrite, NullPodIsNoPodAndNullFileFails) {
  cfile *f = vusk_create_buffer(0);
  // A null pod is saved successfully as an 8-byte "CNOP" chunk whose length is zero.
  EXPECT_EQ(vusk_save_pod_file(nullptr, f), 0);
  ASSERT_EQ(f->size, 8);
  EXPECT_EQ(memcmp(f->data, "CNOP\0\0\0\0", 8), 0);
  vusk_fclose(f);
  cpod *pod = vusk_create_pod(0);
  // A null file is the failure case and returns 1.
  EXPECT_EQ(vusk_save_pod_file(pod, nullptr), 1);
  vusk_destroy_pod(pod);
}

TEST(PodWrite, MemoryBlocksAreNotStoredSoThePodReadsBackEmpty) {
  cpod *pod = vusk_create_pod(0);
  cpod_add_item(pod, VUSK_TYPE_MEMORY, vusk_malloc(10));
  bytes out = save(pod);
  // The memory item is not written, so only the 76-byte header is stored, and a pod with no items
  // loads as null.
  EXPECT_EQ(out.size(), 76u);
  EXPECT_EQ(load(out), nullptr);
  vusk_destroy_pod(pod);
}

TEST(PodRead, PodBoundaries) {
  cpod *one = vusk_create_pod(0);
  cpod_add_item(one, VUSK_TYPE_BITMAP, vusk_create_bitmap(1, 1, 8));
  bytes a = save(one), b = save(one), nop = save(nullptr);

  bytes two = a;
  two.insert(two.end(), b.begin(), b.end());
  reader r(two);
  cpod *p1 = r.next();
  ASSERT_NE(p1, nullptr);
  // The reader stops exactly at the next "CPOD" tag instead of consuming it, so the following call
  // starts on a whole header.
  EXPECT_EQ(r.file->pos, (int)a.size());  // left at the second "CPOD"
  cpod *p2 = r.next();
  EXPECT_NE(p2, nullptr);
  // At the end of the data, a further call returns null.
  EXPECT_EQ(r.next(), nullptr);
  vusk_destroy_pod(p1);
  vusk_destroy_pod(p2);

  bytes skip = nop;
  skip.insert(skip.end(), a.begin(), a.end());
  reader s(skip);
  // The "CNOP" chunk reads as null but is consumed, so the next call finds the pod stored after
  // it.
  EXPECT_EQ(s.next(), nullptr);
  cpod *p3 = s.next();
  EXPECT_NE(p3, nullptr);
  vusk_destroy_pod(p3);
  vusk_destroy_pod(one);
}

TEST(PodRead, DataThatIsNoPod) {
  // Empty input, two bytes too short for a tag, an item chunk with no pod header, and a null file
  // all give null.
  EXPECT_EQ(load({}), nullptr);
  EXPECT_EQ(load({'C', 'P'}), nullptr);
  bytes junk;
  put_tag(junk, "CBMP", 0);
  EXPECT_EQ(load(junk), nullptr);
  EXPECT_EQ(vusk_load_pod_file(nullptr), nullptr);
}

TEST(PodRead, FileNameOfSixtyFourBytesIsTerminated) {
  bytes b;
  put_header(b);
  // File chunk layout: the length word (0 here), a 4-byte data size (2), a 64-byte name with no
  // terminator, then the data bytes "hi".
  put_tag(b, "CFIL", 0);
  put32(b, 2);
  b.insert(b.end(), 64, 'n');
  b.push_back('h');
  b.push_back('i');
  cpod *pod = load(b);
  ASSERT_NE(pod, nullptr);
  auto *f = static_cast<cfile *>(cpod_get_item(pod, 0, VUSK_TYPE_FILE));
  ASSERT_NE(f, nullptr);
  // The 64-byte name is cut to 63 characters so it can be terminated, and the data after it is
  // still read from the right offset.
  EXPECT_EQ(strlen(f->name), 63u);
  EXPECT_EQ(memcmp(f->data, "hi", 2), 0);
  vusk_destroy_pod(pod);
}

TEST(PodRead, HeaderNameWithoutTerminatorIsCut) {
  bytes b;
  put_tag(b, "CPOD", 68);
  put32(b, 1);
  b.insert(b.end(), 32, 'x');
  put32(b, 1);
  b.insert(b.end(), 28, 0);
  // The palette gives the pod an item, since a pod with none loads as null.
  put_tag(b, "CPAL", 768);
  b.insert(b.end(), 768, 1);
  cpod *pod = load(b);
  ASSERT_NE(pod, nullptr);
  // A 32-byte name with no terminator is cut to 31 characters.
  EXPECT_EQ(strlen(pod->name), 31u);
  vusk_destroy_pod(pod);
}

TEST(PodRead, UnknownChunkIsPassedOverByItsLength) {
  bytes b;
  put_header(b);
  // An unknown tag's 12 bytes are skipped by its length, so the palette after it is still read.
  put_tag(b, "ZZZZ", 12);
  b.insert(b.end(), 12, 0xEE);
  put_tag(b, "CPAL", 768);
  b.insert(b.end(), 768, 3);
  cpod *pod = load(b);
  ASSERT_NE(pod, nullptr);
  ASSERT_EQ(pod->count, 1);
  EXPECT_NE(cpod_get_item(pod, 0, VUSK_TYPE_PALETTE), nullptr);
  vusk_destroy_pod(pod);
}

TEST(PodRead, TruncatedChunkGivesZeroFilledItem) {
  bytes b;
  put_header(b);
  // The length 36 is the 20 bytes of body words plus 4 x 4 pixel bytes; only 3 pixel bytes
  // actually follow.
  put_tag(b, "CBMP", 4 * 4 + 20);
  for (int32_t v : {4, 4, 8, 0, 0}) put32(b, v);
  b.insert(b.end(), {5, 6, 7});  // 3 of 16 pixels
  cpod *pod = load(b);
  ASSERT_NE(pod, nullptr);
  cbitmap *r = bitmap_item(pod, 0);
  ASSERT_NE(r, nullptr);
  // The bytes that exist are kept, and the 13 missing ones read as zero.
  EXPECT_EQ(r->pixels[2], 7);
  for (int i = 3; i < 16; i++) EXPECT_EQ(r->pixels[i], 0);
  vusk_destroy_pod(pod);
}

TEST(PodRead, NestedArchiveInAFileItem) {
  lz4_switch on(1);
  cpod *inner = vusk_create_pod(0);
  cpod_add_item(inner, VUSK_TYPE_BITMAP, vusk_create_bitmap(40, 10, 8));
  cfile *held = vusk_create_buffer(0);
  vusk_save_pod_file(inner, held);
  // Moves the held file back to its start after the inner pod was written into it.
  held->pos = 0;
  strcpy(held->name, "gfx.pod");
  cpod *outer = vusk_create_pod(0);
  cpod_add_item(outer, VUSK_TYPE_FILE, held);
  cpod *back = load(save(outer));
  ASSERT_NE(back, nullptr);
  auto *f = static_cast<cfile *>(cpod_get_item(back, 0, VUSK_TYPE_FILE));
  ASSERT_NE(f, nullptr);
  // The file item read back from the outer pod can itself be read as an archive, from its position
  // 0.
  cpod *again = vusk_load_pod_file(f);
  ASSERT_NE(again, nullptr);
  cbitmap *b = bitmap_item(again, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->width, 40);
  EXPECT_EQ(b->height, 10);
  vusk_destroy_pod(again);
  vusk_destroy_pod(back);
  vusk_destroy_pod(outer);
  vusk_destroy_pod(inner);
}

// Lying sizes: every case must end without touching memory it does not own
// (the sanitizer build checks that) and with the result named here.
struct lie {
  const char *name;
  bytes chunk;
  int items;  // items the pod must come back with (the palette after the lie, when reached)
};

// Writes the five body words w, h, bpp, 0, 0 after a header whose length is taken as given, so it
// may disagree with how many bytes really follow.
bytes bitmap_chunk(const char *tag, int32_t length, int32_t w, int32_t h, int32_t bpp, bytes rest = {}) {
  bytes b;
  put_tag(b, tag, length);
  for (int32_t v : {w, h, bpp, 0, 0}) put32(b, v);
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}
// A 4-byte block size followed by the block bytes; c is free to disagree with data.size().
bytes lz4_block(int32_t c, bytes data) {
  bytes b;
  put32(b, c);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

class PodLies : public ::testing::TestWithParam<lie> {};

TEST_P(PodLies, RefusedOrBounded) {
  bytes b;
  put_header(b);
  // Every case is followed by a 768-byte palette, so the item count tells whether reading got past
  // the lying chunk.
  b.insert(b.end(), GetParam().chunk.begin(), GetParam().chunk.end());
  put_tag(b, "CPAL", 768);
  b.insert(b.end(), 768, 2);
  cpod *pod = load(b);
  // A null pod counts as zero items.
  int count = pod ? pod->count : 0;
  EXPECT_EQ(count, GetParam().items);
  vusk_destroy_pod(pod);
}

// The length word is 0 and n is the claimed data size, followed by a 64-byte name of 'f' bytes and
// whatever rest holds.
bytes file_chunk(const char *tag, int32_t n, bytes rest = {}) {
  bytes b;
  put_tag(b, tag, 0);
  put32(b, n);
  b.insert(b.end(), 64, 'f');
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

// Each case is named by its name field, which becomes the test name.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PodLies,
    ::testing::Values(
        // A bitmap that cannot be made is passed over by its length: the palette is read.
        lie{"zero_width", bitmap_chunk("CBMP", 20 + 4, 0, 4, 8, {1, 2, 3, 4}), 1},
        lie{"negative_side", bitmap_chunk("CBMP", 20, -5, 4, 8), 1},
        lie{"bad_depth", bitmap_chunk("CBMP", 20 + 6, 2, 1, 24 + 1, {1, 2, 3, 4, 5, 6}), 1},
        lie{"huge_sides", bitmap_chunk("CBMP", 20, 0x7fffffff, 0x7fffffff, 32), 1},
        // Far more pixels than the data could hold: refused, not allocated.
        lie{"sides_past_the_data", bitmap_chunk("CBMP", 20 + 100000000, 10000, 10000, 8, {1, 2, 3, 4}), 0},
        lie{"lz4_sides_past_the_block", bitmap_chunk("cBMP", 20 + 100000000, 10000, 10000, 8, lz4_block(2, {0x10, 1})), 1},
        lie{"file_past_the_data", file_chunk("CFIL", 50000000, {1, 2, 3}), 0},
        lie{"lz4_file_past_the_block", file_chunk("cFIL", 50000000, lz4_block(2, {0x10, 1})), 1},
        lie{"bad_depth_negative_length", bitmap_chunk("CBMP", -100, 2, 2, 7), 0},
        lie{"length_past_end", bitmap_chunk("CBMP", 0x7fffffff, 2, 2, 7), 0},
        lie{"lz4_bad_depth_skips_block", bitmap_chunk("cBMP", 20, 2, 2, 3, lz4_block(2, {9, 9})), 1},
        // An impossible block size: nothing after it can be trusted.
        lie{"lz4_negative_block", bitmap_chunk("cBMP", 24, 2, 2, 8, lz4_block(-1, {})), 0},
        lie{"lz4_block_past_end", bitmap_chunk("cBMP", 24, 2, 2, 8, lz4_block(0x7ffffff0, {1, 2})), 0},
        // Garbage inside a well-sized block: the bitmap stays zero and reading goes on.
        lie{"lz4_garbage", bitmap_chunk("cBMP", 24, 2, 2, 8, lz4_block(3, {0xff, 0xff, 0xff})), 2},
        // A block that would write past the item.
        lie{"lz4_too_long", bitmap_chunk("cBMP", 24, 2, 2, 8, lz4_block(2, {0x50, 1})), 2},
        lie{"file_negative_size", file_chunk("CFIL", -1), 0},
        lie{"file_over_cap", file_chunk("CFIL", 0x7fffffff), 0},
        lie{"lz4_file_negative_block", file_chunk("cFIL", 8, lz4_block(-7, {})), 0},
        lie{"unknown_negative_length", [] { bytes b; put_tag(b, "QQQQ", -8); return b; }(), 0},
        lie{"unknown_past_end", [] { bytes b; put_tag(b, "QQQQ", 1 << 30); return b; }(), 0}),
    [](const ::testing::TestParamInfo<lie> &i) { return std::string(i.param.name); });

// Where each chunk of a saved pod ends, found from the chunk layouts alone.
std::vector<size_t> chunk_ends(const bytes &b) {
  std::vector<size_t> ends;
  size_t at = 0;
  // A chunk needs at least 8 bytes for its tag and length; a shorter tail ends the walk.
  while (at + 8 <= b.size()) {
    std::string tag(reinterpret_cast<const char *>(&b[at]), 4);
    size_t end = at + 8;
    // For these tags the length field counts every body byte after the 8-byte header.
    if (tag == "CPOD" || tag == "CBMP" || tag == "CPAL") end += (size_t)get32(b, at + 4);
    else if (tag == "cBMP") end += 20 + 4 + (size_t)get32(b, at + 28);
    else if (tag == "CFIL") end += 4 + 64 + (size_t)get32(b, at + 8);
    else if (tag == "cFIL") end += 4 + 64 + 4 + (size_t)get32(b, at + 76);
    else break;
    ends.push_back(end);
    at = end;
  }
  return ends;
}

// A cut anywhere inside a chunk is told apart from a whole archive; a cut
// between two chunks leaves whole chunks and reads as whole.
TEST_P(PodRoundTrip, CutShortArchiveIsReportedDamaged) {
  lz4_switch mode(GetParam());
  cpod *pod = vusk_create_pod(0);
  cbitmap *b8 = vusk_create_bitmap(16, 16, 8);
  for (int i = 0; i < 256; i++) b8->pixels[i] = (unsigned char)(i * 7 / 13);
  cfile *f = vusk_create_buffer(0);
  vusk_fwrite("hello archive", 1, 13, f);
  cpod_add_item(pod, VUSK_TYPE_BITMAP, b8);
  cpod_add_item(pod, VUSK_TYPE_PALETTE, vusk_create_palette());
  cpod_add_item(pod, VUSK_TYPE_FILE, f);
  cpod_add_item(pod, VUSK_TYPE_BITMAP, vusk_create_bitmap(3, 5, 32));
  cpod_add_item(pod, VUSK_TYPE_FILE, vusk_create_buffer(0));
  bytes out = save(pod);
  vusk_destroy_pod(pod);
  std::vector<size_t> ends = chunk_ends(out);
  // Six ends: the pod header plus the five items.
  ASSERT_EQ(ends.size(), 6u);
  ASSERT_EQ(ends.back(), out.size());

  for (size_t cut = 0; cut <= out.size(); cut++) {
    bytes part(out.begin(), out.begin() + (long)cut);
    cpod *back = load(part);
    // A cut at zero, or exactly at a chunk end, leaves only whole chunks; any other cut splits a
    // chunk.
    bool between = cut == 0 || std::find(ends.begin(), ends.end(), cut) != ends.end();
    // vusk_pod_read_damaged reports the read that has just finished.
    EXPECT_EQ(vusk_pod_read_damaged(), between ? 0 : 1) << "cut at " << cut;
    vusk_destroy_pod(back);
  }
}

TEST(PodRead, DamageIsReportedForTheLastReadOnly) {
  bytes b;
  put_header(b);
  b.insert(b.end(), {'C', 'P'});
  cpod *pod = load(b);
  EXPECT_EQ(pod, nullptr);
  // Cutting the archive inside a tag both yields no pod and marks the read as damaged.
  EXPECT_EQ(vusk_pod_read_damaged(), 1);
  // The block written for an empty input decodes to nothing.
  cfile *f = vusk_create_buffer(0);
  // vusk_fwrite_lz4 returns the compressed size, which is 0 for empty input, and a read of 0 bytes
  // then decodes 0.
  EXPECT_EQ(vusk_fwrite_lz4("", 0, f), 0);
  f->pos = 0;
  char none[1];
  EXPECT_EQ(vusk_fread_lz4(none, 0, f), 0);
  vusk_fclose(f);
  // A file that is not there is missing, not damaged.
  EXPECT_EQ(vusk_load_pod("/nonexistent/folder/x.pod"), nullptr);
  // Loading a missing file resets the flag left at 1 by the first read in this test.
  EXPECT_EQ(vusk_pod_read_damaged(), 0);
  // A bitmap that cannot be made but is passed over whole is no damage; a
  // compressed block that does not decode is.
  struct {
    bytes chunk;
    int damaged;
  } cases[] = {
      {bitmap_chunk("CBMP", 20 + 4, 0, 4, 8, {1, 2, 3, 4}), 0},
      {bitmap_chunk("cBMP", 24, 2, 2, 8, lz4_block(3, {0xff, 0xff, 0xff})), 1},
      {file_chunk("CFIL", -1), 1},
      {[] {
         bytes u;
         put_tag(u, "QQQQ", 1 << 30);
         return u;
       }(),
       1},
  };
  for (auto &c : cases) {
    bytes a;
    put_header(a);
    a.insert(a.end(), c.chunk.begin(), c.chunk.end());
    put_tag(a, "CPAL", 768);
    a.insert(a.end(), 768, 2);
    vusk_destroy_pod(load(a));
    // The message shows the lying chunk's tag when there is one.
    EXPECT_EQ(vusk_pod_read_damaged(), c.damaged)
        << (c.chunk.size() > 4 ? std::string(c.chunk.begin(), c.chunk.begin() + 4) : "");
  }
}

TEST(PodRead, Lz4BlockNeverWritesPastCapacity) {
  // 100 bytes of 'a' compress to a short block; reading it into 10 bytes
  // must fail rather than write 100.
  cfile *f = vusk_create_buffer(0);
  unsigned char src[100];
  memset(src, 'a', sizeof src);
  int c = vusk_fwrite_lz4(src, 100, f);
  EXPECT_GT(c, 0);
  EXPECT_LT(c, 100);
  f->pos = 0;
  // Sixteen guard bytes follow the 10 bytes the call may write; unchanged 0x55 guards show that
  // nothing was written past the capacity.
  unsigned char dst[10 + 16];
  memset(dst, 0x55, sizeof dst);
  // A negative result reports that the block does not fit in 10 bytes.
  EXPECT_LT(vusk_fread_lz4(dst, 10, f), 0);
  for (int i = 10; i < 26; i++) EXPECT_EQ(dst[i], 0x55);
  f->pos = 0;
  unsigned char full[100];
  // Reading again from the start into the full 100 bytes restores the input.
  EXPECT_EQ(vusk_fread_lz4(full, 100, f), 100);
  EXPECT_EQ(memcmp(full, src, 100), 0);
  vusk_fclose(f);
}

TEST(PodFiles, SaveAndLoadByPath) {
  cpod *pod = vusk_create_pod(0);
  cpod_add_item(pod, VUSK_TYPE_BITMAP, vusk_create_bitmap(3, 3, 8));
  const k3test::TempDir dir;
  std::string path = dir.file("pod_by_path.pod");
  // Saving by path returns 0 on success and 1 when the file cannot be created.
  EXPECT_EQ(vusk_save_pod(path.c_str(), pod), 0);
  cpod *back = vusk_load_pod(path.c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->count, 1);
  vusk_destroy_pod(back);
  // A file that cannot be created is reported, not passed off as saved.
  EXPECT_EQ(vusk_save_pod("/nonexistent-folder/x.pod", pod), 1);
  EXPECT_EQ(vusk_load_pod("/nonexistent-folder/x.pod"), nullptr);
  vusk_destroy_pod(pod);
}

TEST(PodFiles, PodSetRoundTrip) {
  cpod_set set;
  cpod_set_init(set);
  // Only slots 0 and 2 hold pods; the rest of the set stays empty.
  set[0] = vusk_create_pod(0);
  cpod_add_item(set[0], VUSK_TYPE_BITMAP, vusk_create_bitmap(1, 2, 8));
  set[2] = vusk_create_pod(0);
  cpod_add_item(set[2], VUSK_TYPE_PALETTE, vusk_create_palette());
  const k3test::TempDir dir;
  std::string path = dir.file("set.pod");
  EXPECT_EQ(vusk_save_pod_set(path.c_str(), set), 0);
  cpod_set back;
  // back is not cleared beforehand, and the checks below read slots 1 and 3 to 255 as null after
  // the load.
  EXPECT_EQ(vusk_load_pod_set(path.c_str(), back), 0);
  EXPECT_NE(back[0], nullptr);
  EXPECT_EQ(back[1], nullptr);
  ASSERT_NE(back[2], nullptr);
  EXPECT_NE(cpod_get_item(back[2], 0, VUSK_TYPE_PALETTE), nullptr);
  for (int i = 3; i < 256; i++) EXPECT_EQ(back[i], nullptr);
  cpod_set_clear(back);
  cpod_set_clear(set);
  // Loading a set from a path that cannot be opened returns 1.
  EXPECT_EQ(vusk_load_pod_set("/nonexistent-folder/set.pod", back), 1);
}

// Item kinds owned by modules above the framework come in through codecs.
int32_t codec_value = 0x1234, codec_read_back = 0;
// Writes a whole chunk by itself: the tag, a length of 4 and the 32-bit value.
void codec_write(cfile *file, void *item, int) {
  vusk_fwrite("CSYN", 1, 4, file);
  vusk_fwrite_int32(4, file);
  vusk_fwrite_int32(*static_cast<int32_t *>(item), file);
}
int codec_read(cfile *file, cpod *pod, int lz4, int32_t length, int64_t bytes_left, vusk_pod_allowance *) {
  // Returns 1 to refuse a compressed chunk, a length other than 4, or fewer than 4 bytes left; it
  // returns 0 after adding the item.
  if (lz4 || length != 4 || bytes_left < 4) return 1;
  codec_read_back = vusk_fread_int32(file);
  // The added item points at the global rather than at storage the pod allocated.
  cpod_add_item(pod, VUSK_TYPE_POINTER, &codec_read_back);
  return 0;
}

TEST(PodCodecs, RegisteredKindsAreWrittenAndRead) {
  // Tag, read callback and write callback, registered for the synth item type.
  const vusk_pod_chunk_codec codec = {{'C', 'S', 'Y', 'N'}, codec_read, codec_write};
  vusk_register_pod_chunk_codec(VUSK_TYPE_SYNTH, &codec);
  cpod *pod = vusk_create_pod(0);
  cpod_add_item(pod, VUSK_TYPE_SYNTH, &codec_value);
  cpod_add_item(pod, VUSK_TYPE_BITMAP, vusk_create_bitmap(1, 1, 8));
  bytes out = save(pod);
  cpod_delete_item_soft(pod, 0);  // the item is not the pod's to destroy
  vusk_destroy_pod(pod);
  cpod *back = load(out);
  ASSERT_NE(back, nullptr);
  // The codec item and the bitmap both come back, in the order they were added.
  ASSERT_EQ(back->count, 2);
  EXPECT_EQ(codec_read_back, 0x1234);
  EXPECT_NE(bitmap_item(back, 1), nullptr);
  vusk_destroy_pod(back);
}

}  // namespace

namespace {

// Archives of a thousand chunks, each of a 2-byte LZ4 block that claims a
// large bitmap: every chunk alone looks like a few missing bytes, together
// they asked for hundreds of megabytes. What the reader makes of the whole
// archive must stay near its allowance.
class PodAllowance : public ::testing::TestWithParam<const char *> {};

TEST_P(PodAllowance, IsSpentOnceForTheWholeArchive) {
  cpod *pod = vusk_load_pod((std::string(K3_TEST_DATA_DIR) + "/" + GetParam()).c_str());
  ASSERT_NE(pod, nullptr) << "the first chunks still come back";
  int64_t taken = 0;
  int bitmaps = 0;
  for (int i = 0; i < pod->count; i++) {
    cbitmap *b = bitmap_item(pod, i);
    if (!b) continue;
    bitmaps++;
    // Counts each bitmap's pixel bytes plus one row pointer per row.
    taken += (int64_t)b->width * b->height * (b->bpp / 8) + (int64_t)b->height * (int64_t)sizeof(unsigned char *);
  }
  EXPECT_GT(bitmaps, 0);
  // Fewer than 1000 bitmaps shows the reader stopped before every chunk was loaded.
  EXPECT_LT(bitmaps, 1000);
  // 2 << 20 is 2,097,152 bytes.
  EXPECT_LE(taken, 2 << 20) << bitmaps << " bitmaps";
  vusk_destroy_pod(pod);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PodAllowance,
                         ::testing::Values("pod_lz4_tall_bitmaps_1000.pod", "pod_lz4_square_bitmaps_1000.pod"),
                         [](const auto &info) {
                           std::string n = info.param;
                           // The test name is the file name up to its first dot.
                           return n.substr(0, n.find('.'));
                         });

TEST(PodRead, ManyShortChunksOfAHonestArchiveAllLoad) {
  // Legitimate archives with many small compressed bitmaps stay within the
  // allowance: what LZ4 can inflate pays for them.
  lz4_switch on(1);
  cpod *pod = vusk_create_pod(0);
  // 300 bitmaps of 16384 bytes are 4,915,200 pixel bytes, more than the 2 << 20 bound the
  // allowance test places on a hostile archive, yet all must load.
  for (int i = 0; i < 300; i++) {
    cbitmap *b = vusk_create_bitmap(128, 128, 8);
    memset(b->pixels, i & 15, 128 * 128);
    cpod_add_item(pod, VUSK_TYPE_BITMAP, b);
  }
  cpod *back = load(save(pod));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->count, 300);
  cbitmap *last = bitmap_item(back, 299);
  ASSERT_NE(last, nullptr);
  // The last bitmap was filled with 299 & 15 = 11.
  EXPECT_EQ(last->pixels[128 * 128 - 1], 299 & 15);
  vusk_destroy_pod(back);
  vusk_destroy_pod(pod);
}

}  // namespace
