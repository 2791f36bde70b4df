// User memory blocks: a list of zero-filled blocks and the 32 KiB block they
// can be joined into. Nothing in the player uses them; they are kept whole
// for carts and tools that might.
#pragma once

struct k3_memblock {
  unsigned char *data;
  int length;
  int in_use;  // set by the block's user; a block in use stays first
};

constexpr int K3_MEMBLOCK_LIST_SIZE = 16384;
constexpr int K3_SUPER_MEMBLOCK_SIZE = 0x8000;

// Puts a new zero-filled block of length bytes (0 to 0x8000) first in the
// list, unless the first block is in use; a full list lets its last block
// go. The new block, or null when none was made.
k3_memblock *allocate_user_memblock(int length);
// The first block of the list, null when the list is empty.
k3_memblock *first_user_memblock();
// Joins the blocks, first to last, into a fresh zero-filled 32 KiB block;
// what does not fit is left out.
void generate_super_memblocks();
// Byte a & 0x7fff of the joined block; 0 when there is none.
int peek_memblock(int a);
// When the first block is in use: its byte a & (length - 1) = v. A block of
// no bytes takes nothing.
void poke_memblock(int a, int v);
// Does nothing.
void visualize_memblocks();
// Frees every block and the joined block.
void free_user_memblocks();
