// install_demos() and install_games(): unpack the cart archives data.pod
// carries into the carts root (and the bulletin-board cache).
#include <string.h>

#include <string>

#include "cart/cart_file.h"
#include "console/cstate.h"
#include "console/exec/k3_exec.h"
#include "console/exec/k3_console_text.h"
#include "console/storage/k3_file_quota.h"
#include "framework/archive/vusk_podfile.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_folders.h"
#include "framework/core/vusk_memory.h"
#include "shell/browser/k3_download.h"
#include "shell/browser/k3_download_internal.h"
#include "shell/browser/k3_fendle.h"
#include "shell/k3_preloaded_carts.h"

namespace {

// Item pos of data.pod read as an archive; null when it is missing or is
// no archive (a cart image, say).
cpod *data_archive(int pos) {
  cpod *data = pstate.resources.data_pod;
  cfile *f = data ? static_cast<cfile *>(cpod_get_item(data, pos, VUSK_TYPE_FILE)) : nullptr;
  if (!f || !f->data || f->size < 4 || memcmp(f->data, "CPOD", 4) != 0) return nullptr;
  f->pos = 0;
  cpod *pod = vusk_load_pod_file(f);
  f->pos = 0;
  return pod;
}

cfile *archive_file(cpod *pod, int slot) { return static_cast<cfile *>(cpod_get_item(pod, slot, VUSK_TYPE_FILE)); }

// Each file the installers write is a write like any a cart asks for: it
// pays the write's charge whether or not it is done, it keeps within the
// run's file bounds, and the old file stays whole when the disk refuses the
// new one. A loop of install commands is paced by the charges, and its
// writes by the bounds.
bool write_file(const std::string &path, const cfile *item) {
  spend_cpu(K3_FILE_WRITE_CPU);
  int64_t before = k3_disk_size(path.c_str());
  if (!k3_file_work_allowed(K3_FILE_WORK_WRITE, before < 0)) return false;
  bool ok = cart_replace_file(path.c_str(), item->data, item->data && item->size > 0 ? item->size : 0) == 0;
  k3_disk_wrote(path.c_str(), before);
  return ok;
}

// The carts root's folder, made when missing (a new folder within the
// run's bounds).
std::string root_folder(const char *name) {
  std::string dir = std::string(pstate.paths.carts_root) + name;
  int64_t before = k3_disk_size(dir.c_str());
  if (before < 0 && k3_file_work_allowed(K3_FILE_WORK_WRITE, 1)) {
    vusk_mkdir(dir.c_str());
    k3_disk_wrote(dir.c_str(), before);
  }
  return dir;
}

void install_games_from_archive() {
  cpod *pod = data_archive(K3_DATA_POD_GAMES_ITEM);
  if (!pod) return;
  std::string dir = root_folder("games/");
  for (int i = 1; i <= k3_preloaded_cart_count; i++) {
    cfile *f = archive_file(pod, i);
    if (!f) continue;
    const k3_preloaded_cart &g = k3_preloaded_carts[i - 1];
    std::string cached = get_bbs_cart_filename(g.lid);
    if (!cached.empty()) write_file(cached, f);
    write_file(dir + g.file_name, f);
    kuvo_print(g.title);
  }
  vusk_destroy_pod(pod);
}

}  // namespace

void install_demo_carts() {
  kuvo_print_col("installing demo carts to /demos/", 14);
  cpod *pod = data_archive(K3_DATA_POD_DEMOS_ITEM);
  if (!pod) return;
  std::string dir = root_folder("demos/");
  for (int k = 0; k < k3_demo_cart_count; k++) {
    cfile *f = archive_file(pod, k);
    if (!f) continue;
    write_file(dir + k3_demo_cart_files[k], f);
    kuvo_print(k3_demo_cart_files[k]);
  }
  vusk_destroy_pod(pod);
}

void install_preloaded_bbs_carts() {
  kuvo_print_col("installing games to /games/", 14);
  // The browser's lists exist (favourites.txt read) and the favourites are
  // on disk before the carts go in; read back after.
  fendle_init();
  char favourites[VUSK_PATH_MAX];
  vusk_prefix_with_appdata_path("favourites.txt", favourites);
  spend_cpu(K3_FILE_WRITE_CPU);
  int64_t before = k3_disk_size(favourites);
  bool saved = k3_file_work_allowed(K3_FILE_WORK_WRITE, before < 0) && save_fendle_favourites() == 0;
  k3_disk_wrote(favourites, before);
  install_games_from_archive();
  // Read back only over what was saved: a list the disk did not take stays
  // as it is in memory.
  spend_cpu(K3_FILE_READ_CPU);
  if (saved && k3_file_work_allowed(K3_FILE_WORK_READ)) reload_favourites();
}
