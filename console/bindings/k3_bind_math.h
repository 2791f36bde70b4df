// Arithmetic helpers of the math bindings on raw 16.16 values; the
// operators' arithmetic is the language core's (lang/k3_fixmath.h).
#pragma once

#include <cstdint>

#include "lang/k3_fixmath.h"

// Rotates left by n & 31 (n a plain integer).
int32_t kuvo3_rotl(int32_t a, int32_t n);
// Angle of the vector (x, -y) in turns: the framework's ftan2.
int32_t fatan2(int32_t x, int32_t y);
