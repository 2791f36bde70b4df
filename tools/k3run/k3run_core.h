// Script runner for tests and the k3run tool: runs a script through the
// language core with the core's library functions, a native yield() that
// yields the running coroutine as the console's binding does, and emit(),
// which writes its arguments' text separated by tabs. The console's memory
// peeks read a fixed pattern (byte at a = a & 255) and its CPU charges are
// counted, not applied.
#pragma once

#include <cstdint>
#include <string>

struct k3run_options {
  // Instructions charged before the run is cut off (0: no limit). The run
  // is cut off at a count hook, so it may go up to 1023 further.
  long long budget = 0;
  // Count-hook interval, as the console installs it.
  int hook_count = 1024;
  // Bytes the state may hold; larger requests fail as out of memory.
  size_t memory_limit = 256u << 20;
  // A full collection at every resume step (finds missing anchors).
  bool collect_each_yield = false;
};

struct k3run_result {
  int status = 0;              // 0 ok, 2 runtime error, 3 syntax error, 4 memory, -1 cut off
  std::string out;             // text written by emit
  std::string error;           // error message
  int32_t runtime_line = 0;    // kuvo3_runtime_line after the run
  long long instructions = 0;  // instructions charged against the hook counter
  long long spent_cpu = 0;     // cycles charged through the console's spend_cpu
  int yields = 0;              // times the main thread yielded
};

// chunkname is used as given ("=name" or "@file" forms of luaO_chunkid).
k3run_result k3run_script(const std::string &source, const std::string &chunkname,
                          const k3run_options &opt = k3run_options());
