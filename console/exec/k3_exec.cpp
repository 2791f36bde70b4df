#include "console/exec/k3_exec.h"

#include "console/cstate.h"
#include "lang/lua.h"

lua_State *L0 = nullptr;

void spend_cpu(int n) {
  if (!L0) return;
  if (n < 1) n = 1;
  cstate_counters &c = pstate.counters;
  c.cpu_api += n;
  c.cpu_frame += n;
  c.cpu_since_yield += n;
  c.cpu_remainder += n;
  if (c.cpu_remainder >= 1024) {
    lua_spend_cpu(L0, c.cpu_remainder >> 10);
    c.cpu_remainder &= 1023;
  }
}

void refund_cpu(int n) {
  (void)n;  // filled with the cart runner
}
