// Interpreter speed on integer-only scripts: recursive calls, arithmetic
// loops, table reads and writes, string building, method calls through
// metatables, closures and coroutine switches. Each script runs through our
// core as a Google Benchmark; when the stock lua5.2 is installed the same scripts also run
// there and a table of time ratios (ours / stock, lower is better) follows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "tools/k3run/k3run_core.cpp"

namespace {

struct Script {
  const char *name;
  const char *src;
};

const Script kScripts[] = {
    {"recursive_calls",
     "local function fib(n) if n < 2 then return n end return (fib(n - 1) + fib(n - 2)) % 10000 end\n"
     "emit(fib(27))"},
    {"arithmetic_loop",
     "local s = 0\n"
     "for j = 1, 300 do for i = 1, 10000 do s = (s + (i % 5000) * 3 - (i % 13) + j) % 10000 end end\n"
     "emit(s)"},
    {"table_reads_writes",
     "local t = {}\n"
     "for i = 1, 1000 do t[i] = i end\n"
     "local s = 0\n"
     "for r = 1, 1000 do for i = 1, 1000 do t[i] = (t[i] + r) % 1000 s = (s + t[i]) % 30000 end end\n"
     "local h = {x = 1, y = 2, z = 3}\n"
     "for r = 1, 30 do for i = 1, 10000 do h.x = h.y + h.z h.y = (h.x + 1) % 100 end end\n"
     "emit(s, h.x)"},
    {"string_building",
     "local n = 0\n"
     "for r = 1, 300 do\n"
     "  local s = ''\n"
     "  for i = 1, 300 do s = s .. (i % 10) end\n"
     "  n = (n + #s) % 30000\n"
     "  local p = {}\n"
     "  for i = 1, 100 do p[i] = 'k' .. i .. ':' .. r end\n"
     "  n = (n + #p[100]) % 30000\n"
     "end\n"
     "emit(n)"},
    {"method_calls",
     "local V = {} V.__index = V\n"
     "function V.new(x, y) return setmetatable({x = x, y = y}, V) end\n"
     "function V:move(dx, dy) self.x = (self.x + dx) % 128 self.y = (self.y + dy) % 128 return self end\n"
     "function V:sum() return self.x + self.y end\n"
     "local objs = {} for i = 1, 100 do objs[i] = V.new(i, i * 2) end\n"
     "local s = 0\n"
     "for r = 1, 3000 do for i = 1, 100 do local o = objs[i] o:move(1, 2) s = (s + o:sum()) % 30000 end end\n"
     "emit(s)"},
    {"closures",
     "local function make(k) local n = 0 return function(d) n = (n + d * k) % 1000 return n end end\n"
     "local s = 0\n"
     "for r = 1, 3000 do\n"
     "  local fs = {} for i = 1, 20 do fs[i] = make(i) end\n"
     "  for j = 1, 10 do for i = 1, 20 do s = (s + fs[i](j)) % 30000 end end\n"
     "end\n"
     "emit(s)"},
    {"coroutine_switches",
     "local co = cocreate(function(a) while true do a = yield((a * 3) % 997) end end)\n"
     "local s = 0\n"
     "for r = 1, 30 do for i = 1, 10000 do local ok, v = coresume(co, i % 1000) s = (s + v) % 30000 end end\n"
     "emit(s)"},
};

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

// CPU seconds: the machine running the benchmark may be busy.
double own_cpu() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double children_cpu() {
  rusage ru;
  getrusage(RUSAGE_CHILDREN, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

std::string repo_root() {
  std::string f = __FILE__;
  size_t p = f.rfind("/bench/");
  return p == std::string::npos ? "." : f.substr(0, p);
}

// Best of five CPU times of the stock interpreter on the script (process
// start-up subtracted), or a negative value when it is not available.
double stock_seconds(const std::string &shim, const std::string &src, std::string *out) {
  char path[] = "/tmp/k3bench_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return -1;
  if (write(fd, src.data(), src.size()) != static_cast<ssize_t>(src.size())) {
    close(fd);
    unlink(path);
    return -1;
  }
  close(fd);
  auto timed = [&](const std::string &cmd, std::string *text) {
    double t0 = children_cpu();
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return -1.0;
    std::array<char, 256> buf;
    size_t n;
    std::string o;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) o.append(buf.data(), n);
    int rc = pclose(p);
    if (text) *text = o;
    return rc == 0 ? children_cpu() - t0 : -1.0;
  };
  double startup = 1e9, best = 1e9;
  for (int i = 0; i < 5; i++) {
    startup = std::min(startup, timed("lua5.2 -e '' 2>/dev/null", nullptr));
    double t = timed("lua5.2 " + shim + " " + path + " 2>/dev/null", out);
    if (t < 0) {
      best = -1;
      break;
    }
    best = std::min(best, t);
  }
  unlink(path);
  return best < 0 ? -1 : std::max(best - startup, 1e-6);
}

double ours_seconds(const Script &s, std::string *out) {
  double best = 1e9;
  for (int i = 0; i < 5; i++) {
    double t0 = own_cpu();
    k3run_result r = k3run_script(s.src, "=bench");
    best = std::min(best, own_cpu() - t0);
    *out = r.status == 0 ? r.out : "error: " + r.error;
  }
  return best;
}

void print_ratios() {
  if (std::system("lua5.2 -v >/dev/null 2>&1") != 0) {
    std::printf("lua5.2 not installed: no ratios\n");
    return;
  }
  std::string shim = repo_root() + "/tests/lang/vm/data/stock_shim.lua";
  std::printf("\n%-20s %10s %10s %8s  %s\n", "script", "ours ms", "stock ms", "ratio", "same output");
  for (const Script &s : kScripts) {
    std::string ours_out, stock_out;
    double ours = ours_seconds(s, &ours_out);
    double stock = stock_seconds(shim, s.src, &stock_out);
    if (stock < 0) {
      std::printf("%-20s %10.1f %10s %8s\n", s.name, ours * 1e3, "failed", "-");
      continue;
    }
    std::printf("%-20s %10.1f %10.1f %8.2f  %s\n", s.name, ours * 1e3, stock * 1e3, ours / stock,
                ours_out == stock_out ? "yes" : "NO");
  }
}

}  // namespace

int main(int argc, char **argv) {
  for (const Script &s : kScripts) {
    benchmark::RegisterBenchmark((std::string("BM_Interp/") + s.name).c_str(), BM_Interp, &s)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratios();
  return 0;
}
