// Runtime errors raised by built-in functions (bad memory access, printh,
// cart data): the error is queued for the shell's next update and the cart
// stops running at once.
#pragma once

constexpr int KUVO3_ERROR_STRING_SIZE = 512;

// The last runtime error of a built-in function, at most 511 characters.
extern char kuvo3_error_string[KUVO3_ERROR_STRING_SIZE];

// Ignored while the reset glitch runs. Otherwise requests the error report
// (pending action 4), keeps the message and yields the running cart thread
// through the language core's unwinding, so the call does not return then.
// With no cart running it only records the error and returns.
void kuvo3_runtime_error(const char *msg);
