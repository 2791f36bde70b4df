// Keyframe animations: actors with channels of timed states (three vector
// channels, one per skeleton bone, and timed commands). Pods keep them as
// item type 8 ("CANI" chunks).
#pragma once

#include <stdint.h>

struct cfile;
struct cmodel;

struct canim_channel {
  int num_states;
  int max_states;
  int state_size;  // bytes
  unsigned char *data;
  int32_t *times;  // ascending
  int32_t *flags;
};

enum { CANIM_VECTOR_STATE = 12, CANIM_BONE_STATE = 16, CANIM_COMMAND_STATE = 24 };

struct cactor {
  char name[32];  // "actor%d"
  char name2[32];
  int value0;                  // -1; not stored
  int value1, value2, value3;  // -1; stored
  canim_channel *vec1, *vec2, *vec3;
  canim_channel **bones;
  canim_channel *commands;
  int value4;  // 0
  int num_bones;
  int value5;  // 0
};

struct canim {
  int num_actors;
  cactor *actors;
  int value1, value2;
};

canim *vusk_create_anim();
void vusk_destroy_anim(canim *anim);
// The new actor's index, or -1 when memory ran out.
int canim_new_actor(canim *anim);
void canim_delete_actor(canim *anim, int i);
void vusk_clear_anim(canim *anim);

canim_channel *vusk_create_anim_channel(int state_size);
void vusk_destroy_anim_channel(canim_channel *channel);
// 0, or -1 for a negative count or when memory ran out.
int canim_channel_set_num_states(canim_channel *channel, int n);
// The new state's index, or -1 when memory ran out.
int canim_channel_insert_state(canim_channel *channel, int t);
void canim_channel_delete(canim_channel *channel, int i);
void canim_channel_clear(canim_channel *channel);
float *canim_channel_state(canim_channel *channel, int i);

int write_anim(canim *anim, cfile *file);
// Appends the chunk body's actors; 0, or -1 when the body is cut short or
// holds counts that cannot fit in the bytes left.
int read_anim(canim *anim, cfile *file);

int canim_channel_index_for_t(const canim_channel *channel, int t);
int canim_channel_index_for_command(const canim_channel *channel, int t, int code);
// out holds state_size / 4 floats.
void canim_channel_evaluate(const canim_channel *channel, int t, float *out);
void canim_channel_evaluate_nonlinear(const canim_channel *channel, int t, float *out);
void cactor_evaluate(const cactor *actor, int t, float *a, float *b, float *c);
// records: (num_bones + 1) x 4 floats.
void cactor_evaluate_bones(const cactor *actor, int t, float *records);

// Registers the animation codec and destroyer (vusk_extras_attach calls it).
void vusk_anim_attach();
