// k3run [-s] [-b budget] FILE: runs a script through the language core.
// Exit 0 on success, 1 on a syntax or runtime error (message on standard
// error), 2 on bad usage or an unreadable file. -s prints the status, the
// line of the last runtime error and the instruction count to standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/k3run/k3run_core.h"

int main(int argc, char **argv) {
  bool show_status = false;
  k3run_options opt;
  const char *file = nullptr;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "-s") == 0) {
      show_status = true;
    } else if (std::strcmp(argv[i], "-b") == 0 && i + 1 < argc) {
      opt.budget = std::strtoll(argv[++i], nullptr, 10);
    } else if (file == nullptr && argv[i][0] != '-') {
      file = argv[i];
    } else {
      file = nullptr;
      break;
    }
  }
  if (file == nullptr) {
    std::fprintf(stderr, "usage: k3run [-s] [-b budget] FILE\n");
    return 2;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "k3run: cannot open %s\n", file);
    return 2;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  k3run_result r = k3run_script(ss.str(), std::string("@") + file, opt);
  std::fwrite(r.out.data(), 1, r.out.size(), stdout);
  std::fflush(stdout);
  if (r.status != 0) std::fprintf(stderr, "%s\n", r.error.c_str());
  if (show_status) {
    std::fprintf(stderr, "status %d line %d instructions %lld\n", r.status, static_cast<int>(r.runtime_line),
                 r.instructions);
  }
  return r.status == 0 ? 0 : 1;
}
