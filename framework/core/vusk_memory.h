// Counted allocator and typed item pools (cpod).
//
// Every framework block carries a hidden 8-byte header (guard word, recorded
// length). Sizes are taken as 64-bit values: a negative size, or one past the
// 0x40000000-byte cap, is refused with null. Blocks are 8-byte aligned.
#pragma once

#include <atomic>
#include <stddef.h>
#include <stdint.h>

// Live framework objects: every object constructor adds 1, its destructor
// subtracts 1; the exit log reports what is left. Touched by worker threads.
extern std::atomic<int> vusk_items_created;

enum : uint32_t {
  VUSK_MEM_GUARD = 0x5A17C0DEu,        // header guard of every live block
  VUSK_MEM_FREED_GUARD = 0x00ABBA00u,  // header words of a freed block
  VUSK_MEM_FREED_LENGTH = 0x00CDDC00u,
  VUSK_MEM_FILL = 0xDEADBEEFu,  // freed blocks are overwritten with this
};
constexpr int64_t VUSK_MEM_CAP = 0x40000000;

// Zero-filled, with 16 spare zero bytes beyond n; n = 0 gives a 16-byte block.
void *vusk_malloc(int64_t n);
// Zero-filled, exactly n bytes; n = 0 gives null.
void *vusk_calloc(int64_t n);
// Exactly n bytes, not cleared; n = 0 gives null.
void *vusk_malloc_(int64_t n);
// Resizes to n bytes (the grown part is not cleared); null block acts as
// vusk_malloc. On failure null is returned and the old block is untouched.
void *vusk_realloc(void *block, int64_t n);
void vusk_free(void *block);
void vusk_memset(void *block, int byte, int64_t n);

// Pod item type codes.
enum {
  VUSK_TYPE_FREE = 0,
  VUSK_TYPE_POINTER = 1,  // not owned
  VUSK_TYPE_MEMORY = 2,   // vusk_free
  VUSK_TYPE_POD = 3,
  VUSK_TYPE_BITMAP = 4,
  VUSK_TYPE_PALETTE = 5,
  VUSK_TYPE_MODEL = 6,
  VUSK_TYPE_MATERIAL = 7,
  VUSK_TYPE_ANIM = 8,
  VUSK_TYPE_SOUND = 9,
  VUSK_TYPE_VOXMAP = 10,
  VUSK_TYPE_SYNTH = 11,
  VUSK_TYPE_FILE = 12,
  VUSK_TYPE_APPLICATION = 100,  // and up: vusk_hooks.vusk_destroy_item_func
};

struct cpod {
  void **items;
  int *types;
  int *order;  // used slots first (count of them), then the free ones
  int *pos;    // inverse of order
  int count;
  int capacity;
  int fixed;      // 1: every slot points into one shared block
  int item_size;  // bytes per item of a fixed pod
  char name[32];
  void *block;  // the shared block of a fixed pod
};

enum { VUSK_POD_SET_SIZE = 256 };
typedef cpod *cpod_set[VUSK_POD_SET_SIZE];

cpod *vusk_create_pod(int n);
cpod *vusk_create_pea_pod(int n, int item_size);
void vusk_destroy_pod(cpod *pod);
// Grows to n slots (never shrinks); 0 ok, -1 when memory ran out (the pod is unchanged).
int cpod_set_size(cpod *pod, int n);
int cpod_add_item(cpod *pod, int type, void *item);
int cpod_get_free_item(cpod *pod);
void *cpod_get_item(cpod *pod, int slot, int type);
void cpod_delete_item(cpod *pod, int slot);
void cpod_delete_item_soft(cpod *pod, int slot);
void cpod_clear(cpod *pod);
int cpod_get_item_index(cpod *pod, void *item);
void *cpod_first(cpod *pod);
void *cpod_next(cpod *pod, void *item);
void cpod_set_init(cpod_set set);
void cpod_set_clear(cpod_set set);

// Destroys one item by its type code (what deleting a pod slot does).
void vusk_destroy_item(void *item, int type);
