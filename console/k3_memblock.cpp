/*
 * Keeps user memory blocks in a fixed ring of pointers, newest first, beside one separately
 * allocated joined block. Allocation puts a block first by moving head back one slot, and a full
 * ring first frees its last block. generate_super_memblocks copies the ring's blocks into the
 * joined block, which peeks read, while pokes go to the first block of the ring.
 * free_user_memblocks releases everything and resets the ring to empty.
 */
#include "console/k3_memblock.h"

#include <cstring>

#include "framework/core/vusk_memory.h"

namespace {

// A ring: block i of the list is blocks[(head + i) % size], so putting a
// block first moves nothing.
k3_memblock *blocks[K3_MEMBLOCK_LIST_SIZE];
int head = 0;
int block_count = 0;

// Returns a reference, so block_at(0) = b stores into the ring slot itself.
k3_memblock *&block_at(int i) { return blocks[(head + i) % K3_MEMBLOCK_LIST_SIZE]; }
unsigned char *super_block = nullptr;

void free_block(k3_memblock *b) {
  if (!b) return;
  vusk_free(b->data);
  vusk_free(b);
}

}  // namespace

k3_memblock *allocate_user_memblock(int length) {
  if (length < 0 || length > K3_SUPER_MEMBLOCK_SIZE) return nullptr;
  // A first block marked in use refuses any new block, so the block that pokes write stays first.
  if (block_count > 0 && block_at(0)->in_use) return nullptr;
  auto *b = static_cast<k3_memblock *>(vusk_malloc(sizeof(k3_memblock)));
  if (!b) return nullptr;
  b->data = static_cast<unsigned char *>(vusk_malloc(length));
  if (!b->data) {
    vusk_free(b);
    return nullptr;
  }
  b->length = length;
  // A full ring frees its last block before head moves back, because that slot is the one block 0
  // is about to reuse.
  if (block_count == K3_MEMBLOCK_LIST_SIZE) free_block(block_at(--block_count));
  // Adding the size before the modulo keeps head from going negative: with head 0 and size 16384,
  // head becomes 16383, and the old first block, blocks[0], is now block_at(1).
  head = (head + K3_MEMBLOCK_LIST_SIZE - 1) % K3_MEMBLOCK_LIST_SIZE;
  block_at(0) = b;
  block_count++;
  return b;
}

k3_memblock *first_user_memblock() { return block_count ? block_at(0) : nullptr; }

void generate_super_memblocks() {
  vusk_free(super_block);
  super_block = static_cast<unsigned char *>(vusk_malloc(K3_SUPER_MEMBLOCK_SIZE));
  if (!super_block) return;
  int at = 0;
  for (int i = 0; i < block_count && at < K3_SUPER_MEMBLOCK_SIZE; i++) {
    int n = block_at(i)->length;
    if (n > K3_SUPER_MEMBLOCK_SIZE - at) n = K3_SUPER_MEMBLOCK_SIZE - at;
    memcpy(super_block + at, block_at(i)->data, n);
    at += n;
  }
}

// The mask 0x7fff keeps every index inside the 0x8000-byte block, negative a included.
int peek_memblock(int a) { return super_block ? super_block[a & (K3_SUPER_MEMBLOCK_SIZE - 1)] : 0; }

void poke_memblock(int a, int v) {
  k3_memblock *b = first_user_memblock();
  if (!b || !b->in_use || b->length <= 0) return;
  // The mask keeps the index inside the block whatever its length.
  b->data[a & (b->length - 1)] = (unsigned char)v;
}

void visualize_memblocks() {}

void free_user_memblocks() {
  for (int i = 0; i < block_count; i++) free_block(block_at(i));
  block_count = 0;
  head = 0;
  vusk_free(super_block);
  super_block = nullptr;
}
