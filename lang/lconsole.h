// The one seam through which the language core (and the console's own
// fixed-point math) calls up into the console: memory peeks, CPU charges,
// code-tab line mapping, the kept assert message and the log for fatal
// errors. The console runtime fills kuvo3_lang_hooks at start-up; every
// entry left null uses the simple default noted beside it, which is what
// the core's own tests run with.
#pragma once

#include <cstddef>
#include <cstdint>

struct kuvo3_lang_hooks_t {
  // x is the raw 16.16 operand of the peek operator (the address is its
  // integer part). Defaults read 0.
  int32_t (*peek_1)(int32_t x);  // byte as whole number
  int32_t (*peek_2)(int32_t x);  // signed 16 bits as whole number
  int32_t (*peek_4)(int32_t x);  // raw 32 bits
  // Charges n CPU cycles to the running cart. Default: nothing.
  void (*spend_cpu)(int n);
  // Charges n cycles for work sized by its operands (below), of which what
  // is beyond a whole frame's budget the frames after it pay. Default:
  // spend_cpu.
  void (*spend_cpu_size)(int64_t n);
  // Line within its tab of a program line, tab number in *tab. Default:
  // the line itself in tab 0.
  int (*find_tab_line)(int chunk_line, int *tab);
  // Keeps the text of a failed assert. Default: nothing.
  void (*assert_message)(const char *text);
  // Logs a message before the process aborts on an unprotected error.
  // Default: standard error.
  void (*log_fatal)(const char *text);
};

extern kuvo3_lang_hooks_t kuvo3_lang_hooks;

int32_t kuvo3_core_peek_1(int32_t addr);
int32_t kuvo3_core_peek_2(int32_t addr);
int32_t kuvo3_core_peek_4(int32_t addr);
void kuvo3_core_spend_cpu(int n);
int kuvo3_core_find_tab_line(int chunk_line, int *tab);
void kuvo3_core_assert_message(const char *text);
void kuvo3_core_log_fatal(const char *text);

// Work of the core that grows with its operands (bytes compared, copied or
// read as a number; steps along a hash chain) is charged by its size past a
// small free amount, so that no one instruction buys host time without end.
// Ordinary code, with short strings and short chains, is charged nothing.
constexpr size_t KUVO3_FREE_BYTES = 256;
constexpr int KUVO3_FREE_CHAIN_STEPS = 8;
// A cycle per 64 bytes compared or copied; reading text as a number is
// slower per byte, a cycle per 16.
constexpr int KUVO3_BYTES_SHIFT = 6;
constexpr int KUVO3_NUMBER_TEXT_SHIFT = 4;

void kuvo3_core_charge_bytes_over(size_t n, int shift);
void kuvo3_core_charge_steps_over(long steps);

inline void kuvo3_core_charge_bytes(size_t n, int shift = KUVO3_BYTES_SHIFT) {
  if (n > KUVO3_FREE_BYTES) [[unlikely]]
    kuvo3_core_charge_bytes_over(n, shift);
}

// Values copied and table slots stepped over are weighed in fixed units,
// whatever they take in the host's memory, and charged as that many bytes:
// a cart pays the same on every target. A value, or a slot of an array
// part, weighs 16; a slot of a hash part (its key, value and link) 40.
constexpr uint64_t KUVO3_VALUE_WEIGHT = 16;
constexpr uint64_t KUVO3_HASH_SLOT_WEIGHT = 40;

inline void kuvo3_core_charge_weight(uint64_t weight) {
  kuvo3_core_charge_bytes(weight > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(weight));
}

inline void kuvo3_core_charge_values(size_t n) { kuvo3_core_charge_weight(uint64_t{n} * KUVO3_VALUE_WEIGHT); }

// steps counts every node looked at, the first one too.
inline void kuvo3_core_charge_steps(long steps) {
  if (steps > KUVO3_FREE_CHAIN_STEPS) [[unlikely]]
    kuvo3_core_charge_steps_over(steps);
}

// An error or a yield thrown through nested native calls (metamethods,
// protected calls, resumes) unwinds each level's native frames, far more
// host work than the instructions that built them: the levels past a few
// are charged, so that overflowing the native stack in a loop pays for each
// unwinding.
constexpr int KUVO3_FREE_UNWOUND_LEVELS = 8;
constexpr int KUVO3_UNWOUND_LEVEL_CYCLES = 64;

void kuvo3_core_charge_unwound_over(long levels);

inline void kuvo3_core_charge_unwound(long levels) {
  if (levels > KUVO3_FREE_UNWOUND_LEVELS) [[unlikely]]
    kuvo3_core_charge_unwound_over(levels);
}
