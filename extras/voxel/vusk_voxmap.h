// Voxel maps: a w x h x d box of 8-bit voxels in one block, seen as a stack
// of d 8-bit bitmaps (slices) so bitmap primitives can draw on a slice.
// Pods keep them as item type 10; archives as "CVMP" (raw) or "cVMP" (LZ4).
#pragma once

struct cbitmap;

struct cvoxmap {
  int w, h, d;
  unsigned char *block;  // w * h * d bytes; slice z at z * w * h
  cbitmap **slices;      // d headers over the block, stored behind the record
  int extra;             // user word, kept in archive chunks
  // Half-open clip box.
  int clip_x0, clip_x1, clip_y0, clip_y1, clip_z0, clip_z1;
};

// Null for a side below 1 or a block that does not fit in memory.
cvoxmap *vusk_create_voxmap(int w, int h, int d);
int vusk_destroy_voxmap(cvoxmap *map);
void vusk_clear_voxmap(cvoxmap *map);
void vusk_putvoxel(cvoxmap *map, int x, int y, int z, int value);
int vusk_getvoxel(cvoxmap *map, int x, int y, int z);
void vusk_set_voxmap_clip(cvoxmap *map, int x0, int y0, int z0, int x1, int y1, int z1);
void vusk_reset_voxmap_clip(cvoxmap *map);
void vusk_boxfill(cvoxmap *map, int x0, int y0, int z0, int x1, int y1, int z1, int value);
void vusk_line3d(cvoxmap *map, int x0, int y0, int z0, int x1, int y1, int z1, int value);
void vusk_box(cvoxmap *map, int x0, int y0, int z0, int x1, int y1, int z1, int value);
void vusk_draw_voxmap(cvoxmap *src, cvoxmap *dst, int x, int y, int z);
void vusk_blit_voxmap(cvoxmap *src, cvoxmap *dst, int x, int y, int z);
// Draws nothing.
void vusk_draw_voxmap_matrix(cvoxmap *map, const float *matrix, int scale);

// Largest voxel block (and slice-header total) the archive reader makes.
constexpr long long VUSK_VOXMAP_MAX_BYTES = 64ll << 20;

// Registers the voxel map codec and destroyer (vusk_extras_attach calls it).
void vusk_voxmap_attach();
