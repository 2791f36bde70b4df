/*
 * Holds the console hook table and the wrappers the language core calls: each forwards to its hook
 * when one is set and otherwise uses a simple default, and the charge helpers turn the part of a
 * size, chain length or unwind depth past its free allowance into CPU cycles.
 */
#include "lang/lconsole.h"

#include <climits>
#include <cstdio>

// Value-initialized, so every hook starts null.
kuvo3_lang_hooks_t kuvo3_lang_hooks = {};

int32_t kuvo3_core_peek_1(int32_t addr) { return kuvo3_lang_hooks.peek_1 ? kuvo3_lang_hooks.peek_1(addr) : 0; }

int32_t kuvo3_core_peek_2(int32_t addr) { return kuvo3_lang_hooks.peek_2 ? kuvo3_lang_hooks.peek_2(addr) : 0; }

int32_t kuvo3_core_peek_4(int32_t addr) { return kuvo3_lang_hooks.peek_4 ? kuvo3_lang_hooks.peek_4(addr) : 0; }

void kuvo3_core_spend_cpu(int n) {
  if (kuvo3_lang_hooks.spend_cpu) kuvo3_lang_hooks.spend_cpu(n);
}

int kuvo3_core_find_tab_line(int chunk_line, int *tab) {
  if (kuvo3_lang_hooks.find_tab_line) return kuvo3_lang_hooks.find_tab_line(chunk_line, tab);
  if (tab) *tab = 0;
  return chunk_line;
}

void kuvo3_core_assert_message(const char *text) {
  if (kuvo3_lang_hooks.assert_message) kuvo3_lang_hooks.assert_message(text);
}

void kuvo3_core_log_fatal(const char *text) {
  if (kuvo3_lang_hooks.log_fatal) {
    kuvo3_lang_hooks.log_fatal(text);
    return;
  }
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

namespace {

void spend_cpu_size(int64_t n) {
  if (kuvo3_lang_hooks.spend_cpu_size) kuvo3_lang_hooks.spend_cpu_size(n);
  else kuvo3_core_spend_cpu(n > INT_MAX ? INT_MAX : static_cast<int>(n));
}

}  // namespace

void kuvo3_core_charge_bytes_over(size_t n, int shift) {
  size_t over = n - KUVO3_FREE_BYTES;
  // Rounds up: with n = 300 and shift 6, over is 44, which is 0 whole blocks plus 1 for the
  // remainder, so one cycle; the inline kuvo3_core_charge_bytes only calls this for n above the
  // free amount.
  size_t cycles = (over >> shift) + ((over & ((size_t{1} << shift) - 1)) != 0);
  // size_t is narrower than int64_t on 32-bit targets: compare in 64 bits.
  const uint64_t wide = cycles;
  spend_cpu_size(wide > uint64_t{INT64_MAX} ? INT64_MAX : static_cast<int64_t>(wide));
}

void kuvo3_core_charge_steps_over(long steps) {
  spend_cpu_size(static_cast<int64_t>(steps) - KUVO3_FREE_CHAIN_STEPS);
}

void kuvo3_core_charge_unwound_over(long levels) {
  // Ten levels charge (10 - 8) * 64 = 128 cycles.
  long cycles = (levels - KUVO3_FREE_UNWOUND_LEVELS) * KUVO3_UNWOUND_LEVEL_CYCLES;
  kuvo3_core_spend_cpu(cycles > INT_MAX ? INT_MAX : static_cast<int>(cycles));
}
