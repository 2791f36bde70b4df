// The node synthesiser: a sound described as up to 32 generator and filter
// nodes whose parameters other nodes can modulate, rendered into a sample
// sound. Pods keep synths as item type 11 ("CSYN" chunks).
#pragma once

#include <stdint.h>

struct cfile;
struct csound;

enum { SYNTH_NODES = 32, SYNTH_PARAMS = 16, SYNTH_SHAPE = 64, SYNTH_STATE = 20 };
enum { SYNTH_EMPTY = 0, SYNTH_GENERATOR = 1, SYNTH_FILTER = 2 };

struct csynth_param {
  int base;
  int value;      // current value
  int modulator;  // node; outside 0..31 or the node itself is not followed
  int mode;       // 0 base; 1 base + modulator; 2 (base >> 4) * (modulator >> 4) >> 8
};

struct csynth_node {
  int kind;     // 0 empty, 1 generator, 2 filter
  int variant;  // waveform 1-7; filter 1 low/high pass, 2 delay, 3 reduce, 4 mix
  int flag;
  csynth_param params[SYNTH_PARAMS];
  int state[SYNTH_STATE];
  int8_t shape[SYNTH_SHAPE];
  int shape_length;  // 0 means 64 when rendering
  int *buffer;       // length samples once evaluated
  int extra;
};

struct csynth {
  int length;  // internal samples per node: 4 times the output length
  int seed;
  csynth_node nodes[SYNTH_NODES];
  csound *sound;
  int generating;
  int next_node;
  int output_node;  // -1 none
};

int vusk_fmul(int a, int b);
int fmul_i(int a, int b);
// a * 65536 / b saturated to 0x80000001..0x7fffffff; b = 0 gives the bound
// of a's sign.
int vusk_fdiv(int a, int b);

csynth *vusk_create_synth(int n);
void vusk_destroy_synth(csynth *s);
void vusk_synth_clear_buffers(csynth *s);
int vusk_serialise_synth(csynth *s, cfile *file);
void vusk_synth_generate(csynth *s, csound *sound, int keep);
void vusk_synth_generate_slice(csynth *s, csound *sound, int keep);

// Longest synth (internal samples) the reader and the renderer accept.
constexpr int VUSK_SYNTH_MAX_LENGTH = 4 * 22050 * 60;

// Registers the synthesiser codec and destroyer (vusk_extras_attach calls it).
void vusk_synth_attach();
