// Keyframe animations: channel editing, evaluation tables, and "CANI"
// chunks (exact sizes, round trips, counts that lie).
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "extras/anim/vusk_anim.h"
#include "framework/archive/vusk_podfile.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_memory.h"

namespace {

using bytes = std::vector<unsigned char>;

// Owns one channel for a test's scope, so an early return from a failed ASSERT still destroys it.
struct channel_ptr {
  canim_channel *c;
  explicit channel_ptr(int size) : c(vusk_create_anim_channel(size)) {}
  ~channel_ptr() { vusk_destroy_anim_channel(c); }
};

// A vector channel with the given times; state i is (i, 10 i, 100 i).
void fill(canim_channel *c, const std::vector<int> &times) {
  // Each state's values come from the index the insert returns, not from its place in the list;
  // with the ascending lists used here the two agree.
  for (int t : times) {
    const int i = canim_channel_insert_state(c, t);
    float *s = canim_channel_state(c, i);
    for (int k = 0; k < 3; k++) s[k] = (float)i * (k == 0 ? 1 : k == 1 ? 10 : 100);
  }
}

// Trace: after filling times 0, 5 and 10, inserting a second 5 goes after the existing 5 at index
// 2, and -1 goes to the front, so the times read -1, 0, 5, 5, 10.
TEST(AnimChannel, InsertAndDelete) {
  channel_ptr ch(CANIM_VECTOR_STATE);
  fill(ch.c, {0, 5, 10});
  EXPECT_EQ(canim_channel_insert_state(ch.c, 5), 2) << "after states of the same time";
  EXPECT_EQ(canim_channel_insert_state(ch.c, -1), 0);
  EXPECT_EQ(ch.c->num_states, 5);
  const int want[5] = {-1, 0, 5, 5, 10};
  for (int i = 0; i < 5; i++) EXPECT_EQ(ch.c->times[i], want[i]);
  canim_channel_delete(ch.c, 0);
  // Index 9 is past the four states that remain, and the count below shows nothing else was
  // removed.
  canim_channel_delete(ch.c, 9);
  EXPECT_EQ(ch.c->num_states, 4);
  EXPECT_EQ(ch.c->times[0], 0);
  // A negative state count is refused with -1.
  EXPECT_EQ(canim_channel_set_num_states(ch.c, -1), -1);
  canim_channel_clear(ch.c);
  EXPECT_EQ(ch.c->num_states, 0);
}

// Linear evaluation clamps to the end states outside 0..10, and index_for_t gives the last state
// at or before t, or 0 before the first. At t=5, x is 0.5 and z is 50, while the nonlinear
// evaluation gives 0.25 and agrees with the linear one at the ends.
TEST(AnimChannel, EvaluationTable) {
  channel_ptr ch(CANIM_VECTOR_STATE);
  // States (0,0,0) at time 0 and (1,10,100) at time 10.
  fill(ch.c, {0, 10});
  struct c {
    int t;
    float x;
    int index;
    float smooth;  // the four weights are divided by their absolute sum
  };
  for (auto e : std::vector<c>{
           {5, 0.5f, 0, 0.25f}, {20, 1.0f, 1, 1.0f}, {-5, 0.0f, 0, 0.0f}, {10, 1.0f, 1, 1.0f}, {0, 0.0f, 0, 0.0f}}) {
    // The out array starts at -9 so that an evaluation which writes nothing fails the checks.
    float out[3] = {-9, -9, -9};
    canim_channel_evaluate(ch.c, e.t, out);
    EXPECT_FLOAT_EQ(out[0], e.x) << e.t;
    EXPECT_FLOAT_EQ(out[2], e.x * 100) << e.t;
    EXPECT_EQ(canim_channel_index_for_t(ch.c, e.t), e.index) << e.t;
    canim_channel_evaluate_nonlinear(ch.c, e.t, out);
    EXPECT_NEAR(out[0], e.smooth, 1e-5) << "smooth at " << e.t;
  }
  // A channel with no states writes nothing, so the caller's defaults stay in place.
  channel_ptr empty(CANIM_VECTOR_STATE);
  float keep[3] = {7, 7, 7};
  canim_channel_evaluate(empty.c, 3, keep);
  EXPECT_EQ(keep[0], 7.0f) << "an empty channel leaves out alone";
}

// States sit at times 0, 3, ..., 297. Integer division truncates toward zero, so t=-2 gives 0 and
// t=4 gives 1, while t=305 gives 101, which is clamped to 99. This checks the bisection at every
// step between states and past both ends.
TEST(AnimChannel, BisectionOverManyStates) {
  channel_ptr ch(CANIM_VECTOR_STATE);
  std::vector<int> times;
  for (int i = 0; i < 100; i++) times.push_back(i * 3);
  fill(ch.c, times);
  for (int t = -2; t < 310; t++) EXPECT_EQ(canim_channel_index_for_t(ch.c, t), std::clamp(t / 3, 0, 99)) << t;
}

// Builds a 24-byte command state from six 32-bit words: code, root bone, a zero word, then the
// three floats copied bit for bit. This only fits a channel whose state size is 24.
void set_command(canim_channel *c, int t, int code, int root, float x, float y, float z) {
  const int i = canim_channel_insert_state(c, t);
  int32_t v[6] = {code, root, 0, 0, 0, 0};
  memcpy(&v[3], &x, 4);
  memcpy(&v[4], &y, 4);
  memcpy(&v[5], &z, 4);
  memcpy(canim_channel_state(c, i), v, 24);
}

// Trace with codes 2, 1, 2, 1 at times 0, 10, 20, 30: for t=15 and code 2, the latest match at or
// before 15 is index 0. For t=5 and code 1 nothing matches up to time 5, so the search finds time
// 10 at index 1.
TEST(AnimChannel, CommandLookup) {
  channel_ptr ch(CANIM_COMMAND_STATE);
  EXPECT_EQ(canim_channel_index_for_command(ch.c, 0, 2), -1);
  set_command(ch.c, 0, 2, 0, 0, 0, 0);
  EXPECT_EQ(canim_channel_index_for_command(ch.c, 50, 2), 0);
  EXPECT_EQ(canim_channel_index_for_command(ch.c, 50, 3), -1);
  set_command(ch.c, 10, 1, 0, 0, 0, 0);
  set_command(ch.c, 20, 2, 0, 0, 0, 0);
  set_command(ch.c, 30, 1, 0, 0, 0, 0);
  EXPECT_EQ(canim_channel_index_for_command(ch.c, 15, 2), 0) << "the earlier match first";
  EXPECT_EQ(canim_channel_index_for_command(ch.c, 25, 2), 2);
  EXPECT_EQ(canim_channel_index_for_command(ch.c, 5, 1), 1) << "then forwards";
}

// vusk_items_created counts live items, so creating an anim adds one and destroying it must bring
// the count back.
TEST(Anim, ActorsAndBones) {
  const int before = vusk_items_created;
  canim *a = vusk_create_anim();
  EXPECT_EQ(vusk_items_created, before + 1);
  EXPECT_EQ(canim_new_actor(a), 0);
  EXPECT_EQ(canim_new_actor(a), 1);
  EXPECT_STREQ(a->actors[1].name, "actor1");
  EXPECT_EQ(a->actors[1].value1, -1);
  cactor *act = &a->actors[0];
  fill(act->vec1, {0, 10});
  float x[3], y[3], z[3];
  // vec1 interpolates halfway from (0,10,100) toward... from (0,0,0) to (1,10,100), so x[1] is 5;
  // the empty vec2 and vec3 give 0.
  cactor_evaluate(act, 5, x, y, z);
  EXPECT_FLOAT_EQ(x[1], 5.0f);
  EXPECT_EQ(y[0], 0.0f);
  EXPECT_EQ(z[0], 0.0f);
  // An actor whose channels are all empty still gets 1 in x[0].
  cactor_evaluate(&a->actors[1], 5, x, y, z);
  EXPECT_EQ(x[0], 1.0f) << "scale starts at 1";

  // The test sets the bone array and its count by hand, with one bone channel whose states hold
  // four floats.
  act->bones = static_cast<canim_channel **>(vusk_calloc(sizeof(canim_channel *)));
  act->bones[0] = vusk_create_anim_channel(CANIM_BONE_STATE);
  act->num_bones = 1;
  // The bone states are (0,1,2,3) at t=0 and (10,11,12,13) at t=10, so t=5 interpolates to
  // (5,6,7,8).
  for (int t : {0, 10}) {
    const int i = canim_channel_insert_state(act->bones[0], t);
    float *s = canim_channel_state(act->bones[0], i);
    for (int k = 0; k < 4; k++) s[k] = (float)(t + k);
  }
  set_command(act->commands, 0, 2, 3, 1.5f, 2.5f, 3.5f);
  // The record holds eight floats: four from the bone, the command's three floats in slots 4 to 6,
  // and its root index in slot 7.
  float rec[8] = {};
  cactor_evaluate_bones(act, 5, rec);
  EXPECT_FLOAT_EQ(rec[0], 5.0f);
  EXPECT_FLOAT_EQ(rec[3], 8.0f);
  EXPECT_FLOAT_EQ(rec[4], 1.5f);
  EXPECT_FLOAT_EQ(rec[6], 3.5f);
  EXPECT_FLOAT_EQ(rec[7], 3.0f) << "the root bone index";
  // Flagging state 0 makes evaluation keep that state's values instead of interpolating.
  act->bones[0]->flags[0] = 1;
  cactor_evaluate_bones(act, 5, rec);
  EXPECT_FLOAT_EQ(rec[0], 0.0f) << "a flagged state holds";

  // The actor order is not preserved: the deleted slot is refilled from the end.
  canim_delete_actor(a, 0);
  EXPECT_EQ(a->num_actors, 1);
  EXPECT_STREQ(a->actors[0].name, "actor1") << "the last actor moves in";
  // Clearing empties the actors while the anim itself stays allocated until it is destroyed.
  vusk_clear_anim(a);
  EXPECT_EQ(a->num_actors, 0);
  vusk_destroy_anim(a);
  EXPECT_EQ(vusk_items_created, before);
}

// ---- chunks

bytes body(canim *a) {
  // The bytes are copied out before vusk_fclose, because the buffer belongs to the cfile.
  cfile *f = vusk_create_buffer(0);
  write_anim(a, f);
  bytes b(f->data, f->data + f->size);
  vusk_fclose(f);
  return b;
}
// Writes the 32-bit value in little-endian order.
void put32(bytes &b, int32_t v) {
  for (int i = 0; i < 4; i++) b.push_back((unsigned char)((uint32_t)v >> (8 * i)));
}

// Empty anim: 32 bytes. One actor: 32 + 64 + 36 + 16 = 148. A single state in vec2 adds 20 more
// bytes, 12 for its three floats and 8 besides, for 168.
TEST(AnimChunk, ExactSizes) {
  canim *a = vusk_create_anim();
  EXPECT_EQ(body(a).size(), 8u * 4) << "no actors: eight int32";
  canim_new_actor(a);
  // Actor: names 64, nine ints, five empty channels of one count each.
  EXPECT_EQ(body(a).size(), 32u + 64 + 36 + 4 * 4) << "three vector channels and the command channel";
  fill(a->actors[0].vec2, {1});
  EXPECT_EQ(body(a).size(), 32u + 64 + 36 + 16 + 12 + 8);
  vusk_destroy_anim(a);
}

// The anim is saved inside a pod, read back from memory, written again, and must match the first
// serialisation byte for byte. The fields checked at the end catch losses that both writes would
// share.
TEST(AnimChunk, RoundTripThroughAPod) {
  cpod *pod = vusk_create_pod(0);
  canim *a = vusk_create_anim();
  a->value1 = 11;
  a->value2 = -22;
  canim_new_actor(a);
  canim_new_actor(a);
  cactor *act = &a->actors[1];
  strcpy(act->name2, "second");
  act->value3 = 7;
  act->value4 = 8;
  act->value5 = 9;
  fill(act->vec3, {0, 4, 9});
  act->bones = static_cast<canim_channel **>(vusk_calloc(2 * sizeof(canim_channel *)));
  act->bones[0] = vusk_create_anim_channel(CANIM_BONE_STATE);
  act->bones[1] = vusk_create_anim_channel(CANIM_BONE_STATE);
  act->num_bones = 2;
  canim_channel_insert_state(act->bones[1], 3);
  act->bones[1]->flags[0] = 1;
  set_command(act->commands, 6, 2, 1, 1, 2, 3);
  cpod_add_item(pod, VUSK_TYPE_ANIM, a);
  cfile *f = vusk_create_buffer(0);
  vusk_save_pod_file(pod, f);
  bytes saved(f->data, f->data + f->size);
  vusk_fclose(f);
  // The reference bytes are taken before the pod is destroyed, since the pod is the only thing the
  // test frees and a is not used after that.
  bytes expected = body(a);
  vusk_destroy_pod(pod);

  // The memory file reads from saved, which stays alive until the reader is closed.
  cfile *r = vusk_fopen_memory(saved.data(), (int)saved.size());
  cpod *back = vusk_load_pod_file(r);
  vusk_fclose(r);
  ASSERT_NE(back, nullptr);
  auto *b = static_cast<canim *>(cpod_get_item(back, 0, VUSK_TYPE_ANIM));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(body(b), expected);
  ASSERT_EQ(b->num_actors, 2);
  EXPECT_EQ(b->actors[1].num_bones, 2);
  // A bone channel's state is four floats, 16 bytes.
  EXPECT_EQ(b->actors[1].bones[1]->state_size, 16);
  EXPECT_EQ(b->actors[1].bones[1]->flags[0], 1);
  EXPECT_STREQ(b->actors[1].name2, "second");
  EXPECT_EQ(b->value2, -22);
  vusk_destroy_pod(back);
}

// Each case is a CANI chunk whose counts are negative or point past the data. Loading must return
// null and leave vusk_items_created unchanged, so any partly built anim has to be released.
TEST(AnimChunk, UntrustedCounts) {
  struct bad {
    const char *what;
    std::vector<int32_t> words;
  };
  // The anim header is eight words, with the actor count of 1 first.
  const std::vector<int32_t> head = {1, 0, 0, 0, 0, 0, 0, 0};
  // One actor: the header, 16 zero words for the 64 bytes of names, nine ints with the bone count
  // k fifth, then the given channel counts.
  auto actor = [&](int32_t k, std::vector<int32_t> channels) {
    std::vector<int32_t> w = head;
    w.insert(w.end(), 16, 0);  // names
    for (int32_t v : {0, 0, 0, 0, k, 0, 0, 0, 0}) w.push_back(v);
    w.insert(w.end(), channels.begin(), channels.end());
    return w;
  };
  const std::vector<bad> cases = {
      {"negative actors", {-1, 0, 0, 0, 0, 0, 0, 0}},
      {"actors past the data", {0x7fffffff, 0, 0, 0, 0, 0, 0, 0}},
      {"negative bones", actor(-2, {0, 0, 0, 0})},
      {"bones past the data", actor(0x40000000, {0, 0, 0, 0})},
      {"negative states", actor(0, {-1, 0, 0, 0})},
      {"states past the data", actor(0, {0x10000000, 0, 0, 0})},
      {"cut short", actor(1, {0, 0, 0})},
  };
  for (const auto &c : cases) {
    // This is the same 76-byte pod header used by the model tests, followed by a CANI tag with a
    // length word of 0.
    bytes b = {'C', 'P', 'O', 'D'};
    put32(b, 68);
    put32(b, 1);
    b.insert(b.end(), 32, 0);
    put32(b, 1);
    b.insert(b.end(), 28, 0);
    b.insert(b.end(), {'C', 'A', 'N', 'I'});
    put32(b, 0);
    for (int32_t w : c.words) put32(b, w);
    const int before = vusk_items_created;
    cfile *f = vusk_fopen_memory(b.data(), (int)b.size());
    cpod *pod = vusk_load_pod_file(f);
    vusk_fclose(f);
    EXPECT_EQ(pod, nullptr) << c.what;
    vusk_destroy_pod(pod);
    EXPECT_EQ(vusk_items_created, before) << c.what;
  }
}

}  // namespace
