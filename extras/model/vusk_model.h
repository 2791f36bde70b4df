// 3D models (vertices, polygons, an optional skeleton of 2-corner bone
// polygons), materials, and the float vector and 3x4 matrix helpers.
// Pods keep models as item type 6 ("CMOD") and materials as type 7 ("CMAT").
#pragma once

#include <stdint.h>

// A matrix is m0..m8 (3x3 by rows) then the translation m9..m11.
void vusk_normalize(float *v);  // a zero vector becomes (0, 1, 0)
void vusk_cross_product(const float *a, const float *b, float *out);
// The matrix that applies a, then b.
void vusk_matrix_mul(const float *a, const float *b, float *out);
void vusk_apply_matrix(const float *m, const float *p, float *out);
// For rotation times uniform scale; a matrix without scale gives (0, 0, 0).
void vusk_apply_matrix_inverse(const float *m, const float *p, float *out);
void vusk_get_identity_matrix(float *m);
void vusk_get_transformation_matrix(float *m, const float *scale, const float *angles, const float *translation);
// Normalises axis in place.
void vusk_get_vector_rotation_matrix(float *m, float *axis, float angle);

struct cpoly {
  int inline_corners[4];
  int inline_uv[8];
  int *corners;  // vertex indices in use (inline_corners while capacity is 4)
  int *uv;       // texture coordinate pairs in use
  int16_t num_corners;
  uint16_t capacity;  // 4: inline; else separate arrays of an even size
  float normal[3];
  int16_t material;
  int16_t flags;
};

struct cbonevertex {
  int16_t a, b;
  float weight;
  float pos_a[3];  // the vertex in bone a's space
  float pos_b[3];
};

struct cmodel {
  float (*vertices)[3];
  int num_vertices, max_vertices;
  cpoly *polys;  // the first num_bones are the bones
  int num_polys, max_polys;
  int num_bones;
  cbonevertex *bone_vertices;  // max_vertices entries while num_bones > 0
  float (*vertex_normals)[3];
  int *bone_parents;
  int *bone_order;
  int bone_data_size;  // (num_bones + 1) * 16
  float (*bone_matrices)[12];
};

struct cmaterial {
  unsigned char data[96];
};

cmodel *vusk_create_model();
void vusk_destroy_model(cmodel *model);
cmaterial *vusk_create_material();
void vusk_destroy_material(cmaterial *material);

// 0, or -1 when memory ran out.
int cmodel_max_vertices(cmodel *model, int n);
int cmodel_max_polygons(cmodel *model, int n);
// 0, or -1 for a negative count or when memory ran out.
int cpoly_set_num_vertices(cpoly *poly, int n);

void cmodel_decorate(cmodel *model);
void cmodel_calculate_normals(cmodel *model);
void cmodel_calculate_vertex_normals(cmodel *model);
void cmodel_calculate_bone_parents(cmodel *model);
// records: (num_bones + 1) x 4 floats; null computes the matrices and the
// bone-space positions.
void cmodel_calculate_bone_vertices(cmodel *model, float *records);
void cmodel_calculate_matrices(cmodel *model, const float *records);
// Each vertex posed by its two bones' matrices; out holds num_vertices x 3.
void cmodel_evaluate_bone_vertices(cmodel *model, float *out);
int cmodel_get_bone_dat_index(int i);

// Editing. Each returns the new index, or -1 when memory ran out.
int cmodel_new_vertex(cmodel *model, float x, float y, float z);
int cmodel_new_polygon(cmodel *model, int corners);
int cmodel_new_quad(cmodel *model, int a, int b, int c, int d);
int cmodel_new_triangle(cmodel *model, int a, int b, int c);
void cmodel_delete_polygon(cmodel *model, int i);
void cmodel_delete_vertex(cmodel *model, int i);
void cmodel_clear(cmodel *model);
// 0, or -1 when memory ran out.
int cpoly_copy(cpoly *dst, const cpoly *src);
cpoly *vusk_create_poly();
void vusk_destroy_cpoly(cpoly *poly);

// Registers the model and material codecs and destroyers (vusk_extras_attach calls it).
void vusk_model_attach();
