// Models, materials, the bone math and the "CMOD" / "CMAT" chunks.
#include "extras/model/vusk_model.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <unordered_map>

#include "framework/archive/vusk_chunk_reader.h"
#include "framework/archive/vusk_podfile.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_memory.h"

// ---- vectors and matrices

void vusk_normalize(float *v) {
  // Zero, NaN and infinite lengths all fall back to the up vector (0, 1, 0), so callers always get
  // a unit vector; for example (0, 0, 0) becomes (0, 1, 0).
  const float l = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!(l > 0.0f) || !isfinite(l)) {
    v[0] = 0.0f;
    v[1] = 1.0f;
    v[2] = 0.0f;
    return;
  }
  v[0] /= l;
  v[1] /= l;
  v[2] /= l;
}

void vusk_cross_product(const float *a, const float *b, float *out) {
  // All three components are computed before any is stored, so out may be the same array as a or
  // b.
  const float x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

// Matrices are 12 floats: a row-major 3x3 in m[0..8] and a translation in m[9..11]. The result is
// b applied after a, so a point p maps to b(a p + a's translation) + b's translation.
void vusk_matrix_mul(const float *a, const float *b, float *out) {
  float r[12];
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) r[i * 3 + j] = b[i * 3] * a[j] + b[i * 3 + 1] * a[3 + j] + b[i * 3 + 2] * a[6 + j];
    r[9 + i] = b[i * 3] * a[9] + b[i * 3 + 1] * a[10] + b[i * 3 + 2] * a[11] + b[9 + i];
  }
  // The result is built in r and copied last, so out may alias a or b.
  memcpy(out, r, sizeof r);
}

void vusk_apply_matrix(const float *m, const float *p, float *out) {
  const float x = m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[9];
  const float y = m[3] * p[0] + m[4] * p[1] + m[5] * p[2] + m[10];
  const float z = m[6] * p[0] + m[7] * p[1] + m[8] * p[2] + m[11];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

// Subtracts the translation, then multiplies by the transpose divided by s, the squared length of
// the first column. This inverts exactly only a rotation times a uniform scale, which is what bone
// matrices are. For example, with scale 2, s is 4 and the transpose 2R^T becomes R^T/2.
void vusk_apply_matrix_inverse(const float *m, const float *p, float *out) {
  const float q[3] = {p[0] - m[9], p[1] - m[10], p[2] - m[11]};
  const float s = m[0] * m[0] + m[3] * m[3] + m[6] * m[6];
  if (!(s > 0.0f)) {
    // A zero-length bone has no space to measure in.
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  const float x = (m[0] * q[0] + m[3] * q[1] + m[6] * q[2]) / s;
  const float y = (m[1] * q[0] + m[4] * q[1] + m[7] * q[2]) / s;
  const float z = (m[2] * q[0] + m[5] * q[1] + m[8] * q[2]) / s;
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

void vusk_get_identity_matrix(float *m) {
  // The identity has a zero translation as well.
  for (int i = 0; i < 12; i++) m[i] = 0.0f;
  m[0] = m[4] = m[8] = 1.0f;
}

// Column c is scaled by k[c], so m = R·diag(k): k scales the point along each axis before the
// rotation built from the three angles, and then t is added.
void vusk_get_transformation_matrix(float *m, const float *k, const float *angles, const float *t) {
  const float ca = cosf(angles[0]), sa = sinf(angles[0]);
  const float cb = cosf(angles[1]), sb = sinf(angles[1]);
  const float cc = cosf(angles[2]), sc = sinf(angles[2]);
  m[0] = cb * cc * k[0];
  m[1] = cb * sc * k[1];
  m[2] = -sb * k[2];
  m[3] = (sa * sb * cc - ca * sc) * k[0];
  m[4] = (ca * cc + sa * sb * sc) * k[1];
  m[5] = sa * cb * k[2];
  m[6] = (sa * sc + ca * sb * cc) * k[0];
  m[7] = (ca * sb * sc - sa * cc) * k[1];
  m[8] = ca * cb * k[2];
  m[9] = t[0];
  m[10] = t[1];
  m[11] = t[2];
}

// The axis is normalized in place, so the caller's array changes, and a zero axis becomes (0, 1,
// 0). The rotation follows the axis-angle formula with u = 1 - cos, and the translation is zero.
void vusk_get_vector_rotation_matrix(float *m, float *axis, float angle) {
  vusk_normalize(axis);
  const float x = axis[0], y = axis[1], z = axis[2];
  const float c = cosf(angle), s = sinf(angle), u = 1.0f - c;
  m[0] = c + u * x * x;
  m[1] = u * x * y + s * z;
  m[2] = u * x * z - s * y;
  m[3] = u * x * y - s * z;
  m[4] = c + u * y * y;
  m[5] = u * y * z + s * x;
  m[6] = u * x * z + s * y;
  m[7] = u * y * z - s * x;
  m[8] = c + u * z * z;
  m[9] = m[10] = m[11] = 0.0f;
}

// ---- polygons

namespace {

// Only logs; callers still return their own failure value afterwards.
void assertion(const char *what) { vusk_debugf("\nAssertion failed: %s\n", what); }

// A polygon starts with inline room for four corners and their UV pairs, no corners, and the
// normal (0, 0, 1).
void poly_init(cpoly *p) {
  memset(p, 0, sizeof *p);
  p->corners = p->inline_corners;
  p->uv = p->inline_uv;
  p->capacity = 4;
  p->normal[2] = 1.0f;
}

// After the polygon itself moved, its inline arrays moved with it.
void poly_fix(cpoly *p) {
  // Capacity 4 or less means the arrays are inline; heap arrays do not move with the struct and
  // are left alone.
  if (p->capacity <= 4) {
    p->corners = p->inline_corners;
    p->uv = p->inline_uv;
  }
}

void poly_free(cpoly *p) {
  // Only heap arrays are freed; afterwards the polygon points back at its inline storage.
  if (p->capacity > 4) {
    vusk_free(p->corners);
    vusk_free(p->uv);
  }
  p->capacity = 4;
  p->corners = p->inline_corners;
  p->uv = p->inline_uv;
}

bool valid_vertex(const cmodel *m, int v) { return v >= 0 && v < m->num_vertices; }

// The vertex at a polygon's corner k, or null when it names none.
const float *corner_vertex(const cmodel *m, const cpoly *p, int k) {
  // Both a corner past the count and a negative or out-of-range vertex (such as -1 left by
  // cmodel_delete_vertex) give null.
  if (k >= p->num_corners) return nullptr;
  const int v = p->corners[k];
  return valid_vertex(m, v) ? m->vertices[v] : nullptr;
}

// Clamps into [0, bones - 1], and to 0 when there are no bones; for example b = 7 with 3 bones
// gives 2, and b = -1 gives 0.
int clamp_bone(int b, int bones) { return b < 0 ? 0 : (b >= bones ? (bones > 0 ? bones - 1 : 0) : b); }

}  // namespace

int cpoly_set_num_vertices(cpoly *poly, int n) {
  // 32767 is the limit because num_corners is stored as an int16_t below.
  if (!poly || n < 0 || n > 32767) return -1;
  // Rounds up to even: 5 gives 6, 6 stays 6 and 0 stays 0.
  const int want = (n + 1) & ~1;
  // Up to four corners fit inline, so n = 3 keeps the inline arrays; capacity never shrinks.
  if (want > poly->capacity && want > 4) {
    int *c = static_cast<int *>(vusk_calloc((int64_t)want * sizeof(int)));
    int *uv = static_cast<int *>(vusk_calloc((int64_t)want * 2 * sizeof(int)));
    // On allocation failure the polygon is left exactly as it was.
    if (!c || !uv) {
      vusk_free(c);
      vusk_free(uv);
      return -1;
    }
    memcpy(c, poly->corners, (size_t)poly->num_corners * sizeof(int));
    memcpy(uv, poly->uv, (size_t)poly->num_corners * 2 * sizeof(int));
    if (poly->capacity > 4) {
      vusk_free(poly->corners);
      vusk_free(poly->uv);
    }
    poly->corners = c;
    poly->uv = uv;
    // want is at most 32768, which fits the uint16_t capacity.
    poly->capacity = (uint16_t)want;
  }
  // Only newly exposed corners are zeroed; shrinking just lowers the count and keeps the arrays.
  for (int k = poly->num_corners; k < n; k++) {
    poly->corners[k] = 0;
    poly->uv[2 * k] = poly->uv[2 * k + 1] = 0;
  }
  poly->num_corners = (int16_t)n;
  return 0;
}

int cpoly_copy(cpoly *dst, const cpoly *src) {
  // Copying onto itself is a no-op. dst keeps its own storage and is resized to src's corner count
  // first.
  if (!dst || !src || dst == src) return 0;
  if (cpoly_set_num_vertices(dst, src->num_corners) != 0) return -1;
  memcpy(dst->corners, src->corners, (size_t)src->num_corners * sizeof(int));
  memcpy(dst->uv, src->uv, (size_t)src->num_corners * 2 * sizeof(int));
  memcpy(dst->normal, src->normal, sizeof dst->normal);
  dst->material = src->material;
  dst->flags = src->flags;
  return 0;
}

cpoly *vusk_create_poly() {
  cpoly *p = static_cast<cpoly *>(vusk_calloc(sizeof(cpoly)));
  if (!p) return nullptr;
  poly_init(p);
  // The global item counter goes up here and down in vusk_destroy_cpoly.
  vusk_items_created++;
  return p;
}

void vusk_destroy_cpoly(cpoly *poly) {
  if (!poly) return;
  poly_free(poly);
  vusk_free(poly);
  vusk_items_created--;
}

// ---- models and materials

cmodel *vusk_create_model() {
  // calloc leaves every count at zero and every array pointer null.
  cmodel *m = static_cast<cmodel *>(vusk_calloc(sizeof(cmodel)));
  if (m) vusk_items_created++;
  return m;
}

void vusk_destroy_model(cmodel *model) {
  if (!model) return;
  // Every slot up to max_polys is released, not just num_polys, since cmodel_max_polygons
  // initializes each slot it adds.
  for (int i = 0; i < model->max_polys; i++) poly_free(&model->polys[i]);
  vusk_free(model->vertices);
  vusk_free(model->polys);
  vusk_free(model->bone_vertices);
  vusk_free(model->vertex_normals);
  vusk_free(model->bone_parents);
  vusk_free(model->bone_order);
  vusk_free(model->bone_matrices);
  vusk_free(model);
  vusk_items_created--;
}

cmaterial *vusk_create_material() {
  cmaterial *m = static_cast<cmaterial *>(vusk_calloc(sizeof(cmaterial)));
  if (!m) return nullptr;
  // The two default colours are stored lowest byte first at data offsets 32 and 36 of the 96-byte
  // material.
  const uint32_t colours[2] = {0xff336699u, 0xff606060u};
  for (int c = 0; c < 2; c++)
    for (int i = 0; i < 4; i++) m->data[32 + 4 * c + i] = (unsigned char)(colours[c] >> (8 * i));
  vusk_items_created++;
  return m;
}

void vusk_destroy_material(cmaterial *material) {
  if (!material) return;
  vusk_free(material);
  vusk_items_created--;
}

namespace {
// Growing by exactly one past capacity reserves a quarter more so that repeated appends reallocate
// less often; for example capacity 8 and n = 9 give 11. Any other request gets exactly n.
int grown(int capacity, int n) { return n == capacity + 1 ? (int)((int64_t)n * 5 / 4) : n; }

// Makes the bone-vertex array for the vertex capacity (new entries: bones
// 0 and 0, weight 1).
int size_bone_vertices(cmodel *m, int from, int to) {
  cbonevertex *bv = static_cast<cbonevertex *>(vusk_realloc(m->bone_vertices, (int64_t)to * sizeof(cbonevertex)));
  // A null result is not a failure when zero entries were asked for.
  if (!bv && to > 0) {
    assertion("Could not allocate bone_vertex");
    return -1;
  }
  for (int i = from; i < to; i++) {
    memset(&bv[i], 0, sizeof bv[i]);
    bv[i].weight = 1.0f;
  }
  m->bone_vertices = bv;
  return 0;
}
}  // namespace

// Reserves vertex capacity and, once the model has bones, keeps bone_vertices the same length as
// the vertex array; it never shrinks.
int cmodel_max_vertices(cmodel *model, int n) {
  if (!model || n < 0) return -1;
  // A model that gained bones before any bone-vertex array existed gets one for its current
  // capacity first.
  if (model->num_bones > 0 && !model->bone_vertices && model->max_vertices > 0)
    if (size_bone_vertices(model, 0, model->max_vertices) != 0) return -1;
  if (n <= model->max_vertices) return 0;
  const int cap = std::max(grown(model->max_vertices, n), n);
  auto *v = static_cast<float(*)[3]>(vusk_realloc(model->vertices, (int64_t)cap * 3 * sizeof(float)));
  if (!v) {
    assertion("Could not allocate vertex");
    return -1;
  }
  // New vertex slots are zeroed.
  memset(v + model->max_vertices, 0, (size_t)(cap - model->max_vertices) * 3 * sizeof(float));
  model->vertices = v;
  if (model->num_bones > 0 || model->bone_vertices)
    if (size_bone_vertices(model, model->bone_vertices ? model->max_vertices : 0, cap) != 0) return -1;
  // max_vertices is updated last because the call above uses the old value as its starting index.
  model->max_vertices = cap;
  return 0;
}

int cmodel_max_polygons(cmodel *model, int n) {
  if (!model || n < 0) return -1;
  if (n <= model->max_polys) return 0;
  const int cap = std::max(grown(model->max_polys, n), n);
  cpoly *p = static_cast<cpoly *>(vusk_realloc(model->polys, (int64_t)cap * sizeof(cpoly)));
  if (!p) {
    assertion("Could not allocate poly");
    return -1;
  }
  // realloc may have moved the structs, so inline pointers must be re-pointed before any polygon
  // is used; heap-backed polygons keep their pointers.
  for (int i = 0; i < model->max_polys; i++) poly_fix(&p[i]);
  for (int i = model->max_polys; i < cap; i++) poly_init(&p[i]);
  model->polys = p;
  model->max_polys = cap;
  return 0;
}

int cmodel_new_vertex(cmodel *model, float x, float y, float z) {
  if (!model || cmodel_max_vertices(model, model->num_vertices + 1) != 0) return -1;
  const int i = model->num_vertices++;
  model->vertices[i][0] = x;
  model->vertices[i][1] = y;
  model->vertices[i][2] = z;
  // The new vertex is bound to bone 0 with weight 1.
  if (model->bone_vertices) {
    memset(&model->bone_vertices[i], 0, sizeof(cbonevertex));
    model->bone_vertices[i].weight = 1.0f;
  }
  return i;
}

// Bones are two-corner polygons kept as the first num_bones entries; the returned index is where
// the polygon ended up.
int cmodel_new_polygon(cmodel *model, int corners) {
  if (!model || corners < 0 || cmodel_max_polygons(model, model->num_polys + 1) != 0) return -1;
  int i = model->num_polys++;
  cpoly *p = &model->polys[i];
  if (cpoly_set_num_vertices(p, corners) != 0) {
    model->num_polys--;
    return -1;
  }
  if (corners == 2) {
    // A bone: it goes in at the end of the bones, the polygon there moving
    // to the end.
    const int b = model->num_bones;
    // For example, with 2 bones and 5 polygons, a new bone made at index 5 swaps with the polygon
    // at 2, returns 2, and moves the old polygon 2 to index 5. Swapping moves the structs, so both
    // need their inline pointers fixed.
    if (b != i) std::swap(model->polys[b], model->polys[i]), poly_fix(&model->polys[b]), poly_fix(&model->polys[i]);
    model->num_bones++;
    // The first bone creates the bone-vertex array for the existing vertex capacity.
    if (!model->bone_vertices && model->max_vertices > 0) size_bone_vertices(model, 0, model->max_vertices);
    i = b;
  }
  return i;
}

int cmodel_new_quad(cmodel *model, int a, int b, int c, int d) {
  const int i = cmodel_new_polygon(model, 4);
  if (i >= 0) {
    // Quads are never bones, so the index is the new last polygon.
    int *k = model->polys[i].corners;
    k[0] = a, k[1] = b, k[2] = c, k[3] = d;
  }
  return i;
}

int cmodel_new_triangle(cmodel *model, int a, int b, int c) {
  const int i = cmodel_new_polygon(model, 3);
  if (i >= 0) {
    int *k = model->polys[i].corners;
    k[0] = a, k[1] = b, k[2] = c;
  }
  return i;
}

namespace {
void move_poly(cmodel *m, int to, int from) {
  if (to == from) return;
  // The destination's own heap arrays are released before being overwritten.
  poly_free(&m->polys[to]);
  m->polys[to] = m->polys[from];
  // Copied inline arrays still point into the source slot until re-pointed.
  poly_fix(&m->polys[to]);
  // The source gave its arrays away.
  poly_init(&m->polys[from]);
}
}  // namespace

// Removal is unordered: the last entry fills the hole, so the index of the moved polygon changes.
void cmodel_delete_polygon(cmodel *model, int i) {
  if (!model || i < 0 || i >= model->num_polys) return;
  // A bone is first replaced by the last bone so that bones stay a prefix. For example, with 3
  // bones and 6 polygons, deleting 1 moves bone 2 to 1 and then polygon 5 to 2.
  if (i < model->num_bones) {
    const int last_bone = model->num_bones - 1;
    move_poly(model, i, last_bone);
    model->num_bones--;
    i = last_bone;
  }
  move_poly(model, i, model->num_polys - 1);
  model->num_polys--;
  // When the deleted polygon was last, move_poly did nothing, so its arrays are released here.
  poly_free(&model->polys[model->num_polys]);
  poly_init(&model->polys[model->num_polys]);
}

void cmodel_delete_vertex(cmodel *model, int i) {
  if (!model || i < 0 || i >= model->num_vertices) return;
  const int last = model->num_vertices - 1;
  // The last vertex and its bone binding move into slot i.
  memcpy(model->vertices[i], model->vertices[last], sizeof model->vertices[i]);
  if (model->bone_vertices) model->bone_vertices[i] = model->bone_vertices[last];
  for (int p = 0; p < model->num_polys; p++) {
    cpoly *q = &model->polys[p];
    for (int k = 0; k < q->num_corners; k++) {
      // Corners naming i become -1 and corners naming the last vertex are renamed to i; deleting 2
      // of 5 turns corners 2 into -1 and corners 4 into 2.
      if (q->corners[k] == i) q->corners[k] = -1;
      else if (q->corners[k] == last) q->corners[k] = i;
    }
  }
  model->num_vertices--;
}

void cmodel_clear(cmodel *model) {
  if (!model) return;
  // Only counts are reset; arrays and capacities stay for reuse.
  model->num_vertices = model->num_polys = model->num_bones = 0;
}

// Bone records are four floats each, matching the records built in cmodel_calculate_bone_vertices.
int cmodel_get_bone_dat_index(int i) { return 4 * i; }

// ---- derived data

void cmodel_calculate_normals(cmodel *model) {
  if (!model) return;
  // The normal is cross(b - a, b - c) over the first three corners. For a = (0,0,0), b = (1,0,0),
  // c = (1,1,0) it is (0,0,-1).
  for (int i = 0; i < model->num_polys; i++) {
    cpoly *p = &model->polys[i];
    const float *a = corner_vertex(model, p, 0), *b = corner_vertex(model, p, 1), *c = corner_vertex(model, p, 2);
    if (p->num_corners < 3 || !a || !b || !c) {
      // Bones and polygons with a missing corner get (0, 1, 0); collinear corners reach the same
      // vector through vusk_normalize.
      p->normal[0] = 0.0f, p->normal[1] = 1.0f, p->normal[2] = 0.0f;
      continue;
    }
    const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {b[0] - c[0], b[1] - c[1], b[2] - c[2]};
    vusk_cross_product(u, v, p->normal);
    vusk_normalize(p->normal);
  }
}

void cmodel_calculate_vertex_normals(cmodel *model) {
  if (!model) return;
  auto *n = static_cast<float(*)[3]>(
      vusk_realloc(model->vertex_normals, (int64_t)std::max(model->num_vertices, 1) * 3 * sizeof(float)));
  if (!n) return;
  model->vertex_normals = n;
  memset(n, 0, (size_t)model->num_vertices * 3 * sizeof(float));
  // Sums the unit normals of every polygon at each corner, so the face normals must be current; a
  // vertex repeated in one polygon counts twice.
  for (int i = 0; i < model->num_polys; i++) {
    const cpoly *p = &model->polys[i];
    for (int k = 0; k < p->num_corners; k++)
      if (valid_vertex(model, p->corners[k]))
        for (int j = 0; j < 3; j++) n[p->corners[k]][j] += p->normal[j];
  }
  for (int v = 0; v < model->num_vertices; v++) {
    const float l = sqrtf(n[v][0] * n[v][0] + n[v][1] * n[v][1] + n[v][2] * n[v][2]);
    // Sums shorter than 0.001, such as opposite faces cancelling, fall back to (0, 1, 0).
    if (!(l >= 0.001f)) {
      n[v][0] = 0.0f, n[v][1] = 1.0f, n[v][2] = 0.0f;
    } else {
      for (int j = 0; j < 3; j++) n[v][j] /= l;
    }
  }
}

void cmodel_calculate_bone_parents(cmodel *model) {
  if (!model) return;
  const int nb = model->num_bones;
  // Room for one four-float record per bone plus an extra one; 3 bones give 64 bytes.
  model->bone_data_size = (nb + 1) * 16;
  if (nb <= 0) {
    vusk_free(model->bone_parents);
    vusk_free(model->bone_order);
    model->bone_parents = model->bone_order = nullptr;
    return;
  }
  int *parents = static_cast<int *>(vusk_realloc(model->bone_parents, (int64_t)nb * sizeof(int)));
  if (!parents) return;
  model->bone_parents = parents;
  int *order = static_cast<int *>(vusk_realloc(model->bone_order, (int64_t)nb * sizeof(int)));
  if (!order) return;
  model->bone_order = order;
  // k = 0 is the root vertex and k = 1 the tip; a missing corner gives -1.
  auto end_of = [&](int b, int k) { return model->polys[b].num_corners > k ? model->polys[b].corners[k] : -1; };
  // A bone's parent is the last bone whose tip is its root: one map from tip
  // to bone keeps this linear, so a model of many bones cannot stall loading.
  std::unordered_map<int, int> last_with_tip;
  last_with_tip.reserve((size_t)nb);
  // Filling in index order leaves the highest bone index for each tip.
  for (int j = 0; j < nb; j++) last_with_tip[end_of(j, 1)] = j;
  for (int i = 0; i < nb; i++) {
    // A bone whose tip is its own root becomes its own parent, which the passes below treat as a
    // cycle.
    auto it = last_with_tip.find(end_of(i, 0));
    parents[i] = it == last_with_tip.end() ? -1 : it->second;
  }
  // Bones are placed by repeated passes in index order, each taking the bones
  // whose parent is already placed. A bone joins its parent's pass when the
  // parent comes first in index order and the pass after it otherwise, so the
  // pass of every bone follows from its parent's, and the order is the bones
  // sorted by (pass, index). Bones in or below a parent cycle are never placed.
  std::fill(order, order + nb, -1);
  int *pass = static_cast<int *>(vusk_malloc((int64_t)nb * sizeof(int)));
  int *chain = static_cast<int *>(vusk_malloc((int64_t)nb * sizeof(int)));
  if (!pass || !chain) {
    vusk_free(pass);
    vusk_free(chain);
    return;
  }
  const int unknown = -1, visiting = -2, never = -3;
  std::fill(pass, pass + nb, unknown);
  // Walks up the parents from i until it meets a bone that is settled or being visited, recording
  // the chain.
  for (int i = 0; i < nb; i++) {
    int len = 0, b = i;
    while (b >= 0 && pass[b] == unknown) {
      pass[b] = visiting;
      chain[len++] = b;
      b = parents[b];
    }
    // b is a root's parent (-1), a bone already settled, or one on this chain.
    int p = b < 0 ? 0 : (pass[b] == visiting || pass[b] == never) ? never : pass[b];
    for (int k = len - 1; k >= 0; k--) {
      const int c = chain[k];
      // For example, with parents[0] = 2, parents[1] = -1 and parents[2] = 1, bones 1 and 2 get
      // pass 0 and bone 0 gets pass 1, so the order is 1, 2, 0.
      if (p != never) p += (parents[c] > c) ? 1 : 0;
      pass[c] = p;
    }
  }
  int count = 0;
  for (int i = 0; i < nb; i++)
    if (pass[i] != never) order[count++] = i;
  // A stable sort keeps index order within each pass.
  std::stable_sort(order, order + count, [&](int a, int b) { return pass[a] < pass[b]; });
  vusk_free(pass);
  vusk_free(chain);
}

namespace {
// A bone's root and tip; (0, 0, 0) for a corner that names no vertex.
void bone_ends(const cmodel *m, int b, float *root, float *tip) {
  static const float zero[3] = {0, 0, 0};
  const float *r = corner_vertex(m, &m->polys[b], 0), *t = corner_vertex(m, &m->polys[b], 1);
  memcpy(root, r ? r : zero, 3 * sizeof(float));
  memcpy(tip, t ? t : zero, 3 * sizeof(float));
}
int bone_root_index(const cmodel *m, int b) { return m->polys[b].num_corners > 0 ? m->polys[b].corners[0] : -1; }
}  // namespace

// Builds one rest-pose record per bone (yaw, pitch, roll 0, length) and an extra record (root
// position, root bone index). With dst it only copies the records out; otherwise it builds the
// matrices and stores each vertex in its two bones' local spaces. It relies on
// cmodel_calculate_bone_parents having run.
void cmodel_calculate_bone_vertices(cmodel *model, float *dst) {
  if (!model) return;
  const int nb = model->num_bones;
  if (nb <= 0) {
    vusk_free(model->bone_vertices);
    model->bone_vertices = nullptr;
    return;
  }
  // Existing bindings are kept; only entries from the old capacity onwards are initialized.
  const int have = model->bone_vertices ? model->max_vertices : 0;
  if (model->max_vertices > 0 && size_bone_vertices(model, have, model->max_vertices) != 0) return;
  // calloc leaves the extra record zeroed when every bone has a parent.
  float *rec = static_cast<float *>(vusk_calloc((int64_t)(nb + 1) * 4 * sizeof(float)));
  if (!rec) return;
  const float pi = 3.14159265358979f;
  for (int i = 0; i < nb; i++) {
    float root[3], tip[3];
    bone_ends(model, i, root, tip);
    float d[3] = {tip[0] - root[0], tip[1] - root[1], tip[2] - root[2]};
    const float length = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // A zero-length bone gets direction (0, 1, 0) and length 0.
    vusk_normalize(d);
    float yaw = atan2f(d[2], d[0]);
    const float flat = sqrtf(d[0] * d[0] + d[2] * d[2]);
    // A vertical bone takes pitch ±π/2 from the sign of y.
    float pitch = flat != 0.0f ? atanf(d[1] / flat) : (d[1] >= 0.0f ? 1.5707964f : -1.5707964f);
    // The pitch is reflected past the pole and the yaw turned by π, so the direction rebuilt in
    // cmodel_calculate_matrices is still d. For d = (0,0,-1), yaw goes from -π/2 to π/2 and pitch
    // from 0 to π, giving (0,0,-1) again.
    if (d[2] < 0.0f) {
      yaw += pi;
      const float move = 2.0f * (pi / 2.0f - fabsf(pitch));
      pitch += d[1] >= 0.0f ? move : -move;
    }
    rec[4 * i] = yaw;
    rec[4 * i + 1] = pitch;
    rec[4 * i + 2] = 0.0f;
    rec[4 * i + 3] = length;
  }
  for (int i = 0; i < nb; i++) {
    // Only parentless bones write the extra record, so the last one wins. Without a parent array
    // every bone counts, so the last bone wins.
    if (model->bone_parents && i < nb && model->bone_parents[i] >= 0) continue;
    const int r = bone_root_index(model, i);
    float root[3], tip[3];
    bone_ends(model, i, root, tip);
    (void)r;
    memcpy(&rec[4 * nb], root, 3 * sizeof(float));
    rec[4 * nb + 3] = (float)i;
  }
  // The caller gets the records; the matrices and bindings are left untouched.
  if (dst) {
    memcpy(dst, rec, (size_t)(nb + 1) * 4 * sizeof(float));
    vusk_free(rec);
    return;
  }
  cmodel_calculate_matrices(model, rec);
  vusk_free(rec);
  if (!model->bone_matrices) return;
  // Each vertex is stored in the local space of both of its bones, so evaluating the rest pose
  // gives back the same positions for bones of nonzero length.
  for (int v = 0; v < model->num_vertices; v++) {
    cbonevertex *bv = &model->bone_vertices[v];
    // Out-of-range bone indices are clamped so that they read a real matrix.
    const int a = clamp_bone(bv->a, nb), b = clamp_bone(bv->b, nb);
    vusk_apply_matrix_inverse(model->bone_matrices[a], model->vertices[v], bv->pos_a);
    vusk_apply_matrix_inverse(model->bone_matrices[b], model->vertices[v], bv->pos_b);
  }
}

// Turns records of (yaw, pitch, roll, length) into bone matrices and chains each bone's
// translation to its parent's tip. The extra record after the bones then shifts the whole
// skeleton.
void cmodel_calculate_matrices(cmodel *model, const float *records) {
  if (!model || !records || model->num_bones <= 0) return;
  const int nb = model->num_bones;
  auto *mats = static_cast<float(*)[12]>(vusk_realloc(model->bone_matrices, (int64_t)nb * 12 * sizeof(float)));
  if (!mats) return;
  model->bone_matrices = mats;
  for (int i = 0; i < nb; i++) {
    const float yaw = records[4 * i], pitch = records[4 * i + 1], roll = records[4 * i + 2], len = records[4 * i + 3];
    const float cy = cosf(yaw), sy = sinf(yaw), cp = cosf(pitch), sp = sinf(pitch), cr = cosf(roll), sr = sinf(roll);
    const float r0[3] = {cy * cp, sp, sy * cp};
    // r0 is the unit bone direction and r1 a unit vector perpendicular to it, turned by roll about
    // r0; r2 = r0 × r1 completes the basis. The columns are therefore orthonormal times length,
    // which vusk_apply_matrix_inverse needs.
    const float r1[3] = {-sp * sr * cy - sy * cr, sr * cp, cy * cr - sp * sr * sy};
    float r2[3];
    vusk_cross_product(r0, r1, r2);
    float *m = mats[i];
    for (int j = 0; j < 3; j++) {
      // Transposed: row k becomes column k.
      m[j * 3 + 0] = r0[j] * len;
      m[j * 3 + 1] = r1[j] * len;
      m[j * 3 + 2] = r2[j] * len;
    }
    m[9] = m[10] = m[11] = 0.0f;
  }
  // Walking in bone_order sets each parent before its children. The child's root goes to the
  // parent's root plus column 0, which is the parent's tip.
  if (model->bone_parents && model->bone_order) {
    for (int k = 0; k < nb; k++) {
      const int i = model->bone_order[k];
      // Bones left unplaced by a cycle keep a zero translation before the shift.
      if (i < 0 || i >= nb) continue;
      const int p = model->bone_parents[i];
      if (p < 0 || p >= nb) continue;
      for (int j = 0; j < 3; j++) mats[i][9 + j] = mats[p][9 + j] + mats[p][j * 3];
    }
  }
  const float *extra = &records[4 * nb];
  const float rf = extra[3];
  // Non-finite or out-of-range indices skip the shift.
  if (!isfinite(rf) || fabsf(rf) >= (float)nb) return;
  // A negative index anchors the root bone's tip instead of its root. For example, -2 with 3 bones
  // anchors the tip of bone 2, while 1 anchors the root of bone 1, and the whole skeleton moves so
  // that this point lands at the stored position.
  const int r = (int)rf;
  const int root = r < 0 ? -r : r;
  float t[3];
  for (int j = 0; j < 3; j++) t[j] = mats[root][9 + j] + (r < 0 ? mats[root][j * 3] : 0.0f);
  for (int i = 0; i < nb; i++)
    for (int j = 0; j < 3; j++) mats[i][9 + j] += extra[j] - t[j];
}

// out takes three floats per vertex. Without bones, bindings or matrices, the raw vertices are
// copied.
void cmodel_evaluate_bone_vertices(cmodel *model, float *out) {
  if (!model || !out) return;
  for (int v = 0; v < model->num_vertices; v++) {
    float *o = out + 3 * v;
    if (!model->bone_vertices || !model->bone_matrices || model->num_bones <= 0) {
      memcpy(o, model->vertices[v], 3 * sizeof(float));
      continue;
    }
    const cbonevertex *bv = &model->bone_vertices[v];
    float pa[3], pb[3];
    vusk_apply_matrix(model->bone_matrices[clamp_bone(bv->a, model->num_bones)], bv->pos_a, pa);
    vusk_apply_matrix(model->bone_matrices[clamp_bone(bv->b, model->num_bones)], bv->pos_b, pb);
    // Weight 1 means all bone a; 0.25 means a quarter from bone a and three quarters from bone b.
    for (int j = 0; j < 3; j++) o[j] = bv->weight * pa[j] + (1.0f - bv->weight) * pb[j];
  }
}

void cmodel_decorate(cmodel *model) {
  // The order matters: parents feed the root choice and matrix chaining in the bone-vertex step.
  // Vertex normals are not computed here.
  cmodel_calculate_normals(model);
  cmodel_calculate_bone_parents(model);
  cmodel_calculate_bone_vertices(model, nullptr);
}

// ---- archive chunks

namespace {

// Smallest bytes a polygon record takes, and a corner.
constexpr int64_t POLY_BYTES = 6, CORNER_BYTES = 12, VERTEX_BYTES = 12, BONE_VERTEX_BYTES = 8;
// The model, polygon and bone-vertex records as a 64-bit host makes them:
// charged in these figures on every host.
constexpr int64_t MODEL_RECORD_BYTES = 88, POLY_RECORD_BYTES = 88, BONE_VERTEX_RECORD_BYTES = 32;
static_assert(sizeof(cmodel) <= MODEL_RECORD_BYTES && sizeof(cpoly) <= POLY_RECORD_BYTES &&
              sizeof(cbonevertex) <= BONE_VERTEX_RECORD_BYTES);

// What a model of these counts takes beyond the records that back it: the
// polygon and bone-vertex records are larger in memory than in the chunk,
// and decorating adds each bone's parent, order, record and matrix.
int64_t model_overhead(int64_t nv, int64_t np, int64_t nb) {
  int64_t cost = MODEL_RECORD_BYTES + np * (POLY_RECORD_BYTES - POLY_BYTES);
  if (nb > 0) {
    cost += nv * (BONE_VERTEX_RECORD_BYTES - BONE_VERTEX_BYTES);
    cost += nb * (2 * (int64_t)sizeof(int) + 1 + 12 * (int64_t)sizeof(float)) + (nb + 1) * 4 * (int64_t)sizeof(float);
  }
  return cost;
}

cmodel *read_model_body(vusk_chunk_reader &in, vusk_pod_allowance *allowance) {
  // Layout: three int32 counts, then vertices of three floats, then polygons (int16 count,
  // material, flags, then int32 corner, u, v per corner), then, with bones and vertices, int16 a,
  // int16 b and a float weight per vertex.
  const int32_t nv = in.i32(), np = in.i32(), nb = in.i32();
  // Bones are the leading polygons, so there cannot be more bones than polygons.
  if (!in.ok || nv < 0 || np < 0 || nb < 0 || nb > np) return nullptr;
  // Counts are checked against the minimum bytes they need before anything is allocated; 1000
  // vertices need 12000 bytes.
  if ((int64_t)nv * VERTEX_BYTES + (int64_t)np * POLY_BYTES > in.left) return nullptr;
  if (nb > 0 && (int64_t)nv * (VERTEX_BYTES + BONE_VERTEX_BYTES) + (int64_t)np * POLY_BYTES > in.left) return nullptr;
  if (!vusk_pod_charge(allowance, model_overhead(nv, np, nb))) return nullptr;
  cmodel *m = vusk_create_model();
  if (!m) return nullptr;
  // With zero starting capacity, grown returns exactly nv and np.
  if (cmodel_max_vertices(m, nv) != 0 || cmodel_max_polygons(m, np) != 0) {
    vusk_destroy_model(m);
    return nullptr;
  }
  for (int v = 0; v < nv; v++)
    for (int j = 0; j < 3; j++) m->vertices[v][j] = in.f32();
  m->num_vertices = nv;
  // Polygon reading stops at the first short read or bad count.
  for (int p = 0; p < np && in.ok; p++) {
    cpoly *q = &m->polys[p];
    const int16_t n = in.i16();
    q->material = in.i16();
    q->flags = in.i16();
    // Corner arrays are made in even sizes: the odd one out is unbacked.
    if (!in.ok || n < 0 || (int64_t)n * CORNER_BYTES > in.left ||
        !vusk_pod_charge(allowance, n > 4 && (n & 1) ? CORNER_BYTES : 0) || cpoly_set_num_vertices(q, n) != 0) {
      in.ok = false;
      break;
    }
    // num_polys counts the polygons accepted so far.
    m->num_polys = p + 1;
    for (int k = 0; k < n; k++) {
      q->corners[k] = in.i32();
      q->uv[2 * k] = in.i32();
      q->uv[2 * k + 1] = in.i32();
    }
  }
  m->num_bones = nb;
  if (in.ok && nb > 0 && nv > 0) {
    if (size_bone_vertices(m, 0, m->max_vertices) != 0) in.ok = false;
    for (int v = 0; v < nv && in.ok; v++) {
      cbonevertex *bv = &m->bone_vertices[v];
      // Bone indices are clamped into range as they are read.
      bv->a = (int16_t)clamp_bone(in.i16(), nb);
      bv->b = (int16_t)clamp_bone(in.i16(), nb);
      bv->weight = in.f32();
    }
  }
  if (!in.ok) {
    vusk_destroy_model(m);
    return nullptr;
  }
  return m;
}

int read_model(cfile *file, cpod *pod, int, int32_t length, int64_t bytes_left, vusk_pod_allowance *allowance) {
  // The body delimits itself (length 0), bounded by what the data holds.
  const int64_t limit = length > 0 ? std::min<int64_t>(length, bytes_left) : bytes_left;
  vusk_chunk_reader in{file, limit};
  cmodel *m = read_model_body(in, allowance);
  if (!m) {
    vusk_debug("vusk_load_pod_file: bad model chunk\n");
    // With a known, in-bounds length, the bad chunk is skipped and loading continues; otherwise 1
    // is returned because the chunk's end cannot be found.
    if (length > 0 && length <= bytes_left) {
      in.pass(in.left);
      return 0;
    }
    return 1;
  }
  // Trailing bytes inside a declared length are skipped so that the next chunk starts in the right
  // place.
  if (length > 0) in.pass(in.left);
  // Derived data is built before the model joins the pod.
  cmodel_decorate(m);
  cpod_add_item(pod, VUSK_TYPE_MODEL, m);
  return 0;
}

void write_model(cfile *file, void *item, int) {
  const cmodel *m = static_cast<const cmodel *>(item);
  vusk_fwrite_int32(vusk_pod_tag("CMOD"), file);
  // Length 0 tells read_model that the body delimits itself.
  vusk_fwrite_int32(0, file);
  vusk_fwrite_int32(m->num_vertices, file);
  vusk_fwrite_int32(m->num_polys, file);
  vusk_fwrite_int32(m->num_bones, file);
  for (int v = 0; v < m->num_vertices; v++)
    for (int j = 0; j < 3; j++) vusk_fwrite_float(file, m->vertices[v][j]);
  for (int p = 0; p < m->num_polys; p++) {
    const cpoly *q = &m->polys[p];
    vusk_fwrite_int16(q->num_corners, file);
    vusk_fwrite_int16(q->material, file);
    vusk_fwrite_int16(q->flags, file);
    for (int k = 0; k < q->num_corners; k++) {
      vusk_fwrite_int32(q->corners[k], file);
      vusk_fwrite_int32(q->uv[2 * k], file);
      vusk_fwrite_int32(q->uv[2 * k + 1], file);
    }
  }
  // A mismatch is only logged; writing goes on with default records.
  if ((m->bone_vertices != nullptr) != (m->num_bones > 0))
    vusk_debugf("\nAssertion failed: %s\n", "Error: bad bone_vertex syncronisation!\n");
  // The reader takes these records exactly when there are bones and
  // vertices, so that is when they are written.
  if (m->num_bones > 0 && m->num_vertices > 0) {
    for (int v = 0; v < m->num_vertices; v++) {
      const cbonevertex def = {0, 0, 1.0f, {0, 0, 0}, {0, 0, 0}};
      const cbonevertex &bv = m->bone_vertices ? m->bone_vertices[v] : def;
      vusk_fwrite_int16(bv.a, file);
      vusk_fwrite_int16(bv.b, file);
      vusk_fwrite_float(file, bv.weight);
    }
  }
}

int read_material(cfile *file, cpod *pod, int, int32_t length, int64_t bytes_left, vusk_pod_allowance *) {
  vusk_chunk_reader in{file, bytes_left};
  // Materials are exactly 96 bytes; a wrong length is skipped when it fits in the data.
  if (length != 96 || bytes_left < 96) {
    vusk_debug("vusk_load_pod_file: bad material chunk\n");
    if (length >= 0 && length <= bytes_left) {
      in.pass(length);
      return 0;
    }
    return 1;
  }
  cmaterial *m = vusk_create_material();
  // When allocation fails, the body is skipped and loading continues without the material.
  if (!m) {
    in.pass(96);
    return 0;
  }
  vusk_fread(m->data, 1, 96, file);
  cpod_add_item(pod, VUSK_TYPE_MATERIAL, m);
  return 0;
}

void write_material(cfile *file, void *item, int) {
  vusk_fwrite_int32(vusk_pod_tag("CMAT"), file);
  vusk_fwrite_int32(96, file);
  vusk_fwrite(static_cast<cmaterial *>(item)->data, 1, 96, file);
}

// Each codec pairs a four-character chunk tag with its reader and writer.
const vusk_pod_chunk_codec model_codec = {{'C', 'M', 'O', 'D'}, read_model, write_model};
const vusk_pod_chunk_codec material_codec = {{'C', 'M', 'A', 'T'}, read_material, write_material};

}  // namespace

void vusk_model_attach() {
  // Registers the codec and destroyer for each of the two item types.
  vusk_register_pod_chunk_codec(VUSK_TYPE_MODEL, &model_codec);
  vusk_register_pod_chunk_codec(VUSK_TYPE_MATERIAL, &material_codec);
  vusk_register_item_destroyer(VUSK_TYPE_MODEL, [](void *i) { vusk_destroy_model(static_cast<cmodel *>(i)); });
  vusk_register_item_destroyer(VUSK_TYPE_MATERIAL, [](void *i) { vusk_destroy_material(static_cast<cmaterial *>(i)); });
}
