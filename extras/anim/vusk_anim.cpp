// Keyframe animations: actors, channels, evaluation and "CANI" chunks.
#include "extras/anim/vusk_anim.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "framework/archive/vusk_chunk_reader.h"
#include "framework/archive/vusk_podfile.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_memory.h"

// ---- channels

canim_channel *vusk_create_anim_channel(int state_size) {
  if (state_size < 0) return nullptr;
  canim_channel *c = static_cast<canim_channel *>(vusk_calloc(sizeof(canim_channel)));
  if (c) c->state_size = state_size;
  return c;
}

void vusk_destroy_anim_channel(canim_channel *channel) {
  if (!channel) return;
  vusk_free(channel->data);
  vusk_free(channel->times);
  vusk_free(channel->flags);
  vusk_free(channel);
}

namespace {
// Grows the three parallel arrays together to hold n states and never shrinks them. The data
// buffer asks for at least one byte, so a state size of 0 does not turn into a zero-byte request.
// If a later realloc fails, the arrays already grown stay in place and max_states keeps its old
// value, so the channel stays consistent at its old capacity. Example: state_size 12 and n 5 give
// 60 data bytes and 20 bytes each for times and flags.
int reserve(canim_channel *c, int n) {
  if (n <= c->max_states) return 0;
  auto *d = static_cast<unsigned char *>(vusk_realloc(c->data, std::max<int64_t>((int64_t)n * c->state_size, 1)));
  if (!d) return -1;
  c->data = d;
  auto *t = static_cast<int32_t *>(vusk_realloc(c->times, (int64_t)n * 4));
  if (!t) return -1;
  c->times = t;
  auto *f = static_cast<int32_t *>(vusk_realloc(c->flags, (int64_t)n * 4));
  if (!f) return -1;
  c->flags = f;
  c->max_states = n;
  return 0;
}
}  // namespace

// Raising the count leaves the new states' data, times and flags unwritten. read_channel fills
// them straight after this call. Lowering the count keeps the buffers.
int canim_channel_set_num_states(canim_channel *channel, int n) {
  if (!channel || n < 0 || reserve(channel, n) != 0) return -1;
  channel->num_states = n;
  return 0;
}

// Keeps times in ascending order. The walk back stops at the first time not above t, so a state
// with an equal time goes after its equals. Example: times {0,10,20} with t=10 gives index 2 and
// times {0,10,10,20}. Only the time and flags are set; the caller fills the state's data through
// canim_channel_state. Capacity grows one state at a time.
int canim_channel_insert_state(canim_channel *c, int t) {
  if (!c) return -1;
  if (c->num_states == c->max_states && reserve(c, c->num_states + 1) != 0) return -1;
  int i = c->num_states;
  while (i > 0 && c->times[i - 1] > t) i--;
  const int tail = c->num_states - i;
  memmove(c->data + (int64_t)(i + 1) * c->state_size, c->data + (int64_t)i * c->state_size,
          (size_t)tail * c->state_size);
  memmove(c->times + i + 1, c->times + i, (size_t)tail * 4);
  memmove(c->flags + i + 1, c->flags + i, (size_t)tail * 4);
  c->times[i] = t;
  c->flags[i] = 0;
  c->num_states++;
  return i;
}

// Out-of-range indexes do nothing. The tail of all three arrays moves down by one; capacity is
// kept.
void canim_channel_delete(canim_channel *c, int i) {
  if (!c || i < 0 || i >= c->num_states) return;
  const int tail = c->num_states - i - 1;
  memmove(c->data + (int64_t)i * c->state_size, c->data + (int64_t)(i + 1) * c->state_size,
          (size_t)tail * c->state_size);
  memmove(c->times + i, c->times + i + 1, (size_t)tail * 4);
  memmove(c->flags + i, c->flags + i + 1, (size_t)tail * 4);
  c->num_states--;
}

void canim_channel_clear(canim_channel *channel) {
  if (channel) channel->num_states = 0;
}

// The pointer goes into the data buffer, which a later insert or resize can move through realloc.
float *canim_channel_state(canim_channel *c, int i) {
  if (!c || i < 0 || i >= c->num_states) return nullptr;
  return reinterpret_cast<float *>(c->data + (int64_t)i * c->state_size);
}

// ---- animations and actors

namespace {
// Leaves every pointer null and num_bones 0, so calling it twice frees nothing twice. The bone
// loop is guarded for a null bones array.
void destroy_actor_channels(cactor *a) {
  vusk_destroy_anim_channel(a->vec1);
  vusk_destroy_anim_channel(a->vec2);
  vusk_destroy_anim_channel(a->vec3);
  vusk_destroy_anim_channel(a->commands);
  for (int k = 0; k < a->num_bones && a->bones; k++) vusk_destroy_anim_channel(a->bones[k]);
  vusk_free(a->bones);
  a->vec1 = a->vec2 = a->vec3 = a->commands = nullptr;
  a->bones = nullptr;
  a->num_bones = 0;
}
}  // namespace

canim *vusk_create_anim() {
  canim *a = static_cast<canim *>(vusk_calloc(sizeof(canim)));
  if (a) vusk_items_created++;
  return a;
}

void vusk_destroy_anim(canim *anim) {
  if (!anim) return;
  for (int i = 0; i < anim->num_actors; i++) destroy_actor_channels(&anim->actors[i]);
  vusk_free(anim->actors);
  vusk_free(anim);
  vusk_items_created--;
}

// The actors array grows by one on each call, so pointers into it may move. If any of the four
// channels cannot be made, the grown array is kept but num_actors is not raised, so that slot
// stays unused.
int canim_new_actor(canim *anim) {
  if (!anim) return -1;
  cactor *actors = static_cast<cactor *>(vusk_realloc(anim->actors, (int64_t)(anim->num_actors + 1) * sizeof(cactor)));
  if (!actors) return -1;
  anim->actors = actors;
  const int i = anim->num_actors;
  cactor *a = &actors[i];
  memset(a, 0, sizeof *a);
  snprintf(a->name, sizeof a->name, "actor%d", i);
  a->value0 = a->value1 = a->value2 = a->value3 = -1;
  a->vec1 = vusk_create_anim_channel(CANIM_VECTOR_STATE);
  a->vec2 = vusk_create_anim_channel(CANIM_VECTOR_STATE);
  a->vec3 = vusk_create_anim_channel(CANIM_VECTOR_STATE);
  a->commands = vusk_create_anim_channel(CANIM_COMMAND_STATE);
  if (!a->vec1 || !a->vec2 || !a->vec3 || !a->commands) {
    destroy_actor_channels(a);
    return -1;
  }
  anim->num_actors++;
  return i;
}

// The last actor is moved into the freed slot: order is not kept, and the last actor's index
// becomes i.
void canim_delete_actor(canim *anim, int i) {
  if (!anim || i < 0 || i >= anim->num_actors) return;
  destroy_actor_channels(&anim->actors[i]);
  anim->actors[i] = anim->actors[anim->num_actors - 1];
  anim->num_actors--;
}

void vusk_clear_anim(canim *anim) {
  if (!anim) return;
  while (anim->num_actors > 0) canim_delete_actor(anim, anim->num_actors - 1);
}

// ---- chunk bodies

namespace {

// Layout: the state count, then count times state_size data bytes, then count times, then count
// flags. A null channel is written as count 0, which matches what read_channel expects for an
// empty channel.
void write_channel(const canim_channel *c, cfile *f) {
  const int n = c ? c->num_states : 0;
  vusk_fwrite_int32(n, f);
  if (!n) return;
  vusk_fwrite(c->data, 1, n * c->state_size, f);
  for (int i = 0; i < n; i++) vusk_fwrite_int32(c->times[i], f);
  for (int i = 0; i < n; i++) vusk_fwrite_int32(c->flags[i], f);
}

bool read_channel(vusk_chunk_reader &in, canim_channel *c) {
  const int32_t n = in.i32();
  // Each state needs state_size bytes plus 4 for its time and 4 for its flags. A count the body
  // cannot hold is refused before any allocation. Example: state_size 12 and n 100 need 2000 bytes
  // left.
  if (!in.ok || n < 0 || (int64_t)n * (c->state_size + 8) > in.left) return in.ok = false;
  if (canim_channel_set_num_states(c, n) != 0) return in.ok = false;
  in.take(c->data, (int64_t)n * c->state_size);
  for (int i = 0; i < n; i++) c->times[i] = in.i32();
  for (int i = 0; i < n; i++) c->flags[i] = in.i32();
  return in.ok;
}

// Smallest bytes an actor record takes: names, six ints, three reserved,
// and the counts of its four fixed channels.
constexpr int64_t ACTOR_BYTES = 64 + 24 + 12 + 16;
// The actor and channel records as a 64-bit host makes them: charged in
// these figures on every host.
constexpr int64_t ACTOR_RECORD_BYTES = 136, CHANNEL_RECORD_BYTES = 40;
// Ensures the fixed per-record charges are never below what this host allocates.
static_assert(sizeof(cactor) <= ACTOR_RECORD_BYTES && sizeof(canim_channel) <= CHANNEL_RECORD_BYTES);
// What an actor and a bone channel take in memory beyond their records in
// the body (a bone's record is at least its 4-byte state count); charged.
constexpr int64_t ACTOR_OVERHEAD = ACTOR_RECORD_BYTES + 4 * CHANNEL_RECORD_BYTES - ACTOR_BYTES;
// The pointer slot in the bones array plus the channel record, less the 4-byte count the body
// already pays for.
constexpr int64_t BONE_OVERHEAD = VUSK_POD_POINTER_BYTES + CHANNEL_RECORD_BYTES - 4;

// The header is eight int32s: the actor count, two values and five ignored words. Each actor is
// charged against the allowance before it is allocated, and its bones are charged before their
// channels exist. *used reports the bytes consumed even on failure, so the caller can skip the
// rest of the chunk. Actors read before a failure stay in anim for the caller to destroy.
int read_anim_bounded(canim *anim, cfile *file, int64_t limit, int64_t *used, vusk_pod_allowance *allowance) {
  vusk_chunk_reader in{file, limit};
  const int32_t n = in.i32();
  anim->value1 = in.i32();
  anim->value2 = in.i32();
  for (int i = 0; i < 5; i++) in.i32();
  if (!in.ok || n < 0 || (int64_t)n * ACTOR_BYTES > in.left) {
    *used = limit - in.left;
    return -1;
  }
  for (int i = 0; i < n && in.ok; i++) {
    if (!vusk_pod_charge(allowance, ACTOR_OVERHEAD)) {
      in.ok = false;
      break;
    }
    const int k = canim_new_actor(anim);
    if (k < 0) {
      in.ok = false;
      break;
    }
    cactor *a = &anim->actors[k];
    in.take(a->name, 32);
    in.take(a->name2, 32);
    a->name[31] = a->name2[31] = 0;
    a->value1 = in.i32();
    a->value2 = in.i32();
    a->value3 = in.i32();
    a->value4 = in.i32();
    const int32_t bones = in.i32();
    a->value5 = in.i32();
    for (int r = 0; r < 3; r++) in.i32();
    // Each bone's record holds at least its 4-byte state count, so a bone count needing more bytes
    // than remain is refused.
    if (!in.ok || bones < 0 || (int64_t)bones * 4 > in.left || !vusk_pod_charge(allowance, bones * BONE_OVERHEAD)) {
      in.ok = false;
      break;
    }
    read_channel(in, a->vec1);
    read_channel(in, a->vec2);
    read_channel(in, a->vec3);
    if (bones > 0 && in.ok) {
      a->bones = static_cast<canim_channel **>(vusk_calloc((int64_t)bones * sizeof(canim_channel *)));
      if (!a->bones) {
        in.ok = false;
        break;
      }
      for (int b = 0; b < bones && in.ok; b++) {
        a->bones[b] = vusk_create_anim_channel(CANIM_BONE_STATE);
        // num_bones is raised before the creation is checked, so destroy_actor_channels frees
        // exactly the slots made, including a null one.
        a->num_bones = b + 1;
        if (!a->bones[b]) in.ok = false;
        else read_channel(in, a->bones[b]);
      }
    }
    read_channel(in, a->commands);
  }
  *used = limit - in.left;
  return in.ok ? 0 : -1;
}

}  // namespace

// Writes in the same order read_anim_bounded reads: the header, then for each actor two 32-byte
// names and nine ints with num_bones fifth, then vec1 to vec3, the bones and commands. Returns 0
// whenever anim and file are given.
int write_anim(canim *anim, cfile *file) {
  if (!anim || !file) return 1;
  vusk_fwrite_int32(anim->num_actors, file);
  vusk_fwrite_int32(anim->value1, file);
  vusk_fwrite_int32(anim->value2, file);
  for (int i = 0; i < 5; i++) vusk_fwrite_int32(0, file);
  for (int i = 0; i < anim->num_actors; i++) {
    const cactor *a = &anim->actors[i];
    vusk_fwrite(a->name, 1, 32, file);
    vusk_fwrite(a->name2, 1, 32, file);
    for (int v : {a->value1, a->value2, a->value3, a->value4, a->num_bones, a->value5, 0, 0, 0})
      vusk_fwrite_int32(v, file);
    write_channel(a->vec1, file);
    write_channel(a->vec2, file);
    write_channel(a->vec3, file);
    for (int k = 0; k < a->num_bones; k++) write_channel(a->bones ? a->bones[k] : nullptr, file);
    write_channel(a->commands, file);
  }
  return 0;
}

int read_anim(canim *anim, cfile *file) {
  if (!anim || !file) return -1;
  int64_t used = 0;
  // Outside an archive the body is its own archive: same allowance rule.
  const int64_t left = vusk_pod_bytes_left(file);
  // The whole rest of the file is both the read limit and the base of the allocation allowance.
  vusk_pod_allowance allowance = vusk_pod_allowance_for(left);
  return read_anim_bounded(anim, file, left, &used, &allowance);
}

// ---- evaluation

int canim_channel_index_for_t(const canim_channel *c, int t) {
  // Returns the last state whose time is at or below t; a t before the first time gives 0. The
  // search keeps times[lo] <= t < times[hi]. Example: times {0,10,20,30} and t=25 go lo 1, then lo
  // 2, giving 2. With equal times the last of them is found, as in {0,10,10,20} with t=10 giving
  // 2.
  if (!c || c->num_states <= 1 || t <= c->times[0]) return 0;
  int lo = 0, hi = c->num_states - 1;  // times[lo] <= t
  if (c->times[hi] <= t) return hi;
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    if (c->times[mid] <= t) lo = mid;
    else hi = mid;
  }
  return lo;
}

namespace {
int command_code(const canim_channel *c, int i) {
  int32_t code;
  memcpy(&code, c->data + (int64_t)i * c->state_size, 4);
  return code;
}
}  // namespace

int canim_channel_index_for_command(const canim_channel *c, int t, int code) {
  // The command code is the first 4 bytes of a state, hence the size check. The search goes
  // backward from the state at t to the latest earlier match, then forward; -1 when no state has
  // the code.
  if (!c || c->num_states == 0 || c->state_size < 4) return -1;
  if (c->num_states == 1) return command_code(c, 0) == code ? 0 : -1;
  const int at = canim_channel_index_for_t(c, t);
  for (int i = at; i >= 0; i--)
    if (command_code(c, i) == code) return i;
  for (int i = at + 1; i < c->num_states; i++)
    if (command_code(c, i) == code) return i;
  return -1;
}

namespace {
const float *state_of(const canim_channel *c, int i) {
  return reinterpret_cast<const float *>(c->data + (int64_t)i * c->state_size);
}
int floats_of(const canim_channel *c) { return c->state_size / 4; }
}  // namespace

// Copies state i, then blends it linearly toward state i+1. No blend happens before the first
// time, at the last state, or between equal times. The differences are taken in double so that
// subtracting int times cannot overflow. Example: times 10 and 20 with values 0 and 4 give 2 at
// t=15. With no states, out is left as it was.
void canim_channel_evaluate(const canim_channel *c, int t, float *out) {
  if (!c || !out || c->num_states == 0) return;
  const int i = canim_channel_index_for_t(c, t);
  const int n = floats_of(c);
  const float *a = state_of(c, i);
  memcpy(out, a, (size_t)n * 4);
  if (i + 1 >= c->num_states || t < c->times[0] || c->times[i] == c->times[i + 1]) return;
  const float f = (float)((double)t - c->times[i]) / (float)((double)c->times[i + 1] - c->times[i]);
  const float *b = state_of(c, i + 1);
  for (int k = 0; k < n; k++) out[k] = (1.0f - f) * a[k] + f * b[k];
}

void canim_channel_evaluate_nonlinear(const canim_channel *c, int t, float *out) {
  if (!c || !out || c->num_states == 0) return;
  const int i = canim_channel_index_for_t(c, t);
  const int n = floats_of(c);
  if (i + 1 >= c->num_states || t < c->times[0] || c->times[i] == c->times[i + 1]) {
    memcpy(out, state_of(c, i), (size_t)n * 4);
    return;
  }
  // Four weights for states i-1 to i+2, with indexes clamped to the range at both ends. Each
  // weight is (2-|x|)cos(xπ/2)/2, and their sum is normalised by the total of their absolute
  // values. Example: f=0 gives x = -1, 0, 1, 2 and weights 0, 1, 0, 0, so out is exactly state i.
  const float f = (float)((double)t - c->times[i]) / (float)((double)c->times[i + 1] - c->times[i]);
  const float pi = 3.14159265358979f;
  float w[4], total = 0.0f;
  for (int j = 0; j < 4; j++) {
    const float x = (float)(j - 1) - f;
    w[j] = (2.0f - fabsf(x)) * cosf(x * pi / 2.0f) / 2.0f;
    total += fabsf(w[j]);
  }
  for (int k = 0; k < n; k++) {
    float v = 0.0f;
    for (int j = 0; j < 4; j++) v += w[j] * state_of(c, std::clamp(i - 1 + j, 0, c->num_states - 1))[k];
    out[k] = total > 0.0f ? v / total : v;
  }
}

void cactor_evaluate(const cactor *actor, int t, float *a, float *b, float *c) {
  if (!actor) return;
  // Empty channels leave out untouched, so these preset values are what the caller gets for them.
  // Each channel writes as many floats as its state holds.
  a[0] = a[1] = a[2] = 1.0f;
  b[0] = b[1] = b[2] = 0.0f;
  c[0] = c[1] = c[2] = 0.0f;
  canim_channel_evaluate(actor->vec1, t, a);
  canim_channel_evaluate(actor->vec2, t, b);
  canim_channel_evaluate(actor->vec3, t, c);
}

// Each bone fills four floats at records + 4k; bones that are empty or have states under 16 bytes
// are skipped and their records left as they were. Flags 1 on a state holds it without blending
// toward the next. If a code-2 command exists at t, its 24 bytes are read as six int32s: ints 3 to
// 5 are taken bit for bit as three floats, and int 1 is converted to a float. These four values go
// after the bone records, so records then needs room for num_bones+1 groups of four.
void cactor_evaluate_bones(const cactor *actor, int t, float *records) {
  if (!actor || !records) return;
  for (int k = 0; k < actor->num_bones && actor->bones; k++) {
    const canim_channel *ch = actor->bones[k];
    if (!ch || ch->num_states == 0 || ch->state_size < 16) continue;
    const int i = canim_channel_index_for_t(ch, t);
    const float *s = state_of(ch, i);
    float *r = records + 4 * k;
    if (ch->num_states == 1 || t < ch->times[0] || i + 1 >= ch->num_states || ch->flags[i] == 1 ||
        ch->times[i] == ch->times[i + 1]) {
      memcpy(r, s, 16);
      continue;
    }
    const float f = (float)((double)t - ch->times[i]) / (float)((double)ch->times[i + 1] - ch->times[i]);
    const float *n = state_of(ch, i + 1);
    for (int j = 0; j < 4; j++) r[j] = (1.0f - f) * s[j] + f * n[j];
  }
  const canim_channel *cmd = actor->commands;
  const int i = canim_channel_index_for_command(cmd, t, 2);
  if (i < 0 || cmd->state_size < 24) return;
  int32_t v[6];
  memcpy(v, cmd->data + (int64_t)i * cmd->state_size, 24);
  float p[3];
  memcpy(p, &v[3], 12);
  float *r = records + 4 * actor->num_bones;
  r[0] = p[0];
  r[1] = p[1];
  r[2] = p[2];
  r[3] = (float)v[1];
}

// ---- archive chunk

namespace {

int read_chunk(cfile *file, cpod *pod, int, int32_t length, int64_t bytes_left, vusk_pod_allowance *allowance) {
  // A positive length, capped at the bytes left, bounds the body; a length of 0, as write_chunk
  // writes, reads to the end. A bad body inside a length that fits is skipped so the archive goes
  // on with later chunks; otherwise the load stops with 1.
  const int64_t limit = length > 0 ? std::min<int64_t>(length, bytes_left) : bytes_left;
  canim *a = vusk_create_anim();
  if (!a) return 1;
  int64_t used = 0;
  if (read_anim_bounded(a, file, limit, &used, allowance) != 0) {
    vusk_debug("vusk_load_pod_file: bad animation chunk\n");
    vusk_destroy_anim(a);
    if (length > 0 && length <= bytes_left) {
      vusk_fseek(file, (int)(length - used), 1);
      return 0;
    }
    return 1;
  }
  // Bytes the body did not use are skipped so the next chunk starts at its header.
  if (length > 0 && used < length) vusk_fseek(file, (int)(length - used), 1);
  cpod_add_item(pod, VUSK_TYPE_ANIM, a);
  return 0;
}

void write_chunk(cfile *file, void *item, int) {
  vusk_fwrite_int32(vusk_pod_tag("CANI"), file);
  vusk_fwrite_int32(0, file);
  write_anim(static_cast<canim *>(item), file);
}

const vusk_pod_chunk_codec codec = {{'C', 'A', 'N', 'I'}, read_chunk, write_chunk};

}  // namespace

void vusk_anim_attach() {
  vusk_register_pod_chunk_codec(VUSK_TYPE_ANIM, &codec);
  vusk_register_item_destroyer(VUSK_TYPE_ANIM, [](void *i) { vusk_destroy_anim(static_cast<canim *>(i)); });
}
