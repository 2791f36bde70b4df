// Models and materials: the math table, polygon storage, bones, and the
// "CMOD" / "CMAT" chunks (round trips and chunks that lie).
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "extras/model/vusk_model.h"
#include "framework/archive/vusk_podfile.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_memory.h"

namespace {

using bytes = std::vector<unsigned char>;
using vec = std::vector<float>;

// Compares the first want.size() floats within 1e-5 and names the failing index.
void expect_near(const float *got, const vec &want, const std::string &what) {
  for (size_t i = 0; i < want.size(); i++) EXPECT_NEAR(got[i], want[i], 1e-5f) << what << " [" << i << "]";
}

// A zero vector normalises to (0,1,0) instead of dividing by zero, and (3,0,4) of length 5 becomes
// (0.6,0,0.8). For x cross (1,-1,0), the z component is 1*(-1) - 0*1 = -1.
TEST(ModelMath, VectorTable) {
  struct norm_case {
    vec in, out;
  };
  for (const auto &c :
       std::vector<norm_case>{{{0, 0, 0}, {0, 1, 0}}, {{3, 0, 4}, {0.6f, 0, 0.8f}}, {{0, -2, 0}, {0, -1, 0}}}) {
    float v[3] = {c.in[0], c.in[1], c.in[2]};
    vusk_normalize(v);
    expect_near(v, c.out, "normalize");
  }
  float out[3];
  const float x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, b[3] = {1, -1, 0};
  vusk_cross_product(x, y, out);
  expect_near(out, {0, 0, 1}, "x cross y");
  vusk_cross_product(x, b, out);
  expect_near(out, {0, 0, -1}, "x cross (1,-1,0)");
}

// Matrices are twelve floats, with the translation in entries 9 to 11, as the identity shows.
TEST(ModelMath, MatrixTable) {
  const float pi = 3.14159265f;
  float id[12], m[12], r[12], out[3];
  vusk_get_identity_matrix(id);
  expect_near(id, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, "identity");

  const float p[3] = {1, 2, 3};
  float axis[3] = {0, 0, 2};
  vusk_get_vector_rotation_matrix(r, axis, pi / 2);
  expect_near(axis, {0, 0, 1}, "axis normalised in place");
  vusk_apply_matrix(r, p, out);
  // Rodrigues as given: m1 = s z, so x' = y for a quarter turn about z.
  expect_near(out, {2, -1, 3}, "quarter turn");

  // A scale of 2 then a move by (5,6,7) takes (1,2,3) to (2,4,6) + (5,6,7) = (7,10,13). The
  // inverse may write into its own input.
  const float k[3] = {2, 2, 2}, none[3] = {0, 0, 0}, t[3] = {5, 6, 7};
  vusk_get_transformation_matrix(m, k, none, t);
  vusk_apply_matrix(m, p, out);
  expect_near(out, {7, 10, 13}, "scale then move");
  vusk_apply_matrix_inverse(m, out, out);
  expect_near(out, {1, 2, 3}, "inverse undoes a uniform scale");

  // a then b: move by t, then the quarter turn.
  float ab[12];
  // m only moves by 1 along x. Trace: (1,2,3) becomes (2,2,3), and the quarter turn maps (x,y,z)
  // to (y,-x,z), giving (2,-2,3).
  vusk_get_identity_matrix(m);
  m[9] = 1;
  vusk_matrix_mul(m, r, ab);
  vusk_apply_matrix(ab, p, out);
  expect_near(out, {2, -2, 3}, "matrix_mul applies a first");

  // The rotation entries built from angles match the quarter turn used above.
  const float angles[3] = {0, 0, pi / 2}, one[3] = {1, 1, 1};
  vusk_get_transformation_matrix(m, one, angles, none);
  expect_near(m, {0, 1, 0, -1, 0, 0, 0, 0, 1}, "transformation about z");

  // With a zero matrix the inverse writes zeros instead of dividing by zero.
  float zero[12] = {};
  vusk_apply_matrix_inverse(zero, p, out);
  expect_near(out, {0, 0, 0}, "a matrix without scale has no inverse");
}

// Owns one model for a test's scope.
struct model_ptr {
  cmodel *m = vusk_create_model();
  ~model_ptr() { vusk_destroy_model(m); }
};

// Up to four corners use the arrays inside the cpoly with capacity 4, while five or six corners
// get capacity 6 in separate arrays.
TEST(Model, PolygonStorage) {
  struct cap_case {
    int corners, capacity;
    bool inline_arrays;
  };
  for (const auto &c : std::vector<cap_case>{{4, 4, true}, {3, 4, true}, {5, 6, false}, {6, 6, false}}) {
    cpoly *p = vusk_create_poly();
    ASSERT_EQ(cpoly_set_num_vertices(p, c.corners), 0);
    EXPECT_EQ(p->capacity, c.capacity) << c.corners;
    EXPECT_EQ(p->corners == p->inline_corners, c.inline_arrays) << c.corners;
    vusk_destroy_cpoly(p);
  }
  // Growing from 3 to 7 corners copies the existing inline entries over and zeroes the new ones.
  cpoly *p = vusk_create_poly();
  cpoly_set_num_vertices(p, 3);
  p->corners[2] = 9;
  cpoly_set_num_vertices(p, 7);
  EXPECT_EQ(p->corners[2], 9) << "inline entries are kept";
  EXPECT_EQ(p->corners[6], 0);
  EXPECT_EQ(cpoly_set_num_vertices(p, -1), -1);
  vusk_destroy_cpoly(p);
}

// Trace: from empty, a request for 8 gives exactly 8. A request for 9 gives 9*5/4 = 11, and a
// request for 5 changes nothing. For polygons, 4 then 5 gives 5*5/4 = 6, and each new slot starts
// with capacity 4 and normal (0,0,1).
TEST(Model, GrowthRule) {
  model_ptr m;
  ASSERT_EQ(cmodel_max_vertices(m.m, 8), 0);
  EXPECT_EQ(m.m->max_vertices, 8);
  ASSERT_EQ(cmodel_max_vertices(m.m, 9), 0);
  EXPECT_EQ(m.m->max_vertices, 11) << "capacity + 1 grows to n * 5 / 4";
  ASSERT_EQ(cmodel_max_vertices(m.m, 5), 0);
  EXPECT_EQ(m.m->max_vertices, 11) << "never shrinks";
  ASSERT_EQ(cmodel_max_polygons(m.m, 4), 0);
  ASSERT_EQ(cmodel_max_polygons(m.m, 5), 0);
  EXPECT_EQ(m.m->max_polys, 6);
  EXPECT_EQ(m.m->polys[5].capacity, 4);
  EXPECT_EQ(m.m->polys[5].normal[2], 1.0f);
}

TEST(Model, TriangleNormalAndEditing) {
  model_ptr m;
  cmodel_new_vertex(m.m, 0, 0, 0);
  cmodel_new_vertex(m.m, 1, 0, 0);
  cmodel_new_vertex(m.m, 0, 1, 0);
  // The corners 0, 1, 2 at (0,0,0), (1,0,0), (0,1,0) give the normal (0,0,-1), not +z. The 20
  // quads force several growths of the polygon array after the triangle is made.
  const int t = cmodel_new_triangle(m.m, 0, 1, 2);
  // Growing the polygon array must keep inline corners readable.
  for (int i = 0; i < 20; i++) cmodel_new_quad(m.m, 0, 1, 2, 0);
  cmodel_calculate_normals(m.m);
  expect_near(m.m->polys[t].normal, {0, 0, -1}, "triangle normal");
  EXPECT_EQ(m.m->polys[t].corners[2], 2);
  cmodel_calculate_vertex_normals(m.m);
  expect_near(m.m->vertex_normals[0], {0, 0, -1}, "vertex normal");

  // Deleting vertex 0 sets every corner that named it to -1, and the last vertex, 2, takes index
  // 0.
  cmodel_delete_vertex(m.m, 0);
  EXPECT_EQ(m.m->num_vertices, 2);
  EXPECT_EQ(m.m->polys[t].corners[0], -1) << "corner of the deleted vertex";
  EXPECT_EQ(m.m->polys[t].corners[2], 0) << "the last vertex was renumbered";
  cmodel_calculate_normals(m.m);  // a corner naming no vertex must not be read
  // This matches the (0,1,0) that normalize gives a zero vector.
  expect_near(m.m->polys[t].normal, {0, 1, 0}, "no normal without its vertices");
  // The 20 quads remain after the triangle is deleted.
  cmodel_delete_polygon(m.m, t);
  EXPECT_EQ(m.m->num_polys, 20);
  cmodel_clear(m.m);
  EXPECT_EQ(m.m->num_polys, 0);
}

// Two bones along x: bone 1 (index order first) hangs off bone 0's tip.
void two_bone_chain(cmodel *m) {
  cmodel_new_vertex(m, 0, 0, 0);
  cmodel_new_vertex(m, 1, 0, 0);
  cmodel_new_vertex(m, 3, 0, 0);
  const int b0 = cmodel_new_polygon(m, 2);
  m->polys[b0].corners[0] = 1;
  m->polys[b0].corners[1] = 2;
  const int b1 = cmodel_new_polygon(m, 2);
  m->polys[b1].corners[0] = 0;
  m->polys[b1].corners[1] = 1;
}

// The triangle made first ends up at index 2 behind the two bones. Bone 0's start matches bone 1's
// end, so its parent is bone 1, which has no parent and comes first in the order. Each bone holds
// 48 bytes of data, and its matrix sits at its start point.
TEST(Model, BoneParentsOrderAndSpace) {
  model_ptr m;
  cmodel_new_triangle(m.m, 0, 0, 0);  // a polygon before the bones moves behind them
  two_bone_chain(m.m);
  ASSERT_EQ(m.m->num_bones, 2);
  EXPECT_EQ(m.m->polys[2].num_corners, 3);
  cmodel_decorate(m.m);
  EXPECT_EQ(m.m->bone_parents[0], 1);
  EXPECT_EQ(m.m->bone_parents[1], -1);
  EXPECT_EQ(m.m->bone_order[0], 1);
  EXPECT_EQ(m.m->bone_order[1], 0);
  EXPECT_EQ(m.m->bone_data_size, 48);
  ASSERT_NE(m.m->bone_matrices, nullptr);
  // Bone 1 runs (0,0,0) -> (1,0,0); bone 0 starts at its tip.
  expect_near(&m.m->bone_matrices[1][9], {0, 0, 0}, "root bone placed at its root");
  expect_near(&m.m->bone_matrices[0][9], {1, 0, 0}, "child at its parent's tip");
  float posed[9];
  cmodel_evaluate_bone_vertices(m.m, posed);
  expect_near(posed, {0, 0, 0, 1, 0, 0, 3, 0, 0}, "rest pose gives the vertices back");
}

// Each bone starts where the other ends, so neither is a root and no bone is ever placed: slot 0
// of the order stays -1.
TEST(Model, BoneCycleLeavesBonesUnplaced) {
  model_ptr m;
  cmodel_new_vertex(m.m, 0, 0, 0);
  cmodel_new_vertex(m.m, 1, 0, 0);
  int a = cmodel_new_polygon(m.m, 2), b = cmodel_new_polygon(m.m, 2);
  m.m->polys[a].corners[0] = 0, m.m->polys[a].corners[1] = 1;
  m.m->polys[b].corners[0] = 1, m.m->polys[b].corners[1] = 0;
  cmodel_decorate(m.m);
  EXPECT_EQ(m.m->bone_order[0], -1);
}

// Parents and order against the passes written out literally, on random
// bones whose ends collide often (chains, forks, cycles, ends naming no vertex).
TEST(Model, BoneParentsAndOrderMatchRepeatedPasses) {
  // A fixed linear congruential generator makes each round reproducible; next(n) returns a value
  // in 0..n-1.
  unsigned seed = 12345;
  auto next = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return (int)((seed >> 16) % (unsigned)n);
  };
  for (int round = 0; round < 200; round++) {
    model_ptr m;
    const int nv = 1 + next(12), nb = 1 + next(40);
    for (int v = 0; v < nv; v++) cmodel_new_vertex(m.m, (float)v, 0, 0);
    for (int b = 0; b < nb; b++) {
      const int p = cmodel_new_polygon(m.m, 2);
      // Corners are drawn from -1 to nv-1, so some bone ends name no vertex.
      for (int k = 0; k < 2; k++) m.m->polys[p].corners[k] = next(nv + 1) - 1;
    }
    ASSERT_EQ(m.m->num_bones, nb);
    cmodel_calculate_bone_parents(m.m);
    // A missing corner counts as -1.
    auto end_of = [&](int b, int k) { return m.m->polys[b].num_corners > k ? m.m->polys[b].corners[k] : -1; };
    std::vector<int> parents(nb, -1), order;
    // The reference parent is the highest j whose end equals bone i's start, since later matches
    // overwrite. Ends of -1 match each other, and a bone may be its own parent.
    for (int i = 0; i < nb; i++)
      for (int j = 0; j < nb; j++)
        if (end_of(j, 1) == end_of(i, 0)) parents[i] = j;
    std::vector<bool> placed(nb, false);
    // Each pass places, in index order, every bone that has no parent or whose parent is already
    // placed, including one placed earlier in the same pass. The passes stop when one places
    // nothing, which leaves bones in cycles unplaced.
    for (bool progress = true; progress;) {
      progress = false;
      for (int i = 0; i < nb; i++) {
        if (placed[i] || (parents[i] >= 0 && !placed[parents[i]])) continue;
        placed[i] = true;
        order.push_back(i);
        progress = true;
      }
    }
    // Unplaced slots are padded with -1 to match the model's order array.
    order.resize(nb, -1);
    for (int i = 0; i < nb; i++) {
      ASSERT_EQ(m.m->bone_parents[i], parents[i]) << "round " << round << " bone " << i;
      ASSERT_EQ(m.m->bone_order[i], order[i]) << "round " << round << " slot " << i;
    }
  }
}

// A new material is one counted item, with bytes 32 to 39 set to the listed values and byte 0
// zero.
TEST(Material, Defaults) {
  const int before = vusk_items_created;
  cmaterial *m = vusk_create_material();
  EXPECT_EQ(vusk_items_created, before + 1);
  const unsigned char want[8] = {0x99, 0x66, 0x33, 0xff, 0x60, 0x60, 0x60, 0xff};
  EXPECT_EQ(memcmp(m->data + 32, want, 8), 0);
  EXPECT_EQ(m->data[0], 0);
  vusk_destroy_material(m);
  EXPECT_EQ(vusk_items_created, before);
}

// ---- chunks

void put32(bytes &b, int32_t v) {
  // Writes the 32-bit value in little-endian order.
  for (int i = 0; i < 4; i++) b.push_back((unsigned char)((uint32_t)v >> (8 * i)));
}
// Writes the low 16 bits in little-endian order.
void put16(bytes &b, int v) {
  b.push_back((unsigned char)v);
  b.push_back((unsigned char)(v >> 8));
}
// Writes the float's bit pattern as a 32-bit word.
void putf(bytes &b, float f) {
  int32_t v;
  memcpy(&v, &f, 4);
  put32(b, v);
}
// A 76-byte pod header that the chunk bytes follow.
bytes pod_header() {
  bytes b = {'C', 'P', 'O', 'D'};
  put32(b, 68);
  put32(b, 1);
  b.insert(b.end(), 32, 0);
  put32(b, 1);
  b.insert(b.end(), 28, 0);
  return b;
}
// The bytes are copied out before vusk_fclose, because the buffer belongs to the cfile.
bytes save(cpod *pod) {
  cfile *f = vusk_create_buffer(0);
  vusk_save_pod_file(pod, f);
  bytes out(f->data, f->data + f->size);
  vusk_fclose(f);
  return out;
}
// Takes the bytes by value so the memory file reads a copy that lives through the whole load.
cpod *load(bytes b) {
  cfile *f = vusk_fopen_memory(b.data(), (int)b.size());
  cpod *pod = vusk_load_pod_file(f);
  vusk_fclose(f);
  return pod;
}

// The six-corner polygon lands at index 2 behind the two bones and is read back with capacity 6.
// uv[11] holds -5, from k=5.
TEST(ModelChunk, RoundTrip) {
  cpod *pod = vusk_create_pod(0);
  cmodel *m = vusk_create_model();
  two_bone_chain(m);
  const int q = cmodel_new_polygon(m, 6);
  for (int k = 0; k < 6; k++) m->polys[q].corners[k] = k % 3, m->polys[q].uv[2 * k] = k, m->polys[q].uv[2 * k + 1] = -k;
  m->polys[q].material = 3;
  m->polys[q].flags = -2;
  m->bone_vertices[2].a = 1;
  m->bone_vertices[2].weight = 0.25f;
  cpod_add_item(pod, VUSK_TYPE_MODEL, m);
  cpod_add_item(pod, VUSK_TYPE_MATERIAL, vusk_create_material());
  static_cast<cmaterial *>(pod->items[1])->data[95] = 0x5a;
  bytes out = save(pod);
  vusk_destroy_pod(pod);
  cpod *back = load(out);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->count, 2);
  auto *r = static_cast<cmodel *>(cpod_get_item(back, 0, VUSK_TYPE_MODEL));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->num_vertices, 3);
  EXPECT_EQ(r->num_polys, 3);
  EXPECT_EQ(r->num_bones, 2);
  EXPECT_EQ(r->vertices[2][0], 3.0f);
  EXPECT_EQ(r->polys[2].num_corners, 6);
  EXPECT_EQ(r->polys[2].capacity, 6);
  EXPECT_EQ(r->polys[2].uv[11], -5);
  EXPECT_EQ(r->polys[2].material, 3);
  EXPECT_EQ(r->polys[2].flags, -2);
  EXPECT_EQ(r->bone_vertices[2].a, 1);
  EXPECT_EQ(r->bone_vertices[2].weight, 0.25f);
  EXPECT_NE(r->bone_parents, nullptr) << "the reader decorates";
  auto *mat = static_cast<cmaterial *>(cpod_get_item(back, 1, VUSK_TYPE_MATERIAL));
  ASSERT_NE(mat, nullptr);
  EXPECT_EQ(mat->data[95], 0x5a);
  EXPECT_EQ(mat->data[32], 0x99);
  vusk_destroy_pod(back);
}

TEST(ModelChunk, NoBonesWritesNoBoneRecords) {
  cpod *pod = vusk_create_pod(0);
  cmodel *m = vusk_create_model();
  cmodel_new_vertex(m, 1, 2, 3);
  cpod_add_item(pod, VUSK_TYPE_MODEL, m);
  bytes out = save(pod);
  vusk_destroy_pod(pod);
  // 76 + 8 + 12 + 12 = 108 bytes.
  EXPECT_EQ(out.size(), 76u + 8 + 12 + 12) << "header, tag, counts, one vertex";
  cpod *back = load(out);
  auto *r = static_cast<cmodel *>(cpod_get_item(back, 0, VUSK_TYPE_MODEL));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->bone_vertices, nullptr);
  EXPECT_EQ(r->bone_parents, nullptr);
  vusk_destroy_pod(back);
}

// A model with bones whose bone-vertex array went missing still writes
// records its reader takes.
TEST(ModelChunk, WriterAndReaderAgreeOnBoneRecords) {
  // The bone-vertex array is freed by hand, yet the reader still gets bone records and gives
  // vertex 1 a weight of 1. The count of 2 shows the reader consumed exactly the bytes the writer
  // produced.
  cpod *pod = vusk_create_pod(0);
  cmodel *m = vusk_create_model();
  two_bone_chain(m);
  vusk_free(m->bone_vertices);
  m->bone_vertices = nullptr;
  cpod_add_item(pod, VUSK_TYPE_MODEL, m);
  cpod_add_item(pod, VUSK_TYPE_MATERIAL, vusk_create_material());
  bytes out = save(pod);
  vusk_destroy_pod(pod);
  cpod *back = load(out);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->count, 2) << "the chunk after the model is still found";
  auto *r = static_cast<cmodel *>(cpod_get_item(back, 0, VUSK_TYPE_MODEL));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->bone_vertices[1].weight, 1.0f);
  vusk_destroy_pod(back);
}

// Builds a CMOD chunk with a length word of 0 and the given counts. It writes at most 16 vertices,
// and at most 8 corners per polygon, each as three words (k,0,0) after three 16-bit fields. Each
// bone record is two 16-bit bone indices and a weight of 1.
bytes cmod(int nv, int np, int nb, const std::vector<int> &polys_corners, const std::vector<int> &bone_ab) {
  bytes b = {'C', 'M', 'O', 'D'};
  put32(b, 0);
  put32(b, nv);
  put32(b, np);
  put32(b, nb);
  // Lying counts are followed by only a few records.
  for (int i = 0; i < std::min(nv, 16) * 3; i++) putf(b, (float)i);
  for (int n : polys_corners) {
    put16(b, n);
    put16(b, 0);
    put16(b, 0);
    for (int k = 0; k < std::min(n, 8); k++) put32(b, k), put32(b, 0), put32(b, 0);
  }
  for (size_t i = 0; i + 1 < bone_ab.size(); i += 2) put16(b, bone_ab[i]), put16(b, bone_ab[i + 1]), putf(b, 1.0f);
  return b;
}

// There are three bones. Vertex 0's record (7,-1) is clamped into 0..2, giving a=2 and b=0.
TEST(ModelChunk, BoneIndicesAreClamped) {
  bytes b = pod_header();
  bytes c = cmod(2, 3, 3, {2, 2, 2}, {7, -1, 2, 1});
  b.insert(b.end(), c.begin(), c.end());
  cpod *back = load(b);
  ASSERT_NE(back, nullptr);
  auto *r = static_cast<cmodel *>(cpod_get_item(back, 0, VUSK_TYPE_MODEL));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->bone_vertices[0].a, 2);
  EXPECT_EQ(r->bone_vertices[0].b, 0);
  vusk_destroy_pod(back);
}

// Every case must fail the whole load without leaking items. truncated loses 5 bytes of its only
// corner records, and mat_short declares 96 bytes but carries 10.
TEST(ModelChunk, UntrustedCounts) {
  struct bad {
    const char *what;
    bytes chunk;
  };
  bytes truncated = cmod(2, 1, 0, {3}, {});
  truncated.resize(truncated.size() - 5);
  bytes mat_short = {'C', 'M', 'A', 'T'};
  put32(mat_short, 96);
  mat_short.insert(mat_short.end(), 10, 0);
  const std::vector<bad> cases = {
      {"negative vertices", cmod(-1, 0, 0, {}, {})},
      {"negative polygons", cmod(0, -5, 0, {}, {})},
      {"negative bones", cmod(0, 0, -1, {}, {})},
      {"more bones than polygons", cmod(0, 1, 2, {2}, {})},
      {"vertices past the data", cmod(0x10000000, 0, 0, {}, {})},
      {"polygons past the data", cmod(0, 0x7fffffff, 0, {}, {})},
      {"negative corners", cmod(1, 1, 0, {-3}, {})},
      {"corners past the data", cmod(1, 1, 0, {30000}, {})},
      {"truncated", truncated},
      {"material cut short", mat_short},
  };
  for (const auto &c : cases) {
    bytes b = pod_header();
    b.insert(b.end(), c.chunk.begin(), c.chunk.end());
    const int before = vusk_items_created;
    cpod *back = load(b);
    EXPECT_EQ(back, nullptr) << c.what;
    vusk_destroy_pod(back);
    EXPECT_EQ(vusk_items_created, before) << c.what;
  }
}

// A CMAT whose declared length is 4 is skipped rather than failing the load, so the CMOD after it
// still loads as item 0.
TEST(ModelChunk, WrongMaterialLengthIsPassedOver) {
  bytes b = pod_header();
  b.insert(b.end(), {'C', 'M', 'A', 'T'});
  put32(b, 4);
  put32(b, 0);
  bytes c = cmod(1, 0, 0, {}, {});
  b.insert(b.end(), c.begin(), c.end());
  cpod *back = load(b);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->count, 1);
  EXPECT_NE(cpod_get_item(back, 0, VUSK_TYPE_MODEL), nullptr);
  vusk_destroy_pod(back);
}

}  // namespace
