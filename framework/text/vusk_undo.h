// Undo/redo history for any state that can be written out as a block of
// bytes. Only the newest state is kept whole; every other state is a byte
// patch that rebuilds it from its neighbour, so a small edit of a long text
// costs a few bytes of history.
//
// Patch layout (32-bit little-endian integers), turning S into T where a
// state's body is all but its last `tail` bytes:
//   body_len, prefix, suffix,
//   a bitmap of the middle body bytes of T (LSB first; 1 = literal follows,
//   0 = same as S at that position), the literal bytes,
//   T's tail bytes raw, then the tail length.
#pragma once

struct cfile;

struct cundo_stack {
  cfile *redo;           // patches towards newer states, each followed by its length
  cfile *undo;           // patches towards older states, each followed by its length
  cfile *current;        // the current state in full; size 0 when there is none
  cfile *last_restored;  // the patch the last undo or redo applied
  int tail;              // bytes at the end of every state carried raw in patches
};

cundo_stack *vusk_create_undo_stack();
void vusk_destroy_undo_stack(cundo_stack *stack);
// Forgets the whole history and the current state.
void vusk_clear_undo_stack(cundo_stack *stack);

// Takes ownership of state (a buffer). The first push only stores it (0);
// a state of the current size whose first compare_len bytes (all when 0)
// equal the current ones is dropped (0); anything else becomes current and
// the old state is kept as an undo patch, clearing the redo history (1).
int vusk_push_undo_state(cfile *state, cundo_stack *stack, int compare_len);

// Step back or forward one state. The result is the new current state, owned
// by the stack and rewound; null (and nothing changed) when there is no step.
cfile *vusk_undo(cundo_stack *stack);
cfile *vusk_redo(cundo_stack *stack);

// The patch that turns s into t, rewound; an empty buffer when either state
// is shorter than tail. Null only when memory runs out.
cfile *generate_patch(cfile *s, cfile *t, int tail);
// The state rebuilt from s, rewound; null when the patch is malformed or does
// not fit s (a patch is only ever applied to the state it was made against).
cfile *apply_patch(cfile *patch, cfile *s);
