#include "shell/browser/k3_download.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>

#include "cart/cart_image.h"
#include "console/cstate.h"
#include "console/exec/k3_console_text.h"
#include "framework/archive/vusk_image.h"
#include "framework/core/vusk_folders.h"
#include "framework/platform/vusk_exec.h"
#include "framework/platform/vusk_thread.h"
#include "shell/browser/k3_download_internal.h"
#include "shell/browser/k3_fendle.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"

namespace {

// The state shared with the worker: the download's generation in the high
// half, its state in the low half. The worker moves it from running to done
// or failed only while the generation is its own, so a cancel (or a newer
// download) that comes first always wins. Static and trivially destructible:
// a worker still running when the program ends never touches freed memory.
std::atomic<uint64_t> shared_word{0};
// Main thread only.
uint32_t generation;

uint64_t pack(uint32_t gen, int state) { return (uint64_t)gen << 32 | (uint32_t)state; }
int state_of(uint64_t w) { return (int32_t)(uint32_t)w; }
uint32_t gen_of(uint64_t w) { return (uint32_t)(w >> 32); }
bool is_running(int state) { return state == K3_DL_RUNNING || state == K3_DL_BACKGROUND; }

// What the worker owns: nothing of it is shared, so overwriting the
// application's download fields cannot change a download under way.
struct download_job {
  uint32_t gen;
  std::string url, target, part;
};

bool file_exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

int64_t now() { return kuvo3_shell_clock(); }

void set_state(int state) {
  shared_word.store(pack(generation, state));
  app.download_state = state;
}

void release_worker() {
  vusk_destroy_thread(app.download_thread);
  app.download_thread = nullptr;
}

bool copy_if_fits(char *dst, size_t size, const std::string &src) {
  if (src.size() >= size) return false;
  memcpy(dst, src.c_str(), src.size() + 1);
  return true;
}

bool keeps_unencoded(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string encode(const char *value, const char *also_kept) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char *p = (const unsigned char *)(value ? value : ""); *p; p++) {
    if (keeps_unencoded(*p) || strchr(also_kept, *p)) {
      out += (char)*p;
    } else {
      out += '%';
      out += hex[*p >> 4];
      out += hex[*p & 15];
    }
  }
  return out;
}

bool is_host_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '[' || c == ']';
}

// The lid without its version: up to the first '-'.
std::string strip_version(const char *lid) {
  std::string s = lid ? lid : "";
  size_t dash = s.find('-');
  return dash == std::string::npos ? s : s.substr(0, dash);
}

}  // namespace

// ---- shared with the rest of the download code

void print_line_above(const char *text, int colour) {
  cdrawstate &ds = pstate.draw.ds;
  ds.cursor_y -= K3_TEXT_LINE_HEIGHT;
  if (ds.cursor_y < 0) ds.cursor_y = 0;
  kuvo_print_col(text, colour);
}

void show_in_bar(const char *text, int ms) {
  snprintf(app.message, sizeof app.message, "%s", text);
  app.message_colour = 15;
  app.message_start = now();
  app.message_end = app.message_start + ms;
}

void set_download_result(int result) {
  app.download_result = result;
  pstate.run.load_result = result;
}

// ---- checks and addresses

std::string k3_url_encode(const char *value) { return encode(value, ""); }

std::string k3_bbs_base_url() {
  std::string host = app.bbs_host;
  std::string scheme = "https://";
  if (host.compare(0, 7, "http://") == 0) {
    scheme = "http://";
    host = host.substr(7);
  } else if (host.compare(0, 8, "https://") == 0) {
    host = host.substr(8);
  }
  while (!host.empty() && host.back() == '/') host.pop_back();
  if (host.empty()) return "";
  for (unsigned char c : host)
    if (!is_host_char(c)) return "";
  return scheme + host;
}

const char *get_bbs_cart_url(const char *host, const char *lid) {
  static std::string url;
  url.clear();
  if (host && *host && lid && strlen(lid) >= 2 && is_valid_lid(lid))
    url = std::string(host) + "/bbs/get_cart.php?cat=7&play_src=" + std::to_string(app.play_src) +
          "&lid=" + k3_url_encode(lid);
  return url.c_str();
}

const char *get_bbs_nfo_url(const char *lid) {
  static std::string url;
  url.clear();
  std::string base = k3_bbs_base_url();
  std::string bare = strip_version(lid);
  if (!base.empty() && is_valid_lid(lid) && !bare.empty())
    url = base + "/bbs/cpost_lister3.php?nfo=1&version=" + K3_BBS_VERSION + (char)get_platform_char() +
          "&lid=" + k3_url_encode(bare.c_str());
  return url.c_str();
}

std::string get_bbs_list_url(const char *request, int start) {
  std::string base = k3_bbs_base_url();
  if (base.empty()) return "";
  // The request is itself query text ("key=value&..."): its separators
  // stay, anything that could end or bend the query is encoded.
  return base + "/bbs/cpost_lister3.php?max=32&start_index=" + std::to_string(start) + "&" + encode(request, "&=%+,:") +
         "&version=" + K3_BBS_VERSION + (char)get_platform_char() + "&cfil=" + std::to_string(app.fendle_filter);
}

// ---- the worker and its state

int download_worker(void *arg) {
  std::unique_ptr<download_job> job(static_cast<download_job *>(arg));
  if (!job) return 0;
  const char *part = job->part.c_str();
  remove(part);
  // A transfer that failed is a failure even when it left part of a file.
  bool ok = vusk_wget_run(job->url.c_str(), part, nullptr) == 0 && file_exists(part);
  if (ok && job->target.find(".png") != std::string::npos) ok = vusk_png_file_decodes(part) != 0;

  uint64_t w = shared_word.load();
  bool current = gen_of(w) == job->gen && is_running(state_of(w));
  if (ok && current) ok = rename(part, job->target.c_str()) == 0;
  remove(part);
  while (current) {
    if (shared_word.compare_exchange_strong(w, pack(job->gen, ok ? K3_DL_DONE : K3_DL_FAILED))) break;
    // Only a move between running and running in the background lets it
    // try again.
    current = gen_of(w) == job->gen && is_running(state_of(w));
  }
  return 0;
}

int download_state_now() {
  uint64_t w = shared_word.load();
  if (gen_of(w) == generation) app.download_state = state_of(w);
  return app.download_state;
}

void download_file(const char *url, const char *path, int kind) {
  if (download_state_now() != K3_DL_IDLE) return;
  release_worker();
  generation++;
  app.download_kind = kind;
  app.download_start = now();
  // Texts that do not fit are refused rather than cut into another path.
  if (!url || !path || !*path || !copy_if_fits(app.download_url, sizeof app.download_url, url) ||
      !copy_if_fits(app.download_target, sizeof app.download_target, path)) {
    set_state(K3_DL_FAILED);
    return;
  }
  auto *job = new download_job{generation, url, path, std::string(path) + ".part" + std::to_string(generation)};
  set_state(K3_DL_RUNNING);
  app.download_thread = vusk_create_thread_ex(download_worker, job);
  if (!app.download_thread) {
    delete job;
    set_state(K3_DL_FAILED);
  }
}

void download_to_background() {
  uint64_t w = pack(generation, K3_DL_RUNNING);
  if (shared_word.compare_exchange_strong(w, pack(generation, K3_DL_BACKGROUND))) app.download_state = K3_DL_BACKGROUND;
  else download_state_now();
}

void download_list(const char *name, const char *request, int start) {
  // The name becomes part of a file name: the same characters as a lid.
  if (!is_valid_lid(name)) return;
  char path[VUSK_PATH_MAX];
  std::string temp = std::string("bbs/temp_") + name + (start > 0 ? "__" : "") + ".pip.png";
  if (download_state_now() != K3_DL_IDLE) return;
  vusk_prefix_with_appdata_path(temp.c_str(), path);
  std::string target = path;
  std::string final_path;
  if (start <= 0) {
    vusk_prefix_with_appdata_path((std::string("bbs/") + name + ".pip.png").c_str(), path);
    final_path = path;
  }
  download_file(get_bbs_list_url(request, start).c_str(), target.c_str(), K3_DL_KIND_PAGE);
  copy_if_fits(app.download_final, sizeof app.download_final, final_path);
}

void download_bbs_cart(const char *lid) {
  if (!lid || strlen(lid) < 2 || !is_valid_lid(lid)) {
    cancel_download("download failed");
    return;
  }
  if (download_state_now() != K3_DL_IDLE) return;
  std::string path = get_bbs_cart_filename(lid);
  download_file(get_bbs_cart_url(k3_bbs_base_url().c_str(), lid), path.c_str(), K3_DL_KIND_PAGE);
}

void cancel_download(const char *message) {
  set_state(K3_DL_IDLE);
  release_worker();
  if (message) show_message(message, 1500);
  pstate.run.disk_counter = 0;
}

void reset_download_state(int clear_result) {
  set_state(K3_DL_IDLE);
  release_worker();
  if (clear_result) set_download_result(0);
}

int check_bbs_file_ok(const char *path) {
  if (!path || !file_exists(path)) return 0;
  if (strstr(path, ".png")) return vusk_png_file_decodes(path);
  return 1;
}

void dl_on_load() {
  uint64_t w = shared_word.load();
  if (gen_of(w) == generation && is_running(state_of(w)))
    shared_word.compare_exchange_strong(w, pack(generation, K3_DL_DONE));
  download_state_now();
}

void dl_on_error() {
  uint64_t w = shared_word.load();
  if (gen_of(w) == generation && is_running(state_of(w)))
    shared_word.compare_exchange_strong(w, pack(generation, K3_DL_FAILED));
  download_state_now();
}
