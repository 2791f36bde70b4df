// Running a cart: the one language state, CPU charging and frame slices.
#pragma once

#include <cstdint>

struct lua_state;
typedef struct lua_state lua_State;

// The cart's language state; null when none exists.
extern lua_State *L0;

// Charges n virtual cycles against the frame's budget (n <= 0 counts as 1).
void spend_cpu(int n);
// Adds n cycles to the charge; a negative n gives cycles back.
void refund_cpu(int n);
