// Voxel maps: layout of the block and its slices, clipping, drawing, and
// their archive chunks (raw, LZ4, and ones that lie about their sizes).
#include <gtest/gtest.h>
#include <string.h>

#include <tuple>
#include <vector>

#include "extras/voxel/vusk_voxmap.h"
#include "framework/archive/vusk_podfile.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_memory.h"
#include "framework/raster/vusk_bitmap.h"

namespace {

using bytes = std::vector<unsigned char>;

// Destroys the map when it leaves scope, including when an ASSERT returns early, and converts
// implicitly so it can be passed straight to the vusk_ calls.
struct map_ptr {
  cvoxmap *m;
  explicit map_ptr(cvoxmap *p) : m(p) {}
  ~map_ptr() { vusk_destroy_voxmap(m); }
  cvoxmap *operator->() const { return m; }
  operator cvoxmap *() const { return m; }
};

// A 4x3x2 map stores voxels x-fastest, so (3, 2, 1) is 3 + 2*4 + 1*4*3 = 23 in block. The one put
// is seen both there and through slice 1's row 2. Only the map counts as a live item, and reads
// outside the sides return 0.
TEST(Voxmap, LiveCountAndLayout) {
  const int before = vusk_items_created;
  {
    map_ptr m(vusk_create_voxmap(4, 3, 2));
    ASSERT_NE(m.m, nullptr);
    EXPECT_EQ(vusk_items_created, before + 1) << "slice headers do not count";
    for (int z = 0; z < 2; z++)
      for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++) EXPECT_EQ(vusk_getvoxel(m, x, y, z), 0);
    vusk_putvoxel(m, 3, 2, 1, 7);
    EXPECT_EQ(m->block[23], 7);
    EXPECT_EQ(m->slices[1]->rows[2][3], 7);
    EXPECT_EQ(m->slices[1]->width, 4);
    EXPECT_EQ(m->slices[1]->bpp, 8);
    EXPECT_EQ(vusk_getvoxel(m, 4, 0, 0), 0);
    EXPECT_EQ(vusk_getvoxel(m, 0, 0, -1), 0);
    vusk_clear_voxmap(m);
    EXPECT_EQ(m->block[23], 0);
  }
  EXPECT_EQ(vusk_items_created, before);
}

// Zero or negative sides are refused, as are sides whose product overflows 32 bits (0x7fffffff
// squared) or is far too big (65536 cubed is 2^48). Every call below must accept a null map:
// destroy and get return 0, and the drawing calls must simply return.
TEST(Voxmap, RefusedSides) {
  for (auto [w, h, d] : std::vector<std::tuple<int, int, int>>{
           {0, 1, 1}, {1, -1, 1}, {1, 1, 0}, {0x7fffffff, 0x7fffffff, 2}, {65536, 65536, 65536}})
    EXPECT_EQ(vusk_create_voxmap(w, h, d), nullptr) << w << " " << h << " " << d;
  EXPECT_EQ(vusk_destroy_voxmap(nullptr), 0);
  EXPECT_EQ(vusk_getvoxel(nullptr, 0, 0, 0), 0);
  vusk_putvoxel(nullptr, 0, 0, 0, 1);
  vusk_boxfill(nullptr, 0, 0, 0, 1, 1, 1, 1);
  vusk_line3d(nullptr, 0, 0, 0, 1, 1, 1, 1);
  vusk_box(nullptr, 0, 0, 0, 1, 1, 1, 1);
}

// boxfill ends are inclusive, so (0,0,0)-(3,2,1) fills the whole 4x3x2 map with 5. Clip ends are
// exclusive: z from 1 to 2 selects slice 1 only, and slice 0 gets an empty clip (clip_x1 0). The
// second fill therefore reaches only z 1.
TEST(Voxmap, ClipBoxKeepsSlicesInStep) {
  map_ptr m(vusk_create_voxmap(4, 3, 2));
  vusk_boxfill(m, 0, 0, 0, 3, 2, 1, 5);
  vusk_set_voxmap_clip(m, 0, 0, 1, 4, 3, 2);
  EXPECT_EQ(m->slices[0]->clip_x1, 0) << "slice outside the z range is empty";
  vusk_boxfill(m, 0, 0, 0, 3, 2, 1, 9);
  EXPECT_EQ(vusk_getvoxel(m, 0, 0, 0), 5);
  EXPECT_EQ(vusk_getvoxel(m, 3, 2, 1), 9);
  vusk_putvoxel(m, 1, 1, 0, 3);
  EXPECT_EQ(vusk_getvoxel(m, 1, 1, 0), 5) << "put is clipped, get is not";
  // Clip values outside the map are clamped: x from -5 to 99 becomes 0 to 4 and z 0 to 99 becomes
  // 0 to 2. The y range 1 to 2 is copied into every slice's clip.
  vusk_set_voxmap_clip(m, -5, 1, 0, 99, 2, 99);
  EXPECT_EQ(m->clip_x0, 0);
  EXPECT_EQ(m->clip_x1, 4);
  EXPECT_EQ(m->clip_z1, 2);
  EXPECT_EQ(m->slices[0]->clip_y0, 1);
  EXPECT_EQ(m->slices[0]->clip_y1, 2);
  // Reset restores the full extents both on the map and on every slice.
  vusk_reset_voxmap_clip(m);
  EXPECT_EQ(m->clip_z0, 0);
  EXPECT_EQ(m->slices[1]->clip_x1, 4);
  EXPECT_EQ(m->slices[1]->clip_y1, 3);
}

// Which voxels a 3D line sets, as a list of points.
struct line_case {
  int x0, y0, z0, x1, y1, z1;
  std::vector<std::tuple<int, int, int>> set;
};

// Lines set their start and leave out their end: (0,0,0) to (3,0,0) sets x 0, 1 and 2, and
// reversed ends step downward the same way. A zero-length line still sets its one point. The
// colour is 1, so the block's sum is the number of voxels set, and it must equal the listed count
// exactly.
TEST(Voxmap, Line3dTable) {
  const std::vector<line_case> cases = {
      {0, 0, 0, 3, 0, 0, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
      {0, 0, 0, 0, 0, 0, {{0, 0, 0}}},
      {0, 0, 0, 2, 2, 2, {{0, 0, 0}, {1, 1, 1}}},
      {3, 3, 3, 0, 0, 0, {{3, 3, 3}, {2, 2, 2}, {1, 1, 1}}},
      {0, 1, 0, 0, 1, 4, {{0, 1, 0}, {0, 1, 1}, {0, 1, 2}, {0, 1, 3}}},
      // Far-away ends: only the part across the map is walked and drawn.
      {-1000000000, 2, 1, 1000000000, 2, 1, {{0, 2, 1}, {1, 2, 1}, {2, 2, 1}, {3, 2, 1}}},
  };
  for (const auto &c : cases) {
    map_ptr m(vusk_create_voxmap(4, 4, 4));
    vusk_line3d(m, c.x0, c.y0, c.z0, c.x1, c.y1, c.z1, 1);
    int total = 0;
    for (int i = 0; i < 64; i++) total += m->block[i];
    EXPECT_EQ(total, (int)c.set.size()) << c.x0 << "," << c.y0 << "," << c.z0;
    for (auto [x, y, z] : c.set) EXPECT_EQ(vusk_getvoxel(m, x, y, z), 1) << x << "," << y << "," << z;
  }
}

// The inclusive box 0..3 draws only its edges. (1,0,0), (0,1,3) and (3,3,2) each lie on one, while
// (1,1,0) lies on the z 0 face and (1,1,1) inside, and both stay empty.
TEST(Voxmap, BoxDrawsItsEdges) {
  map_ptr m(vusk_create_voxmap(4, 4, 4));
  vusk_box(m, 0, 0, 0, 3, 3, 3, 2);
  EXPECT_EQ(vusk_getvoxel(m, 1, 0, 0), 2);
  EXPECT_EQ(vusk_getvoxel(m, 0, 1, 3), 2);
  EXPECT_EQ(vusk_getvoxel(m, 3, 3, 2), 2);
  EXPECT_EQ(vusk_getvoxel(m, 1, 1, 1), 0);
  EXPECT_EQ(vusk_getvoxel(m, 1, 1, 0), 0) << "faces are not filled";
}

// Draw copies src at an offset but skips index 0: src (1,0,0) is 0, so dst (2,1,1) keeps its 1.
// Blit copies every voxel, zeros too, so at offset 2,2,2 the 0 from src (1,0,0) overwrites dst
// (3,2,2). Offsets that put src wholly outside dst, and a null matrix, must be accepted.
TEST(Voxmap, DrawAndBlitSlices) {
  map_ptr src(vusk_create_voxmap(2, 2, 2));
  map_ptr dst(vusk_create_voxmap(4, 4, 3));
  vusk_putvoxel(src, 0, 0, 0, 4);
  vusk_putvoxel(src, 1, 1, 1, 6);
  vusk_boxfill(dst, 0, 0, 0, 3, 3, 2, 1);
  vusk_draw_voxmap(src, dst, 1, 1, 1);
  EXPECT_EQ(vusk_getvoxel(dst, 1, 1, 1), 4);
  EXPECT_EQ(vusk_getvoxel(dst, 2, 1, 1), 1) << "index 0 is transparent";
  EXPECT_EQ(vusk_getvoxel(dst, 2, 2, 2), 6);
  vusk_blit_voxmap(src, dst, 2, 2, 2);  // slice 1 falls past dst's depth
  EXPECT_EQ(vusk_getvoxel(dst, 2, 2, 2), 4);
  EXPECT_EQ(vusk_getvoxel(dst, 3, 2, 2), 0) << "blit is opaque";
  vusk_draw_voxmap(src, dst, 0, 0, -5);
  vusk_draw_voxmap(src, dst, 0, 0, 3);
  vusk_draw_voxmap_matrix(dst, nullptr, 0);
}

// ---- archive chunks

void put32(bytes &b, int32_t v) {
  for (int i = 0; i < 4; i++) b.push_back((unsigned char)((uint32_t)v >> (8 * i)));
}
// The 76-byte archive header (4 + 4 + 4 + 32 + 4 + 28); the first chunk starts at offset 76, where
// the tests below look for the tag.
bytes pod_header() {
  bytes b;
  b.insert(b.end(), {'C', 'P', 'O', 'D'});
  put32(b, 68);
  put32(b, 1);
  b.insert(b.end(), 32, 0);
  put32(b, 1);
  b.insert(b.end(), 28, 0);
  return b;
}
// Writes the tag, the length word, five words (the three sides, extra and a reserved word) and
// then the voxel bytes. The length is passed separately so a test can make it disagree; a
// consistent raw chunk has w*h*d + 20, such as 21 for one voxel.
bytes raw_chunk(int w, int h, int d, int extra, int reserved, const bytes &voxels, int32_t length) {
  bytes b = {'C', 'V', 'M', 'P'};
  put32(b, length);
  for (int v : {w, h, d, extra, reserved}) put32(b, v);
  b.insert(b.end(), voxels.begin(), voxels.end());
  return b;
}

// LZ4 is chosen by the global cconfig.lz4_chunks, so it is set only for this save and then put
// back, leaving other tests unaffected.
bytes save(cpod *pod, int lz4) {
  const int saved = cconfig.lz4_chunks;
  cconfig.lz4_chunks = lz4;
  cfile *f = vusk_create_buffer(0);
  vusk_save_pod_file(pod, f);
  bytes out(f->data, f->data + f->size);
  vusk_fclose(f);
  cconfig.lz4_chunks = saved;
  return out;
}
cpod *load(bytes b) {
  cfile *f = vusk_fopen_memory(b.data(), (int)b.size());
  cpod *pod = vusk_load_pod_file(f);
  vusk_fclose(f);
  return pod;
}
cvoxmap *voxmap_at(cpod *pod, int slot) { return static_cast<cvoxmap *>(cpod_get_item(pod, slot, VUSK_TYPE_VOXMAP)); }

// One archive holding one map is saved both raw and with LZ4, and both must read back with the
// same sides, extra and voxels. The raw tag is "CVMP" and the LZ4 one "cVMP", and both length
// words hold 5*4*3 + 20 = 80. Destroying the pod also destroys the map added to it.
TEST(VoxmapChunk, RawAndLz4ReadBackEqual) {
  cpod *pod = vusk_create_pod(0);
  cvoxmap *m = vusk_create_voxmap(5, 4, 3);
  for (int i = 0; i < 60; i++) m->block[i] = (unsigned char)(i * 7 % 5);
  m->extra = -42;
  cpod_add_item(pod, VUSK_TYPE_VOXMAP, m);
  bytes raw = save(pod, 0), packed = save(pod, 1);
  const int before = vusk_items_created;
  vusk_destroy_pod(pod);
  EXPECT_EQ(vusk_items_created, before - 2) << "the pod and, by its typed destroy, the map";
  ASSERT_EQ(memcmp(raw.data() + 76, "CVMP", 4), 0);
  ASSERT_EQ(memcmp(packed.data() + 76, "cVMP", 4), 0);
  EXPECT_EQ(raw[80], 80) << "length is w*h*d + 20";
  EXPECT_EQ(packed[80], 80) << "the LZ4 chunk's length word counts the raw size too";
  for (const bytes &b : {raw, packed}) {
    cpod *back = load(b);
    ASSERT_NE(back, nullptr);
    cvoxmap *r = voxmap_at(back, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->w, 5);
    EXPECT_EQ(r->h, 4);
    EXPECT_EQ(r->d, 3);
    EXPECT_EQ(r->extra, -42);
    for (int i = 0; i < 60; i++) EXPECT_EQ(r->block[i], (unsigned char)(i * 7 % 5));
    vusk_destroy_pod(back);
  }
}

// A reserved word of 0x7777 does not stop the read; the length 22 is 2 voxels plus 20.
TEST(VoxmapChunk, ReservedWordIsIgnored) {
  bytes b = pod_header();
  bytes a = raw_chunk(2, 1, 1, 0, 0x7777, {3, 4}, 22);
  b.insert(b.end(), a.begin(), a.end());
  cpod *back = load(b);
  ASSERT_NE(back, nullptr);
  ASSERT_NE(voxmap_at(back, 0), nullptr);
  EXPECT_EQ(voxmap_at(back, 0)->block[1], 4);
  vusk_destroy_pod(back);
}

// Chunks that lie: each is followed by a good 1x1x1 map, which must still be
// read when the bad chunk can be passed over.
struct bad_case {
  const char *what;
  bytes chunk;
  bool next_is_read;
};

TEST(VoxmapChunk, UntrustedSizes) {
  // lz_bad's length word is the raw size, 1000*1000*1 + 20, but its 2-byte block cannot expand to
  // a million voxels, so the chunk is skipped. lz_lying claims a 0x7fffffff-byte block, past the
  // end of the data, so the archive is refused.
  bytes lz_bad = {'c', 'V', 'M', 'P'};
  put32(lz_bad, 1000020);
  for (int v : {1000, 1000, 1, 0, 0}) put32(lz_bad, v);
  put32(lz_bad, 2);  // a 2-byte block cannot make a million voxels
  lz_bad.insert(lz_bad.end(), {0x10, 0x00});
  bytes lz_lying = {'c', 'V', 'M', 'P'};
  put32(lz_lying, 24);
  for (int v : {4, 1, 1, 0, 0}) put32(lz_lying, v);
  put32(lz_lying, 0x7fffffff);  // block larger than the file
  // Raw chunks whose length word covers what they hold (20, or 23 for three bytes) are skipped
  // even with bad sides; "length disagrees" passes because 23 matches its data, though 2*2*1 needs
  // 24. A length below the 20-byte header, or sides needing more voxels than remain, refuse the
  // archive.
  const std::vector<bad_case> cases = {
      {"zero width", raw_chunk(0, 1, 1, 0, 0, {}, 20), true},
      {"negative depth", raw_chunk(1, 1, -3, 0, 0, {}, 20), true},
      {"product past 32 bits", raw_chunk(65536, 65536, 2, 0, 0, {}, 20), true},
      {"length disagrees", raw_chunk(2, 2, 1, 0, 0, {1, 2, 3}, 23), true},
      {"length below header", raw_chunk(1, 1, 1, 0, 0, {}, 8), false},
      {"more voxels than the file", raw_chunk(100, 100, 100, 0, 0, {1}, 1000020), false},
      {"zero length, sides past the file", raw_chunk(50, 50, 1, 0, 0, {1}, 0), false},
      {"LZ4 block too small", lz_bad, true},
      {"LZ4 block past the end", lz_lying, false},
  };
  // In every case the live item count must return to its start once the pod, or null, is
  // destroyed, so a refused chunk leaves nothing allocated. A skipped chunk must leave exactly one
  // item, the good map.
  for (const auto &c : cases) {
    bytes b = pod_header();
    b.insert(b.end(), c.chunk.begin(), c.chunk.end());
    bytes good = raw_chunk(1, 1, 1, 0, 0, {9}, 21);
    b.insert(b.end(), good.begin(), good.end());
    const int before = vusk_items_created;
    cpod *back = load(b);
    if (c.next_is_read) {
      ASSERT_NE(back, nullptr) << c.what;
      EXPECT_EQ(back->count, 1) << c.what;
      ASSERT_NE(voxmap_at(back, 0), nullptr) << c.what;
      EXPECT_EQ(voxmap_at(back, 0)->block[0], 9) << c.what;
    } else {
      EXPECT_EQ(back, nullptr) << c.what;
    }
    vusk_destroy_pod(back);
    EXPECT_EQ(vusk_items_created, before) << c.what;
  }
}

// A zero length word is accepted when the 2*2*1 = 4 voxels the sides need are present in the data,
// and the map is read in full.
TEST(VoxmapChunk, ZeroLengthIsBoundedByTheData) {
  bytes b = pod_header();
  bytes a = raw_chunk(2, 2, 1, 0, 0, {1, 2, 3, 4}, 0);
  b.insert(b.end(), a.begin(), a.end());
  cpod *back = load(b);
  ASSERT_NE(back, nullptr);
  ASSERT_NE(voxmap_at(back, 0), nullptr);
  EXPECT_EQ(voxmap_at(back, 0)->block[3], 4);
  vusk_destroy_pod(back);
}

}  // namespace
