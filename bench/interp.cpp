// Interpreter speed on integer-only scripts (bench/scripts/*.lua): recursive
// and plain function calls, arithmetic loops, table reads and writes, string
// building, method calls through metatables, closures and coroutine switches.
//
// Each script runs through our core in-process as a Google Benchmark. After
// the benchmarks, when the stock lua5.2 is installed, a side-by-side table
// follows: the k3run runner and the stock interpreter (with
// bench/scripts/stock_prelude.lua giving it the console's names) each run
// every script as a whole process, in turn, K3_BENCH_RUNS times (default 5);
// the figures are the medians of the processes' CPU time (user + system) and
// of the ratios taken pair by pair (ours / stock, lower is better), and the
// outputs of both must be the same. K3_BENCH_BASELINE names a second k3run
// binary (an older build) to time in the same rounds, for a before/after
// comparison in one run. --ratios_only skips the in-process benchmarks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tools/k3run/k3run_core.h"

extern char **environ;

namespace {

struct Script {
  std::string name;
  std::string path;
  std::string src;
};

std::vector<Script> g_scripts;

void load_scripts() {
  std::string dir = K3_BENCH_SCRIPT_DIR;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent *e = readdir(d)) {
    std::string f = e->d_name;
    if (f.size() < 5 || f.compare(f.size() - 4, 4, ".lua") != 0 || f.rfind("stock", 0) == 0) continue;
    Script s;
    s.name = f.substr(0, f.size() - 4);
    s.path = dir + "/" + f;
    std::ifstream in(s.path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    s.src = ss.str();
    g_scripts.push_back(s);
  }
  closedir(d);
  std::sort(g_scripts.begin(), g_scripts.end(), [](const Script &a, const Script &b) { return a.name < b.name; });
}

void BM_Interp(benchmark::State &state, const Script *s) {
  std::string out;
  for (auto _ : state) {
    k3run_result r = k3run_script(s->src, "=bench");
    if (r.status != 0) {
      state.SkipWithError(r.error.c_str());
      return;
    }
    out = r.out;
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(out.substr(0, out.size() ? out.size() - 1 : 0));
}

// Runs a command as a whole process with its output going to the file out
// (or nowhere); returns its CPU seconds (user + system), negative when it
// could not run or failed.
double run_process(const std::vector<std::string> &argv, const char *out) {
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out ? out : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  rusage ru;
  if (wait4(pid, &status, 0, &ru) != pid) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

std::string output_of(const std::vector<std::string> &argv) {
  char path[] = "/tmp/k3bench_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  close(fd);
  std::string text = "(failed)";
  if (run_process(argv, path) >= 0) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  unlink(path);
  return text;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void print_ratios() {
  if (std::system("lua5.2 -v >/dev/null 2>&1") != 0) {
    std::printf("lua5.2 not installed: no ratios\n");
    return;
  }
  int runs = 5;
  if (const char *e = std::getenv("K3_BENCH_RUNS")) runs = std::max(1, std::atoi(e));
  const char *baseline = std::getenv("K3_BENCH_BASELINE");
  std::string prelude = std::string(K3_BENCH_SCRIPT_DIR) + "/stock_prelude.lua";
  std::printf("\nWhole-process CPU seconds, median of %d runs in turn; ratio = median of the pairwise ratios\n", runs);
  if (baseline) {
    std::printf("%-20s %8s %8s %8s %8s %8s  %s\n", "script", "ours s", "base s", "stock s", "ours/st", "base/st",
                "same output");
  } else {
    std::printf("%-20s %8s %8s %8s  %s\n", "script", "ours s", "stock s", "ours/st", "same output");
  }
  double log_sum = 0, log_sum_base = 0;
  int counted = 0;
  for (const Script &s : g_scripts) {
    std::vector<std::string> ours = {K3RUN_PATH, s.path};
    std::vector<std::string> base = {baseline ? baseline : "", s.path};
    std::vector<std::string> stock = {"lua5.2", prelude, s.path};
    std::string o1 = output_of(ours), o2 = output_of(stock);
    bool same = o1 == o2 && (!baseline || output_of(base) == o1);
    std::vector<double> to, tb, ts, ro, rb;
    bool failed = false;
    for (int i = 0; i < runs && !failed; i++) {
      double a = run_process(ours, nullptr);
      double b = baseline ? run_process(base, nullptr) : 1;
      double c = run_process(stock, nullptr);
      if (a < 0 || b < 0 || c <= 0) failed = true;
      to.push_back(a);
      tb.push_back(b);
      ts.push_back(c);
      ro.push_back(a / c);
      rb.push_back(b / c);
    }
    if (failed) {
      std::printf("%-20s failed to run\n", s.name.c_str());
      continue;
    }
    double r = median(ro), r2 = median(rb);
    log_sum += std::log(r);
    log_sum_base += std::log(r2);
    counted++;
    if (baseline) {
      std::printf("%-20s %8.3f %8.3f %8.3f %8.3f %8.3f  %s\n", s.name.c_str(), median(to), median(tb), median(ts), r,
                  r2, same ? "yes" : "NO");
    } else {
      std::printf("%-20s %8.3f %8.3f %8.3f  %s\n", s.name.c_str(), median(to), median(ts), r, same ? "yes" : "NO");
    }
  }
  if (counted > 0) {
    if (baseline) {
      std::printf("%-20s %8s %8s %8s %8.3f %8.3f\n", "geometric mean", "", "", "", std::exp(log_sum / counted),
                  std::exp(log_sum_base / counted));
    } else {
      std::printf("%-20s %8s %8s %8.3f\n", "geometric mean", "", "", std::exp(log_sum / counted));
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  load_scripts();
  bool ratios_only = false;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--ratios_only") == 0) {
      ratios_only = true;
      for (int j = i; j + 1 < argc; j++) argv[j] = argv[j + 1];
      argc--;
      break;
    }
  }
  if (!ratios_only) {
    for (const Script &s : g_scripts) {
      benchmark::RegisterBenchmark(("BM_Interp/" + s.name).c_str(), BM_Interp, &s)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  print_ratios();
  return 0;
}
