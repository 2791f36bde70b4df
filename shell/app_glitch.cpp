// The reset glitch: a quick reload (ctrl-r) scrambles console memory for a
// few frames before the cart runs again.
#include <string.h>

#include "console/cstate.h"
#include "console/k3_memory.h"
#include "framework/core/vusk_random.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"

namespace {

// Both accessors mask the address to 16 bits, so an address past the end or below zero wraps:
// 0x10005 reaches 0x0005 and -1 reaches 0xffff.
int peek(int a) { return kuvo3_peek(&pstate, pstate.memory_cart, a & 0xffff); }
void poke(int a, int v) { kuvo3_poke(&pstate, pstate.memory_cart, a & 0xffff, v); }

// Byte copies through console memory, so any address wraps as memory does.
void copy_bytes(int dest, int src, int n) {
  // The copy runs forward one byte at a time, so when dest lies just above src the early bytes are
  // copied again: with dest = src + 1, the first byte fills all n.
  for (int i = 0; i < n; i++) poke(dest + i, peek(src + i));
}

void scramble_memory() {
  // The byte at 0x5f2e is saved here and written back at the end, so none of the writes below
  // leave it changed.
  int keep = peek(0x5f2e);
  if (vusk_random(8) == 0) poke(0x5f2c, vusk_random(4));
  for (int i = 0; i < 4; i++) poke(0x5f40, vusk_random(256));
  if (vusk_random(4) == 0) poke(0x5f5e, vusk_random(16));
  // These draws are not used, but they still move the random sequence on for every later draw.
  vusk_random(3);
  vusk_random(10);
  // A glitch test scales the damage with its run count: run 3 makes 60 writes, each below 0x3000.
  int writes = app.glitch_test ? 20 * app.glitch_test_runs : 40;
  for (int i = 0; i < writes; i++) {
    int a = vusk_random(0x3000);
    poke(a, vusk_random(256));
  }
  for (int i = 0; i < 2; i++) {
    int k = vusk_random(32);
    poke(0x5f00 + k, vusk_random(140));
  }
  if (vusk_random(4) == 0)
    for (int a : {0x5f31, 0x5f32, 0x5f33}) poke(a, vusk_random(256));
  int n = app.glitch_test ? app.glitch_test_runs : 2;
  for (int i = 0; i < n; i++) {
    // The copy's source lies within 0x7ff bytes of d on either side, so it can start below 0x400.
    int d = 0x400 + vusk_random(0x2800);
    int a = vusk_random(0x800);
    int b = vusk_random(0x800);
    int len = vusk_random(0x400);
    copy_bytes(d, d + a - b, len);
    int t = vusk_random(0x2c00);
    int s = vusk_random(0x2c00);
    len = vusk_random(0x400);
    copy_bytes(t, s, len);
  }
  for (int i = 0; i < n; i++) {
    int p = vusk_random(0x2e00);
    int v = vusk_random(256);
    int len = vusk_random(0x200);
    for (int j = 0; j < len; j++) poke(p + j, v);
  }
  poke(0x5f2e, keep);
}

}  // namespace

// Ctrl-r sets the count to 1, and each later call raises it. Memory is scrambled once, at 2. When
// the count passes the limit, a run is queued and the current params become the next ones. At 30
// fps the counts 2 to 6 glitch, and the call that reaches 7 ends it.
void update_reset_glitch() {
  int &c = pstate.run.reset_glitch;
  if (!c) return;
  c += 1;
  int limit = pstate.frame_rate.fps_current == 60 ? 12 : 6;
  if (c > limit || c == 0) {
    c = 0;
    pstate.run.pending_action = K3_ACTION_RUN;
    memcpy(pstate.cart_data.param_next, pstate.cart_data.param_current, sizeof pstate.cart_data.param_next);
    return;
  }
  if (c == 2 && !(app.glitch_test && !app.glitch_test_runs)) scramble_memory();
}
