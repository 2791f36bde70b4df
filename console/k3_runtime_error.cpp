/*
 * Copies a built-in function's error message, cut to 511 bytes, and queues the error report. It
 * then yields the cart thread when one is running. During the reset glitch it does nothing.
 */
#include "console/k3_runtime_error.h"

#include <cstring>

#include "console/cstate.h"
#include "console/k3_console_hooks.h"
#include "lang/lua.h"

char kuvo3_error_string[KUVO3_ERROR_STRING_SIZE];

void kuvo3_runtime_error(const char *msg) {
  if (pstate.run.reset_glitch > 0) return;
  pstate.run.pending_action = K3_ACTION_ERROR_REPORT;
  if (!msg) msg = "";
  size_t n = std::strlen(msg);
  if (n > KUVO3_ERROR_STRING_SIZE - 1) n = KUVO3_ERROR_STRING_SIZE - 1;
  std::memmove(kuvo3_error_string, msg, n);
  kuvo3_error_string[n] = 0;
  lua_State *L = k3_console_hooks.app.cart_thread ? k3_console_hooks.app.cart_thread() : nullptr;
  if (L) lua_yield(L, 0);
}
