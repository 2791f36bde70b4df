/*
 * Keeps an undo/redo history of byte states as stacks of patches, and builds and applies those
 * patches. A pushed state becomes current, and a patch that turns it back into the old state goes
 * onto the undo stack. Undo and redo pop a patch from one stack, apply it to the current state,
 * and push the reverse patch onto the other stack. Each stack buffer is a run of records, each a
 * patch followed by its 32-bit length, so the newest record is found from the end.
 */
#include "framework/text/vusk_undo.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/core/vusk_file.h"
#include "framework/core/vusk_memory.h"

namespace {

unsigned char *bytes_of(cfile *f) { return (unsigned char *)f->data; }

// Writes always land at the end, whatever position an earlier read or write left behind.
void append(cfile *f, const void *src, int n) {
  f->pos = f->size;
  vusk_fwrite(src, 1, n, f);
}

// Little-endian, matching read_u32: 0x01020304 is written as bytes 04 03 02 01.
void append_u32(cfile *f, uint32_t v) {
  unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16), (unsigned char)(v >> 24)};
  append(f, b, 4);
}

uint32_t read_u32(const unsigned char *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Pops the newest record of a patch stack into a buffer of its own; null
// when the stack is empty or its last record is damaged.
cfile *pop_patch(cfile *records) {
  if (!records || records->size < 4) return nullptr;
  const unsigned char *d = bytes_of(records);
  // Example: with a stack size of 20 and a trailing length of 10, the patch is bytes 6..15 and the
  // stack shrinks to 6 bytes.
  uint32_t len = read_u32(d + records->size - 4);
  // A length larger than the bytes before it marks the record as damaged.
  if (len > (uint32_t)records->size - 4) return nullptr;
  int start = records->size - 4 - (int)len;
  cfile *patch = vusk_create_buffer((int)len);
  if (!patch) return nullptr;
  append(patch, d + start, (int)len);
  patch->pos = 0;
  // Only the size shrinks and the bytes stay, so a caller can undo the pop by putting the old size
  // back.
  records->size = start;
  records->pos = start;
  return patch;
}

void push_record(cfile *records, cfile *patch) {
  append(records, bytes_of(patch), patch->size);
  append_u32(records, (uint32_t)patch->size);
}

// One step of undo or redo: `from` holds the patches to apply, `to` receives
// the patches that go back.
cfile *step(cundo_stack *stack, cfile *from, cfile *to) {
  if (!stack || !stack->current) return nullptr;
  // Recorded so that a failed step can put the popped record back, which works because pop_patch
  // leaves its bytes in place.
  int saved_size = from ? from->size : 0;
  cfile *patch = pop_patch(from);
  if (!patch) return nullptr;
  cfile *restored = apply_patch(patch, stack->current);
  // The reverse patch turns the restored state back into the state being left.
  cfile *back = restored ? generate_patch(restored, stack->current, stack->tail) : nullptr;
  if (!restored || !back) {
    // Leave the history as it was rather than lose a state.
    from->size = saved_size;
    vusk_destroy_buffer(patch);
    if (restored) vusk_destroy_buffer(restored);
    return nullptr;
  }
  // From here last_restored owns the applied patch, and the one it held before is freed.
  if (stack->last_restored) vusk_destroy_buffer(stack->last_restored);
  stack->last_restored = patch;
  push_record(to, back);
  vusk_destroy_buffer(back);
  vusk_destroy_buffer(stack->current);
  stack->current = restored;
  restored->pos = 0;
  return restored;
}

}  // namespace

cundo_stack *vusk_create_undo_stack() {
  cundo_stack *s = (cundo_stack *)vusk_malloc(sizeof(cundo_stack));
  if (!s) return nullptr;
  s->redo = vusk_create_buffer(0);
  s->undo = vusk_create_buffer(0);
  s->current = vusk_create_buffer(0);
  s->last_restored = vusk_create_buffer(0);
  s->tail = 0;
  if (!s->redo || !s->undo || !s->current || !s->last_restored) {
    vusk_destroy_undo_stack(s);
    return nullptr;
  }
  return s;
}

void vusk_destroy_undo_stack(cundo_stack *stack) {
  if (!stack) return;
  if (stack->redo) vusk_destroy_buffer(stack->redo);
  if (stack->undo) vusk_destroy_buffer(stack->undo);
  if (stack->current) vusk_destroy_buffer(stack->current);
  if (stack->last_restored) vusk_destroy_buffer(stack->last_restored);
  vusk_free(stack);
}

void vusk_clear_undo_stack(cundo_stack *stack) {
  if (!stack) return;
  vusk_clear_buffer(stack->redo);
  vusk_clear_buffer(stack->undo);
  vusk_clear_buffer(stack->current);
  vusk_clear_buffer(stack->last_restored);
}

int vusk_push_undo_state(cfile *state, cundo_stack *stack, int compare_len) {
  if (!state) return 0;
  if (!stack) {
    vusk_destroy_buffer(state);
    return 0;
  }
  state->pos = 0;
  // A fresh or cleared stack has no current state, so the state is only stored and no patch is
  // made.
  if (!stack->current || stack->current->size == 0) {
    if (stack->current) vusk_destroy_buffer(stack->current);
    stack->current = state;
    return 0;
  }
  cfile *cur = stack->current;
  if (state->size == cur->size) {
    // Example: compare_len 100 on 40-byte states compares all 40 bytes, and 0 compares everything.
    int n = compare_len > 0 ? std::min(compare_len, state->size) : state->size;
    if (memcmp(bytes_of(state), bytes_of(cur), n) == 0) {
      vusk_destroy_buffer(state);
      return 0;
    }
  }
  // This patch turns the new state back into the old one, which is what undo will apply.
  cfile *patch = generate_patch(state, cur, stack->tail);
  if (!patch) {
    // Out of memory: keep the new state, lose only the history step.
    vusk_destroy_buffer(cur);
    stack->current = state;
    return 1;
  }
  push_record(stack->undo, patch);
  vusk_destroy_buffer(patch);
  // A new state makes every redo step unreachable.
  vusk_clear_buffer(stack->redo);
  vusk_destroy_buffer(cur);
  stack->current = state;
  return 1;
}

cfile *vusk_undo(cundo_stack *stack) { return stack ? step(stack, stack->undo, stack->redo) : nullptr; }

cfile *vusk_redo(cundo_stack *stack) { return stack ? step(stack, stack->redo, stack->undo) : nullptr; }

cfile *generate_patch(cfile *s, cfile *t, int tail) {
  cfile *out = vusk_create_buffer(0);
  if (!out || !s || !t || tail < 0) return out;
  // n and m are the body lengths, meaning the part of each state before the raw tail.
  int n = s->size - tail;
  int m = t->size - tail;
  int lo = std::min(n, m);
  // If either state is shorter than tail, the patch is empty, and apply_patch rejects it for being
  // under 16 bytes.
  if (lo < 0) return out;
  const unsigned char *S = bytes_of(s);
  const unsigned char *T = bytes_of(t);

  int prefix = 0;
  while (prefix < lo && S[prefix] == T[prefix]) prefix++;
  int suffix = 0;
  // The suffix scan stops once twice its length reaches the shorter body (it stops at 3 when lo is
  // 5). Identical bodies such as aaaa therefore give prefix 4 and suffix 2, so the two can
  // overlap.
  if (lo > 0 && S[n - 1] == T[m - 1]) {
    while (suffix < lo && S[n - 1 - suffix] == T[m - 1 - suffix]) {
      suffix++;
      if (2 * suffix >= lo) break;
    }
  }
  append_u32(out, (uint32_t)m);
  append_u32(out, (uint32_t)prefix);
  append_u32(out, (uint32_t)suffix);
  // Example: S body abcde and T body abXde give prefix 2, suffix 2 and k 1. The patch has one
  // bitmap byte with bit 0 set and the literal X, for 18 bytes in all when there is no tail.
  int k = m - prefix - suffix;
  if (k > 0) {
    int bitmap_len = (k + 7) / 8;
    int bitmap_at = out->size;
    std::vector<unsigned char> zeroes(bitmap_len);
    append(out, zeroes.data(), bitmap_len);  // bits set below
    for (int l = 0; l < k; l++) {
      int p = prefix + l;
      // Middle bytes are compared at the same index in S, and any byte past the end of S's body is
      // always literal.
      if (p >= n || S[p] != T[p]) {
        bytes_of(out)[bitmap_at + l / 8] |= (unsigned char)(1 << (l & 7));
        append(out, T + p, 1);
      }
    }
  }
  if (tail > 0) append(out, T + m, tail);
  append_u32(out, (uint32_t)tail);
  out->pos = 0;
  return out;
}

cfile *apply_patch(cfile *patch, cfile *s) {
  if (!patch || !s || patch->size < 16) return nullptr;
  const unsigned char *P = bytes_of(patch);
  const unsigned char *S = bytes_of(s);
  int64_t psize = patch->size;
  // The tail length is read from the last four bytes and the header fields from the first twelve.
  int64_t tail = read_u32(P + psize - 4);
  int64_t body_len = read_u32(P);
  int64_t prefix = read_u32(P + 4);
  int64_t suffix = read_u32(P + 8);
  int64_t n = s->size - tail;
  // Every index below is checked so that a patch applied to the wrong state
  // fails instead of reading outside either buffer.
  if (tail > psize - 16 || n < 0 || body_len > 0x3FFFFFFF || prefix > 0x3FFFFFFF || suffix > 0x3FFFFFFF) return nullptr;
  // Clamping undoes an overlapping prefix and suffix: with prefix 4, suffix 2 and a body of 4, pre
  // and mid_end are both 4 and no middle is read.
  int64_t pre = std::min(prefix, body_len);
  int64_t mid_end = std::max(pre, body_len - suffix);
  if (pre > n) return nullptr;
  // Suffix bytes are taken from the end of S's body, so shift lines up the two ends, and the
  // checks below keep those reads inside S.
  int64_t shift = n - body_len;
  if (mid_end < body_len && mid_end + shift < 0) return nullptr;
  if (body_len > 0 && mid_end < body_len && body_len - 1 + shift >= n) return nullptr;
  int64_t k = mid_end - pre;
  int64_t literal_at = 12 + (k > 0 ? (k + 7) / 8 : 0);
  // Literals lie between the bitmap and T's raw tail bytes.
  int64_t literal_end = psize - 4 - tail;
  if (literal_at > literal_end) return nullptr;

  cfile *t = vusk_create_buffer((int)(body_len + tail));
  if (!t) return nullptr;
  vusk_allocate_buffer_size(t, (int)(body_len + tail));
  unsigned char *T = bytes_of(t);
  memcpy(T, S, pre);
  const unsigned char *bitmap = P + 12;
  int64_t lit = literal_at;
  for (int64_t l = 0; l < k; l++) {
    int64_t p = pre + l;
    if (bitmap[l / 8] >> (l & 7) & 1) {
      if (lit >= literal_end) {
        vusk_destroy_buffer(t);
        return nullptr;
      }
      T[p] = P[lit++];
    } else {
      if (p >= n) {
        vusk_destroy_buffer(t);
        return nullptr;
      }
      T[p] = S[p];
    }
  }
  // The suffix is copied after the middle, from S at the shifted index.
  for (int64_t p = mid_end; p < body_len; p++) T[p] = S[p + shift];
  memcpy(T + body_len, P + literal_end, tail);
  t->size = (int)(body_len + tail);
  t->pos = 0;
  return t;
}
