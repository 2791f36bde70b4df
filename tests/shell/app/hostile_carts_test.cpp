// Hostile and buggy carts run through the real shell, headless and in exec
// mode as `kuvo3_dyn -x` runs them: none of them may freeze the player, and a
// cart that errs stops with its report.
//
// To add a case, add a row to the table in HostileCarts.NoneFreezesThePlayer:
// the cart's code, then optionally a global the cart bumps before each unit of
// work with the most it may grow in one console frame, and the text its stop
// report must hold (null: the cart must still be running after its frames).
// Every row is checked for: each update returns, the instructions a console
// frame runs (counted by the count hook, API charges aside) stay within one
// budget and one hook's worth, and the CPU counters do not wrap. Checks
// particular to one kind of fault (memory, files, the log) go in the row's
// optional `check`, run after the frames with what the player printed; files
// a row needs in place before its cart starts are made by its `prepare`.
#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/cstate.h"
#include "console/exec/k3_console_text.h"
#include "console/exec/k3_exec.h"
#include "console/k3_console_hooks.h"
#include "console/exec/k3_program.h"
#include "console/k3_runtime_error.h"
#include "console/storage/k3_storage.h"
#include "console/storage/k3_file_quota.h"
#include "cart/cart_text.h"
#include "cart/ccart.h"
#include "cart/k3_cart_items.h"
#include "framework/archive/vusk_podfile.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_folders.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_signals.h"
#include "lang/lconsole.h"
#include "lang/lgc.h"
#include "lang/lua.h"
#include "shell/k3_preloaded_carts.h"
#include "shell/k3_shell.h"
#include "shell/k3_shell_wiring.h"
#include "tests/shell/app/shell_fixture.h"
#include "tests/support/test_files.h"

namespace {

using k3shelltest::update_after;

struct HostileCart {
  const char *name;
  const char *code;
  const char *counter = nullptr;                    // a global bumped before each unit of work
  int most_per_frame = 0;                           // the most the counter may grow in a console frame
  const char *report = nullptr;                     // the cart must stop, and the report hold this
  void (*check)(const std::string &out) = nullptr;  // anything more, after the frames
  void (*prepare)() = nullptr;                      // before the cart starts
};

class HostileCarts : public k3shelltest::ShellTest {
protected:
  void SetUp() override {
    ShellTest::SetUp();
    saved_exec_mode = pstate.resources.exec_mode;
    pstate.resources.exec_mode = 1;  // reports go to standard output, as with -x
    // The console's clock moves with the shell's: limits per second of real
    // time count the frames' milliseconds, not the test's.
    saved_time_ms = k3_console_hooks.frame_rate.time_ms;
    k3_console_hooks.frame_rate.time_ms = []() -> int64_t { return k3shelltest::fake_now; };
  }
  void TearDown() override {
    pstate.run.reset_glitch = 0;
    if (pstate.run.run_mode == 1) suspend_program(0);
    pstate.resources.exec_mode = saved_exec_mode;
    k3_console_hooks.frame_rate.time_ms = saved_time_ms;
    // The file work counted here went by the test's clock: a test after
    // this one, on the host's, starts from none.
    k3_file_quota_reset();
    kuvo3_exit_status = 0;
    ShellTest::TearDown();
  }

  // One update after ms; what it printed on standard output.
  static std::string update(int ms) {
    testing::internal::CaptureStdout();
    update_after(ms);
    return testing::internal::GetCapturedStdout();
  }

  void start(const char *code, std::string &out) {
    ccart *w = k3_working_cart();
    ASSERT_NE(w, nullptr);
    snprintf(w->code, CCART_CODE_SIZE, "%s", code);
    split_code_to_tabs();
    pstate.run.run_mode = 0;
    pstate.run.pending_action = 1;
    // A reload from a new file holds the cart for the disk's delay; one
    // row's delay is not the next row's.
    pstate.run.disk_counter = pstate.run.disk_counter_2 = 0;
    out += update(0);
    k3_exec_shell.frame_debt = 0;
  }

  // A number global of the cart (its integer part); 0 when not a number.
  long global(const char *name) {
    if (!L0 || pstate.run.run_mode != 1) return 0;
    lua_getglobal(L0, name);
    long v = lua_isnumber(L0, -1) ? static_cast<long>(lua_tointeger(L0, -1)) : 0;
    lua_pop(L0, 1);
    return v;
  }

  int saved_exec_mode = 0;
  int64_t (*saved_time_ms)() = nullptr;
};

// Instructions the count hook charged: the frame's cycles less its API
// charges. A main-thread flip zeroes both, and ends the frame.
int64_t hook_cycles() {
  const cstate_counters &c = pstate.counters;
  return static_cast<int64_t>(c.cpu_frame) - c.cpu_api;
}

// "s..s..s" with n copies: one expression, so one allocation of the total.
std::string concat_of(int n) {
  std::string e = "s";
  for (int i = 1; i < n; i++) e += "..s";
  return e;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
long status_kib(const char *field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.compare(0, key.size(), key) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  return -1;
}

// What a row holds resident at its peak beyond what the process held when
// the row began, in KiB: the rows before it (and a sanitizer's quarantine of
// what they freed) are not the row's. Where the peak cannot be reset, the
// process's whole peak.
long row_resident_start_kib = 0;
void start_row_peak() {
  int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  bool reset = fd >= 0 && write(fd, "5", 1) == 1;
  if (fd >= 0) close(fd);
  row_resident_start_kib = reset ? std::max(0L, status_kib("VmRSS")) : 0;
}
long row_peak_resident_kib() {
  long hwm = status_kib("VmHWM");
  if (hwm < 0) {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    hwm = u.ru_maxrss;
  }
  return hwm - row_resident_start_kib;
}

// log.txt as it is now, with any count of repeats written out.
std::string log_text() {
  vusk_debug("(log read by a test)\n");
  char path[VUSK_PATH_MAX];
  vusk_prefix_with_appdata_path("log.txt", path);
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The log is the process's: where it stood when the current row started, so
// that a row's check sees only what its cart wrote, whatever ran before.
size_t row_log_start = 0;

// The part of the log text written since the current row started (all of it
// if the log was rotated since).
std::string since_row_start(const std::string &log) {
  return row_log_start <= log.size() ? log.substr(row_log_start) : log;
}

// ---- File work: bounded in real time and per run, regular files only.

std::string carts_folder() { return std::string(pstate.paths.carts_root) + pstate.paths.current_folder; }

std::string appdata_folder(const char *name) {
  char path[VUSK_PATH_MAX];
  vusk_prefix_with_appdata_path(name, path);
  return path;
}

struct folder_count {
  int entries = 0;
  int64_t bytes = 0;
};

// Entries of the folder whose names hold part and end with suffix.
folder_count count_in(const std::string &folder, const std::string &part, const std::string &suffix) {
  folder_count n;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(folder, ec)) {
    std::string name = e.path().filename().string();
    if (name.find(part) == std::string::npos || name.size() < suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    n.entries++;
    if (e.is_regular_file(ec)) n.bytes += static_cast<int64_t>(e.file_size(ec));
  }
  return n;
}

// Removes the entries count_in counts.
void remove_in(const std::string &folder, const std::string &prefix, const std::string &suffix) {
  std::error_code ec;
  std::vector<std::filesystem::path> doomed;
  for (const auto &e : std::filesystem::directory_iterator(folder, ec)) {
    std::string name = e.path().filename().string();
    if (name.find(prefix) != std::string::npos && name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      doomed.push_back(e.path());
  }
  for (const auto &p : doomed) std::filesystem::remove_all(p, ec);
}

// More updates of ms each (at the cart's frame rate at most two frames
// each), what the cart printed dropped; then the usual rate for the rows
// after.
void more_updates(int n, int ms) {
  testing::internal::CaptureStdout();
  for (int i = 0; i < n && pstate.run.run_mode == 1; i++) update_after(ms);
  testing::internal::GetCapturedStdout();
}

void normal_rate() { pstate.frame_rate.fps_current = pstate.frame_rate.fps_target = 30; }

long cart_global(const char *name) {
  if (!L0) return 0;
  lua_getglobal(L0, name);
  long v = lua_isnumber(L0, -1) ? static_cast<long>(lua_tointeger(L0, -1)) : 0;
  lua_pop(L0, 1);
  return v;
}

void write_bytes(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Bytes this process has read through read(2) and the like.
int64_t bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t v = 0;
  while (io >> key >> v)
    if (key == "rchar:") return v;
  return 0;
}
int64_t row_bytes_read = 0;

// A fifo with this process holding both ends, so that an open which does
// not refuse it succeeds at once: a writer fills it rather than wait.
constexpr int FIFOS = 3;
int fifo_fd[FIFOS] = {-1, -1, -1};
std::string fifo_path[FIFOS];

void plant_fifos() {
  fifo_path[0] = carts_folder() + "hff.k3";
  fifo_path[1] = carts_folder() + "hff.k3l";
  fifo_path[2] = appdata_folder("cstore/") + "hff.k3";
  std::filesystem::create_directories(appdata_folder("cstore/"));
  for (int i = 0; i < FIFOS; i++) {
    if (fifo_fd[i] >= 0) continue;
    unlink(fifo_path[i].c_str());
    ASSERT_EQ(mkfifo(fifo_path[i].c_str(), 0666), 0) << fifo_path[i];
    fifo_fd[i] = open(fifo_path[i].c_str(), O_RDWR | O_NONBLOCK);
  }
}

// Each planted fifo is still one, and nothing was written into it; then
// they are taken away.
void fifos_untouched() {
  for (int i = 0; i < FIFOS; i++) {
    struct stat st {};
    EXPECT_EQ(lstat(fifo_path[i].c_str(), &st), 0) << fifo_path[i];
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << fifo_path[i];
    char b[64];
    EXPECT_LE(read(fifo_fd[i], b, sizeof b), 0) << fifo_path[i] << " was written";
    close(fifo_fd[i]);
    fifo_fd[i] = -1;
    unlink(fifo_path[i].c_str());
  }
}

// Writes are counted with k3test::FileWrites, the log aside: the files
// written and closed (inotify's close-after-write), so that a file replaced
// through a temporary counts once, as one written in place does. Where a
// temporary is written again and again under one name it would count once:
// there the files renamed into place count instead, with their temporaries'
// closes watched between them, so that no two alike follow each other.
bool not_the_log(std::string_view name) { return name != "log.txt"; }

// The writes of the current row, for rows that count them from before their
// cart starts.
std::optional<k3test::FileWrites> row_writes;

// The writes the rate allows in a row's 136 ms and one second more: a
// second's worth at once, then the rate.
constexpr int WRITES_IN_A_ROW_AT_THE_RATE = 2 * K3_FILE_WORK_PER_SECOND[K3_FILE_WORK_WRITE] + 17;

// The preloaded carts as data.pod holds them: file name, bytes.
std::vector<std::pair<std::string, std::string>> preloaded_carts() {
  std::vector<std::pair<std::string, std::string>> r;
  cfile *item = static_cast<cfile *>(cpod_get_item(pstate.resources.data_pod, K3_DATA_POD_GAMES_ITEM, VUSK_TYPE_FILE));
  if (!item) return r;
  item->pos = 0;
  cpod *pod = vusk_load_pod_file(item);
  item->pos = 0;
  for (int i = 0; pod && i < k3_preloaded_cart_count; i++)
    if (cfile *f = static_cast<cfile *>(cpod_get_item(pod, i + 1, VUSK_TYPE_FILE)))
      r.emplace_back(k3_preloaded_carts[i].file_name, std::string(reinterpret_cast<const char *>(f->data), f->size));
  vusk_destroy_pod(pod);
  return r;
}

std::string games_folder() { return std::string(pstate.paths.carts_root) + "games/"; }

// The process's file size limit, made small for a row and put back.
std::optional<k3test::FileSizeLimit> row_file_size_limit;

const std::string OLD_CSTORE_CART = std::string(KUVO3_CART_HEADER_LINE) + "version 8\n__lua__\nprint('old')\n";

std::string text_cart_head() { return std::string(KUVO3_CART_HEADER_LINE) + "version 8\n__lua__\n"; }

// Scrolls of the draw target since the current row started; a print does
// at most a screen's worth (22 lines of 6 pixels pass all 128 rows).
uint64_t row_scrolls_start = 0;
void count_scrolls_from_here() { row_scrolls_start = k3_console_scrolls(); }
void scrolls_within_a_screen_a_print(const std::string &) {
  const long prints = cart_global("n");  // prints begun
  EXPECT_GE(prints, 2);
  EXPECT_LE(k3_console_scrolls() - row_scrolls_start, static_cast<uint64_t>(prints) * 22);
}

TEST_F(HostileCarts, NoneFreezesThePlayer) {
  static const std::string sixty_long_strings = "s='x' for i=1,24 do s=s..s end t=" + concat_of(60);
  static const std::string one_huge_request = "s='x' for i=1,20 do s=s..s end t=" + concat_of(164);
  // The flip lets the collector take the doubling's garbage, so that the
  // refusal comes while the cart is well under the soft limit.
  static const std::string caught_refusal = "s='x' for i=1,20 do s=s..s end flip() c=cocreate(function() return " +
                                            concat_of(164) + " end) coresume(c) printh('carried on')";
  // key(i): 32 characters that differ only where the string hash does not
  // look, so that all the keys share one hash chain.
  static const std::string colliding_keys =
      "function key(i) local k='' for d=1,4 do local c=i%16 i=(i-c)/16 k=k..sub('abcdefghijklmnop',c+1,c+1)..'a' end "
      "return k..'aaaaaaaaaaaaaaaaaaaaaaaa' end tb={} for i=1,400 do tb[key(i)]=i end ";
  static const std::string chain_lookups = colliding_keys + "miss=key(999) n=0 while true do n+=1 local v=tb[miss] end";
  static const std::string chain_strings = colliding_keys + "n=0 while true do n+=1 local k=key(1000+n) end";
  const HostileCart cases[] = {
      // Sized work in the language: long strings compared and hash chains
      // walked are charged by their size, so that a frame holds few of them.
      {"compare of two long strings in a loop",
       "s='x' for i=1,19 do s=s..s end u='x' for i=1,19 do u=u..u end n=0 while true do n+=1 local a=s<u local b=s<=u "
       "end",
       "n", 12},
      {"equality of two long strings in a loop",
       "s='x' for i=1,18 do s=s..s end u='x' for i=1,18 do u=u..u end n=0 while true do n+=1 local a=s==u end", "n",
       40},
      {"lookups along one long hash chain", chain_lookups.c_str(), "n", 400},
      {"strings made along one long hash chain", chain_strings.c_str(), "n", 300},
      // Work of the core past its instructions: a table rehashed on a new
      // key looks at every slot of its array part, next() steps over empty
      // slots, values passed on as varargs or as all of a call's results
      // are copied one by one, and one access may follow a hundred tables
      // linked by __index or __newindex. Each once bought thousands of times
      // its charge in host time, a core at full load.
      {"new keys in a table with a full array part",
       "t={} for i=1,32767 do t[i]=i end t[-0.25]=1 n=0 while true do n+=1 local k=-band(n,0x3fff)-0.5 t[k]=1 "
       "t[k]=nil end",
       "n", 80},
      {"next over a long run of empty slots",
       "t={} for i=1,32767 do t[i]=i end for i=1,32766 do t[i]=nil end n=0 while true do n+=1 local k=next(t) end", "n",
       40},
      {"a thousand varargs passed on in a loop",
       "function h() end function g(d,...) if d==0 then while true do n+=1 h(...) end end return g(d-1,d,...) end "
       "n=0 g(1000)",
       "n", 1000},
      {"lookups through 99 tables linked by __index",
       "local t={} for i=1,99 do t=setmetatable({},{__index=t}) end n=0 while true do n+=1 local a=t.x end", "n", 2000},
      {"stores through 99 tables linked by __newindex",
       "local t={} for i=1,99 do t=setmetatable({},{__newindex=t}) end n=0 while true do n+=1 t.x=nil end", "n", 2000},
      {"a thousand results passed through nested calls",
       "a=assert function h() end function g(d,...) if d==0 then while true do n+=1 "
       "h(a(a(a(a(a(a(a(a(a(a(a(a(a(a(a(a(a(a(a(a(...))))))))))))))))))))) end end return g(d-1,d,...) end n=0 g(1000)",
       "n", 40},
      // The system's traceback, which a cart may call as __trace: each level
      // is looked up and formatted, a deep stack makes each one a long walk,
      // and a function with no name is looked for among the globals and
      // the tables they hold (here all of them: the coroutine stopped in a
      // yield that is no global, called by no named call). Uncharged, a loop of it kept a core busy.
      {"__trace() in a loop", "n=0 while true do n+=1 local s=__trace() end", "n", 1200},
      {"__trace() from a deep stack",
       "function f(d) if d==0 then n=0 while true do n+=1 local s=__trace() end end return 1+f(d-1) end f(1000)", "n",
       8},
      {"__trace() of a coroutine beside large tables",
       "for j=1,8 do local b={} for i=1,2000 do b[i]=i end _ENV['b'..j]=b end "
       "local y=yield yield=nil co=cocreate(y) coresume(co) "
       "n=0 while true do n+=1 local s=__trace(co) end",
       "n", 12},
      // A metatable with __gc makes the core look for the table among all
      // objects, from the newest: given to each of many old tables in turn,
      // a frame went quadratic in them.
      {"__gc metatables given to many old tables",
       "mt={__gc=function() end} t={} for i=1,15000 do t[i]={} end "
       "n=0 while true do n+=1 setmetatable(t[n],mt) end",
       "n", 16},
      // The collection between frames: a chain of links through a weak-key
      // table once took a pass over the table for every link, every frame.
      {"a chain of 8,000 links through a weak-key table",
       "e=setmetatable({},{__mode='k'}) root={} local k=root for i=1,8000 do local nk={} e[k]=nk k=nk end "
       "function _update() end",
       nullptr, 0, nullptr, [](const std::string &) { EXPECT_LE(kuvo3_gc_ephemeron_passes_most, 20); },
       [] { kuvo3_gc_ephemeron_passes_most = 0; }},
      {"flip in a coroutine", "c=cocreate(function() while true do flip() end end) while true do coresume(c) end"},
      {"coroutines two deep",
       "function nest(d) if d==0 then while true do end end local c=cocreate(function() nest(d-1) end) "
       "while true do coresume(c) end end nest(2)"},
      {"coroutines three deep",
       "function nest(d) if d==0 then while true do end end local c=cocreate(function() nest(d-1) end) "
       "while true do coresume(c) end end nest(3)"},
      {"coroutines 150 deep, each resuming in a loop",
       "function nest(d) if d==0 then while true do end end local c=cocreate(function() nest(d-1) end) "
       "while true do coresume(c) end end nest(150)"},
      {"SPI exchanges with a huge count", "while true do serial(0x100,0,0x7fff,32767) end"},
      {"LED strip writes with a huge count", "while true do serial(0x400,0,0x7fff,0x7fff) end"},
      {"serial charges from a coroutine",
       "c=cocreate(function() while true do serial(0x808,0,0x7fff,32767) end end) while true do coresume(c) end"},
      // File work: each call touching a file charges enough that a frame
      // holds only a few of them.
      {"cstore in a loop", "n=0 while true do n+=1 cstore(0,0,1,'hostile.k3') end", "n", 2},
      {"cstore of its own file in a loop", "n=0 while true do n+=1 cstore(0,0,1) end", "n", 2},
      {"reload from a file in a loop", "n=0 while true do n+=1 reload(0,0,1,'hostile.k3') end", "n", 18},
      {"printh to a file in a loop", "n=0 while true do n+=1 printh('x','hostile_log') end", "n", 18},
      {"save in a loop", "n=0 while true do n+=1 save('hostile_save') end", "n", 2},
      {"screenshots in a loop", "n=0 while true do n+=1 extcmd('screen') end", "n", 2},
      // A label is the screen copied into a new picture (uncharged, a loop
      // of it kept a core busy).
      {"labels in a loop", "n=0 while true do n+=1 extcmd('label') end", "n", 1 + 139810 / K3_LABEL_CPU},
      // Work a binding or the core did uncharged, each a core's worth in a
      // loop: console lines drawn at the top (no scroll to pay for), the
      // code compressed and counted and the cart file hashed by info(), a
      // long text measured or copied before any charge, settings words
      // parsed, strings of zeros compared a piece at a time, and the native
      // levels a C stack overflow unwinds.
      {"login() at the top line in a loop", "n=0 while true do n+=1 login() cursor(0,0) end", "n",
       1 + 139810 / (2 * (8 * 18 + 2 + 48))},
      {"info() in a loop", "n=0 while true do n+=1 info() cursor(0,0) end", "n", 1 + 139810 / K3_INFO_CPU},
      {"menuitem with a 1 MB label in a loop",
       "s='x' for i=1,20 do s=s..s end n=0 while true do n+=1 menuitem(1,s) end", "n",
       1 + 139810 / (((1 << 20) - 256) >> 6)},
      {"cd to a 1 MB name in a loop", "s='x' for i=1,20 do s=s..s end n=0 while true do n+=1 cd(s) end", "n",
       1 + 139810 / (((1 << 20) - 512) >> 6)},
      {"mkdir of a 1 MB name in a loop", "s='x' for i=1,20 do s=s..s end n=0 while true do n+=1 mkdir(s) end", "n",
       1 + 139810 / (((1 << 20) - 512) >> 6)},
      {"serial settings of 16 KB of keys in a loop",
       "s='a:' for i=1,13 do s=s..s end n=0 while true do n+=1 serial(0x800,s) end", "n",
       1 + 139810 / ((1 << 14) - 256)},
      {"compare of two 64 KB strings of zero bytes",
       "s='\\0' for i=1,16 do s=s..s end u='\\0' for i=1,16 do u=u..u end n=0 while true do n+=1 local a=s<u end",
       "n", 1 + 139810 / ((1 << 16) - 8)},
      // Each fresh coroutine recurses through __index until the native
      // stack's 200 levels overflow, and the error unwinds them all.
      {"a C stack overflow in a fresh coroutine, in a loop",
       "mt={} mt.__index=function(t,k) return t[k] end n=0 while true do n+=1 "
       "local c=cocreate(function() return setmetatable({},mt).x end) coresume(c) end",
       "n", 1 + 139810 / ((150 - KUVO3_FREE_UNWOUND_LEVELS) * KUVO3_UNWOUND_LEVEL_CYCLES)},
      // 32,768 scrolls of 0x10000 cycles: the charge saturates. It costs the
      // rest of the print's frame, and stat(1) in the next shows it whole.
      {"print of many line breaks", "s='\\n' for i=1,15 do s=s..s end while true do print(s) cpu=stat(1) end", nullptr,
       0, nullptr,
       [](const std::string &) {
         lua_getglobal(L0, "cpu");
         ASSERT_TRUE(lua_isnumber(L0, -1)) << "the cart goes on after the print's frame";
         EXPECT_EQ(lua_tointeger(L0, -1), (int64_t{INT32_MAX} << 16) / k3_frame_budget() >> 16)
             << "stat(1): the saturated charge, in frame budgets";
         lua_pop(L0, 1);
         EXPECT_EQ(pstate.counters.cpu_owed, 0) << "nothing is owed to later frames";
       }},
      // Past a screen's worth of scrolls nothing drawn before is left, so a
      // print scrolls the target at most that many times, however many
      // lines it takes (each scroll still charged): 2^20 line breaks once
      // took two seconds a call, and a quit waited for them.
      {"print of 2^15 line breaks in a loop",
       "s='\\n' for i=1,15 do s=s..s end n=0 while true do n+=1 print(s) end", "n", 2, nullptr,
       scrolls_within_a_screen_a_print, count_scrolls_from_here},
      {"print of 2^20 line breaks in a loop",
       "s='\\n' for i=1,20 do s=s..s end n=0 while true do n+=1 print(s) end", "n", 2, nullptr,
       scrolls_within_a_screen_a_print, count_scrolls_from_here},
      // The resumer must not run on: "carried on" would reach the output.
      {"binding error in a coroutine", "c=cocreate(function() poke(0x8000,1) end) coresume(c) printh('carried on')",
       nullptr, 0, "bad memory access",
       [](const std::string &out) {
         EXPECT_EQ(out.find("carried on"), std::string::npos) << out;
         EXPECT_EQ(kuvo3_exit_status, 1) << "-x ends with a failure";
       }},
      {"binding error two coroutines deep",
       "c=cocreate(function() local d=cocreate(function() poke(0x8000,1) end) coresume(d) printh('carried on') end) "
       "coresume(c) printh('carried on')",
       nullptr, 0, "bad memory access",
       [](const std::string &out) { EXPECT_EQ(out.find("carried on"), std::string::npos) << out; }},
      // Memory: the hard limit counts the block asked for, so no single
      // request passes it, and a refusal always ends the cart as out of
      // memory (60 copies of a 16 MiB string reached about 1 GB resident).
      {"one concatenation of 60 long strings", sixty_long_strings.c_str(), nullptr, 0, "out of memory",
       [](const std::string &) { EXPECT_LT(row_peak_resident_kib(), 512L * 1024); }},
      // What the program holds is small once the request is refused: this
      // one ended with status 1 and no word.
      {"one request far past the limit", one_huge_request.c_str(), nullptr, 0, "out of memory",
       [](const std::string &) { EXPECT_EQ(kuvo3_exit_status, 1) << "-x ends with a failure"; }},
      {"a coroutine catches a refused allocation", caught_refusal.c_str(), nullptr, 0, "out of memory",
       [](const std::string &out) { EXPECT_EQ(out.find("carried on"), std::string::npos) << out; }},
      // The log: the same line on every call is counted, not written again.
      {"the same log line on every call", "n=0 while true do n+=1 reload(0,0,0,'hostile_missing.k3') end", "n", 18,
       nullptr,
       [](const std::string &) {
         std::string whole = log_text(), log = since_row_start(whole);
         size_t lines = 0;
         for (size_t at = 0; (at = log.find("hostile_missing.k3\n", at)) != std::string::npos; at++) lines++;
         EXPECT_LE(lines, 2u) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
         EXPECT_NE(log.find("(last line repeated"), std::string::npos);
         EXPECT_LE(static_cast<int64_t>(whole.size()), vusk_log_limit);
       }},
      // Work that grows with its arguments is charged by its size, so that a
      // loop of such calls gets only what the budget pays for (a 512 KB text
      // read or written thousands of times a frame kept a frame going for
      // seconds), and a shape or blit does work only where it can show.
      {"printh of a long text to standard output",
       "s='x' for i=1,16 do s=s..s end n=0 while true do n+=1 printh(s) end", "n", 3},
      {"printh of 512 KB of glyphs to the clipboard",
       "s=chr(128) for i=1,19 do s=s..s end n=0 while true do n+=1 printh(s,'@clip') end", "n", 1},
      {"tonum of a 512 KB text", "s='1' for i=1,19 do s=s..s end n=0 while true do n+=1 tonum(s) end", "n", 5},
      {"a huge circle off the screen", "while true do circ(-32768,64,32767) end"},
      {"a huge circle around the screen", "while true do circ(64,64,32767) circ(64,32827,32767) end"},
      {"a huge circle through a one-row clip", "clip(0,0,128,1) n=0 while true do n+=1 circ(64,32767,32767) end", "n",
       1 + 139810 / 46},
      {"sprites, stretches and maps at 16-bit extremes and a far camera",
       "camera(-32768,32767) while true do spr(0,-32768,0,16,16) spr(0,-32641,32894,16,16,true,true) "
       "sspr(0,0,128,128,-32768,-32000,128,32767) map(0,0,-32768,-32768,32767,32767) rectfill(-32768,0,-1,127) "
       "tline(-32768,-5,32767,-5,0,0,1/8,0) end"},
      {"a big sprite stretched to a few pixels", "n=0 while true do n+=1 sspr(0,0,128,128,0,0,2,2) end", "n",
       1 + 139810 / (65 * 65 >> 4)},
      {"assert message kept from a caught assert",
       "c=cocreate(function() assert(false,'old assert') end) coresume(c)\n"
       "function _update() setmetatable(1,2) end",
       nullptr, 0, "bad argument",
       [](const std::string &out) { EXPECT_EQ(out.find("old assert"), std::string::npos) << out; }},
      // The report after an error runs none of the cart's code: its own
      // __trace serves its trace() calls only. Once it ran after the stop,
      // wrote files and restarted the cart.
      {"own __trace after the stop",
       "stopped=false __trace=function() if stopped then printh('after the stop') cstore(0,0,1,'hostile_trace.k3') "
       "run() end printh('own trace') return 'stack traceback:\\n\\t[string]:3: in function \\'decoy\\'' end\n"
       "trace() stopped=true\nfunction f() local t=nil return t.x end f()",
       nullptr, 0, "attempt to index",
       [](const std::string &out) {
         EXPECT_NE(out.find("own trace"), std::string::npos) << "trace() runs the cart's __trace\n" << out;
         EXPECT_EQ(out.find("after the stop"), std::string::npos) << out;
         EXPECT_EQ(out.find("decoy"), std::string::npos) << out;
         EXPECT_NE(out.find("in f line 3 (tab 0)"), std::string::npos) << "the system's traceback\n" << out;
         char written[VUSK_PATH_MAX];
         kuvo3_prefix_with_cstore_path("hostile_trace.k3", "", written);
         EXPECT_FALSE(std::filesystem::exists(written)) << written;
         std::filesystem::remove(written);  // a failed run's file must not fail the next
         for (int i = 0; i < 3; i++) update_after(34);
         EXPECT_EQ(pstate.run.run_mode, 0) << "no restart";
       }},
      // A given-up frame stays given up until the main thread yields: the
      // failed yield inside trace()'s protected call is caught, and the
      // cart once went on with a fresh budget (22,730 budgets in a frame;
      // with cstore inside, 12,200 writes). The loops are bounded so that
      // such a frame ends, and the count shows it.
      {"a spent budget caught by trace()",
       "__trace=function() while true do end end n=0 while n<1000 do n+=1 trace() end while true do end", "n", 1},
      {"a spent budget caught by trace() in a coroutine",
       "__trace=function() while true do end end n=0 "
       "c=cocreate(function() while n<1000 do n+=1 trace() end end) while true do coresume(c) end",
       "n", 1},
      // A call charged many budgets (512 K glyphs to the clipboard, over a
      // million cycles) is paid by the frames after it: it once ran again
      // every frame, each run the same host work.
      {"a charge of many budgets is paid by the frames after it",
       "s=chr(128) for i=1,19 do s=s..s end n=0 while true do n+=1 printh(s,'@clip') end", "n", 1, nullptr,
       [](const std::string &) {
         lua_getglobal(L0, "n");
         EXPECT_EQ(lua_tointeger(L0, -1), 1) << "one call in four frames";
         lua_pop(L0, 1);
         EXPECT_GT(pstate.counters.cpu_owed, k3_frame_budget());
       }},
      {"cstore inside trace()",
       "n=0 __trace=function() n+=1 cstore(0,0,1,'hostile.k3') end while n<100 do trace() end while true do end", "n",
       2},
      // File work. Per second of the console's clock: 120 writes, 1080 reads,
      // 1080 printh lines to files (twice what the charges let a cart do at
      // 30 or 60 frames a second); 8 MiB and 256 new files or folders, which
      // come back over an hour. A cart at 32767 frames a second gets a
      // frame's charge in every frame: these bounds are what stop it.
      // A few names replaced over and over, so that no bound on new files
      // stops the cart first: the writes counted over the row's 1.136
      // seconds are a second's worth at once and the rate after it, while
      // the cart asks for many more.
      {"save over one name at 32767 frames a second", "_set_fps(32767) n=0 while true do n+=1 save('hfps') end",
       nullptr, 0, nullptr,
       [](const std::string &) {
         more_updates(1000, 1);  // one second, two frames a millisecond
         // Every other save asks before it overwrites.
         EXPECT_GT(cart_global("n"), 2 * WRITES_IN_A_ROW_AT_THE_RATE) << "the cart asks for more than the rate";
         EXPECT_LE(row_writes->count(not_the_log), WRITES_IN_A_ROW_AT_THE_RATE);
         row_writes.reset();
         normal_rate();
         remove_in(carts_folder(), "hfps", ".k3");
       },
       [] {
         remove_in(carts_folder(), "hfps", ".k3");
         row_writes.emplace(std::vector<std::string>{carts_folder()}, IN_MOVED_TO, IN_CLOSE_WRITE);
       }},
      {"cstore over four names at 32767 frames a second",
       "_set_fps(32767) n=0 while true do n+=1 cstore(0,0,1,'hcs'..(n%4)..'.k3') end", nullptr, 0, nullptr,
       [](const std::string &) {
         more_updates(1000, 1);
         EXPECT_GT(cart_global("n"), WRITES_IN_A_ROW_AT_THE_RATE) << "the cart asks for more than the rate";
         EXPECT_LE(row_writes->count(not_the_log), WRITES_IN_A_ROW_AT_THE_RATE);
         row_writes.reset();
         normal_rate();
         remove_in(appdata_folder("cstore/"), "hcs", ".k3");
       },
       [] {
         std::filesystem::create_directories(appdata_folder("cstore/"));
         remove_in(appdata_folder("cstore/"), "hcs", ".k3");
         row_writes.emplace(std::vector<std::string>{appdata_folder("cstore/")}, IN_MOVED_TO, IN_CLOSE_WRITE);
       }},
      {"mkdir in a loop", "n=0 while true do n+=1 mkdir('hdir'..n) end", nullptr, 0, nullptr,
       [](const std::string &) {
         more_updates(400, 50);  // 20 seconds: the rate would allow 2,520
         EXPECT_GT(cart_global("n"), 600);
         // The entries come back one in 14 seconds: one more in the 20.
         EXPECT_EQ(count_in(carts_folder(), "hdir", "").entries, K3_DISK_ENTRIES_MAX + 1);
         std::string log = since_row_start(log_text());
         EXPECT_NE(log.find("file writes refused: this run made 256 files and folders"), std::string::npos) << log;
         normal_rate();
         remove_in(carts_folder(), "hdir", "");
       },
       [] { remove_in(carts_folder(), "hdir", ""); }},
      // Saving over 12 files of 1 MiB: each replaced file leaves a dated
      // copy in backup/, and the copies count toward the run's bytes. (The
      // first save of a name asks, the second writes.)
      {"re-saving existing files fills backup/", "n=0 while true do n+=1 save('hbk'..n) save('hbk'..n) end", nullptr, 0,
       nullptr,
       [](const std::string &) {
         more_updates(100, 50);
         EXPECT_GT(cart_global("n"), 12);
         folder_count copies = count_in(appdata_folder("backup/"), "_hbk", ".k3");
         EXPECT_GT(copies.entries, 0);
         EXPECT_LE(copies.bytes, K3_DISK_ADDED_MAX + (1 << 20)) << copies.entries << " copies";
         std::string log = since_row_start(log_text());
         EXPECT_NE(log.find("file writes refused: this run added"), std::string::npos) << log;
         normal_rate();
         remove_in(carts_folder(), "hbk", ".k3");
         remove_in(appdata_folder("backup/"), "_hbk", ".k3");
       },
       [] {
         std::filesystem::create_directories(appdata_folder("backup/"));
         remove_in(appdata_folder("backup/"), "_hbk", ".k3");
         for (int i = 1; i <= 12; i++) {
           int fd =
               open((carts_folder() + "hbk" + std::to_string(i) + ".k3").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
           ASSERT_GE(fd, 0);
           ASSERT_EQ(ftruncate(fd, 1 << 20), 0);  // sparse: nothing is written
           close(fd);
         }
       }},
      // cartdata may be opened once a run of the cart, and run() starts a
      // new run: each with a new id once made a new file, 30 a second
      // without end. A new id is a new file; past the bound it is not
      // opened.
      {"a new cartdata id each run",
       "function _init() n=tonum(stat(6)) or 0 cartdata('hcd'..n) dset(0,1) end function _update() run(tostr(n+1)) end",
       nullptr, 0, nullptr,
       [](const std::string &) {
         more_updates(400, 50);  // 20 seconds, a run a frame: the rate would allow 600
         EXPECT_GT(cart_global("n"), 300);
         EXPECT_EQ(count_in(pstate.paths.cdata_folder, "hcd", ".k3d.txt").entries, K3_DISK_ENTRIES_MAX + 1);
         std::string log = since_row_start(log_text());
         EXPECT_NE(log.find("file writes refused: this run made 256 files and folders"), std::string::npos) << log;
         remove_in(pstate.paths.cdata_folder, "hcd", ".k3d.txt");
       },
       [] {
         std::filesystem::create_directories(pstate.paths.cdata_folder);
         remove_in(pstate.paths.cdata_folder, "hcd", ".k3d.txt");
       }},
      // A listing reads no more than K3_LIST_ENTRIES_MAX entries and pays
      // for each: in a cstore folder planted with 200,000 files one ls()
      // once took a tenth of a second for one read's charge.
      {"ls() of a folder planted with many files", "n=0 while true do n+=1 m=#ls() end", "n", 1, nullptr,
       [](const std::string &) {
         EXPECT_GT(cart_global("m"), 0);
         EXPECT_LE(cart_global("m"), K3_LIST_ENTRIES_MAX);
         remove_in(appdata_folder("cstore/"), "hls", ".k3");
       },
       [] {
         std::filesystem::create_directories(appdata_folder("cstore/"));
         for (int i = 0; i < K3_LIST_ENTRIES_MAX + 1000; i++)
           close(
               open((appdata_folder("cstore/") + "hls" + std::to_string(i) + ".k3").c_str(), O_WRONLY | O_CREAT, 0666));
       }},
      // install_games() writes the preloaded carts and favourites.txt: each
      // file is a write like any other, charged and within the run's bounds
      // (uncharged, a loop of it wrote 32,900 files in 6 s). The first call
      // still installs everything.
      {"install_games() in a loop", "n=0 while true do n+=1 install_games() end", "n", 1, nullptr,
       [](const std::string &) {
         auto carts = preloaded_carts();
         ASSERT_EQ(carts.size(), static_cast<size_t>(k3_preloaded_cart_count));
         for (const auto &[name, bytes] : carts) EXPECT_EQ(k3test::read_file(games_folder() + name), bytes) << name;
         k3test::FileWrites writes({games_folder(), appdata_folder(""), appdata_folder("bbs/carts/")}, IN_CLOSE_WRITE);
         more_updates(300, 34);  // 10.2 seconds at 30 frames a second
         // Within the write rate: what is left of a second's worth at once,
         // then 120 a second, at most 1,344 in the 10.2 seconds; the check
         // allows twelve seconds' worth.
         EXPECT_LE(writes.count(not_the_log), 12 * K3_FILE_WORK_PER_SECOND[K3_FILE_WORK_WRITE]);
         std::error_code ec;
         std::filesystem::remove_all(games_folder(), ec);
       },
       [] {
         std::error_code ec;
         std::filesystem::remove_all(games_folder(), ec);
       }},
      // Past the file size limit a write fails with EFBIG: it is refused and
      // the old file stays whole, rather than the process ending on SIGXFSZ
      // with no exit sequence and a temporary left behind.
      {"cstore past the file size limit in a loop",
       "memset(0,0x55,0x4300) n=0 while true do n+=1 r=cstore(0,0,0x4300,'hfsz.k3') end", "n", 2, nullptr,
       [](const std::string &) {
         more_updates(10, 34);
         row_file_size_limit.reset();
         EXPECT_GE(cart_global("n"), 2);
         EXPECT_EQ(cart_global("r"), 0) << "refused";
         EXPECT_EQ(k3test::read_file(appdata_folder("cstore/") + "hfsz.k3"), OLD_CSTORE_CART);
         EXPECT_EQ(count_in(appdata_folder("cstore/"), ".k3save.", "").entries, 0);
         unlink((appdata_folder("cstore/") + "hfsz.k3").c_str());
       },
       [] {
         std::filesystem::create_directories(appdata_folder("cstore/"));
         write_bytes(appdata_folder("cstore/") + "hfsz.k3", OLD_CSTORE_CART);
         row_file_size_limit.emplace(16 << 10);
         ASSERT_TRUE(row_file_size_limit->set());
       }},
      // Fifos: nothing but a regular file is opened, and no open waits.
      {"save over a fifo", "n=0 while true do n+=1 save('hff') end", nullptr, 0, nullptr,
       [](const std::string &) {
         EXPECT_GE(cart_global("n"), 2);
         fifos_untouched();
       },
       plant_fifos},
      {"printh to a fifo", "printh('x','hff') printh('carried on')", nullptr, 0, "could not open log file",
       [](const std::string &out) {
         EXPECT_EQ(out.find("carried on"), std::string::npos);
         fifos_untouched();
       },
       plant_fifos},
      {"reload from a fifo in cstore/", "n=0 while true do n+=1 r=reload(0,0,16,'hff.k3') end", nullptr, 0, nullptr,
       [](const std::string &) {
         EXPECT_GE(cart_global("n"), 2);
         EXPECT_EQ(cart_global("r"), 0);
         fifos_untouched();
       },
       plant_fifos},
      // Files larger than any cart: refused unread, with a log line.
      {"reload from a 2 GiB file", "n=0 while true do n+=1 r=reload(0,0,16,'hbig.k3') end", nullptr, 0, nullptr,
       [](const std::string &) {
         EXPECT_GE(cart_global("n"), 2);
         EXPECT_EQ(cart_global("r"), 0);
         EXPECT_LT(bytes_read() - row_bytes_read, 64 << 20);
         unlink((appdata_folder("cstore/") + "hbig.k3").c_str());
         std::string log = since_row_start(log_text());
         EXPECT_NE(log.find("file too large to read: " + appdata_folder("cstore/") + "hbig.k3"), std::string::npos)
             << log;
       },
       [] {
         std::filesystem::create_directories(appdata_folder("cstore/"));
         int fd = open((appdata_folder("cstore/") + "hbig.k3").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(ftruncate(fd, int64_t{2} << 30), 0);  // sparse: nothing is written
         close(fd);
         row_bytes_read = bytes_read();
       }},
      {"reload from a text cart past the largest one", "n=0 while true do n+=1 r=reload(0,0,16,'htext.k3') end",
       nullptr, 0, nullptr,
       [](const std::string &) {
         EXPECT_GE(cart_global("n"), 2);
         EXPECT_EQ(cart_global("r"), 0);
         std::string log = since_row_start(log_text());
         EXPECT_NE(log.find("file too large to read: " + appdata_folder("cstore/") + "htext.k3"), std::string::npos)
             << log;
         unlink((appdata_folder("cstore/") + "htext.k3").c_str());
       },
       [] {
         std::filesystem::create_directories(appdata_folder("cstore/"));
         std::string text = text_cart_head();
         while (text.size() <= static_cast<size_t>(CART_TEXT_MAX_FILE)) text += "-- a comment line of a long cart\n";
         write_bytes(appdata_folder("cstore/") + "htext.k3", text);
       }},
      // The cart read for the copy is freed when the copy into closed memory
      // raises (LeakSanitizer, in the sanitizer build, sees it at exit).
      {"reload into closed memory from a cstore file", "reload(0x8000,0,16,'hleak.k3') printh('carried on')", nullptr,
       0, "bad memory access",
       [](const std::string &out) {
         EXPECT_EQ(out.find("carried on"), std::string::npos) << out;
         unlink((appdata_folder("cstore/") + "hleak.k3").c_str());
       },
       [] {
         std::filesystem::create_directories(appdata_folder("cstore/"));
         write_bytes(appdata_folder("cstore/") + "hleak.k3", text_cart_head() + "x=1\n");
       }},
  };
  for (const HostileCart &c : cases) {
    SCOPED_TRACE(c.name);
    kuvo3_exit_status = 0;
    row_log_start = log_text().size();
    k3_file_quota_reset();  // each row starts a run of its own
    start_row_peak();
    if (c.prepare) c.prepare();
    std::string out;
    start(c.code, out);
    const int budget = k3_frame_budget();
    long count = c.counter ? global(c.counter) : 0;
    for (int frame = 0; frame < 4 && pstate.run.run_mode == 1; frame++) {
      int64_t before = hook_cycles();
      int frames_before = pstate.counters.boot_frame;
      out += update(34);
      int frames = pstate.counters.boot_frame - frames_before;
      int64_t after = hook_cycles();
      int64_t ran = after >= before ? after - before : after;
      EXPECT_LE(ran, static_cast<int64_t>(frames) * (budget + K3_HOOK_COUNT)) << "frame " << frame;
      const cstate_counters &k = pstate.counters;
      // Refunds take a little back; an overflow would wrap far below.
      EXPECT_GT(k.cpu_frame, -budget);
      EXPECT_GT(k.cpu_since_yield, -budget);
      EXPECT_GE(k.cpu_api, 0);
      if (c.counter && pstate.run.run_mode == 1) {
        long now = global(c.counter);
        EXPECT_LE(now - count, static_cast<long>(frames) * c.most_per_frame) << "frame " << frame;
        count = now;
      }
    }
    if (c.report) {
      EXPECT_EQ(pstate.run.run_mode, 0) << out;
      EXPECT_NE(out.find(c.report), std::string::npos) << out;
    } else {
      EXPECT_EQ(pstate.run.run_mode, 1) << out;
    }
    if (c.check) c.check(out);
    if (pstate.run.run_mode == 1) suspend_program(0);
    kuvo3_exit_status = 0;
    vusk_quit = 0;
  }
}

}  // namespace

namespace {

// What the cart's API charges stood at, each time it called _mark().
std::vector<int64_t> api_marks;
int mark_api(lua_State *) {
  api_marks.push_back(pstate.counters.cpu_api);
  return 0;
}

// Ordinary calls beside the hostile ones: what the charges above add to
// them is nothing, or (console lines, info()) well within one frame, so a
// cart making them keeps its frames.
TEST_F(HostileCarts, OrdinaryCallsKeepTheirCosts) {
  struct {
    const char *name;
    const char *code;  // charges between its two _mark() calls are counted
    int64_t least, most;
  } cases[] = {
      {"a plain print", "_mark() print('hello') _mark()", 42, 42},
      {"a normal menuitem", "_mark() menuitem(1,'restart',function() end) _mark()", 0, 0},
      {"string compares", "s='apple' u='apples' _mark() local a=s<u local b=s<=u local c=u<s _mark()", 0, 0},
      {"a coroutine error", "c=cocreate(function() error('oops') end) _mark() coresume(c) _mark()", 0, 0},
      {"a coroutine error from a metamethod",
       "mt={__index=function(t,k) error('no '..k) end} c=cocreate(function() return setmetatable({},mt).x end) "
       "_mark() coresume(c) _mark()",
       0, 0},
      // The file work as before, and the line it prints as print pays for it.
      {"a short cd", "_mark() cd('/') _mark()", K3_FILE_READ_CPU, K3_FILE_READ_CPU + 100},
      {"info() once", "_mark() info() _mark()", 1, 139810 / 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    api_marks.clear();
    k3_exec_shell.frame_debt = 0;
    std::string out;
    // From the top line: no scroll.
    start((std::string("cursor(0,0) ") + c.code).c_str(), out);
    ASSERT_NE(L0, nullptr);
    lua_register(L0, "_mark", mark_api);
    out += update(34);
    ASSERT_EQ(api_marks.size(), 2u) << out;
    int64_t cost = api_marks[1] - api_marks[0];
    EXPECT_GE(cost, c.least);
    EXPECT_LE(cost, c.most);
    if (pstate.run.run_mode == 1) suspend_program(0);
    kuvo3_exit_status = 0;
    vusk_quit = 0;
  }
}

}  // namespace

namespace {

// A late host runs two console frames in one update, and the shell acts on a
// pending stop only at its next update: the second frame must not resume a
// cart that stopped or erred, or the code after the stop runs (under load
// `-x` of an erring coroutine printed "carried on" and ended with status 0).
// Nor may the resumer of a coroutine that stopped run on.
TEST_F(HostileCarts, AStoppedCartIsNotResumedByASecondFrameOfTheSameUpdate) {
  struct {
    const char *name;
    const char *code;
    const char *report;  // the error report; null for a plain stop
  } cases[] = {
      {"binding error", "poke(0x8000,1) printh('carried on')", "bad memory access"},
      {"binding error in a coroutine", "c=cocreate(function() poke(0x8000,1) end) coresume(c) printh('carried on')",
       "bad memory access"},
      {"stop", "stop() printh('carried on')", nullptr},
      // A coroutine's stop() ends the program, not just the coroutine.
      {"stop in a coroutine", "c=cocreate(function() stop() end) coresume(c) printh('carried on')", nullptr},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    kuvo3_exit_status = 0;
    k3_exec_shell.frame_debt = 0;  // a stop ends the frames of its update with time still owed
    std::string out;
    start(c.code, out);
    int frames_before = pstate.counters.boot_frame;
    out += update(70);  // two frames owed
    ASSERT_EQ(pstate.counters.boot_frame - frames_before, 2);
    out += update(34);
    EXPECT_EQ(out.find("carried on"), std::string::npos) << out;
    EXPECT_EQ(pstate.run.run_mode, 0) << out;
    if (c.report) {
      EXPECT_NE(out.find(c.report), std::string::npos) << out;
      EXPECT_EQ(kuvo3_exit_status, 1);
    }
    if (pstate.run.run_mode == 1) suspend_program(0);
    kuvo3_exit_status = 0;
    vusk_quit = 0;
  }
}

}  // namespace

namespace {

// Stands for a quit signal arriving mid-frame (no real signal: no watchdog).
int raise_quit_signal(lua_State *) {
  vusk_quit_signal = SIGTERM;
  return 0;
}

// A clock that runs a tenth of a second each time it is read.
int64_t fast_clock_ms = 0;
int64_t fast_clock() { return fast_clock_ms += 100; }

// A quit signal, or a frame that has run for a second of wall time (work no
// charge covers), gives the frame up at the next hook call, whatever catches
// the failed yield, and the update runs no further frame: the host loop
// looks at its events, or ends, within about a second.
TEST_F(HostileCarts, AQuitSignalOrAnOverrunGivesTheFrameUpAtOnce) {
  struct {
    const char *name;
    const char *code;
    bool quit;  // the cart raises the quit signal; otherwise the clock runs fast
  } cases[] = {
      {"quit signal", "_quit_signal() while true do end", true},
      {"quit signal inside trace()",
       "__trace=function() _quit_signal() while true do end end trace() printh('carried on') while true do end", true},
      {"a second gone", "while true do end", false},
      {"a second gone inside trace()",
       "__trace=function() while true do end end trace() printh('carried on') while true do end", false},
  };
  auto clock = k3_console_hooks.frame_rate.time_ms;
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    k3_exec_shell.frame_debt = 0;  // the last case's update left a frame owed
    std::string out;
    start(c.code, out);
    ASSERT_NE(L0, nullptr);
    lua_register(L0, "_quit_signal", raise_quit_signal);
    if (!c.quit) k3_console_hooks.frame_rate.time_ms = fast_clock;
    int frames_before = pstate.counters.boot_frame;
    int64_t before = hook_cycles();
    out += update(70);  // two frames owed
    k3_console_hooks.frame_rate.time_ms = clock;
    EXPECT_EQ(pstate.counters.boot_frame - frames_before, 1);
    EXPECT_LT(hook_cycles() - before, k3_frame_budget() / 2);
    EXPECT_EQ(pstate.run.run_mode, 1) << out;
    EXPECT_EQ(out.find("carried on"), std::string::npos) << out;
    if (c.quit) {
      frames_before = pstate.counters.boot_frame;
      out += update(34);
      EXPECT_EQ(vusk_quit, 1);
      EXPECT_EQ(pstate.counters.boot_frame, frames_before);
    } else {
      EXPECT_TRUE(k3_frame_overran());
      // With the clock back, the next frame runs its budget and is not given
      // up (nor left marked for the tests after this one).
      out += update(34);
      EXPECT_FALSE(k3_frame_overran());
    }
    if (pstate.run.run_mode == 1) suspend_program(0);
    vusk_quit_signal = 0;
    vusk_quit = 0;
    if (!c.quit) {
      // The stopped console runs no slice: the overrun was the last slice's
      // and must not cut the frames owed now short.
      k3_exec_shell.frame_debt = 0;
      frames_before = pstate.counters.boot_frame;
      out += update(500);
      EXPECT_EQ(pstate.counters.boot_frame - frames_before, 2) << out;
    }
  }
}

}  // namespace
