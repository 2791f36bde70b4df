// Archive files: pods stored as a flat run of chunks (four-letter tag, int32
// body length, body). A file may hold several pods back to back; archives
// nest by storing an archive's bytes as a file item of the outer pod.
//
// Every size read from an archive is untrusted: lengths are checked against
// the bytes the file still holds and against the allocator's cap before
// anything is made, and a chunk that cannot be made sense of ends the pod
// rather than being read out of bounds.
#pragma once

#include <stdint.h>

#include "framework/core/vusk_memory.h"

struct cfile;

// Writes one pod (a null pod as "CNOP"); 1 for a null file, else 0.
int vusk_save_pod_file(cpod *pod, cfile *file);
// Reads one pod from the file's position; null when the data does not start
// with a pod header or holds no items. The file is left at the next pod.
cpod *vusk_load_pod_file(cfile *file);

// 0 written, 1 when the file could not be created.
int vusk_save_pod(const char *path, cpod *pod);
// Disk file first, then the virtual disk.
cpod *vusk_load_pod(const char *path);
// 1 when the last pod read on this thread met data cut short or damaged: a
// chunk or size running past the end of the data, a negative size, a
// compressed block that does not decode, or a chunk it could not read past.
// Whatever the read returned holds only what came before (its last item
// perhaps zero-filled). A pod cut exactly between two chunks reads as whole.
int vusk_pod_read_damaged();

// Pod sets: 256 entries, a null entry stored as "CNOP".
int vusk_save_pod_set(const char *path, cpod_set set);
int vusk_load_pod_set(const char *path, cpod_set set);
int vusk_load_pod_set_from_memory(const void *data, int length, cpod_set set);
// A list of "<entry> <archive path>" lines.
int vusk_load_pod_set_from_text_file(const char *path, cpod_set set);

// One LZ4 block: int32 compressed size c, then c bytes. The writer returns c.
int vusk_fwrite_lz4(const void *data, int n, cfile *file);
// Decompresses one block into at most capacity bytes; the decompressed size,
// or a negative number for a malformed block (then the destination is zeroed).
int vusk_fread_lz4(void *destination, int capacity, cfile *file);

// Bytes between the file's position and its end (0 for a null file or one
// whose size cannot be told).
int64_t vusk_pod_bytes_left(cfile *file);

// Application item types (100 and up) and chunks the reader does not know
// go to vusk_hooks.vusk_save_item_func and vusk_load_item_func (it is called after tag
// and length were read, and returns 0 when it consumed the chunk).

// What reading one archive may make the reader allocate beyond the bytes its
// chunks supply (row tables, item records, bytes a cut-short chunk lacks).
// Every chunk reader of the archive draws on the same allowance, so many
// small chunks cannot together take far more memory than the archive's size
// justifies.
struct vusk_pod_allowance {
  int64_t left;
  int refused;  // set once a charge could not be paid (logged once)
};
// The allowance of data of the given size: 1 MiB, and 8 bytes more for every
// byte (what a raw bitmap of one-byte rows needs for its row table).
vusk_pod_allowance vusk_pod_allowance_for(int64_t bytes);
// Takes cost bytes (nothing for 0 or less). Returns 1 when paid; 0, taking
// nothing and logging the first refusal, when the allowance cannot pay. A null
// allowance pays nothing.
int vusk_pod_charge(vusk_pod_allowance *allowance, int64_t cost);
// Readers charge what their records take on a 64-bit host (a pointer is 8
// bytes), whatever they take on this one, so that an archive gives the same
// items on every host; no record is larger on a 32-bit host.
constexpr int64_t VUSK_POD_POINTER_BYTES = 8;
static_assert(sizeof(void *) <= VUSK_POD_POINTER_BYTES);

// Chunk bodies of the item types owned by modules above the framework: sound
// (type 9, filled by the sound engine) and model, material, animation, voxel
// map and synthesiser (types 6, 7, 8, 10, 11, filled by the media extras).
// Until a codec is registered its items are not written and its chunks are
// passed over as unknown ones.
struct vusk_pod_chunk_codec {
  char tag[4];  // upper-case form; a lower-case first letter marks LZ4 data
  // Reads the body (tag and length already read) and adds the item to pod.
  // lz4 is 1 for the lower-case tag; bytes_left bounds every read. Whatever
  // the reader allocates beyond the bytes the chunk supplies is first charged
  // to the archive's allowance; an item it cannot pay for is not made.
  // Returns 0 when the chunk was consumed (item added or passed over),
  // non-zero when the archive cannot be read past it.
  int (*read)(cfile *file, cpod *pod, int lz4, int32_t length, int64_t bytes_left, vusk_pod_allowance *allowance);
  // Writes the whole chunk, tag included.
  void (*write)(cfile *file, void *item, int lz4);
};
// type 6..11, from the owning module's attach function; returns 0.
int vusk_register_pod_chunk_codec(int type, const vusk_pod_chunk_codec *codec);

// Four letters as the int32 a tag reads as ("CPOD" is the bytes 43 50 4F 44).
constexpr int32_t vusk_pod_tag(const char (&t)[5]) {
  return (int32_t)((uint32_t)(unsigned char)t[0] | (uint32_t)(unsigned char)t[1] << 8 |
                   (uint32_t)(unsigned char)t[2] << 16 | (uint32_t)(unsigned char)t[3] << 24);
}
