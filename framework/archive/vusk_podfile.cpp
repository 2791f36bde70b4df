// Archive (pod) reader and writer, and the LZ4 block helpers.
#include "framework/archive/vusk_podfile.h"

#include <lz4.h>
#include <lz4hc.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <vector>

#include "framework/raster/vusk_bitmap.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_main.h"

namespace {

constexpr int FIRST_CODEC_TYPE = 6;
constexpr int LAST_CODEC_TYPE = 11;
vusk_pod_chunk_codec codecs[LAST_CODEC_TYPE + 1];
bool codec_set[LAST_CODEC_TYPE + 1];

constexpr int32_t TAG_CPOD = vusk_pod_tag("CPOD");
constexpr int32_t TAG_CNOP = vusk_pod_tag("CNOP");
constexpr int32_t TAG_CBMP = vusk_pod_tag("CBMP");
constexpr int32_t TAG_CPAL = vusk_pod_tag("CPAL");
constexpr int32_t TAG_CFIL = vusk_pod_tag("CFIL");

// A lower-case first letter marks a chunk whose bulk data is an LZ4 block.
int32_t upper_first(int32_t tag) {
  uint32_t t = (uint32_t)tag;
  uint32_t c = t & 0xff;
  if (c >= 'a' && c <= 'z') t = (t & ~0xffu) | (c - 32);
  return (int32_t)t;
}
bool lower_first(int32_t tag) {
  uint32_t c = (uint32_t)tag & 0xff;
  return c >= 'a' && c <= 'z';
}
int32_t tag_of(const char t[4]) {
  return (int32_t)((uint32_t)(unsigned char)t[0] | (uint32_t)(unsigned char)t[1] << 8 |
                   (uint32_t)(unsigned char)t[2] << 16 | (uint32_t)(unsigned char)t[3] << 24);
}

void write_tag(cfile *file, int32_t tag, int32_t length) {
  vusk_fwrite_int32(tag, file);
  vusk_fwrite_int32(length, file);
}

// Set when the archive being read turns out cut short or damaged; the
// reader still returns what it could make of it, so callers that need the
// whole archive ask afterwards.
thread_local bool read_damaged = false;

// Reads up to n bytes; the rest of the destination is left as it was (zero
// in freshly made items), which is how a truncated chunk reads.
int64_t read_bytes(void *dst, int64_t n, cfile *file) {
  if (n <= 0) return 0;
  int64_t left = vusk_pod_bytes_left(file);
  int64_t take = n < left ? n : left;
  if (take < n) read_damaged = true;
  if (take <= 0) return 0;
  return vusk_fread(dst, 1, (int)take, file);
}

// Moves forward n bytes, never past the end. False when n is negative or the
// file ends first (the archive cannot be read past this chunk).
bool skip_bytes(cfile *file, int64_t n) {
  if (n < 0) {
    read_damaged = true;
    return false;
  }
  int64_t left = vusk_pod_bytes_left(file);
  if (n > left) {
    read_damaged = true;
    vusk_fseek(file, (int)left, 1);
    return false;
  }
  if (n) vusk_fseek(file, (int)n, 1);
  return true;
}

// Reads a little-endian int32 whose bytes may be cut short by the end of the
// data (missing bytes read as 0).
int32_t read_int32(cfile *file) {
  unsigned char b[4] = {0, 0, 0, 0};
  read_bytes(b, 4, file);
  return (int32_t)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24);
}

// A chunk cut short by the end of the data still gives its item, the
// missing bytes reading as zeros, but only while little is missing over the
// whole archive: each item is charged what it takes beyond what the data can
// supply (plus its row table), and once an archive has spent its allowance
// further unbacked items are refused. So a few bytes of archive cannot make
// the reader take memory up to the allocator's cap, however many chunks they
// hold. A row pointer a row is what a raw bitmap of one-byte rows needs, so
// the allowance grows by that much for every byte of archive (a 64-bit
// pointer on every host).
constexpr int64_t MISSING_ALLOWANCE = 1 << 20;
constexpr int64_t ALLOWANCE_PER_BYTE = VUSK_POD_POINTER_BYTES;

// The most an LZ4 block of c bytes can decode to: a match sequence takes a
// token and two offset bytes for 19 bytes of output, and every further
// length byte adds at most 255; literals give one byte for each byte.
int64_t lz4_max_output(int64_t c) { return c < 3 ? (c > 0 ? c : 0) : 255 * (c - 2) + 19; }

// A block's size word; -1 when impossible (negative, or more than the data
// holds), and then nothing after it can be trusted either.
int32_t read_block_size(cfile *file) {
  int32_t c = read_int32(file);
  int64_t left = vusk_pod_bytes_left(file);
  if (c > left) skip_bytes(file, left);
  if (c < 0 || c > left) {
    read_damaged = true;
    return -1;
  }
  return c;
}

// Decompresses the c-byte block at the file's position into at most
// capacity bytes. A block that does not decode leaves the destination zeroed.
int decompress_block(void *destination, int capacity, int32_t c, cfile *file) {
  if (capacity > 0) memset(destination, 0, (size_t)capacity);
  // The writer stores an empty input as an empty block, which LZ4 itself
  // would call malformed.
  if (c == 0) {
    if (capacity == 0) return 0;
    read_damaged = true;
    return -1;
  }
  std::vector<char> work((size_t)c + 1);
  read_bytes(work.data(), c, file);
  int got = LZ4_decompress_safe(work.data(), static_cast<char *>(destination), c, capacity);
  if (got < 0) {
    read_damaged = true;
    if (capacity > 0) memset(destination, 0, (size_t)capacity);
  }
  return got;
}

// Takes an item's cost out of the allowance: body bytes the data cannot
// supply, plus overhead that no data backs. False (and nothing taken) when
// the allowance cannot pay.
bool charge(vusk_pod_allowance *a, int64_t body, bool lz4, int32_t c, cfile *file, int64_t overhead) {
  const int64_t supply = lz4 ? lz4_max_output(c) : vusk_pod_bytes_left(file);
  return vusk_pod_charge(a, (body > supply ? body - supply : 0) + overhead) != 0;
}

bool depth_allowed(int bpp) { return bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32; }

// ---- writing

void save_bitmap(cfile *file, const cbitmap *b, int lz4) {
  int64_t raw = (int64_t)b->width * b->height * (b->bpp / 8);
  write_tag(file, lz4 ? vusk_pod_tag("cBMP") : TAG_CBMP, (int32_t)(raw + 20));
  vusk_fwrite_int32(b->width, file);
  vusk_fwrite_int32(b->height, file);
  vusk_fwrite_int32(b->bpp, file);
  vusk_fwrite_int32(b->extra, file);
  vusk_fwrite_int32(0, file);
  if (lz4) vusk_fwrite_lz4(b->pixels, (int)raw, file);
  else vusk_fwrite(b->pixels, 1, (int)raw, file);
}

void save_palette(cfile *file, const cpalette *p) {
  write_tag(file, TAG_CPAL, 768);
  vusk_fwrite(p->rgb, 1, 768, file);
}

void save_file_item(cfile *file, cfile *item, int lz4) {
  int n = (item->kind == 1 && item->size > 0) ? item->size : 0;
  write_tag(file, lz4 ? vusk_pod_tag("cFIL") : TAG_CFIL, 0);
  vusk_fwrite_int32(n, file);
  char name[64];
  memcpy(name, item->name, 64);
  vusk_fwrite(name, 1, 64, file);
  if (lz4) vusk_fwrite_lz4(item->data, n, file);
  else if (n) vusk_fwrite(item->data, 1, n, file);
}

// ---- reading
//
// Each reader returns false when the archive cannot be read past the chunk:
// the pod then ends with what was read so far.

bool load_bitmap(cfile *file, cpod *pod, bool lz4, int32_t length, vusk_pod_allowance *a) {
  int32_t w = read_int32(file);
  int32_t h = read_int32(file);
  int32_t bpp = read_int32(file);
  int32_t extra = read_int32(file);
  read_int32(file);
  int32_t c = 0;
  if (lz4 && (c = read_block_size(file)) < 0) return false;
  bool valid = depth_allowed(bpp) && w > 0 && h > 0 && (int64_t)w * h <= VUSK_MEM_CAP;
  int64_t raw = valid ? (int64_t)w * h * (bpp / 8) : 0;
  cbitmap *b =
      valid && charge(a, raw, lz4, c, file, (int64_t)h * ALLOWANCE_PER_BYTE) ? vusk_create_bitmap(w, h, bpp) : nullptr;
  if (!b) {
    // Pass over the pixel data: the raw size is only known from the length
    // field, the compressed one from the block's own size word.
    return skip_bytes(file, lz4 ? c : (int64_t)length - 20);
  }
  if (lz4) decompress_block(b->pixels, (int)raw, c, file);
  else read_bytes(b->pixels, raw, file);
  b->extra = extra;
  cpod_add_item(pod, VUSK_TYPE_BITMAP, b);
  return true;
}

bool load_palette(cfile *file, cpod *pod) {
  cpalette *p = vusk_create_palette();
  if (!p) return false;
  read_bytes(p->rgb, 768, file);
  cpod_add_item(pod, VUSK_TYPE_PALETTE, p);
  return true;
}

bool load_file_item(cfile *file, cpod *pod, bool lz4, vusk_pod_allowance *a) {
  int32_t n = read_int32(file);
  if (n < 0) return false;
  char name[64] = {};
  read_bytes(name, 64, file);
  name[63] = 0;
  int32_t c = 0;
  if (lz4 && (c = read_block_size(file)) < 0) return false;
  // A raw body has no length of its own to pass over, so a refused one ends
  // the pod; a compressed one is passed over by its block size.
  if (!charge(a, n, lz4, c, file, 0)) return lz4 && skip_bytes(file, c);
  cfile *item = vusk_create_buffer(n);
  if (!item) return false;
  memcpy(item->name, name, 64);
  if (lz4) decompress_block(item->data, n, c, file);
  else read_bytes(item->data, n, file);
  item->size = n;
  item->pos = 0;
  cpod_add_item(pod, VUSK_TYPE_FILE, item);
  return true;
}

bool load_unknown(cfile *file, cpod *pod, int32_t tag, int32_t length) {
  if (vusk_hooks.vusk_load_item_func && vusk_hooks.vusk_load_item_func(file, pod, tag) == 0) return true;
  vusk_debug("vusk_load_pod_file: Unknown Chunk!\n");
  return skip_bytes(file, length);
}

}  // namespace

int vusk_pod_read_damaged() { return read_damaged ? 1 : 0; }

vusk_pod_allowance vusk_pod_allowance_for(int64_t bytes) {
  if (bytes < 0) bytes = 0;
  return {MISSING_ALLOWANCE + ALLOWANCE_PER_BYTE * bytes, 0};
}

int vusk_pod_charge(vusk_pod_allowance *a, int64_t cost) {
  if (cost <= 0) return 1;
  if (!a) return 0;
  if (cost > a->left) {
    if (!a->refused) vusk_debug("vusk_pod_charge: the allowance is spent, item refused\n");
    a->refused = 1;
    return 0;
  }
  a->left -= cost;
  return 1;
}

int64_t vusk_pod_bytes_left(cfile *file) {
  if (!file) return 0;
  if (file->kind == 1) {
    int64_t left = (int64_t)file->size - file->pos;
    return left > 0 ? left : 0;
  }
  if (file->kind == 0 && file->fp) {
    off_t here = ftello(file->fp);
    struct stat st;
    if (here < 0 || fstat(fileno(file->fp), &st) != 0) return 0;
    int64_t left = (int64_t)st.st_size - here;
    return left > 0 ? left : 0;
  }
  return 0;
}

int vusk_fwrite_lz4(const void *data, int n, cfile *file) {
  int bound = (n > 0 && n <= LZ4_MAX_INPUT_SIZE) ? LZ4_compressBound(n) : 0;
  int c = 0;
  if (bound > 0 && data) {
    std::vector<char> work((size_t)bound);
    // The compressor's state is large; one per thread is kept rather than
    // taken and given back for every chunk.
    thread_local std::vector<char> state((size_t)LZ4_sizeofStateHC());
    c = LZ4_compress_HC_extStateHC(state.data(), static_cast<const char *>(data), work.data(), n, bound,
                                   LZ4HC_CLEVEL_DEFAULT);
    if (c < 0) c = 0;
    vusk_fwrite_int32(c, file);
    if (c) vusk_fwrite(work.data(), 1, c, file);
    return c;
  }
  vusk_fwrite_int32(0, file);
  return 0;
}

int vusk_fread_lz4(void *destination, int capacity, cfile *file) {
  if (!file) return -1;
  int32_t c = read_block_size(file);
  if (!destination || capacity < 0 || c < 0) {
    if (destination && capacity > 0) memset(destination, 0, (size_t)capacity);
    if (c > 0) skip_bytes(file, c);
    return -1;
  }
  return decompress_block(destination, capacity, c, file);
}

int vusk_save_pod_file(cpod *pod, cfile *file) {
  if (!file) return 1;
  if (!pod) {
    write_tag(file, TAG_CNOP, 0);
    return 0;
  }
  int lz4 = cconfig.lz4_chunks ? 1 : 0;
  write_tag(file, TAG_CPOD, 68);
  vusk_fwrite_int32(1, file);
  char name[32];
  memcpy(name, pod->name, 32);
  vusk_fwrite(name, 1, 32, file);
  vusk_fwrite_int32(pod->count, file);
  char zeros[28] = {};
  vusk_fwrite(zeros, 1, 28, file);

  for (int slot = 0; slot < pod->count; slot++) {
    int type = pod->types[slot];
    void *item = pod->items[slot];
    if (type >= VUSK_TYPE_APPLICATION) {
      if (vusk_hooks.vusk_save_item_func) vusk_hooks.vusk_save_item_func(file, pod, slot, type);
      continue;
    }
    if (!item) continue;
    switch (type) {
      case VUSK_TYPE_BITMAP: save_bitmap(file, static_cast<cbitmap *>(item), lz4); break;
      case VUSK_TYPE_PALETTE: save_palette(file, static_cast<cpalette *>(item)); break;
      case VUSK_TYPE_FILE: save_file_item(file, static_cast<cfile *>(item), lz4); break;
      default:
        if (type >= FIRST_CODEC_TYPE && type <= LAST_CODEC_TYPE && codec_set[type] && codecs[type].write)
          codecs[type].write(file, item, lz4);
        break;
    }
  }
  return 0;
}

cpod *vusk_load_pod_file(cfile *file) {
  read_damaged = false;
  if (!file) return nullptr;
  cpod *pod = vusk_create_pod(0);
  if (!pod) return nullptr;
  vusk_pod_allowance allowance = vusk_pod_allowance_for(vusk_pod_bytes_left(file));
  bool first = true;
  for (;;) {
    if (vusk_pod_bytes_left(file) < 4) {
      // A tag that cannot be read whole counts as 0 and ends the pod.
      if (vusk_pod_bytes_left(file) > 0) read_damaged = true;
      skip_bytes(file, vusk_pod_bytes_left(file));
      break;
    }
    int32_t tag = read_int32(file);
    int32_t length = read_int32(file);
    if (tag == 0) break;
    if (first) {
      first = false;
      if (tag != TAG_CPOD) {
        vusk_destroy_pod(pod);
        return nullptr;
      }
      read_int32(file);  // version
      char name[32] = {};
      read_bytes(name, 32, file);
      name[31] = 0;
      memcpy(pod->name, name, 32);
      read_int32(file);  // item count: the chunks themselves say
      skip_bytes(file, 28);
      continue;
    }
    if (tag == TAG_CPOD || tag == TAG_CNOP) {
      vusk_fseek(file, -8, 1);
      break;
    }
    bool lz4 = lower_first(tag);
    int32_t kind = upper_first(tag);
    bool ok;
    if (kind == TAG_CBMP) {
      ok = load_bitmap(file, pod, tag != TAG_CBMP, length, &allowance);
    } else if (tag == TAG_CPAL) {
      ok = load_palette(file, pod);
    } else if (kind == TAG_CFIL) {
      ok = load_file_item(file, pod, tag != TAG_CFIL, &allowance);
    } else {
      int codec = 0;
      for (int t = FIRST_CODEC_TYPE; t <= LAST_CODEC_TYPE && !codec; t++) {
        if (!codec_set[t]) continue;
        int32_t ct = tag_of(codecs[t].tag);
        // Only voxel maps share the lower-case LZ4 form with bitmaps and files.
        if (tag == ct || (t == VUSK_TYPE_VOXMAP && kind == ct)) codec = t;
      }
      if (codec) {
        int64_t left = vusk_pod_bytes_left(file);
        ok = codecs[codec].read(file, pod, lz4 && tag != tag_of(codecs[codec].tag), length, left, &allowance) == 0;
      } else {
        ok = load_unknown(file, pod, tag, length);
      }
    }
    if (!ok) {
      read_damaged = true;
      break;
    }
  }
  if (pod->count == 0) {
    vusk_destroy_pod(pod);
    return nullptr;
  }
  return pod;
}

int vusk_save_pod(const char *path, cpod *pod) {
  cfile *file = path ? vusk_fopen(path, "wb") : nullptr;
  int result = 1;
  if (file) {
    result = vusk_save_pod_file(pod, file);
    vusk_fclose(file);
  }
  vusk_debugf("vusk_save_pod: %s %d \n", path ? path : "", result);
  return result;
}

cpod *vusk_load_pod(const char *path) {
  cfile *file = path ? vusk_fopen(path, "rb") : nullptr;
  cpod *pod = vusk_load_pod_file(file);
  if (file) vusk_fclose(file);
  vusk_debugf("vusk_load_pod: %s %s \n", path ? path : "", pod ? "ok" : "failed");
  return pod;
}

int vusk_save_pod_set(const char *path, cpod_set set) {
  cfile *file = path ? vusk_fopen(path, "wb") : nullptr;
  if (!file) return 1;
  for (int i = 0; i < VUSK_POD_SET_SIZE; i++) vusk_save_pod_file(set[i], file);
  vusk_fclose(file);
  return 0;
}

namespace {
void load_set_entries(cfile *file, cpod_set set) {
  // A "CNOP", or the end of the data, gives a null entry.
  for (int i = 0; i < VUSK_POD_SET_SIZE; i++) set[i] = vusk_load_pod_file(file);
}
}  // namespace

int vusk_load_pod_set(const char *path, cpod_set set) {
  cpod_set_init(set);
  cfile *file = path ? vusk_fopen(path, "rb") : nullptr;
  if (!file) return 1;
  vusk_debugf("vusk_load_pod_set: %s ", path);
  load_set_entries(file, set);
  vusk_fclose(file);
  vusk_debug("ok\n");
  return 0;
}

int vusk_load_pod_set_from_memory(const void *data, int length, cpod_set set) {
  cpod_set_init(set);
  if (!data || length < 0) length = 0;
  vusk_debugf("vusk_load_pod_set_from_memory  len %d ", length);
  cfile *file = vusk_fopen_memory(const_cast<void *>(data), length);
  if (file) {
    load_set_entries(file, set);
    vusk_fclose(file);
  }
  vusk_debug("ok\n");
  return 0;
}

int vusk_load_pod_set_from_text_file(const char *path, cpod_set set) {
  cfile *list = path ? vusk_fopen(path, "r") : nullptr;
  if (!list) return 1;
  cpod_set_init(set);
  char line[256];
  while (vusk_fgets(line, 255, list)) {
    if (line[0] == '/' || strlen(line) < 4) continue;
    int entry = -1;
    char archive[256] = {};
    if (sscanf(line, "%d %255s", &entry, archive) != 2) continue;
    if (entry < 0 || entry > 255) continue;
    if (set[entry]) vusk_destroy_pod(set[entry]);
    set[entry] = vusk_load_pod(archive);
  }
  vusk_fclose(list);
  return 0;
}

int vusk_register_pod_chunk_codec(int type, const vusk_pod_chunk_codec *codec) {
  if (type < FIRST_CODEC_TYPE || type > LAST_CODEC_TYPE || !codec) return 0;
  codecs[type] = *codec;
  codec_set[type] = true;
  return 0;
}
