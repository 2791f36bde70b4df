// Fixed-point trigonometry over angles in 16.16 turns (0x10000 is one turn,
// only the low 16 bits matter). Results are 16.16 values. The sine is
// negated (screen y grows downwards): fsin(0x4000) is -65536.
#pragma once

#include <stdint.h>

int fcos(int angle);
int fsin(int angle);
// Arctangent of a 16.16 value, in 16.16 turns.
int ftan(int v);
// The angle of the vector (dx, -dy), 0..0xFFFF.
int ftan2(int dx, int dy);
// max(|a|, |b|) + min(|a|, |b|) / 2, a quick distance estimate.
int fdist(int a, int b);
int vusk_mangle_int32(int v);

// Table entries, for tests: cos over a quarter turn in 4097 steps, and the
// arctangent of i / 2048 in 16.16 turns for i = 0..2048.
int vusk_cos_table(int i);
int vusk_atan_table(int i);
