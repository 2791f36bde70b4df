// Undo stacks of byte patches: the patch format, patch/apply round trips over
// random states, and the push/undo/redo history rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>
#include <algorithm>

#include "framework/core/vusk_file.h"
#include "framework/text/vusk_undo.h"

namespace {

// Writing leaves pos at the end, so it is set back to 0 before the buffer is handed on.
cfile *buf(const std::string &s) {
  cfile *f = vusk_create_buffer((int)s.size());
  vusk_fwrite(s.data(), 1, (int)s.size(), f);
  f->pos = 0;
  return f;
}

// A null result prints "<null>", so a failed apply shows plainly in a mismatch.
std::string str(const cfile *f) { return f ? std::string((const char *)f->data, f->size) : "<null>"; }

// Reads a little-endian 32-bit value; casting the top byte avoids shifting into the sign bit of
// int.
uint32_t u32(const cfile *f, int at) {
  const uint8_t *p = f->data + at;
  return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

// Patches s into t and applies the patch back to s, returning the result; a failed apply gives
// "<null>", and R is freed only when it exists.
std::string patched(const std::string &s, const std::string &t, int tail) {
  cfile *S = buf(s), *T = buf(t);
  cfile *P = generate_patch(S, T, tail);
  cfile *R = apply_patch(P, S);
  std::string r = str(R);
  vusk_destroy_buffer(S);
  vusk_destroy_buffer(T);
  vusk_destroy_buffer(P);
  if (R) vusk_destroy_buffer(R);
  return r;
}

// "abcab" to "abab" shares "ab" at both ends, so the patch is only the four 32-bit header words,
// 16 bytes, with nothing in between.
TEST(UndoPatch, SharedPrefixAndSuffixNeedNoBitmap) {
  cfile *S = buf("abcab"), *T = buf("abab");
  cfile *P = generate_patch(S, T, 0);
  ASSERT_EQ(P->size, 16);
  EXPECT_EQ(P->pos, 0);
  EXPECT_EQ(u32(P, 0), 4u);   // body_len
  EXPECT_EQ(u32(P, 4), 2u);   // prefix
  EXPECT_EQ(u32(P, 8), 2u);   // suffix
  EXPECT_EQ(u32(P, 12), 0u);  // tail
  cfile *R = apply_patch(P, S);
  EXPECT_EQ(str(R), "abab");
  for (cfile *f : {S, T, P, R}) vusk_destroy_buffer(f);
}

TEST(UndoPatch, MiddleBytesAreBitmappedLiterals) {
  // "axxxxxxxxb" -> "ayxyxxxxxxb": prefix 1; the suffix count stops once it
  // covers half the shorter body (5), leaving 5 middle bytes "yxyxx".
  cfile *S = buf("axxxxxxxxb"), *T = buf("ayxyxxxxxxb");
  cfile *P = generate_patch(S, T, 0);
  EXPECT_EQ(u32(P, 0), 11u);
  EXPECT_EQ(u32(P, 4), 1u);
  EXPECT_EQ(u32(P, 8), 5u);
  EXPECT_EQ(P->data[12], 0x05);  // middle bytes 0 and 2 are literals
  // A 12-byte header, 1 bitmap byte for the 5 middle bytes, the 2 literal bytes, then a 32-bit
  // tail count.
  ASSERT_EQ(P->size, 12 + 1 + 2 + 4);
  // Literals follow the bitmap; middle bytes with a clear bit, the x's at 1, 3 and 4, come from
  // the source at the same offset.
  EXPECT_EQ(std::string((char *)P->data + 13, 2), "yy");
  cfile *R = apply_patch(P, S);
  EXPECT_EQ(str(R), "ayxyxxxxxxb");
  for (cfile *f : {S, T, P, R}) vusk_destroy_buffer(f);
}

// The 9 new bytes "cdefghijk" are all literals, so the bitmap needs 9 set bits: 0xFF, then 0x01.
TEST(UndoPatch, GrowthBeyondTheSourceIsAllLiterals) {
  cfile *S = buf("ab"), *T = buf("abcdefghijk");
  cfile *P = generate_patch(S, T, 0);
  EXPECT_EQ(u32(P, 4), 2u);
  EXPECT_EQ(u32(P, 8), 0u);  // last bytes differ: no suffix
  EXPECT_EQ(P->data[12], 0xFF);
  EXPECT_EQ(P->data[13], 0x01);
  cfile *R = apply_patch(P, S);
  EXPECT_EQ(str(R), "abcdefghijk");
  for (cfile *f : {S, T, P, R}) vusk_destroy_buffer(f);
}

// With tail 4 the target's last 4 bytes are stored raw just before a closing 32-bit count of 4.
TEST(UndoPatch, TailBytesTravelRaw) {
  cfile *S = buf("hello......"), *T = buf("help!!!!");
  cfile *P = generate_patch(S, T, 4);
  EXPECT_EQ(u32(P, P->size - 4), 4u);
  EXPECT_EQ(std::string((char *)P->data + P->size - 8, 4), "!!!!");
  cfile *R = apply_patch(P, S);
  EXPECT_EQ(str(R), "help!!!!");
  for (cfile *f : {S, T, P, R}) vusk_destroy_buffer(f);
}

// A 2-byte source cannot hold a 3-byte tail, so the patch is empty and applying it fails with
// null.
TEST(UndoPatch, StatesShorterThanTheTailGiveAnEmptyPatch) {
  cfile *S = buf("ab"), *T = buf("abcdef");
  cfile *P = generate_patch(S, T, 3);
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(P->size, 0);
  EXPECT_EQ(apply_patch(P, S), nullptr);
  for (cfile *f : {S, T, P}) vusk_destroy_buffer(f);
}

// Random pairs: unrelated texts, appended bytes, bytes inserted at the middle, or both ends
// trimmed, with tails of 0, 4 or 8.
TEST(UndoPatch, RandomPairsRoundTrip) {
  std::mt19937 rng(1234);
  auto random_text = [&](int len) {
    std::string s(len, 'a');
    for (char &c : s) c = (char)('a' + rng() % 3);  // small alphabet: long shared runs
    return s;
  };
  for (int i = 0; i < 3000; i++) {
    int tail = (int)(rng() % 3) * 4;
    std::string s = random_text((int)(rng() % 40));
    std::string t;
    switch (rng() % 4) {
      case 0: t = random_text((int)(rng() % 40)); break;
      case 1: t = s + random_text((int)(rng() % 5)); break;
      case 2: t = s.substr(0, s.size() / 2) + random_text((int)(rng() % 6)) + s.substr(s.size() / 2); break;
      default: t = s.size() > 2 ? s.substr(1, s.size() - 2) : s; break;
    }
    // Pairs shorter than the tail give empty patches, covered above, so they are skipped.
    if ((int)s.size() < tail || (int)t.size() < tail) continue;
    ASSERT_EQ(patched(s, t, tail), t) << "s=" << s << " t=" << t << " tail=" << tail;
  }
}

// A patch made from a 16-byte source fails on a 2-byte one, and a header of 0xff bytes fails on
// the right source; both return null.
TEST(UndoPatch, PatchAppliedToTheWrongStateFailsCleanly) {
  cfile *S = buf("0123456789abcdef"), *T = buf("0123456789abcdefXYZ");
  cfile *P = generate_patch(S, T, 0);
  cfile *small = buf("01");
  EXPECT_EQ(apply_patch(P, small), nullptr);
  cfile *junk = buf(std::string(16, '\xff'));
  EXPECT_EQ(apply_patch(junk, S), nullptr);
  for (cfile *f : {S, T, P, small, junk}) vusk_destroy_buffer(f);
}

class UndoStack : public ::testing::Test {
protected:
  void SetUp() override { stack = vusk_create_undo_stack(); }
  void TearDown() override { vusk_destroy_undo_stack(stack); }
  cundo_stack *stack = nullptr;
};

// The first push only sets the current state, so it returns 0 and leaves no undo step; an equal
// push is dropped.
TEST_F(UndoStack, FirstPushStoresAndEqualPushIsDropped) {
  EXPECT_EQ(vusk_push_undo_state(buf("state one"), stack, 0), 0);
  EXPECT_EQ(str(stack->current), "state one");
  EXPECT_EQ(vusk_push_undo_state(buf("state one"), stack, 0), 0);
  EXPECT_EQ(stack->undo->size, 0);
  EXPECT_EQ(vusk_undo(stack), nullptr);
}

// A compare length of text size + 1 covers the text and its terminator, so b, which differs only
// in the 24 tail bytes, counts as equal and current keeps a.
TEST_F(UndoStack, CompareLengthIgnoresTheTail) {
  stack->tail = 24;
  std::string text = "print(1)";
  std::string a = text + '\0' + std::string(24, '\1');
  std::string b = text + '\0' + std::string(24, '\2');
  ASSERT_EQ(vusk_push_undo_state(buf(a), stack, (int)text.size() + 1), 0);
  EXPECT_EQ(vusk_push_undo_state(buf(b), stack, (int)text.size() + 1), 0);
  EXPECT_EQ(str(stack->current), a);
  // A different size is never equal, whatever the compare length.
  EXPECT_EQ(vusk_push_undo_state(buf("x" + b), stack, 1), 1);
}

TEST_F(UndoStack, UndoRedoWalkTheHistory) {
  vusk_push_undo_state(buf("one"), stack, 0);
  EXPECT_EQ(vusk_push_undo_state(buf("one two"), stack, 0), 1);
  EXPECT_EQ(vusk_push_undo_state(buf("one two three"), stack, 0), 1);
  EXPECT_EQ(str(vusk_undo(stack)), "one two");
  // After an undo, last_restored holds a non-empty buffer.
  EXPECT_EQ(stack->last_restored->size > 0, true);
  EXPECT_EQ(str(vusk_undo(stack)), "one");
  EXPECT_EQ(vusk_undo(stack), nullptr);
  EXPECT_EQ(str(stack->current), "one");
  EXPECT_EQ(str(vusk_redo(stack)), "one two");
  EXPECT_EQ(str(vusk_redo(stack)), "one two three");
  EXPECT_EQ(vusk_redo(stack), nullptr);
  EXPECT_EQ(str(vusk_undo(stack)), "one two");
  // A new state after an undo drops the redo history.
  EXPECT_EQ(vusk_push_undo_state(buf("one two four"), stack, 0), 1);
  EXPECT_EQ(stack->redo->size, 0);
  EXPECT_EQ(vusk_redo(stack), nullptr);
  EXPECT_EQ(str(vusk_undo(stack)), "one two");
  EXPECT_EQ(str(vusk_undo(stack)), "one");
}

// After a clear the stack behaves as new: current is empty and the next push returns 0 like a
// first push; null stacks are ignored by clear and destroy.
TEST_F(UndoStack, ClearForgetsEverything) {
  vusk_push_undo_state(buf("a"), stack, 0);
  vusk_push_undo_state(buf("b"), stack, 0);
  vusk_clear_undo_stack(stack);
  EXPECT_EQ(stack->current->size, 0);
  EXPECT_EQ(vusk_undo(stack), nullptr);
  EXPECT_EQ(vusk_push_undo_state(buf("c"), stack, 0), 0);
  vusk_clear_undo_stack(nullptr);
  vusk_destroy_undo_stack(nullptr);
}

// Each state is the edited text plus an 8-byte tail filled with the step number; only pushes that
// return 1 are recorded, and undo then redo must replay exactly those states in order.
TEST_F(UndoStack, LongRandomEditHistoryReplaysExactly) {
  std::mt19937 rng(99);
  stack->tail = 8;
  std::vector<std::string> states;
  std::string s = "the quick brown fox";
  states.push_back(s + std::string(8, '*'));
  ASSERT_EQ(vusk_push_undo_state(buf(states[0]), stack, 0), 0);
  for (int i = 0; i < 200; i++) {
    std::string next = s;
    size_t at = rng() % (next.size() + 1);
    if (rng() % 3 == 0 && !next.empty()) next.erase(std::min(at, next.size() - 1), 1 + rng() % 3);
    else next.insert(at, std::string(1 + rng() % 4, (char)('a' + rng() % 26)));
    std::string state = next + std::string(8, (char)i);
    if (vusk_push_undo_state(buf(state), stack, 0)) states.push_back(state);
    s = next;
  }
  ASSERT_FALSE(states.empty());
  for (size_t i = states.size() - 1; i > 0; i--) ASSERT_EQ(str(vusk_undo(stack)), states[i - 1]);
  for (size_t i = 1; i < states.size(); i++) ASSERT_EQ(str(vusk_redo(stack)), states[i]);
}

}  // namespace
