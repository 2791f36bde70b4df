// Commands that act on carts, files and the console as a whole. There is no
// command prompt in this player: a cart calls these, so most of them only
// act in exec mode or do nothing while a cart runs.
//
// Every folder or file a cart names is resolved and must lie inside the
// carts root (k3_path_inside_root); ".." is refused outright where a name
// is joined onto a folder.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cart/cart_clip.h"
#include "cart/cart_file.h"
#include "cart/ccart.h"
#include "cart/code_compress.h"
#include "cart/k3_cart_items.h"
#include "cart/k3_embedded_carts.h"
#include "console/bindings/k3_binding_args.h"
#include "console/bindings/k3_bindings.h"
#include "console/cstate.h"
#include "console/exec/k3_cdata.h"
#include "console/exec/k3_console_text.h"
#include "console/exec/k3_exec.h"
#include "console/exec/k3_program.h"
#include "console/exec/k3_run_chain.h"
#include "console/k3_console_hooks.h"
#include "console/k3_memory.h"
#include "console/k3_tokenize.h"
#include "console/storage/k3_file_quota.h"
#include "console/storage/k3_storage.h"
#include "framework/core/vusk_folders.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_path.h"
#include "framework/core/vusk_util.h"
#include "framework/raster/vusk_bitmap.h"
#include "lang/lconsole.h"

namespace {

constexpr int NAME_LIMIT = 512;
// A name past the limit pays a cycle per 64 bytes beyond it, as the
// language charges a long text it copies.
constexpr k3_text_rate LONG_NAME_RATE = {NAME_LIMIT, KUVO3_BYTES_SHIFT};

// save's overwrite question.
int overwrite_confirmed;

bool running() { return pstate.run.cart_running != 0; }
bool glitching() { return pstate.run.reset_glitch > 0; }

const char *arg_text(lua_State *L, int i) { return lua_type(L, i) == LUA_TSTRING ? lua_tostring(L, i) : nullptr; }

void shell_command(const char *name, const char *arg = "") {
  if (k3_console_hooks.exec.shell_command) k3_console_hooks.exec.shell_command(name, arg);
}

void print_fmt(int colour, const char *fmt, const char *a, const char *b = "", const char *c = "") {
  char line[3 * VUSK_PATH_MAX + 64];
  snprintf(line, sizeof line, fmt, a, b, c);
  kuvo_print_col(line, colour);
}

// root + current folder + rest, as written.
std::string in_current_folder(const char *rest) {
  return std::string(pstate.paths.carts_root) + pstate.paths.current_folder + rest;
}

// True when the text at i is NAME_LIMIT bytes or longer up to its first
// zero; measured no further than that. A text longer still pays for its
// bytes past the limit first, as any long text does.
bool name_too_long(lua_State *L, int i, const char *name) {
  size_t len = 0;
  lua_tolstring(L, i, &len);
  spend_cpu_past_free(len, LONG_NAME_RATE);
  return strnlen(name, NAME_LIMIT) >= NAME_LIMIT;
}

bool is_clip_name(const char *n) {
  return !strcmp(n, "@clip") || !strcmp(n, "@clip.k3") || !strcmp(n, "@clip.png") || !strcmp(n, "@clip.k3.png");
}

}  // namespace

int k3_load(lua_State *L) {
  if (glitching()) return 0;
  save_cdata();
  const char *name = arg_text(L, 1);
  if (!name) return 0;
  const char *crumb = arg_text(L, 2);
  if (!crumb && !running()) reset_run_chain();
  vusk_copy_text(pstate.cart_data.param_next, sizeof pstate.cart_data.param_next, arg_text(L, 3));

  pstate.run.load_result = 0;
  std::string old_name = pstate.paths.cart_filename;
  std::string old_folder = pstate.paths.current_folder;
  if (name[0] == '/') {
    pstate.paths.current_folder[0] = 0;
    name++;
  }
  // Only carts embedded in the program's archive load.
  bool refused = (name[0] == '_' && name[1] == '_') || name[0] == '#' || is_clip_name(name) ||
                 !get_embedded_cart_hash_for_filename(name, 1);
  if (refused || load_working_cart(name) != 0) {
    vusk_copy_text(pstate.paths.current_folder, sizeof pstate.paths.current_folder, old_folder.c_str());
    if (!running()) {
      kuvo_print(pstate.paths.newer_version ? "could not load: future version" : "could not load");
      pstate.paths.newer_version = 0;
    }
    lua_pushboolean(L, 0);
    return 1;
  }

  if (!running()) {
    char folder[VUSK_PATH_MAX], base[VUSK_PATH_MAX], ext[VUSK_PATH_MAX];
    folder[0] = base[0] = ext[0] = 0;
    vusk_split_filename(name, folder, base, ext);
    char line[3 * VUSK_PATH_MAX];
    snprintf(line, sizeof line, "loaded %s%s (%d chars)", base, ext,
             k3_working_cart() ? static_cast<int>(strlen(k3_working_cart()->code)) : 0);
    kuvo_print(line);
  }
  if (crumb && strlen(crumb) > 1) add_run_chain_item(old_name.c_str(), crumb, 0);
  reset_runtime_state();
  kuvo3_reload(&pstate, pstate.memory_cart, 0, 0, 0x4300);
  spend_cpu(K3_CPU_PER_SECOND);
  if (running() && !pstate.resources.exec_mode) {
    pstate.run.pending_action = K3_ACTION_RUN;
    if (old_name != pstate.paths.cart_filename) pstate.run.disk_counter = 30;
  }
  lua_pushboolean(L, 1);
  return 1;
}

int k3_save(lua_State *L) {
  if (pstate.resources.exec_mode) {
    if (ccart *wc = k3_working_cart())
      for (int32_t a = 0; a < 0x4300; a++) kuvo3_poke(nullptr, wc, a, kuvo3_peek(&pstate, pstate.memory_cart, a));
  } else if (running()) {
    kuvo_print("can not save while running");
    return 0;
  }
  spend_cpu(K3_FILE_WRITE_CPU);
  const char *name = arg_text(L, 1);
  if (!name || !name[0]) {
    if (k3_file_work_allowed(K3_FILE_WORK_WRITE)) do_quick_save(1);
    else kuvo_print("save failed");
    return 0;
  }
  if (strlen(name) >= NAME_LIMIT) {
    kuvo_print("filename too long");
    return 0;
  }
  if (is_clip_name(name)) {
    save_cart_to_clipboard(k3_working_cart());
    return 0;
  }
  char k3_name[VUSK_PATH_MAX];
  inject_k3_extention(name, k3_name);
  std::string path = in_current_folder(k3_name);
  char cleaned[VUSK_PATH_MAX];
  vusk_resolve_filename(path.c_str(), cleaned);
  if (strstr(name, "..") || !k3_path_inside_root(cleaned)) {
    kuvo_print("save failed");
    return 0;
  }
  if (vusk_file_exists(path.c_str()) && !overwrite_confirmed) {
    kuvo_print("file already exists");
    kuvo_print_col("overwrite? [y/n]", 14);
    overwrite_confirmed = 1;
    return 0;
  }
  overwrite_confirmed = 0;
  // A new file, or a dated copy of the one replaced.
  if (!k3_file_work_allowed(K3_FILE_WORK_WRITE, 1)) {
    kuvo_print("save failed");
    return 0;
  }
  if (save_working_cart(path.c_str()) == 0) {
    vusk_copy_text(pitem[0].filename, sizeof pitem[0].filename, path.c_str());
    char folder[VUSK_PATH_MAX], base[VUSK_PATH_MAX], ext[VUSK_PATH_MAX];
    folder[0] = base[0] = ext[0] = 0;
    vusk_split_filename(path.c_str(), folder, base, ext);
    print_fmt(6, "saved %s%s", base, ext);
  }
  return 0;
}

int k3_run(lua_State *L) {
  if (glitching()) return 0;
  vusk_copy_text(pstate.cart_data.param_next, sizeof pstate.cart_data.param_next, arg_text(L, 1));
  pstate.run.pending_action = K3_ACTION_RUN;
  return 0;
}

int k3_stop(lua_State *L) {
  if (glitching()) return 0;
  pstate.run.pending_action = K3_ACTION_STOP;
  pstate.draw.ds.camera_x = 0;
  pstate.draw.ds.camera_y = 0;
  if (lua_gettop(L) > 0) k3_print(L);
  lua_settop(L, 0);
  return lua_yield(L, 0);
}

int k3_reboot(lua_State *L) {
  if (running() || unsaved_changes_confirmation()) return 0;
  if (detect_unsaved_changes()) save_backup(pstate.paths.cart_filename, 0);
  shell_command("reboot");
  pstate.run.pending_action = K3_ACTION_REBOOT;
  return lua_yield(L, 0);
}

int k3_shutdown(lua_State *L) {
  if (!pstate.resources.exec_mode && running()) return 0;
  if (unsaved_changes_confirmation()) return 0;
  if (detect_unsaved_changes()) save_backup(pstate.paths.cart_filename, 0);
  vusk_quit = 1;
  return lua_yield(L, 0);
}

int k3_ls(lua_State *L) {
  if (!running()) {
    char filter[VUSK_PATH_MAX];
    vusk_copy_text(filter, sizeof filter, arg_text(L, 1));
    shell_command("ls", filter);
    return 0;
  }
  if (lua_gettop(L) > 0) return 0;
  spend_cpu(K3_FILE_READ_CPU);
  if (!k3_file_work_allowed(K3_FILE_WORK_READ)) return 0;
  char folder[VUSK_PATH_MAX];
  vusk_prefix_with_appdata_path("cstore/", folder);
  lua_createtable(L, 100, 0);
  // Names are looked at before anything is asked of the file system, and
  // the listing ends after K3_LIST_ENTRIES_MAX entries.
  int n = 0, examined = 0;
  if (DIR *dir = opendir(folder)) {
    while (examined < K3_LIST_ENTRIES_MAX) {
      const dirent *e = readdir(dir);
      if (!e) break;
      examined++;
      struct stat st;
      if (!strstr(e->d_name, ".k3") || strchr(e->d_name, '~') || cart_is_save_temporary(e->d_name) ||
          fstatat(dirfd(dir), e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
        continue;
      // The key goes in as a whole number through the ordinary store:
      // lua_rawseti looks a key up as a plain index but stores it raw, and
      // with the table's array part that lookup walked a hash chain for
      // every name, charged by its steps.
      lua_pushunsigned(L, static_cast<lua_Unsigned>(++n));
      lua_pushstring(L, e->d_name);
      lua_rawset(L, -3);
    }
    closedir(dir);
  }
  spend_cpu_size(static_cast<int64_t>(examined) * K3_LIST_ENTRY_CPU);
  return 1;
}

int k3_cd(lua_State *L) {
  const char *dir = arg_text(L, 1);
  if (!dir) {
    print_fmt(12, "directory: /%s", pstate.paths.current_folder);
    return 0;
  }
  if (name_too_long(L, 1, dir)) return 0;
  std::string target =
      dir[0] == '/' ? std::string(pstate.paths.carts_root) + (dir + 1) + "/" : in_current_folder(dir) + "/";
  char cleaned[VUSK_PATH_MAX];
  vusk_resolve_filename(target.c_str(), cleaned);
  if (!k3_path_inside_root(cleaned)) {
    kuvo_print_col("cd: failed", 7);
    return 0;
  }
  spend_cpu(K3_FILE_READ_CPU);
  if (!k3_file_work_allowed(K3_FILE_WORK_READ)) {
    kuvo_print_col("cd: failed", 7);
    return 0;
  }
  cfind find{};
  int found = vusk_find_first(cleaned, "*", &find, 0x4000 | 0x8000);
  vusk_find_close(&find);
  if (found != 0) {
    kuvo_print_col("directory not found", 7);
    return 0;
  }
  // The folder below the root, from the resolved paths so that links
  // inside the root give their real place.
  char root_real[PATH_MAX], target_real[PATH_MAX];
  if (!realpath(pstate.paths.carts_root, root_real) || !realpath(cleaned, target_real)) {
    kuvo_print_col("cd: failed", 7);
    return 0;
  }
  std::string rel = target_real + strlen(root_real);
  while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
  if (!rel.empty()) rel += "/";
  vusk_copy_text(pstate.paths.current_folder, sizeof pstate.paths.current_folder, rel.c_str());
  print_fmt(12, "/%s", pstate.paths.current_folder);
  return 0;
}

int k3_mkdir(lua_State *L) {
  const char *name = arg_text(L, 1);
  if (!name) {
    kuvo_print("mkdir [name]");
    return 0;
  }
  if (name_too_long(L, 1, name)) {
    k3_push_int(L, 0);
    return 1;
  }
  if (strstr(name, "..")) return 0;
  std::string path = in_current_folder(name) + "/";
  char cleaned[VUSK_PATH_MAX];
  vusk_resolve_filename(path.c_str(), cleaned);
  if (!k3_path_inside_root(cleaned)) return 0;
  spend_cpu(K3_FILE_READ_CPU);
  int64_t before = k3_disk_size(path.c_str());
  if (before >= 0 || !k3_file_work_allowed(K3_FILE_WORK_WRITE, 1)) return 0;
  vusk_mkdir(path.c_str());
  k3_disk_wrote(path.c_str(), before);
  return 0;
}

int k3_info(lua_State *) {
  ccart *wc = k3_working_cart();
  if (!wc) return 0;
  if (pstate.paths.cart_filename[0]) {
    char folder[VUSK_PATH_MAX], base[VUSK_PATH_MAX], ext[VUSK_PATH_MAX];
    folder[0] = base[0] = ext[0] = 0;
    vusk_split_filename(pstate.paths.cart_filename, folder, base, ext);
    print_fmt(14, "file: %s%s", base, ext[0] ? ext : ".k3");
  }
  merge_code_from_tabs();
  std::string flat;
  if (kuvo3_flatten_includes(wc->code, flat) != 0 || flat.size() >= 0x40000) return 0;
  // Compressing and counting the code, and reading the cart's file again
  // to hash it beside the working cart, are charged before the work: a
  // share for the file and the hashing, and a part per byte of the code.
  // Uncharged, a loop of info() kept a core busy.
  spend_cpu(K3_INFO_CPU + K3_INFO_CPU_PER_BYTE * static_cast<int>(flat.size()));
  // The compressor is always given its full room: long code needs more
  // than 64 KiB of output.
  std::vector<unsigned char> packed(CODE_COMPRESS_BUFFER);
  int compressed = compress_mini(flat.c_str(), packed.data(), static_cast<int>(flat.size()), CODE_COMPRESS_BUFFER);
  if (compressed < 0) compressed = static_cast<int>(flat.size());
  int tokens = count_tokens(flat.c_str());
  int chars = static_cast<int>(flat.size());
  kuvo_print_2_col("tokens:     %5d /  %d", tokens, 8192, tokens <= 8192 ? 6 : 9);
  kuvo_print_2_col("chars:      %5d / %d", chars, 65535, chars < 65536 ? 6 : 9);
  kuvo_print_2_col("compressed: %5d / %d", compressed, 15360, compressed <= 15360 ? 6 : 9);
  if (detect_unsaved_changes()) kuvo_print("unsaved changes");
  // The file is read like any other: past the reads' bound it is not
  // looked at.
  if (wc->version == KUVO3_CART_VERSION && k3_file_work_allowed(K3_FILE_WORK_READ) && detect_external_changes())
    kuvo_print("external changes");
  return 0;
}

int k3_help(lua_State *) {
  if (running()) return 0;
  static const struct {
    const char *text;
    int colour;
  } lines[] = {
      {"", 6},
      {"commands", 12},
      {"", 6},
      {"load <filename>  save <filename>", 6},
      {"run (or ctrl-r)  resume", 6},
      {"shutdown         reboot", 6},
      {"install_demos    ls", 6},
      {"cd <dirname>     mkdir <dirname>", 6},
      {"cd ..      to go up a directory", 6},
      {"keyconfig  to choose buttons", 6},
      {"fendle     to explore cartridges", 14},
      {"", 6},
      {"press esc to toggle editor view", 6},
      {"alt+enter to toggle fullscreen", 6},
      {"alt+f4 or ctrl-q to fastquit", 6},
      {"", 6},
      {"see kuvo3.txt for more info", 12},
      {"kuvo-3.example.org", 12},
      {"", 6},
  };
  for (const auto &l : lines) kuvo_print_col(l.text, l.colour);
  return 0;
}

int k3_backup(lua_State *) {
  if (running()) return 0;
  save_backup(pstate.paths.cart_filename, 0);
  char folder[VUSK_PATH_MAX], base[VUSK_PATH_MAX], ext[VUSK_PATH_MAX];
  folder[0] = base[0] = ext[0] = 0;
  vusk_split_filename(pstate.paths.cart_filename, folder, base, ext);
  print_fmt(6, "backed up %s%s", base, ext);
  return 0;
}

int k3_keyconfig(lua_State *) {
  shell_command("keyconfig");
  if (k3_console_hooks.exec.block_buttons) k3_console_hooks.exec.block_buttons();
  return 0;
}

int k3_install_games(lua_State *) {
  // The installer prints its own heading.
  shell_command("install_games");
  return 0;
}

int k3_install_demos(lua_State *) {
  shell_command("install_demos");
  return 0;
}

int k3_fendle(lua_State *) {
  kuvo_print("sorry, fendle is not available");
  return 0;
}

int k3_login(lua_State *L) {
  kuvo_print("login unavailable.");
  kuvo_print("please update kuvo-3!");
  lua_pushnil(L);
  return 1;
}

int k3_logout(lua_State *L) {
  lua_pushnil(L);
  return 1;
}

int k3_bbsreq(lua_State *L) {
  if (!pstate.counters.bbsreq_noticed) {
    pstate.counters.bbsreq_noticed = 1;
    k3_show_message("can not connect to bbsreq host", 2000);
  }
  lua_pushnil(L);
  return 1;
}

int k3_scoresub(lua_State *L) {
  if (!pstate.counters.scoresub_noticed) {
    pstate.counters.scoresub_noticed = 1;
    k3_show_message("can not connect to scores host", 2000);
  }
  lua_pushnil(L);
  k3_push_int(L, 0);
  return 2;
}

int k3_folder(lua_State *) { return 0; }
int k3_export(lua_State *) { return 0; }
int k3_import(lua_State *) { return 0; }
