// Downloads against a stand-in wget on PATH (a shell script that copies a
// fixture named by the address, sleeps, or fails), and the install commands
// against the generated data.pod. Nothing leaves the machine.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/wait.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cart/cart_png.h"
#include "cart/ccart.h"
#include "cart/k3_cart_items.h"
#include "console/cstate.h"
#include "console/k3_console_hooks.h"
#include "console/exec/k3_run_chain.h"
#include "console/storage/k3_file_quota.h"
#include "console/storage/k3_storage.h"
#include "framework/archive/vusk_image.h"
#include "framework/archive/vusk_podfile.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_folders.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_memory.h"
#include "framework/input/vusk_keys.h"
#include "framework/raster/vusk_bitmap.h"
#include "shell/browser/k3_download.h"
#include "shell/browser/k3_fendle.h"
#include "shell/browser/k3_fendle_ui.h"
#include "shell/capp.h"
#include "shell/k3_preloaded_carts.h"
#include "shell/k3_shell.h"
#include "tests/support/test_files.h"

namespace {

using k3test::read_file;
using k3test::write_file;
namespace fs = std::filesystem;

int64_t fake_now = 100000;
int64_t fake_clock() { return fake_now; }

// The stand-in: the fixture is the file named by the address's lid (or its
// last path part; "list" for list pages); loopback addresses go to the real
// wget. Names starting "slow" or "held" wait until the test creates the
// file "go" or the fixture "release", "hang" until the fixture creates
// "release" (each gives up once the stand-in's folder is gone); "fail" leaves
// part of a file and exits 4. Every argument vector is logged, one line
// each, and a finished run touches done_<name>.
const char *const stub_wget = R"(#!/bin/sh
d="$K3_STUB_DIR"
printf '%s|' "$@" >> "$d/argv"
echo >> "$d/argv"
out=""; url=""
while [ $# -gt 0 ]; do
  case "$1" in
    -O) out="$2"; shift 2;;
    --) url="$2"; shift 2;;
    *) shift;;
  esac
done
case "$url" in http://127.0.0.1:*) exec "$K3_REAL_WGET" -q -O "$out" -- "$url";; esac
key="${url##*/}"
case "$url" in *lid=*) key="${url##*lid=}";; esac
case "$url" in *start_index=*) key=list;; esac
case "$key" in
  hang*) while [ -d "$d" ] && [ ! -e "$d/release" ]; do sleep 0.05; done;;
  slow*|held*) while [ -d "$d" ] && [ ! -e "$d/go" ] && [ ! -e "$d/release" ]; do sleep 0.05; done;;
esac
case "$key" in fail*) printf partial > "$out"; touch "$d/done_$key"; exit 4;; esac
if [ -f "$d/fixtures/$key" ]; then cp "$d/fixtures/$key" "$out" 2>/dev/null; st=$?; else st=8; fi
touch "$d/done_$key" 2>/dev/null
exit $st
)";

// The first executable of that name on the search path, or "".
std::string find_program(const char *name, const std::string &path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string p = path.substr(start, end - start) + "/" + name;
    if (end > start && access(p.c_str(), X_OK) == 0) return p;
    start = end + 1;
  }
  return "";
}

// The threads of this process, by id.
std::set<std::string> own_threads() {
  std::set<std::string> ids;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator("/proc/self/task", ec)) ids.insert(e.path().filename().string());
  return ids;
}

// An HTTP server on a free loopback port serving a folder, for as long as
// the object lives.
class LoopbackServer {
public:
  explicit LoopbackServer(const std::string &root) {
    std::string port_file = root + "/../port";
    const char *script =
        "import http.server, functools, sys\n"
        "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
        "h.func.log_message = lambda *a: None\n"
        "s = http.server.HTTPServer(('127.0.0.1', 0), h)\n"
        "open(sys.argv[2] + '.tmp', 'w').write(str(s.server_port)); __import__('os').rename(sys.argv[2] + '.tmp', "
        "sys.argv[2])\n"
        "s.serve_forever()\n";
    // The system's interpreter when there is one: version shims start slowly.
    const char *python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    // An earlier server's port must not be taken for this one's.
    remove(port_file.c_str());
    pid_ = fork();
    if (pid_ == 0) {
      execlp(python, "python3", "-c", script, root.c_str(), port_file.c_str(), (char *)nullptr);
      _exit(127);
    }
    // However long the server takes to start, unless it ends first.
    while (pid_ > 0 && port_ == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      port_ = atoi(read_file(port_file).c_str());
      if (port_ == 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
    }
  }
  ~LoopbackServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

private:
  pid_t pid_ = -1;
  int port_ = 0;
};

char arg0[] = "test_shell_download";
char arg1[] = "-headless";
char *args[] = {arg0, arg1, nullptr};

class Download : public ::testing::Test {
protected:
  // Once a process, though --gtest_repeat sets the suite up again: the
  // application starts once (a second start leaks the first one's carts),
  // and the stand-in and the environment are set once.
  static void SetUpTestSuite() {
    if (stub) return;
    kuvo3_shell_clock = fake_clock;
    vusk_process.argc = 2;
    vusk_process.argv = args;
    vusk_main_init(2, args);
    stub = std::make_unique<k3test::TempDir>();
    fs::create_directories(stub->path() + "/bin");
    fs::create_directories(stub->path() + "/fixtures");
    std::string wget = stub->path() + "/bin/wget";
    write_file(wget, stub_wget);
    fs::permissions(wget, fs::perms::owner_all);
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    real_wget = find_program("wget", path);
    setenv("K3_REAL_WGET", real_wget.c_str(), 1);
    setenv("PATH", (stub->path() + "/bin:" + path).c_str(), 1);
    setenv("K3_STUB_DIR", stub->path().c_str(), 1);
    first_threads = own_threads();
  }

  void SetUp() override {
    argv_seen = read_file(stub->path() + "/argv").size();
    // A stand-in's finish mark from an earlier run of the same test (under
    // --gtest_repeat) is not this run's.
    for (const auto &e : fs::directory_iterator(stub->path()))
      if (e.path().filename().string().rfind("done_", 0) == 0) fs::remove(e.path());
    reset_download_state(1);
    snprintf(app.bbs_host, sizeof app.bbs_host, "%s", "bbs.kuvo3.invalid");
    app.overlay = 0;
    reset_run_chain();
    pstate.run.cart_running = 0;
    pstate.run.run_mode = 0;
    pstate.run.pending_action = 0;
    pstate.run.disk_counter = 0;
    pstate.resources.exec_mode = 1;  // console text to standard output
    app.message[0] = 0;
    memset(vuskkey, 0, sizeof vuskkey);
    memset(&pstate.buttons.b, 0, sizeof pstate.buttons.b);
  }

  void TearDown() override {
    reset_download_state(1);
    pstate.resources.exec_mode = 0;
    // A cancelled download's worker runs on, and its stand-in may start
    // only now on a loaded machine: it would log into the next test. Every
    // worker (and so its wget, which it waits for) ends here first.
    write_file(stub->path() + "/release", "");
    EXPECT_TRUE(wait_for_workers(0)) << "a download worker is still running";
    remove((stub->path() + "/release").c_str());
    remove((stub->path() + "/go").c_str());
  }

  // Threads started since the suite began: download workers (nothing else
  // here starts threads). A worker counts from its creation, before it runs.
  static size_t workers() {
    size_t n = 0;
    for (const std::string &id : own_threads()) n += first_threads.count(id) == 0;
    return n;
  }
  // Waits until at most n workers are left, however long they take (the
  // test's time limit stops a wait for one that never ends); true then.
  static bool wait_for_workers(size_t n) {
    while (workers() > n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
  }

  std::string fixture(const std::string &name) const { return stub->path() + "/fixtures/" + name; }
  bool finished(const std::string &name) const { return fs::exists(stub->path() + "/done_" + name); }
  // The argument vectors logged during this test.
  std::string argv_log() const { return read_file(stub->path() + "/argv").substr(argv_seen); }

  // Waits until the worker has reported, however long it takes.
  int wait_for_worker() {
    for (;;) {
      int s = download_state_now();
      if (s != K3_DL_RUNNING && s != K3_DL_BACKGROUND) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Runs the poller and answers what it printed.
  std::string poll() {
    testing::internal::CaptureStdout();
    update_load_download();
    return testing::internal::GetCapturedStdout();
  }

  static std::string per_user(const std::string &name) {
    char path[VUSK_PATH_MAX];
    vusk_prefix_with_appdata_path(name.c_str(), path);
    return path;
  }

  // Removed at exit.
  static std::unique_ptr<k3test::TempDir> stub;
  static std::set<std::string> first_threads;
  static std::string real_wget;
  size_t argv_seen = 0;
};

std::unique_ptr<k3test::TempDir> Download::stub;
std::set<std::string> Download::first_threads;
std::string Download::real_wget;

// A PNG cart of a little program; version overrides the stored version byte.
void write_png_cart(const std::string &path, const char *code, int version = -1) {
  ccart *cart = vusk_create_kuvo3_cart();
  snprintf(cart->code, 256, "%s", code);
  int result = 0;
  cbitmap *picture = make_kuvo3_cart_png_picture(cart, &result);
  ASSERT_NE(picture, nullptr);
  if (version >= 0) {
    // Byte k hides in pixel k: bits 0-1 blue, 2-3 green, 4-5 red, 6-7 alpha.
    uint32_t &w = reinterpret_cast<uint32_t *>(picture->pixels)[0x8000];
    w = (w & ~0x03030303u) | (uint32_t)(version >> 6 & 3) << 24 | (uint32_t)(version >> 4 & 3) << 16 |
        (uint32_t)(version >> 2 & 3) << 8 | (uint32_t)(version & 3);
  }
  ASSERT_EQ(vusk_save_png(path.c_str(), picture), 0);
  vusk_destroy_bitmap(picture);
  vusk_destroy_kuvo3_cart(cart);
}

void write_plain_png(const std::string &path) {
  cbitmap *b = vusk_create_bitmap(4, 4, 32);
  ASSERT_EQ(vusk_save_png(path.c_str(), b), 0);
  vusk_destroy_bitmap(b);
}

// ---- addresses

TEST_F(Download, HostSettingGivesHttpOrHttpsOnly) {
  struct {
    const char *host, *base;
  } cases[] = {
      {"bbs.kuvo3.invalid", "https://bbs.kuvo3.invalid"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"https://example.invalid", "https://example.invalid"},
      {"ftp://example.invalid", ""},
      {"file:///etc", ""},
      {"evil.invalid/x?y=", ""},
      {"user@evil.invalid", ""},
      {"", ""},
  };
  for (auto &c : cases) {
    snprintf(app.bbs_host, sizeof app.bbs_host, "%s", c.host);
    EXPECT_EQ(k3_bbs_base_url(), c.base) << c.host;
  }
}

TEST_F(Download, RequestAddresses) {
  app.play_src = 2;
  app.fendle_filter = 1;
  EXPECT_STREQ(get_bbs_cart_url("https://h.invalid", "mycart-3"),
               "https://h.invalid/bbs/get_cart.php?cat=7&play_src=2&lid=mycart-3");
  EXPECT_STREQ(get_bbs_cart_url("https://h.invalid", "x"), "");
  EXPECT_STREQ(get_bbs_cart_url("https://h.invalid", "../../etc"), "");
  EXPECT_STREQ(get_bbs_nfo_url("mycart-3"),
               "https://bbs.kuvo3.invalid/bbs/cpost_lister3.php?nfo=1&version=000200r&lid=mycart");
  EXPECT_STREQ(get_bbs_nfo_url("a b"), "");
  EXPECT_EQ(get_bbs_list_url("cat=7&sub=2", 32),
            "https://bbs.kuvo3.invalid/bbs/cpost_lister3.php?max=32&start_index=32&cat=7&sub=2&version=000200r&cfil=1");
  // Text a player typed cannot end the query, add a fragment or a line.
  EXPECT_EQ(get_bbs_list_url("search=a b#c\r\n?/", 0),
            "https://bbs.kuvo3.invalid/bbs/cpost_lister3.php?max=32&start_index=0&search=a%20b%23c%0D%0A%3F%2F"
            "&version=000200r&cfil=1");
  EXPECT_EQ(k3_url_encode("a&b=c d/\xff"), "a%26b%3Dc%20d%2F%FF");
  app.fendle_filter = 0;
}

// ---- the worker

TEST_F(Download, CartIsFetchedLoadedAndReported) {
  write_png_cart(fixture("mycart-3"), "-- my cart\nprint('hi')");
  snprintf(app.download_title, sizeof app.download_title, "%s", "my cart");
  download_bbs_cart("mycart-3");
  EXPECT_EQ(app.download_state, K3_DL_RUNNING);
  ASSERT_EQ(wait_for_worker(), K3_DL_DONE);
  std::string cached = per_user("bbs/carts/mycart-3.k3.png");
  EXPECT_TRUE(fs::exists(cached));
  // wget writes a private file, and the address goes after "--" so that it
  // can never be read as an option.
  std::string argv = argv_log();
  EXPECT_EQ(argv.rfind("-q|-O|" + cached + ".part", 0), 0u) << argv;
  EXPECT_NE(argv.find("|--|https://bbs.kuvo3.invalid/bbs/get_cart.php?cat=7&play_src=2&lid=mycart-3|\n"),
            std::string::npos)
      << argv;

  EXPECT_EQ(poll(), "downloading.. ok\nmy cart\nloaded #mycart-3 (22 chars)\n");
  EXPECT_EQ(app.download_state, K3_DL_IDLE);
  EXPECT_EQ(pstate.run.load_result, K3_DL_RESULT_DOWNLOADED);
  EXPECT_STREQ(pitem[0].filename, cached.c_str());
  EXPECT_STREQ(k3_working_cart()->code, "-- my cart\nprint('hi')");
  EXPECT_EQ(app.download_thread, nullptr);
}

TEST_F(Download, WithACartRunningTheLoadedCartRunsAfterTheLoadDelay) {
  write_png_cart(fixture("other-1"), "print(1)");
  add_run_chain_item("from.k3", "back", 1);
  pstate.run.cart_running = 1;
  pstate.run.run_mode = 1;
  pstate.resources.exec_mode = 0;
  download_bbs_cart("other-1");
  ASSERT_EQ(wait_for_worker(), K3_DL_DONE);
  EXPECT_EQ(poll(), "");
  EXPECT_EQ(pstate.run.pending_action, 1);
  EXPECT_EQ(pstate.run.disk_counter, 20);
  ASSERT_EQ(pstate.run_chain.count, 1);
  EXPECT_EQ(pstate.run_chain.items[0].pending, 0);
}

TEST_F(Download, FailedTransferIsAFailureEvenWithAPartialFile) {
  download_file("https://h.invalid/failing.k3.png", per_user("bbs/carts/failing.k3.png").c_str(), 0);
  ASSERT_EQ(wait_for_worker(), K3_DL_FAILED);
  EXPECT_FALSE(fs::exists(per_user("bbs/carts/failing.k3.png")));
  add_run_chain_item("from.k3", "back", 1);
  EXPECT_EQ(poll(), "download failed\n");
  EXPECT_EQ(app.download_state, K3_DL_IDLE);
  EXPECT_EQ(pstate.run.load_result, K3_DL_RESULT_NO_CONNECTION);
  EXPECT_EQ(pstate.run_chain.count, 0);

  // With a cart program running the message goes to the bar.
  pstate.run.cart_running = 1;
  download_file("https://h.invalid/fail2.nfo", per_user("bbs/carts/temp-fail2.nfo").c_str(), 0);
  ASSERT_EQ(wait_for_worker(), K3_DL_FAILED);
  EXPECT_EQ(poll(), "");
  EXPECT_STREQ(app.message, "download failed");
  EXPECT_EQ(app.message_end - app.message_start, 1900);
}

TEST_F(Download, ReplyThatIsNoPictureFailsAPngTarget) {
  write_file(fixture("notpng"), "<html>busy</html>");
  std::string target = per_user("bbs/carts/notpng.k3.png");
  download_file("https://h.invalid/notpng", target.c_str(), 0);
  EXPECT_EQ(wait_for_worker(), K3_DL_FAILED);
  EXPECT_FALSE(fs::exists(target));
  reset_download_state(1);
  // The same bytes are fine for a target that is no picture.
  download_file("https://h.invalid/notpng", per_user("bbs/carts/temp-notpng.nfo").c_str(), 1);
  EXPECT_EQ(wait_for_worker(), K3_DL_DONE);
}

TEST_F(Download, OnlyWebAddressesAreFetched) {
  for (const char *url : {"file:///etc/passwd", "ftp://h.invalid/x", "-O/tmp/x", ""}) {
    reset_download_state(1);
    download_file(url, per_user("bbs/carts/x.nfo").c_str(), 0);
    EXPECT_EQ(wait_for_worker(), K3_DL_FAILED) << url;
  }
  snprintf(app.bbs_host, sizeof app.bbs_host, "%s", "gopher://h.invalid");
  reset_download_state(1);
  download_bbs_cart("mycart-3");
  EXPECT_EQ(wait_for_worker(), K3_DL_FAILED);
  EXPECT_EQ(argv_log(), "");
}

TEST_F(Download, SecondRequestWhileOneRunsIsIgnored) {
  write_file(fixture("slow1"), "lid: slow1\n");
  std::string first = per_user("bbs/carts/temp-slow1.nfo");
  download_file("https://h.invalid/slow1", first.c_str(), 1);
  download_file("https://h.invalid/other", per_user("bbs/carts/temp-other.nfo").c_str(), 0);
  download_bbs_cart("mycart-3");
  download_list("new", "cat=7", 0);
  EXPECT_STREQ(app.download_target, first.c_str());
  EXPECT_STREQ(app.download_url, "https://h.invalid/slow1");
  EXPECT_EQ(app.download_kind, 1);
  write_file(stub->path() + "/go", "");
  EXPECT_EQ(wait_for_worker(), K3_DL_DONE);
  EXPECT_EQ(read_file(first), "lid: slow1\n");
}

TEST_F(Download, WorkerFinishingAfterCancelLeavesStateIdle) {
  write_file(fixture("slow2"), "lid: slow2\n");
  std::string target = per_user("bbs/carts/temp-slow2.nfo");
  remove(target.c_str());
  download_file("https://h.invalid/slow2", target.c_str(), 0);
  cancel_download("download cancelled");
  EXPECT_EQ(app.download_state, K3_DL_IDLE);
  EXPECT_EQ(app.download_thread, nullptr);
  EXPECT_STREQ(app.message, "download cancelled");
  write_file(stub->path() + "/go", "");
  ASSERT_TRUE(wait_for_workers(0));
  EXPECT_TRUE(finished("slow2"));
  EXPECT_EQ(download_state_now(), K3_DL_IDLE);
  // Its file is not taken either.
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(Download, CancelledWorkerCannotCompleteANewerDownload) {
  write_file(fixture("slow3"), "lid: slow3\n");
  download_file("https://h.invalid/slow3", per_user("bbs/carts/temp-slow3.nfo").c_str(), 0);
  cancel_download(nullptr);
  download_file("https://h.invalid/hang3", per_user("bbs/carts/temp-hang3.nfo").c_str(), 0);
  // The hang3 stand-in waits for the fixture's release: the worker that
  // ends is slow3's.
  write_file(stub->path() + "/go", "");
  ASSERT_TRUE(wait_for_workers(1));
  EXPECT_TRUE(finished("slow3"));
  EXPECT_EQ(download_state_now(), K3_DL_RUNNING);
  EXPECT_STREQ(app.download_url, "https://h.invalid/hang3");
  cancel_download(nullptr);
}

// The clock is 64-bit: a download started just before 24.8 days (2^31 ms)
// or 49.7 days (2^32 ms) times out on time past them.
TEST_F(Download, TimeOutCancelsAndDropsThePendingEntry) {
  const int64_t timeout = cconfig.timeout * 1000;
  for (int64_t start : {int64_t{100000}, (int64_t{1} << 31) - timeout / 2, (int64_t{1} << 32) - timeout / 2}) {
    fake_now = start;
    download_file("https://h.invalid/hang4", per_user("bbs/carts/temp-hang4.nfo").c_str(), 0);
    ASSERT_EQ(app.download_state, K3_DL_RUNNING) << "start " << start;
    add_run_chain_item("from.k3", "back", 1);
    fake_now += timeout;
    EXPECT_EQ(poll(), "") << "start " << start;
    EXPECT_EQ(app.download_state, K3_DL_RUNNING) << "start " << start;
    fake_now += 1;
    EXPECT_EQ(poll(), "download timed out\n") << "start " << start;
    EXPECT_EQ(app.download_state, K3_DL_IDLE) << "start " << start;
    EXPECT_EQ(pstate.run_chain.count, 0) << "start " << start;
  }
  fake_now = 100000;
}

TEST_F(Download, BrowserPollerTimesOutOnTimeAcrossTheClockBoundaries) {
  const int64_t timeout = cconfig.timeout * 1000;
  for (int64_t start : {int64_t{100000}, (int64_t{1} << 31) - timeout / 2, (int64_t{1} << 32) - timeout / 2}) {
    fake_now = start;
    app.message[0] = 0;
    download_file("https://h.invalid/hang5", per_user("bbs/temp_new.pip.png").c_str(), 0);
    ASSERT_EQ(app.download_state, K3_DL_RUNNING) << "start " << start;
    fake_now += timeout;
    update_fendle_download();
    EXPECT_EQ(app.download_state, K3_DL_RUNNING) << "start " << start;
    fake_now += 1;
    update_fendle_download();
    EXPECT_EQ(app.download_state, K3_DL_IDLE) << "start " << start;
    EXPECT_STREQ(app.message, "timeout") << "start " << start;
  }
  fake_now = 100000;
}

TEST_F(Download, EscapeOrThePauseButtonCancels) {
  download_file("https://h.invalid/hang5", per_user("bbs/carts/temp-hang5.nfo").c_str(), 0);
  vuskkey[41] = 3;
  EXPECT_EQ(poll(), "downloading.. cancelled\n");
  EXPECT_EQ(app.download_state, K3_DL_IDLE);
  vuskkey[41] = 0;

  // Held pause cancels only while a cart program runs, and stays blocked.
  download_file("https://h.invalid/hang6", per_user("bbs/carts/temp-hang6.nfo").c_str(), 0);
  pstate.buttons.b.held[0][6] = 1;
  EXPECT_EQ(poll(), "");
  EXPECT_EQ(app.download_state, K3_DL_RUNNING);
  pstate.run.cart_running = 1;
  EXPECT_EQ(poll(), "");
  EXPECT_EQ(app.download_state, K3_DL_IDLE);
  EXPECT_EQ(pstate.buttons.b.held[0][6], 0);
  EXPECT_EQ(pstate.buttons.b.blocked[0][6], 1);
}

TEST_F(Download, ListPages) {
  download_list("new", "cat=7", 0);
  EXPECT_EQ(std::string(app.download_target), per_user("bbs/temp_new.pip.png"));
  EXPECT_EQ(std::string(app.download_final), per_user("bbs/new.pip.png"));
  reset_download_state(1);
  // An appended page has no final path.
  download_list("new", "cat=7", 32);
  EXPECT_EQ(std::string(app.download_target), per_user("bbs/temp_new__.pip.png"));
  EXPECT_STREQ(app.download_final, "");
  reset_download_state(1);
  // A list name is part of a file name.
  download_list("../../x", "cat=7", 0);
  EXPECT_EQ(app.download_state, K3_DL_IDLE);
}

TEST_F(Download, ShortOrBadLidCancels) {
  for (const char *lid : {"x", "", "../../etc/x", "a b"}) {
    app.message[0] = 0;
    download_bbs_cart(lid);
    EXPECT_EQ(app.download_state, K3_DL_IDLE) << lid;
    EXPECT_STREQ(app.message, "download failed") << lid;
  }
  EXPECT_EQ(argv_log(), "");
}

// ---- info files and carts that fail to load

struct info_case {
  const char *name;
  const char *info;         // the fetched info file; null: the fetch gives nothing usable
  const char *cached_info;  // the copy from an earlier visit, or null
  const char *printed;
  int result;
};

TEST_F(Download, InfoFileOutcomes) {
  const info_case cases[] = {
      {"no lid, catsub 0", "title: x\ncatsub: 0\n", nullptr, "could not find cart\n", K3_DL_RESULT_NOT_FOUND},
      {"no lid, catsub 2", "title: x\ncatsub: 2\n", nullptr, "could not connect to bbs\n", K3_DL_RESULT_NO_CONNECTION},
      {"cached without lid", "catsub: 2\n", "catsub: 3\n", "could not fetch cart\n", K3_DL_RESULT_NOT_FETCHED},
      {"short lid", "lid: a\ncatsub: 1\n", "lid: b\n", "could not fetch cart\n", K3_DL_RESULT_NOT_FETCHED},
      {"hostile lid", "lid: ../../../../tmp/evil\ncatsub: 1\n", nullptr, "could not connect to bbs\n",
       K3_DL_RESULT_NO_CONNECTION},
      {"hostile lid, catsub 0", "lid: ../evil\ncatsub: 0\n", nullptr, "could not find cart\n", K3_DL_RESULT_NOT_FOUND},
  };
  for (const info_case &c : cases) {
    SCOPED_TRACE(c.name);
    reset_download_state(1);
    reset_run_chain();
    add_run_chain_item("from.k3", "back", 1);
    std::string final_path = per_user("bbs/carts/infocase.nfo");
    remove(final_path.c_str());
    if (c.cached_info) write_file(final_path, c.cached_info);
    write_file(fixture("infocase"), c.info);
    download_file("https://h.invalid/infocase", per_user("bbs/carts/temp-infocase.nfo").c_str(), 0);
    ASSERT_EQ(wait_for_worker(), K3_DL_DONE);
    EXPECT_EQ(poll(), c.printed);
    EXPECT_EQ(pstate.run.load_result, c.result);
    EXPECT_EQ(pstate.run_chain.count, 0);
  }
  EXPECT_FALSE(fs::exists("/tmp/evil.k3.png"));
}

TEST_F(Download, InfoFileLoadsTheCachedCartOrFetchesIt) {
  std::string cached = per_user("bbs/carts/cached-2.k3.png");
  write_png_cart(cached, "print('cached')");
  write_file(fixture("cached"), "lid: cached-2\ntitle: Cached\x01 Cart\ncatsub: 1\n");
  download_file(get_bbs_nfo_url("cached-2"), per_user("bbs/carts/temp-cached-2.nfo").c_str(), 0);
  ASSERT_EQ(wait_for_worker(), K3_DL_DONE);
  EXPECT_EQ(poll(), "downloading.. ok\ncached  cart\nloaded #cached-2 (15 chars)\n");
  EXPECT_EQ(pstate.run.load_result, K3_DL_RESULT_CACHED);
  EXPECT_STREQ(pitem[0].filename, cached.c_str());
  EXPECT_EQ(read_file(per_user("bbs/carts/cached-2.nfo")), read_file(fixture("cached")));

  // Not in the cache: the cart itself is fetched next, keeping the title.
  write_file(fixture("fresh"), "lid: fresh-4\ntitle: Fresh\ncatsub: 1\n");
  write_png_cart(fixture("fresh-4"), "print('fresh')");
  remove(per_user("bbs/carts/fresh-4.k3.png").c_str());
  download_file(get_bbs_nfo_url("fresh-4"), per_user("bbs/carts/temp-fresh-4.nfo").c_str(), 0);
  ASSERT_EQ(wait_for_worker(), K3_DL_DONE);
  EXPECT_EQ(poll(), "");
  EXPECT_EQ(app.download_state, K3_DL_RUNNING);
  EXPECT_EQ(std::string(app.download_target), per_user("bbs/carts/fresh-4.k3.png"));
  ASSERT_EQ(wait_for_worker(), K3_DL_DONE);
  EXPECT_EQ(poll(), "downloading.. ok\nfresh\nloaded #fresh-4 (14 chars)\n");
  EXPECT_EQ(pstate.run.load_result, K3_DL_RESULT_DOWNLOADED);
}

TEST_F(Download, PngCartThatDoesNotLoad) {
  struct {
    const char *name;
    bool future;
    int result;
    const char *message;
  } cases[] = {
      {"picture-1", false, -14, ""},
      {"future-1", true, -13, "future version. please update!"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    reset_download_state(1);
    app.message[0] = 0;
    if (c.future) write_png_cart(fixture(c.name), "print(1)", 20);
    else write_plain_png(fixture(c.name));
    download_bbs_cart(c.name);
    ASSERT_EQ(wait_for_worker(), K3_DL_DONE);
    std::string out = poll();
    EXPECT_EQ(pstate.run.load_result, c.result);
    EXPECT_STREQ(app.message, c.message);
  }
}

// A list page: 1024x544, cells of 128x136 whose rows 128..132 carry text in
// their green bytes; cells from `cells` on are empty.
void write_list_page(const std::string &path, int cells, int first_lid) {
  cbitmap *page = vusk_create_bitmap(1024, 544, 32);
  uint32_t *px = reinterpret_cast<uint32_t *>(page->pixels);
  for (int i = 0; i < 1024 * 544; i++) px[i] = 0xff000000u;
  auto put = [&](int cell, int line, const std::string &text) {
    int x = (cell % 8) * 128, y = (cell / 8) * 136 + 128 + line;
    for (size_t k = 0; k < text.size(); k++) px[y * 1024 + x + (int)k] |= (uint32_t)(unsigned char)text[k] << 8;
  };
  for (int c = 0; c < cells; c++) {
    put(c, 0, std::to_string(first_lid + c) + " 0 1");
    put(c, 1, "cart " + std::to_string(c));
    put(c, 3, "page-" + std::to_string(first_lid + c));
  }
  ASSERT_EQ(vusk_save_png(path.c_str(), page), 0);
  vusk_destroy_bitmap(page);
}

int list_named(const char *name) {
  for (int i = 0; i < fendle_lists; i++)
    if (!strcmp(fendle_list[i].name, name)) return i;
  return -1;
}

TEST_F(Download, BrowserPollerFillsListsAndKeepsOnlyFirstPages) {
  fendle_init();
  int list = list_named("new");
  ASSERT_GE(list, 0);
  std::string final_path = per_user("bbs/new.pip.png");
  remove(final_path.c_str());

  write_list_page(fixture("list"), 2, 100);
  download_list("new", fendle_list[list].request, 0);
  ASSERT_EQ(wait_for_worker(), K3_DL_DONE);
  // Not before half a second has passed.
  update_fendle_download();
  EXPECT_EQ(app.download_state, K3_DL_DONE);
  fake_now += 500;
  update_fendle_download();
  EXPECT_EQ(app.download_state, K3_DL_IDLE);
  EXPECT_EQ(fendle_list[list].cursor, 1);
  EXPECT_EQ(read_file(final_path), read_file(fixture("list")));
  int first_count = fendle_list[list].count;
  EXPECT_GE(first_count, 2);

  // A later page is added to the list and kept nowhere.
  remove(final_path.c_str());
  write_list_page(fixture("list"), 1, 200);
  download_list("new", fendle_list[list].request, 32);
  ASSERT_EQ(wait_for_worker(), K3_DL_DONE);
  fake_now += 500;
  update_fendle_download();
  EXPECT_EQ(fendle_list[list].count, first_count + 1);
  EXPECT_STREQ(get_fendle_item(list, first_count)->lid, "page-200");
  EXPECT_FALSE(fs::exists(final_path));

  // A failed page says so.
  download_file("https://h.invalid/failpage", per_user("bbs/temp_new.pip.png").c_str(), 0);
  ASSERT_EQ(wait_for_worker(), K3_DL_FAILED);
  fake_now += 500;
  update_fendle_download();
  EXPECT_STREQ(app.message, "could not connect to bbs.");
}

TEST_F(Download, UpdateCheckOffersANewerVersionOfTheRunningCart) {
  // "held": the check cannot end before it is moved to the background.
  std::string running = per_user("bbs/carts/held-1.k3.png");
  write_png_cart(running, "print(1)");
  ASSERT_EQ(load_working_cart(running.c_str()), 0);
  snprintf(pstate.paths.lid, sizeof pstate.paths.lid, "%s", "held-1");
  struct {
    const char *name, *info;
    int running, overlay, chain, offered;
  } cases[] = {
      {"newer version", "lid: held-2\n", 1, 2, 0, 1},
      {"same version", "lid: held-1\n", 1, 2, 0, 0},
      {"no lid", "title: x\n", 1, 2, 0, 0},
      {"browser closed", "lid: held-2\n", 1, 0, 0, 0},
      {"started from the run chain", "lid: held-2\n", 1, 2, 1, 0},
      {"no cart running", "lid: held-2\n", 0, 2, 0, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    reset_download_state(1);
    reset_run_chain();
    if (c.chain) add_run_chain_item("from.k3", "back", 0);
    app.update_cart_notice = 0;
    app.overlay = c.overlay;
    pstate.run.cart_running = c.running;
    pstate.resources.exec_mode = 0;
    write_file(fixture("held"), c.info);
    download_file(get_bbs_nfo_url("held-2"), per_user("bbs/carts/temp-held-2.nfo").c_str(), K3_DL_KIND_UPDATE_CHECK);
    download_to_background();
    EXPECT_EQ(app.download_state, K3_DL_BACKGROUND);
    write_file(stub->path() + "/go", "");
    ASSERT_EQ(wait_for_worker(), K3_DL_DONE);
    ASSERT_TRUE(wait_for_workers(0));
    remove((stub->path() + "/go").c_str());
    update_load_download();
    EXPECT_EQ(app.download_state, K3_DL_IDLE);
    EXPECT_EQ(app.update_cart_notice, c.offered);
  }
  app.overlay = 0;
  pstate.paths.lid[0] = 0;
}

TEST_F(Download, NewerVersionReplacesTheCurrentFavouriteAndOpensIt) {
  std::string favourites = per_user("favourites.txt");
  write_file(favourites,
             "|tune-1               |                     |0      |ann              |                     |tune\n");
  fendle_init();
  reload_favourites();
  app.fendle_list_index = FENDLE_LIST_FAVOURITES;
  int at = find_item_index(FENDLE_LIST_FAVOURITES, "tune-1", "");
  ASSERT_GE(at, 0);
  fendle_list[FENDLE_LIST_FAVOURITES].cursor = at;
  std::string info = per_user("bbs/carts/temp-tune.nfo");
  write_file(info, "lid: tune-2\ntitle: Tune Two\nauthor: ann\ncatsub: 1\n");
  snprintf(app.download_target, sizeof app.download_target, "%s", info.c_str());
  remove(per_user("bbs/carts/tune-2.k3.png").c_str());

  fendle_update_cartridge_to_newer_version();
  EXPECT_STREQ(get_fendle_item(FENDLE_LIST_FAVOURITES, at)->lid, "tune-2");
  EXPECT_STREQ(get_fendle_item(FENDLE_LIST_FAVOURITES, at)->title, "tune two");
  EXPECT_NE(read_file(favourites).find("|tune-2 "), std::string::npos);
  EXPECT_EQ(k3_exec_shell.program_ended, 2);
  // Opened again.
  EXPECT_STREQ(running_item.lid, "tune-2");
}

TEST_F(Download, RealWgetAgainstALoopbackServer) {
  if (real_wget.empty()) GTEST_SKIP() << "no wget on the search path";
  std::string root = stub->path() + "/www";
  fs::create_directories(root + "/bbs");
  // The server ignores the query: every cart request gets this file.
  write_png_cart(root + "/bbs/get_cart.php", "print('loop')");
  LoopbackServer server(root);
  ASSERT_GT(server.port(), 0);
  snprintf(app.bbs_host, sizeof app.bbs_host, "http://127.0.0.1:%d", server.port());
  snprintf(app.download_title, sizeof app.download_title, "%s", "loop");

  download_bbs_cart("loop-1");
  ASSERT_EQ(wait_for_worker(), K3_DL_DONE);
  EXPECT_EQ(poll(), "downloading.. ok\nloop\nloaded #loop-1 (13 chars)\n");
  EXPECT_EQ(pstate.run.load_result, K3_DL_RESULT_DOWNLOADED);

  // A reply of 404: wget fails, and the empty file it made is not taken.
  reset_download_state(1);
  std::string info = per_user("bbs/carts/temp-nothing.nfo");
  remove(info.c_str());
  download_file(get_bbs_nfo_url("nothing-1"), info.c_str(), 0);
  ASSERT_EQ(wait_for_worker(), K3_DL_FAILED);
  EXPECT_FALSE(fs::exists(info));
}

// ---- install commands

TEST_F(Download, InstallDemosWithTheHeadCartAsItem3WritesNothing) {
  std::string demos = std::string(pstate.paths.carts_root) + "demos";
  fs::remove_all(demos);
  // Through the console's command hook, as install_demos() calls it.
  testing::internal::CaptureStdout();
  k3_console_hooks.exec.shell_command("install_demos", "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "installing demo carts to /demos/\n");
  EXPECT_FALSE(fs::exists(demos));
}

TEST_F(Download, InstallGamesWritesTheCartsAndTheirCacheFiles) {
  std::string games = std::string(pstate.paths.carts_root) + "games/";
  fs::remove_all(games);
  // Its writes count against the run's file bounds: a run of its own.
  k3_file_quota_reset();
  // Favourites survive the install, and one marked but not yet saved is
  // written first.
  std::string favourites = per_user("favourites.txt");
  write_file(favourites,
             "|kept-1               |                     |0      |ann              |                     |kept\n");
  fendle_init();
  reload_favourites();
  ASSERT_NE(fendle_toggle_favourite_0("added-2", ""), nullptr);
  testing::internal::CaptureStdout();
  k3_console_hooks.exec.shell_command("install_games", "");
  std::string out = testing::internal::GetCapturedStdout();
  std::string expected = "installing games to /games/\n";
  for (const k3_preloaded_cart &g : k3_preloaded_carts) expected += std::string(g.title) + "\n";
  EXPECT_EQ(out, expected);

  cfile *item = static_cast<cfile *>(cpod_get_item(pstate.resources.data_pod, K3_DATA_POD_GAMES_ITEM, VUSK_TYPE_FILE));
  ASSERT_NE(item, nullptr);
  item->pos = 0;
  cpod *pod = vusk_load_pod_file(item);
  item->pos = 0;
  ASSERT_NE(pod, nullptr);
  for (int i = 0; i < k3_preloaded_cart_count; i++) {
    const k3_preloaded_cart &g = k3_preloaded_carts[i];
    cfile *f = static_cast<cfile *>(cpod_get_item(pod, i + 1, VUSK_TYPE_FILE));
    ASSERT_NE(f, nullptr);
    std::string bytes((const char *)f->data, (size_t)f->size);
    EXPECT_EQ(read_file(games + g.file_name), bytes) << g.file_name;
    EXPECT_EQ(read_file(per_user(std::string("bbs/carts/") + g.lid + ".k3.png")), bytes) << g.lid;
  }
  vusk_destroy_pod(pod);
  for (const char *lid : {"kept-1", "added-2"}) {
    EXPECT_NE(read_file(favourites).find(std::string("|") + lid + " "), std::string::npos) << lid;
    EXPECT_GE(find_item_index(FENDLE_LIST_FAVOURITES, lid, ""), 0) << lid;
  }
}

}  // namespace
