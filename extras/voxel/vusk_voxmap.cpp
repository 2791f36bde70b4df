// Voxel maps, their drawing operations and their archive chunks.
#include "extras/voxel/vusk_voxmap.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>

#include "framework/archive/vusk_chunk_reader.h"
#include "framework/archive/vusk_podfile.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_memory.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_blit.h"
#include "framework/raster/vusk_draw.h"
#include "framework/raster/vusk_sprite.h"

namespace {

int64_t slice_header_bytes(int h) { return (int64_t)sizeof(cbitmap) + (int64_t)h * (int64_t)sizeof(unsigned char *); }

// The records of a map as a 64-bit host makes them: the cap and the
// archive's charges count these figures, so that the same maps are made and
// read on every host.
constexpr int64_t VOXMAP_RECORD_BYTES = 64, SLICE_RECORD_BYTES = 56;
static_assert(sizeof(cvoxmap) <= VOXMAP_RECORD_BYTES && sizeof(cbitmap) <= SLICE_RECORD_BYTES);

int64_t slice_header_weight(int64_t h) { return SLICE_RECORD_BYTES + h * VUSK_POD_POINTER_BYTES; }

// Whether a map of these sides may be made: positive sides, a block and
// slice headers each within the cap.
bool voxmap_fits(int64_t w, int64_t h, int64_t d) {
  if (w < 1 || h < 1 || d < 1) return false;
  if (w > VUSK_VOXMAP_MAX_BYTES || h > VUSK_VOXMAP_MAX_BYTES || d > VUSK_VOXMAP_MAX_BYTES) return false;
  if (w * h > VUSK_VOXMAP_MAX_BYTES || w * h * d > VUSK_VOXMAP_MAX_BYTES) return false;
  return d * slice_header_weight(h) <= VUSK_VOXMAP_MAX_BYTES;
}

void set_slice_clip(cbitmap *s, int x0, int x1, int y0, int y1) {
  s->clip_x0 = x0;
  s->clip_x1 = x1;
  s->clip_y0 = y0;
  s->clip_y1 = y1;
}

bool in_clip(const cvoxmap *m, int x, int y, int z) {
  return x >= m->clip_x0 && x < m->clip_x1 && y >= m->clip_y0 && y < m->clip_y1 && z >= m->clip_z0 && z < m->clip_z1;
}

void destroy_item(void *item) { vusk_destroy_voxmap(static_cast<cvoxmap *>(item)); }

// ---- archive chunk

constexpr int HEADER_BYTES = 20;

// The most an LZ4 block of c bytes can decode to.
int64_t lz4_max_output(int64_t c) { return c < 3 ? (c > 0 ? c : 0) : 255 * (c - 2) + 19; }

// What a map takes beyond its voxels: the record, the slice list and each
// slice's header and row table. No data backs these, so they are charged.
int64_t voxmap_overhead(int64_t h, int64_t d) {
  return VOXMAP_RECORD_BYTES + d * (VUSK_POD_POINTER_BYTES + slice_header_weight(h));
}

int read_chunk(cfile *file, cpod *pod, int lz4, int32_t length, int64_t bytes_left, vusk_pod_allowance *allowance) {
  vusk_chunk_reader in{file, bytes_left};
  if (bytes_left < HEADER_BYTES) {
    in.pass(bytes_left);
    return 1;
  }
  int32_t w = in.i32(), h = in.i32(), d = in.i32(), extra = in.i32();
  in.i32();  // reserved
  const bool sides_ok = voxmap_fits(w, h, d);
  const int64_t count = sides_ok ? (int64_t)w * h * d : 0;
  const int64_t left = in.left;
  if (!lz4) {
    // The raw body is the length word's bytes; a length of 0 lets the
    // sides say, bounded by what the data holds.
    int64_t body = length > 0 ? (int64_t)length - HEADER_BYTES : count;
    if (length != 0 && body < 0) return 1;
    if (!sides_ok || count != body || count > left) {
      vusk_debug("vusk_load_pod_file: bad voxel map chunk\n");
      return in.pass(body) ? 0 : 1;
    }
    if (!vusk_pod_charge(allowance, voxmap_overhead(h, d))) return in.pass(body) ? 0 : 1;
    cvoxmap *map = vusk_create_voxmap(w, h, d);
    if (!map) return in.pass(body) ? 0 : 1;
    map->extra = extra;
    in.take(map->block, count);
    cpod_add_item(pod, VUSK_TYPE_VOXMAP, map);
    return 0;
  }
  // LZ4: the length word counts the raw size, so the block's own size word
  // delimits the chunk.
  if (left < 4) {
    in.pass(left);
    return 1;
  }
  int32_t c = in.i32();
  if (c < 0 || c > left - 4) {
    in.pass(left - 4);
    return 1;
  }
  if (!sides_ok || count > lz4_max_output(c)) {
    vusk_debug("vusk_load_pod_file: bad voxel map chunk\n");
    return in.pass(c) ? 0 : 1;
  }
  if (!vusk_pod_charge(allowance, voxmap_overhead(h, d))) return in.pass(c) ? 0 : 1;
  cvoxmap *map = vusk_create_voxmap(w, h, d);
  if (!map) return in.pass(c) ? 0 : 1;
  map->extra = extra;
  vusk_fseek(file, -4, 1);
  if (vusk_fread_lz4(map->block, (int)count, file) != count) {
    // A block that does not decode to the whole map is not kept.
    vusk_debug("vusk_load_pod_file: bad voxel map chunk\n");
    vusk_destroy_voxmap(map);
    return 0;
  }
  cpod_add_item(pod, VUSK_TYPE_VOXMAP, map);
  return 0;
}

void write_chunk(cfile *file, void *item, int lz4) {
  const cvoxmap *m = static_cast<const cvoxmap *>(item);
  const int count = m->w * m->h * m->d;
  vusk_fwrite_int32(vusk_pod_tag(lz4 ? "cVMP" : "CVMP"), file);
  vusk_fwrite_int32(count + HEADER_BYTES, file);
  vusk_fwrite_int32(m->w, file);
  vusk_fwrite_int32(m->h, file);
  vusk_fwrite_int32(m->d, file);
  vusk_fwrite_int32(m->extra, file);
  vusk_fwrite_int32(0, file);
  if (lz4) vusk_fwrite_lz4(m->block, count, file);
  else vusk_fwrite(m->block, 1, count, file);
}

const vusk_pod_chunk_codec codec = {{'C', 'V', 'M', 'P'}, read_chunk, write_chunk};

}  // namespace

cvoxmap *vusk_create_voxmap(int w, int h, int d) {
  if (!voxmap_fits(w, h, d)) return nullptr;
  cvoxmap *m = static_cast<cvoxmap *>(vusk_calloc((int64_t)sizeof(cvoxmap) + (int64_t)d * sizeof(cbitmap *)));
  if (!m) return nullptr;
  m->slices = reinterpret_cast<cbitmap **>(m + 1);
  m->block = static_cast<unsigned char *>(vusk_calloc((int64_t)w * h * d));
  if (!m->block) {
    vusk_free(m);
    return nullptr;
  }
  m->w = w;
  m->h = h;
  m->d = d;
  for (int z = 0; z < d; z++) {
    cbitmap *s = static_cast<cbitmap *>(vusk_calloc(slice_header_bytes(h)));
    if (!s) {
      for (int i = 0; i < z; i++) vusk_free(m->slices[i]);
      vusk_free(m->block);
      vusk_free(m);
      return nullptr;
    }
    s->width = w;
    s->height = h;
    s->bpp = 8;
    s->pixels = m->block + (int64_t)z * w * h;
    s->rows = reinterpret_cast<unsigned char **>(s + 1);
    for (int y = 0; y < h; y++) s->rows[y] = s->pixels + (int64_t)y * w;
    set_slice_clip(s, 0, w, 0, h);
    m->slices[z] = s;
  }
  m->clip_x1 = w;
  m->clip_y1 = h;
  m->clip_z1 = d;
  vusk_items_created++;
  return m;
}

int vusk_destroy_voxmap(cvoxmap *map) {
  if (!map) return 0;
  for (int z = 0; z < map->d; z++) vusk_free(map->slices[z]);
  vusk_free(map->block);
  vusk_free(map);
  vusk_items_created--;
  return 0;
}

void vusk_clear_voxmap(cvoxmap *map) {
  if (map) memset(map->block, 0, (size_t)map->w * map->h * map->d);
}

void vusk_putvoxel(cvoxmap *map, int x, int y, int z, int value) {
  if (!map || !in_clip(map, x, y, z)) return;
  map->block[((int64_t)z * map->h + y) * map->w + x] = (unsigned char)value;
}

int vusk_getvoxel(cvoxmap *map, int x, int y, int z) {
  if (!map || x < 0 || x >= map->w || y < 0 || y >= map->h || z < 0 || z >= map->d) return 0;
  return map->block[((int64_t)z * map->h + y) * map->w + x];
}

void vusk_set_voxmap_clip(cvoxmap *map, int x0, int y0, int z0, int x1, int y1, int z1) {
  if (!map) return;
  map->clip_x0 = std::max(x0, 0);
  map->clip_x1 = std::min(x1, map->w);
  map->clip_y0 = std::max(y0, 0);
  map->clip_y1 = std::min(y1, map->h);
  map->clip_z0 = std::max(z0, 0);
  map->clip_z1 = std::min(z1, map->d);
  for (int z = 0; z < map->d; z++) {
    cbitmap *s = map->slices[z];
    if (z >= map->clip_z0 && z < map->clip_z1)
      set_slice_clip(s, map->clip_x0, std::min(x1, s->width), map->clip_y0, std::min(y1, s->height));
    else set_slice_clip(s, 0, 0, 0, 0);
  }
}

void vusk_reset_voxmap_clip(cvoxmap *map) {
  if (!map) return;
  map->clip_x0 = map->clip_y0 = map->clip_z0 = 0;
  map->clip_x1 = map->w;
  map->clip_y1 = map->h;
  map->clip_z1 = map->d;
  for (int z = 0; z < map->d; z++) set_slice_clip(map->slices[z], 0, map->w, 0, map->h);
}

void vusk_boxfill(cvoxmap *map, int x0, int y0, int z0, int x1, int y1, int z1, int value) {
  if (!map) return;
  const int from = std::max(std::min(z0, z1), map->clip_z0);
  const int to = std::min(std::max(z0, z1), map->clip_z1 - 1);
  for (int z = from; z <= to; z++) vusk_rectfill(map->slices[z], x0, y0, x1, y1, value);
}

namespace {
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}
// Narrows [*first, *last] to the steps i at which start + i * step, taken
// >> 16, lies in [lo, hi).
void steps_inside(int64_t start, int64_t step, int64_t lo, int64_t hi, int64_t *first, int64_t *last) {
  const int64_t L = lo * 65536, H = hi * 65536 - 1;
  if (step == 0) {
    if (start < L || start > H) *last = *first - 1;
    return;
  }
  int64_t a, b;
  if (step > 0) {
    a = -floor_div(start - L, step);  // ceil((L - start) / step)
    b = floor_div(H - start, step);
  } else {
    a = -floor_div(start - H, step);
    b = floor_div(L - start, step);
  }
  *first = std::max(*first, a);
  *last = std::min(*last, b);
}
}  // namespace

void vusk_line3d(cvoxmap *map, int x0, int y0, int z0, int x1, int y1, int z1, int value) {
  if (!map) return;
  // 16.16 steps, in 64 bits so far-apart ends cannot overflow.
  const int64_t dx = ((int64_t)x1 - x0) * 65536, dy = ((int64_t)y1 - y0) * 65536, dz = ((int64_t)z1 - z0) * 65536;
  int64_t n = std::max({std::llabs(dx), std::llabs(dy), std::llabs(dz)}) >> 16;
  if (n < 1) n = 1;
  const int64_t sx = dx / n, sy = dy / n, sz = dz / n;
  const int64_t bx = (int64_t)x0 * 65536, by = (int64_t)y0 * 65536, bz = (int64_t)z0 * 65536;
  // Only the steps that land inside the clip box are walked, so a line
  // with far-away ends costs no more than one across the map.
  int64_t first = 0, last = n - 1;
  steps_inside(bx, sx, map->clip_x0, map->clip_x1, &first, &last);
  steps_inside(by, sy, map->clip_y0, map->clip_y1, &first, &last);
  steps_inside(bz, sz, map->clip_z0, map->clip_z1, &first, &last);
  for (int64_t i = first; i <= last; i++) {
    const int64_t px = (bx + i * sx) >> 16, py = (by + i * sy) >> 16, pz = (bz + i * sz) >> 16;
    if (px >= map->clip_x0 && px < map->clip_x1 && py >= map->clip_y0 && py < map->clip_y1 && pz >= map->clip_z0 &&
        pz < map->clip_z1)
      map->block[(pz * map->h + py) * map->w + px] = (unsigned char)value;
  }
}

void vusk_box(cvoxmap *map, int x0, int y0, int z0, int x1, int y1, int z1, int value) {
  if (!map) return;
  for (int z : {z0, z1}) {
    vusk_line3d(map, x0, y0, z, x1, y0, z, value);
    vusk_line3d(map, x1, y0, z, x1, y1, z, value);
    vusk_line3d(map, x1, y1, z, x0, y1, z, value);
    vusk_line3d(map, x0, y1, z, x0, y0, z, value);
  }
  vusk_line3d(map, x0, y0, z0, x0, y0, z1, value);
  vusk_line3d(map, x1, y0, z0, x1, y0, z1, value);
  vusk_line3d(map, x1, y1, z0, x1, y1, z1, value);
  vusk_line3d(map, x0, y1, z0, x0, y1, z1, value);
}

namespace {
template <typename Draw>
void each_target_slice(cvoxmap *src, cvoxmap *dst, int z, Draw draw) {
  if (!src || !dst) return;
  if (z < dst->clip_z0 - src->d || z > dst->clip_z1 - 1) return;
  for (int i = 0; i < src->d; i++) {
    const int64_t t = (int64_t)z + i;
    if (t < dst->clip_z0 || t >= dst->clip_z1) continue;
    cbitmap *s = src->slices[i], *d = dst->slices[t];
    if (!s || !d || s->bpp != d->bpp) continue;
    draw(s, d);
  }
}
}  // namespace

void vusk_draw_voxmap(cvoxmap *src, cvoxmap *dst, int x, int y, int z) {
  each_target_slice(src, dst, z,
                    [&](cbitmap *s, cbitmap *d) { vusk_draw_sprite(s, d, 0, 0, x, y, s->width, s->height); });
}

void vusk_blit_voxmap(cvoxmap *src, cvoxmap *dst, int x, int y, int z) {
  each_target_slice(src, dst, z, [&](cbitmap *s, cbitmap *d) { vusk_blit(s, d, 0, 0, x, y, s->width, s->height); });
}

void vusk_draw_voxmap_matrix(cvoxmap *map, const float *matrix, int scale) {
  (void)map;
  (void)matrix;
  // The step the drawing would take; nothing is drawn yet.
  [[maybe_unused]] volatile int step = scale ? 0x10000 / scale : 0;
}

void vusk_voxmap_attach() {
  vusk_register_pod_chunk_codec(VUSK_TYPE_VOXMAP, &codec);
  vusk_register_item_destroyer(VUSK_TYPE_VOXMAP, destroy_item);
}
