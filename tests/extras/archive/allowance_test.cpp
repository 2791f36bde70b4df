// Archives of many extras chunks: each chunk is cheap in the file but makes
// records far larger in memory. Together they must stay within what the
// archive's size allows (its own bytes, 1 MiB, and 8 bytes for each of its
// bytes), shared with the bitmaps and files of the same archive; honest
// archives of many such items still load whole.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "extras/anim/vusk_anim.h"
#include "extras/model/vusk_model.h"
#include "extras/synth/vusk_synth.h"
#include "extras/voxel/vusk_voxmap.h"
#include "framework/archive/vusk_podfile.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_memory.h"
#include "framework/raster/vusk_bitmap.h"

namespace {

using bytes = std::vector<unsigned char>;

void put32(bytes &b, int32_t v) {
  for (int i = 0; i < 4; i++) b.push_back((unsigned char)((uint32_t)v >> (8 * i)));
}
void put16(bytes &b, int v) {
  b.push_back((unsigned char)(v & 0xff));
  b.push_back((unsigned char)((v >> 8) & 0xff));
}
void put_tag(bytes &b, const char *tag, int32_t length) {
  for (int i = 0; i < 4; i++) b.push_back((unsigned char)tag[i]);
  put32(b, length);
}
bytes header() {
  bytes b;
  put_tag(b, "CPOD", 68);
  put32(b, 1);
  b.insert(b.end(), 32, 0);
  put32(b, 1);
  b.insert(b.end(), 28, 0);
  return b;
}

// Hostile chunks, each a few hundred bytes at most.
bytes voxmap_chunk() {  // a 1 x 1 x 256 map: a slice header for every voxel
  bytes b;
  put_tag(b, "CVMP", 256 + 20);
  for (int32_t v : {1, 1, 256, 0, 0}) put32(b, v);
  b.insert(b.end(), 256, 3);
  return b;
}
bytes voxmap_lz4_chunk() {  // 1 x 1 x 1024 zeros in a 14-byte block
  bytes b;
  put_tag(b, "cVMP", 1024 + 20);
  for (int32_t v : {1, 1, 1024, 0, 0}) put32(b, v);
  const bytes block = {0x1f, 0, 1, 0, 0xff, 0xff, 0xff, 0xea, 0x50, 0, 0, 0, 0, 0};
  put32(b, (int32_t)block.size());
  b.insert(b.end(), block.begin(), block.end());
  return b;
}
bytes model_chunk() {  // 100 polygons of no corners, all bones
  bytes b;
  put_tag(b, "CMOD", 0);
  for (int32_t v : {0, 100, 100}) put32(b, v);
  for (int p = 0; p < 100; p++) put16(b, 0), put16(b, 0), put16(b, 0);
  return b;
}
bytes anim_chunk() {  // one actor of 250 empty bone channels
  bytes b;
  put_tag(b, "CANI", 0);
  for (int32_t v : {1, 0, 0, 0, 0, 0, 0, 0}) put32(b, v);
  b.insert(b.end(), 64, 'a');
  for (int32_t v : {0, 0, 0, 0, 250, 0, 0, 0, 0}) put32(b, v);
  for (int c = 0; c < 3 + 250 + 1; c++) put32(b, 0);
  return b;
}
bytes synth_chunk() {  // no nodes: a whole synth record from 28 bytes
  bytes b;
  put_tag(b, "CSYN", 0);
  for (int32_t v : {400, 7, 1, 0, 0}) put32(b, v);
  return b;
}

// What an item holds in memory, read from its own fields.
int64_t channel_bytes(const canim_channel *c) {
  return c ? (int64_t)sizeof(canim_channel) + (int64_t)c->max_states * (c->state_size + 8) : 0;
}
int64_t held(cpod *pod, int slot) {
  void *item = pod->items[slot];
  switch (pod->types[slot]) {
    case VUSK_TYPE_VOXMAP: {
      auto *m = static_cast<cvoxmap *>(item);
      return (int64_t)sizeof(cvoxmap) + (int64_t)m->w * m->h * m->d +
             (int64_t)m->d * ((int64_t)sizeof(cbitmap *) + (int64_t)sizeof(cbitmap) + (int64_t)m->h * 8);
    }
    case VUSK_TYPE_MODEL: {
      auto *m = static_cast<cmodel *>(item);
      int64_t n = (int64_t)sizeof(cmodel) + (int64_t)m->max_vertices * 12 + (int64_t)m->max_polys * sizeof(cpoly);
      for (int p = 0; p < m->max_polys; p++)
        if (m->polys[p].capacity > 4) n += (int64_t)m->polys[p].capacity * 12;
      if (m->bone_vertices) n += (int64_t)m->max_vertices * sizeof(cbonevertex);
      if (m->num_bones > 0) n += (int64_t)m->num_bones * (4 + 4 + 1 + 48) + (m->num_bones + 1) * 16;
      return n;
    }
    case VUSK_TYPE_ANIM: {
      auto *a = static_cast<canim *>(item);
      int64_t n = (int64_t)sizeof(canim) + (int64_t)a->num_actors * sizeof(cactor);
      for (int i = 0; i < a->num_actors; i++) {
        const cactor &x = a->actors[i];
        n += channel_bytes(x.vec1) + channel_bytes(x.vec2) + channel_bytes(x.vec3) + channel_bytes(x.commands);
        for (int k = 0; k < x.num_bones; k++) n += 8 + channel_bytes(x.bones[k]);
      }
      return n;
    }
    case VUSK_TYPE_SYNTH: return (int64_t)sizeof(csynth);
    case VUSK_TYPE_BITMAP: {
      auto *b = static_cast<cbitmap *>(item);
      return (int64_t)sizeof(cbitmap) + (int64_t)b->height * 8 + (int64_t)b->width * b->height * (b->bpp / 8);
    }
    default: return 0;
  }
}

struct loaded {
  cpod *pod = nullptr;
  int64_t held = 0;
  std::string log;
  ~loaded() { vusk_destroy_pod(pod); }
};

void load(const bytes &b, loaded &out) {
  FILE *log = tmpfile();
  FILE *saved = vusk_state.log;
  vusk_state.log = log;
  bytes copy = b;
  cfile *f = vusk_fopen_memory(copy.data(), (int)copy.size());
  out.pod = vusk_load_pod_file(f);
  vusk_fclose(f);
  vusk_state.log = saved;
  if (log) {
    fflush(log);
    rewind(log);
    char line[256];
    while (fgets(line, sizeof line, log)) out.log += line;
    fclose(log);
  }
  for (int s = 0; out.pod && s < out.pod->count; s++) out.held += held(out.pod, s);
}

struct kind {
  const char *name;
  int type;
  std::function<bytes()> chunk;
  // Of 2000 copies, the items that load on every host: the allowance
  // (1 MiB and 8 bytes an archive byte) over what one costs it (a synth:
  // (1 MiB + 8 * 56076) / (13856 - 20) is 108).
  int items_of_2000;
};

void PrintTo(const kind &k, std::ostream *os) { *os << k.name; }

class ExtrasAllowance : public ::testing::TestWithParam<kind> {};

TEST_P(ExtrasAllowance, ManySmallChunksAreRefusedOnceTheArchiveHasSpentIt) {
  const int copies = 2000;
  bytes b = header();
  const bytes one = GetParam().chunk();
  for (int i = 0; i < copies; i++) b.insert(b.end(), one.begin(), one.end());
  const int64_t size = (int64_t)b.size();
  const int64_t bound = size + (1 << 20) + 8 * size;

  loaded r;
  load(b, r);
  ASSERT_NE(r.pod, nullptr) << "the first chunks still come back";
  EXPECT_GT(r.pod->count, 0);
  EXPECT_LT(r.pod->count, copies);
  for (int s = 0; s < r.pod->count; s++) EXPECT_EQ(r.pod->types[s], GetParam().type);
  // Records are charged in the same figures on every host, so the archive
  // gives the same items on a 32-bit one.
  EXPECT_EQ(r.pod->count, GetParam().items_of_2000);
  EXPECT_LE(r.held, bound) << r.pod->count << " items of an archive of " << size << " bytes";
  EXPECT_NE(r.log.find("vusk_pod_charge: the allowance is spent, item refused\n"), std::string::npos) << r.log;
}

TEST_P(ExtrasAllowance, IsSharedWithTheArchivesBitmaps) {
  // Compressed bitmaps whose 2-byte blocks cannot back them spend the
  // allowance first; a single extras chunk after them is then refused.
  bytes b = header();
  for (int i = 0; i < 400; i++) {
    put_tag(b, "cBMP", 20);
    for (int32_t v : {1, 512, 8, 0, 0}) put32(b, v);
    put32(b, 2);
    b.push_back(0x10);
    b.push_back(1);
  }
  const bytes one = GetParam().chunk();
  b.insert(b.end(), one.begin(), one.end());
  loaded r;
  load(b, r);
  ASSERT_NE(r.pod, nullptr);
  for (int s = 0; s < r.pod->count; s++) EXPECT_EQ(r.pod->types[s], VUSK_TYPE_BITMAP);
  EXPECT_LE(r.held, (int64_t)b.size() + (1 << 20) + 8 * (int64_t)b.size());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExtrasAllowance,
                         ::testing::Values(kind{"voxmap", VUSK_TYPE_VOXMAP, voxmap_chunk, 302},
                                           kind{"voxmap_lz4", VUSK_TYPE_VOXMAP, voxmap_lz4_chunk, 24},
                                           kind{"model", VUSK_TYPE_MODEL, model_chunk, 702},
                                           kind{"anim", VUSK_TYPE_ANIM, anim_chunk, 1748},
                                           kind{"synth", VUSK_TYPE_SYNTH, synth_chunk, 108}),
                         [](const ::testing::TestParamInfo<kind> &i) { return std::string(i.param.name); });

// Honest archives, as the writer makes them, of hundreds of each kind.
class HonestExtras : public ::testing::TestWithParam<int> {};

TEST_P(HonestExtras, ManyItemsOfEveryKindAllLoad) {
  const int lz4_saved = cconfig.lz4_chunks;
  cconfig.lz4_chunks = GetParam();
  const int each = 150;
  cpod *pod = vusk_create_pod(0);
  for (int i = 0; i < each; i++) {
    cvoxmap *v = vusk_create_voxmap(16, 16, 16);
    vusk_putvoxel(v, i % 16, 3, 5, 9);
    cpod_add_item(pod, VUSK_TYPE_VOXMAP, v);

    cmodel *m = vusk_create_model();
    for (int k = 0; k < 8; k++) cmodel_new_vertex(m, (float)(k & 1), (float)((k >> 1) & 1), (float)(k >> 2));
    cmodel_new_polygon(m, 2);  // one bone
    for (int k = 0; k < 6; k++) cmodel_new_quad(m, k % 8, (k + 1) % 8, (k + 2) % 8, (k + 3) % 8);
    cmodel_decorate(m);
    cpod_add_item(pod, VUSK_TYPE_MODEL, m);

    canim *a = vusk_create_anim();
    canim_new_actor(a);
    for (int t = 0; t < 10; t++) canim_channel_insert_state(a->actors[0].vec1, t * 10);
    cpod_add_item(pod, VUSK_TYPE_ANIM, a);

    csynth *s = vusk_create_synth(100);
    s->nodes[0].kind = SYNTH_GENERATOR;
    cpod_add_item(pod, VUSK_TYPE_SYNTH, s);
  }
  cfile *f = vusk_create_buffer(0);
  vusk_save_pod_file(pod, f);
  cconfig.lz4_chunks = lz4_saved;
  bytes b(f->data, f->data + f->size);
  vusk_fclose(f);
  vusk_destroy_pod(pod);

  loaded r;
  load(b, r);
  ASSERT_NE(r.pod, nullptr);
  ASSERT_EQ(r.pod->count, 4 * each) << r.log;
  auto *last = static_cast<cvoxmap *>(cpod_get_item(r.pod, 4 * (each - 1), VUSK_TYPE_VOXMAP));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(vusk_getvoxel(last, (each - 1) % 16, 3, 5), 9);
  auto *model = static_cast<cmodel *>(cpod_get_item(r.pod, 4 * each - 3, VUSK_TYPE_MODEL));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->num_bones, 1);
  EXPECT_EQ(model->num_polys, 7);
  EXPECT_EQ(r.log.find("allowance"), std::string::npos) << r.log;
}

INSTANTIATE_TEST_SUITE_P(RawAndLz4, HonestExtras, ::testing::Values(0, 1));

}  // namespace
