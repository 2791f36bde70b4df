/*
 * Hands out heap blocks that carry an 8-byte header (a guard word and a length) just before the
 * address returned, so that vusk_realloc and vusk_free can refuse addresses they did not hand out.
 * Pods are built on these blocks: four parallel slot tables, where order lists the live slots in
 * positions 0 to count-1 and the free slots after them, and pos maps each slot back to its
 * position. Adding takes the slot at order[count], and removing swaps the slot with the last live
 * one, so a slot number stays a stable handle. Pea pods keep all items in one block and never
 * grow; normal pods destroy their items through vusk_destroy_item, which passes each type to the
 * module hooks.
 */
#include "framework/core/vusk_memory.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>

#include "framework/core/vusk_config.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_main.h"

// Goes up in both pod constructors and down in vusk_destroy_pod, so it counts the live pods.
std::atomic<int> vusk_items_created{0};

namespace {

struct block_header {
  uint32_t guard;
  int32_t length;
};
static_assert(sizeof(block_header) == 8);

block_header *header_of(void *block) {
  return reinterpret_cast<block_header *>(static_cast<char *>(block) - sizeof(block_header));
}

// Writes the header at the start of the raw allocation and returns the address just past it, which
// is what callers see.
void *finish_block(void *raw, int64_t length) {
  auto *h = static_cast<block_header *>(raw);
  h->guard = VUSK_MEM_GUARD;
  h->length = static_cast<int32_t>(length);
  return h + 1;
}

// Frees a pod's slot tables and the pod record itself; the items and a pea
// pod's block are the caller's to free first.
void free_pod_record(cpod *pod) {
  vusk_free(pod->items);
  vusk_free(pod->types);
  vusk_free(pod->order);
  vusk_free(pod->pos);
  vusk_free(pod);
}

}  // namespace

// Allocates and zeroes 16 bytes more than asked, and records that size. For example, n = 100 calls
// malloc(124) and records a length of 116. A negative n gives null, while n = 0 still gives 16
// zeroed bytes.
void *vusk_malloc(int64_t n) {
  if (n < 0 || n + 16 > VUSK_MEM_CAP) return nullptr;
  void *raw = malloc(static_cast<size_t>(n + 24));
  if (!raw) return nullptr;
  void *block = finish_block(raw, n + 16);
  memset(block, 0, static_cast<size_t>(n + 16));
  return block;
}

// Gives exactly n bytes and does not clear them; n = 0 is refused, unlike vusk_malloc.
void *vusk_malloc_(int64_t n) {
  if (n <= 0 || n > VUSK_MEM_CAP) return nullptr;
  void *raw = malloc(static_cast<size_t>(n + 8));
  if (!raw) return nullptr;
  return finish_block(raw, n);
}

void *vusk_calloc(int64_t n) {
  void *block = vusk_malloc_(n);
  if (block) memset(block, 0, static_cast<size_t>(n));
  return block;
}

// A null block is a fresh vusk_malloc, with its 16 extra zeroed bytes. Otherwise the recorded
// length becomes exactly n, and any bytes gained are not cleared.
void *vusk_realloc(void *block, int64_t n) {
  if (!block) return vusk_malloc(n);
  if (n < 0 || n > VUSK_MEM_CAP) return nullptr;
  block_header *h = header_of(block);
  // The system realloc would corrupt the heap on a foreign address, so a
  // block without the guard is refused rather than resized.
  if (h->guard != VUSK_MEM_GUARD) {
    vusk_debugf("vusk_realloc fail %x %x\n", h->guard, static_cast<unsigned>(h->length));
    return nullptr;
  }
  void *raw = realloc(h, static_cast<size_t>(n + 8));
  if (!raw) return nullptr;
  return finish_block(raw, n);
}

void vusk_free(void *block) {
  // While deferred_dealloc is set, no block is released.
  if (!block || cconfig.deferred_dealloc) return;
  block_header *h = header_of(block);
  if (h->guard != VUSK_MEM_GUARD) {
    char msg[64];
    snprintf(msg, sizeof msg, "vusk_free fail %x %x\n", h->guard, static_cast<unsigned>(h->length));
    fputs(msg, stdout);
    fflush(stdout);
    vusk_debug(msg);
    return;
  }
  // Only whole 4-byte words are filled: a length of 116 fills 29 words, and a length of 10 fills 2
  // words and leaves 2 bytes as they were.
  const int64_t words = h->length > 0 ? h->length / 4 : 0;
  // The library fill: glibc's wmemset is the vectorised memset for 4-byte words.
  if constexpr (sizeof(wchar_t) == sizeof(uint32_t))
    wmemset(static_cast<wchar_t *>(block), static_cast<wchar_t>(VUSK_MEM_FILL), static_cast<size_t>(words));
  else std::fill_n(static_cast<uint32_t *>(block), words, static_cast<uint32_t>(VUSK_MEM_FILL));
  h->guard = VUSK_MEM_FREED_GUARD;
  h->length = static_cast<int32_t>(VUSK_MEM_FREED_LENGTH);
  free(h);
}

void vusk_memset(void *block, int byte, int64_t n) {
  if (block && n > 0) memset(block, byte, static_cast<size_t>(n));
}

// ---------------------------------------------------------------- pods

void vusk_destroy_item(void *item, int type) {
  switch (type) {
    case VUSK_TYPE_FREE:
    case VUSK_TYPE_POINTER: return;
    case VUSK_TYPE_MEMORY: vusk_free(item); return;
    case VUSK_TYPE_POD: vusk_destroy_pod(static_cast<cpod *>(item)); return;
    default: break;
  }
  // Types above POD and below 13 go to the module destroyers, and a null item is skipped. Types
  // from VUSK_TYPE_APPLICATION up go to the application. Any other type is left alone.
  if (type > VUSK_TYPE_POD && type < VUSK_ITEM_DESTROYERS) {
    if (vusk_hooks.item_destroyers[type] && item) vusk_hooks.item_destroyers[type](item);
  } else if (type >= VUSK_TYPE_APPLICATION && vusk_hooks.vusk_destroy_item_func) {
    vusk_hooks.vusk_destroy_item_func(item, type);
  }
}

cpod *vusk_create_pod(int n) {
  // The record comes zeroed (capacity 0, count 0, not fixed), so with n <= 0 the tables are first
  // allocated by the first add.
  cpod *pod = static_cast<cpod *>(vusk_malloc(sizeof(cpod)));
  if (!pod) return nullptr;
  if (n > 0 && cpod_set_size(pod, n) != 0) {
    vusk_free(pod);
    return nullptr;
  }
  vusk_items_created++;
  return pod;
}

cpod *vusk_create_pea_pod(int n, int item_size) {
  if (n < 1 || item_size < 0) return nullptr;
  // The product is taken in 64 bits so a large n * item_size cannot wrap. For example, n = 3 and
  // item_size = 20 put the items at block + 0, + 20 and + 40.
  int64_t bytes = static_cast<int64_t>(n) * item_size;
  cpod *pod = static_cast<cpod *>(vusk_malloc(sizeof(cpod)));
  if (!pod) return nullptr;
  pod->block = vusk_malloc(bytes);
  if (!pod->block || cpod_set_size(pod, n) != 0) {
    vusk_free(pod->block);
    free_pod_record(pod);
    return nullptr;
  }
  for (int i = 0; i < n; i++) pod->items[i] = static_cast<char *>(pod->block) + static_cast<int64_t>(i) * item_size;
  pod->fixed = 1;
  pod->item_size = item_size;
  vusk_items_created++;
  return pod;
}

int cpod_set_size(cpod *pod, int n) {
  // Tables only ever grow; a smaller or equal n leaves the pod unchanged and reports success.
  if (!pod || n <= pod->capacity) return 0;
  // Build all four arrays first so that running out of memory leaves the pod
  // exactly as it was.
  void **items = static_cast<void **>(vusk_malloc(static_cast<int64_t>(n) * sizeof(void *)));
  int *types = static_cast<int *>(vusk_malloc(static_cast<int64_t>(n) * sizeof(int)));
  int *order = static_cast<int *>(vusk_malloc(static_cast<int64_t>(n) * sizeof(int)));
  int *pos = static_cast<int *>(vusk_malloc(static_cast<int64_t>(n) * sizeof(int)));
  if (!items || !types || !order || !pos) {
    vusk_free(items);
    vusk_free(types);
    vusk_free(order);
    vusk_free(pos);
    return -1;
  }
  int old = pod->capacity;
  if (old > 0) {
    memcpy(items, pod->items, sizeof(void *) * old);
    memcpy(types, pod->types, sizeof(int) * old);
    memcpy(order, pod->order, sizeof(int) * old);
    memcpy(pos, pod->pos, sizeof(int) * old);
  }
  // New slots are free and sit at their own positions, after all the live ones; their types are
  // already 0 because vusk_malloc zeroes.
  for (int s = old; s < n; s++) {
    order[s] = s;
    pos[s] = s;
  }
  vusk_free(pod->items);
  vusk_free(pod->types);
  vusk_free(pod->order);
  vusk_free(pod->pos);
  pod->items = items;
  pod->types = types;
  pod->order = order;
  pod->pos = pos;
  pod->capacity = n;
  return 0;
}

namespace {

// Grows a full normal pod; false when it cannot take another item.
bool make_room(cpod *pod) {
  if (pod->count < pod->capacity) return true;
  if (pod->fixed) return false;
  // Grows by half plus 8: capacity 0 becomes 8, 8 becomes 20, and 20 becomes 38.
  int64_t grown = static_cast<int64_t>(pod->capacity) + pod->capacity / 2 + 8;
  if (grown > 0x7FFFFFFF) return false;
  return cpod_set_size(pod, static_cast<int>(grown)) == 0;
}

void unlink_slot(cpod *pod, int s) {
  pod->types[s] = 0;
  // A normal pod would otherwise keep a pointer to the destroyed item, which
  // cpod_get_free_item could hand out again.
  if (!pod->fixed) pod->items[s] = nullptr;
  pod->count--;
  // Swaps slot s with the last live position. For example, with count 3 and order [0,1,2],
  // unlinking slot 0 gives count 2 and order [2,1,0], so slot 0 is the next one handed out.
  int last = pod->order[pod->count];
  pod->order[pod->count] = s;
  pod->order[pod->pos[s]] = last;
  pod->pos[last] = pod->pos[s];
  pod->pos[s] = pod->count;
}

// Pods are also used on worker threads; vusk_debugf formats on its own stack.
void assertion_failed(const char *what) { vusk_debugf("\nAssertion failed: %s\n", what); }

}  // namespace

int cpod_add_item(cpod *pod, int type, void *item) {
  if (!pod) return -1;
  // These checks only log, and the add then goes on.
  if (type == 0) assertion_failed("Bad cpod_add_item type");
  if (!item) assertion_failed("Bad cpod_add_item");
  if (!make_room(pod)) return -1;
  // The first free slot in order is taken, and its number is returned as the item's handle.
  int slot = pod->order[pod->count];
  pod->count++;
  pod->types[slot] = type;
  pod->items[slot] = item;
  return slot;
}

int cpod_get_free_item(cpod *pod) {
  if (!pod || !make_room(pod)) return -1;
  int slot = pod->order[pod->count];
  pod->count++;
  pod->types[slot] = VUSK_TYPE_POINTER;
  return slot;
}

void *cpod_get_item(cpod *pod, int slot, int type) {
  if (!pod || slot < 0 || slot >= pod->count) return nullptr;
  // A type of 0 accepts any type.
  if (type != 0 && pod->types[slot] != type) return nullptr;
  return pod->items[slot];
}

void cpod_delete_item(cpod *pod, int slot) {
  if (!pod || slot < 0 || slot >= pod->capacity) return;
  if (pod->types[slot] == 0) return;
  if (!pod->fixed) {
    vusk_destroy_item(pod->items[slot], pod->types[slot]);
    // The destroyer may already have removed this slot from the pod; unlinking it a second time
    // would corrupt order and pos.
    if (pod->types[slot] == 0) return;
  }
  unlink_slot(pod, slot);
}

void cpod_delete_item_soft(cpod *pod, int slot) {
  if (!pod || slot < 0 || slot >= pod->capacity) return;
  if (pod->types[slot] == 0) return;
  // Unlinks the slot without destroying the item, so the caller keeps ownership of it.
  unlink_slot(pod, slot);
}

void cpod_clear(cpod *pod) {
  if (!pod) return;
  // Works from the last live position down, and at most count rounds are made.
  int rounds = pod->count;
  for (int i = 0; i < rounds && pod->count > 0; i++) {
    int s = pod->order[pod->count - 1];
    if (pod->types[s] == 0) continue;  // stays counted
    if (!pod->fixed) vusk_destroy_item(pod->items[s], pod->types[s]);
    unlink_slot(pod, s);
  }
  // Resets every slot to free and restores identity order, so slots are handed out again from 0
  // up.
  for (int s = 0; s < pod->capacity; s++) {
    pod->types[s] = 0;
    pod->order[s] = s;
    pod->pos[s] = s;
  }
}

void vusk_destroy_pod(cpod *pod) {
  if (!pod) return;
  // A pea pod's items live inside its block, so freeing the block frees them all.
  if (pod->fixed) {
    vusk_free(pod->block);
  } else {
    cpod_clear(pod);
    if (pod->count != 0) vusk_debug("vusk_destroy_pod: cpod->items != 0\n");
  }
  free_pod_record(pod);
  vusk_items_created--;
}

int cpod_get_item_index(cpod *pod, void *item) {
  if (!pod || !pod->fixed || pod->item_size <= 0 || !item) return -1;
  // The slot is found from the item's offset in the block, so this works only for pea pods.
  return static_cast<int>((static_cast<char *>(item) - static_cast<char *>(pod->block)) / pod->item_size);
}

void *cpod_first(cpod *pod) {
  if (!pod || pod->count <= 0) return nullptr;
  // Iteration starts at the last live position; cpod_next then steps down toward position 0.
  return pod->items[pod->order[pod->count - 1]];
}

void *cpod_next(cpod *pod, void *item) {
  int s = cpod_get_item_index(pod, item);
  if (s < 0 || s >= pod->capacity) return nullptr;
  // The next item is the one at the previous position. For example, an item at position 2 leads to
  // order[1], and position 0 ends the walk.
  int k = pod->pos[s];
  if (k <= 0) return nullptr;
  return pod->items[pod->order[k - 1]];
}

void cpod_set_init(cpod_set set) {
  for (int i = 0; i < VUSK_POD_SET_SIZE; i++) set[i] = nullptr;
}

void cpod_set_clear(cpod_set set) {
  for (int i = 0; i < VUSK_POD_SET_SIZE; i++) {
    // vusk_destroy_pod returns at once for a null entry, so empty entries in the set are skipped.
    vusk_destroy_pod(set[i]);
    set[i] = nullptr;
  }
}
