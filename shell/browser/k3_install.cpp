// install_demos() and install_games(): unpack the cart archives data.pod
// carries into the carts root (and the bulletin-board cache).
#include <string.h>

#include <string>

#include "console/cstate.h"
#include "console/exec/k3_console_text.h"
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

bool write_file(const std::string &path, const cfile *item) {
  cfile *out = vusk_fopen_disk(path.c_str(), "wb");
  if (!out) return false;
  int n = item->data && item->size > 0 ? vusk_fwrite(item->data, 1, item->size, out) : 0;
  vusk_fclose(out);
  return n == (item->data ? item->size : 0);
}

// The carts root's folder, made when missing.
std::string root_folder(const char *name) {
  std::string dir = std::string(pstate.paths.carts_root) + name;
  vusk_mkdir(dir.c_str());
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
  save_fendle_favourites();
  install_games_from_archive();
  reload_favourites();
}
