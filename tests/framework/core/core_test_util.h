// Shared helpers for the framework core tests: private temporary folders,
// whole-file reads and a log captured into a temporary stream.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/vusk_config.h"
#include "framework/vusk_main.h"

namespace k3test {

// A fresh folder under the system temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/k3coreXXXXXX";
    char *p = mkdtemp(tmpl);
    if (p) path_ = p;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Points the framework log at a temporary stream for the test's lifetime.
class CapturedLog {
 public:
  CapturedLog() {
    saved_ = vusk_state.log;
    saved_level_ = vusk_debug_indentation;
    vusk_debug_indentation = 0;
    f_ = tmpfile();
    vusk_state.log = f_;
  }
  ~CapturedLog() {
    vusk_state.log = saved_;
    vusk_debug_indentation = saved_level_;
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
