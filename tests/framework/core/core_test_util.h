// Shared helpers for the framework core tests: a log captured into a
// temporary stream, beside the scratch folders and whole-file reads of
// tests/support.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/core/vusk_config.h"
#include "framework/core/vusk_main.h"
#include "tests/support/test_files.h"

namespace k3test {

// Points the framework log at a temporary stream for the test's lifetime.
class CapturedLog {
public:
  CapturedLog() {
    saved_ = vusk_state.log;
    saved_level_ = vusk_process.debug_indentation;
    vusk_process.debug_indentation = 0;
    f_ = tmpfile();
    vusk_state.log = f_;
  }
  ~CapturedLog() {
    vusk_state.log = saved_;
    vusk_process.debug_indentation = saved_level_;
    if (f_) fclose(f_);
  }
  std::string text() {
    fflush(f_);
    long n = ftell(f_);
    std::string s(static_cast<size_t>(n), '\0');
    rewind(f_);
    size_t got = fread(s.data(), 1, s.size(), f_);
    s.resize(got);
    fseek(f_, 0, SEEK_END);
    return s;
  }

private:
  FILE *f_ = nullptr;
  FILE *saved_ = nullptr;
  int saved_level_ = 0;
};

}  // namespace k3test
