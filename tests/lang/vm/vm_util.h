// Shared helpers of the interpreter tests.
#pragma once

#include <string>

#include "tools/k3run/k3run_core.h"

inline k3run_result run(const std::string &src, const k3run_options &opt = k3run_options()) {
  return k3run_script(src, "=test", opt);
}

// emit() output of a script that must succeed; the error text otherwise.
inline std::string out_of(const std::string &src) {
  k3run_result r = run(src);
  if (r.status != 0) return "ERROR(" + std::to_string(r.status) + "): " + r.error;
  return r.out;
}
