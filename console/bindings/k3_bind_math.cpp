// Arithmetic, bit operations and random numbers on raw 16.16 values.
#include "console/bindings/k3_bind_math.h"

#include "console/bindings/k3_binding_args.h"
#include "console/bindings/k3_bindings.h"
#include "console/exec/k3_exec.h"
#include "console/k3_random.h"
#include "framework/core/vusk_trig.h"

// Only the low five bits of n count: n = 33 rotates by 1 and n = -1 by 31. A zero shift returns
// early because u >> 32 would be undefined.
int32_t kuvo3_rotl(int32_t a, int32_t n) {
  int s = n & 31;
  if (s == 0) return a;
  uint32_t u = static_cast<uint32_t>(a);
  return static_cast<int32_t>((u << s) | (u >> (32 - s)));
}

int32_t fatan2(int32_t x, int32_t y) { return ftan2(x, y); }

namespace {

// Pushes the value unshifted and returns Lua's result count of 1.
int push(lua_State *L, int32_t raw) {
  k3_push_raw(L, raw);
  return 1;
}

int32_t min32(int32_t a, int32_t b) { return a < b ? a : b; }

// Shift amount of shl/shr/lshr: -1 when everything is shifted out.
int shift_amount(lua_State *L) {
  // The integer part of the second argument. 32 or more shifts everything out. A negative count
  // wraps through & 255: -250 becomes 6, while -1 becomes 255 and so counts as shifted out.
  int32_t c = k3_arg_int(L, 2);
  if (c >= 32) return -1;
  int amount = c & 255;
  return amount >= 32 ? -1 : amount;
}

}  // namespace

int k3_flr(lua_State *L) {
  // The refund applies only when exactly one argument is given.
  if (lua_gettop(L) == 1) refund_cpu(-1);
  // Clearing the 16 fraction bits floors toward minus infinity: -1.5 (0xfffe8000) becomes -2
  // (0xfffe0000).
  return push(L, static_cast<int32_t>(static_cast<uint32_t>(k3_arg_raw(L, 1)) & 0xffff0000u));
}

int k3_ceil(lua_State *L) {
  if (lua_gettop(L) == 1) refund_cpu(-1);
  uint32_t v = static_cast<uint32_t>(k3_arg_raw(L, 1));
  // Adding 0xffff before masking rounds any fraction up: 1.25 (0x14000) becomes 0x23fff, then
  // 0x20000, which is 2. Whole numbers stay as they are.
  return push(L, static_cast<int32_t>((v + 0xffffu) & 0xffff0000u));
}

int k3_sgn(lua_State *L) {
  // Zero counts as positive and gives 1.
  k3_push_int(L, k3_arg_raw(L, 1) < 0 ? -1 : 1);
  return 1;
}

int k3_abs(lua_State *L) {
  int32_t v = k3_arg_raw(L, 1);
  // Negating INT32_MIN would overflow, so it is clamped to INT32_MAX.
  if (v == INT32_MIN) return push(L, INT32_MAX);
  return push(L, v < 0 ? -v : v);
}

int k3_min(lua_State *L) { return push(L, min32(k3_arg_raw(L, 1), k3_arg_raw(L, 2))); }

int k3_max(lua_State *L) {
  int32_t a = k3_arg_raw(L, 1), b = k3_arg_raw(L, 2);
  return push(L, a > b ? a : b);
}

// The median of the three. For a=4, b=1, c=9: e is first 1; since a >= 1, e becomes 4; b < 4, so
// the result is 4.
int k3_mid(lua_State *L) {
  int32_t a = k3_arg_raw(L, 1), b = k3_arg_raw(L, 2), c = k3_arg_raw(L, 3);
  int32_t e = min32(b, c);
  if (a >= e) {
    e = min32(a, c);
    if (b >= e) e = min32(a, b);
  }
  return push(L, e);
}

int k3_sin(lua_State *L) { return push(L, fsin(k3_arg_raw(L, 1))); }
int k3_cos(lua_State *L) { return push(L, fcos(k3_arg_raw(L, 1))); }
int k3_atan2(lua_State *L) { return push(L, ftan2(k3_arg_raw(L, 1), k3_arg_raw(L, 2))); }

int k3_sqrt(lua_State *L) {
  spend_cpu(6);
  return push(L, k3_fsqrt(k3_arg_raw(L, 1)));
}

int k3_rnd(lua_State *L) {
  spend_cpu(4);
  // The bound is passed raw; with no argument it is 0x10000, which is 1.0.
  if (lua_gettop(L) == 0) return push(L, static_cast<int32_t>(kuvo3_random(0x10000)));
  return push(L, static_cast<int32_t>(kuvo3_random(static_cast<uint32_t>(k3_arg_raw(L, 1)))));
}

int k3_srand(lua_State *L) {
  // The sign bit is cleared before seeding.
  kuvo3_srand(k3_arg_raw(L, 1) & 0x7fffffff);
  return 0;
}

int k3_band(lua_State *L) {
  if (lua_gettop(L) == 2) refund_cpu(-2);
  return push(L, k3_arg_raw(L, 1) & k3_arg_raw(L, 2));
}

int k3_bor(lua_State *L) {
  if (lua_gettop(L) == 2) refund_cpu(-2);
  return push(L, k3_arg_raw(L, 1) | k3_arg_raw(L, 2));
}

int k3_bxor(lua_State *L) {
  if (lua_gettop(L) == 2) refund_cpu(-2);
  return push(L, k3_arg_raw(L, 1) ^ k3_arg_raw(L, 2));
}

int k3_bnot(lua_State *L) {
  if (lua_gettop(L) == 1) refund_cpu(-1);
  return push(L, ~k3_arg_raw(L, 1));
}

int k3_shl(lua_State *L) {
  if (lua_gettop(L) == 2) refund_cpu(-2);
  int n = shift_amount(L);
  if (n < 0) return push(L, 0);
  return push(L, static_cast<int32_t>(static_cast<uint32_t>(k3_arg_raw(L, 1)) << n));
}

int k3_shr(lua_State *L) {
  if (lua_gettop(L) == 2) refund_cpu(-2);
  int n = shift_amount(L);
  // An arithmetic shift. When everything is shifted out, it shifts by 31, leaving 0 or raw -1
  // depending on the sign.
  return push(L, k3_arg_raw(L, 1) >> (n < 0 ? 31 : n));
}

int k3_lshr(lua_State *L) {
  if (lua_gettop(L) == 2) refund_cpu(-2);
  int n = shift_amount(L);
  if (n < 0) return push(L, 0);
  return push(L, static_cast<int32_t>(static_cast<uint32_t>(k3_arg_raw(L, 1)) >> n));
}

int k3_rotl(lua_State *L) {
  if (lua_gettop(L) == 2) refund_cpu(-2);
  return push(L, kuvo3_rotl(k3_arg_raw(L, 1), k3_arg_int(L, 2)));
}

int k3_rotr(lua_State *L) {
  if (lua_gettop(L) == 2) refund_cpu(-2);
  // Done as a left rotation by 32 - (n & 31). For n = 0 that is 32, which kuvo3_rotl masks to 0.
  return push(L, kuvo3_rotl(k3_arg_raw(L, 1), 32 - (k3_arg_int(L, 2) & 31)));
}
