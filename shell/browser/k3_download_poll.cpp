// The frame loop's side of a download: time-out, cancel keys, and what a
// finished download becomes (a loaded cart, an update notice, a message).
#include <stdio.h>
#include <string.h>

#include <string>

#include "cart/cart_hooks.h"
#include "cart/cart_png.h"
#include "cart/ccart.h"
#include "cart/k3_cart_items.h"
#include "console/cstate.h"
#include "console/exec/k3_console_text.h"
#include "console/exec/k3_exec.h"
#include "console/input/k3_buttons.h"
#include "console/k3_console_hooks.h"
#include "console/exec/k3_program.h"
#include "console/exec/k3_run_chain.h"
#include "console/storage/k3_storage.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_stable.h"
#include "framework/input/vusk_keys.h"
#include "shell/browser/k3_download.h"
#include "shell/browser/k3_download_internal.h"
#include "shell/browser/k3_fendle.h"
#include "shell/browser/k3_fendle_ui.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"
#include "shell/k3_shell_links.h"

namespace {

// The value put in pstate.run.disk_counter when a downloaded or cached cart is to be run for a
// cart program that asked for it; cancel and failure paths set the counter back to 0.
constexpr int LOAD_DELAY = 20;
// How long message-bar notices stay up, in milliseconds, as show_in_bar takes them.
constexpr int NOTICE_MS = 1900;

int64_t now() { return kuvo3_shell_clock(); }

bool cart_running() { return pstate.run.cart_running != 0; }

// A lid a cart can be fetched by: long enough, and safe in a path.
bool usable_lid(const char *lid) { return lid && strlen(lid) >= 2 && is_valid_lid(lid); }

// A message for the player: the console while no cart program runs, the
// message bar otherwise.
void tell(const char *text) {
  if (cart_running()) show_in_bar(text, NOTICE_MS);
  else kuvo_print(text);
}

// Copies through "<to>.tmp" and renames it over the destination; false when the source will not
// open, the temporary will not open, a write is short, closing the output fails or the rename
// fails.
bool copy_file(const std::string &from, const std::string &to) {
  FILE *in = fopen(from.c_str(), "rbe");
  if (!in) return false;
  std::string tmp = to + ".tmp";
  FILE *out = fopen(tmp.c_str(), "wbe");
  bool ok = out != nullptr;
  char buf[4096];
  size_t n;
  while (ok && (n = fread(buf, 1, sizeof buf, in)) > 0) ok = fwrite(buf, 1, n, out) == n;
  fclose(in);
  // Closing flushes what is still buffered, so a write that only fails at the end is caught here.
  if (out && fclose(out) != 0) ok = false;
  // Written aside and renamed, so a failed copy never spoils the cached one.
  if (ok) ok = rename(tmp.c_str(), to.c_str()) == 0;
  if (!ok) remove(tmp.c_str());
  return ok;
}

// Never null, so strlen on the result needs no check.
const char *code_of_working_cart() {
  ccart *cart = k3_working_cart();
  return cart && cart->code ? cart->code : "";
}

// A cart is in: tell the player, or run it when a cart program asked.
void announce_loaded(const char *title, const char *lid) {
  // The console shows the result when no cart program runs, or in exec mode; otherwise the cart
  // program's request is confirmed and a run is queued.
  if (!cart_running() || pstate.resources.exec_mode) {
    print_line_above("downloading.. ok", 6);
    kuvo_print_col(title, 14);
    char line[300];
    // %.200s caps the lid so the whole line fits in the 300-byte buffer.
    snprintf(line, sizeof line, "loaded #%.200s (%d chars)", lid, (int)strlen(code_of_working_cart()));
    kuvo_print(line);
  } else {
    run_chain_confirm_pending();
    pstate.run.pending_action = K3_ACTION_RUN;
    pstate.run.disk_counter = LOAD_DELAY;
  }
}

// An info file fetched on the way to a cart.
void take_info_file(const std::string &target) {
  // Info files are fetched under a temp- name: ".../bbs/temp-abc.nfo" keeps ".../bbs/" (at + 1
  // keeps the slash) and drops the 6 characters of "/temp-", giving ".../bbs/abc.nfo", the copy
  // kept for later visits.
  std::string final_path = target;
  size_t at = final_path.find("/temp-");
  if (at != std::string::npos) final_path = target.substr(0, at + 1) + target.substr(at + 6);

  cstable *info = vusk_load_stable_config(target.c_str());
  if (info && usable_lid(vusk_sts(info, "lid", 0))) {
    if (final_path != target) copy_file(target, final_path);
  } else if (!(info && !strcmp(vusk_sts(info, "catsub", 0), "0"))) {
    // Nothing usable came: the copy kept from an earlier visit will do.
    vusk_destroy_stable(info);
    info = vusk_load_stable_config(final_path.c_str());
    if (!info) {
      if (!cart_running()) kuvo_print("could not connect to bbs");
      set_download_result(K3_DL_RESULT_NO_CONNECTION);
      run_chain_cancel_pending();
      return;
    }
  }

  const char *lid = vusk_sts(info, "lid", 0);
  if (!usable_lid(lid)) {
    // Without a usable lid, catsub tells the cases apart: "0" means the board has no such cart;
    // any other value means the fetch went wrong.
    if (strcmp(vusk_sts(info, "catsub", 0), "0") != 0) {
      tell("could not fetch cart");
      set_download_result(K3_DL_RESULT_NOT_FETCHED);
    } else {
      if (!cart_running()) kuvo_print("could not find cart");
      set_download_result(K3_DL_RESULT_NOT_FOUND);
    }
    run_chain_cancel_pending();
    pstate.run.disk_counter = 0;
  } else {
    std::string cached = std::string(get_bbs_cart_filename(lid));
    // load_working_cart returns 0 on success; only when the cached cart will not load is a
    // download started, which works because the caller has already put the state back to idle.
    bool loaded = load_working_cart(cached.c_str()) == 0;
    set_running_item_from_nfo(info);
    // Kept in app so take_png_cart can announce the title once the cart download finishes.
    snprintf(app.download_title, sizeof app.download_title, "%s", running_item.title);
    if (!loaded) {
      download_bbs_cart(lid);
    } else {
      set_download_result(K3_DL_RESULT_CACHED);
      announce_loaded(app.download_title, lid);
    }
  }
  vusk_destroy_stable(info);
  app.busy_frames = 0;
}

// A cart fetched as a PNG cart.
void take_png_cart(const std::string &target) {
  ccart *cart = load_kuvo3_cart_png(target.c_str());
  // Read straight after the load, since it holds the reason for this attempt.
  int reason = ccart_png_load_result;
  if (cart) {
    prepare_loaded_cart(cart, target.c_str());
    set_download_result(K3_DL_RESULT_DOWNLOADED);
    announce_loaded(app.download_title, get_lid_from_filename(target.c_str()));
    return;
  }
  // For example, a reason of 3 reports -13; reasons with no message below still set the result.
  set_download_result(-10 - reason);
  if (reason == CART_PNG_NOT_PNG) show_in_bar("could not connect to bbs", NOTICE_MS);
  if (reason == CART_PNG_NO_FILE) show_in_bar("could not load", NOTICE_MS);
  if (reason == CART_PNG_TOO_NEW) show_in_bar("future version. please update!", NOTICE_MS);
}

// The list a page file belongs to: its file name is "temp_<name>.pip.png"
// or, for a later page, "temp_<name>__.pip.png"; -1 when none.
int list_of_page(const std::string &target) {
  // Only the file name is compared. Lists with an empty name are skipped, since "temp_.pip.png"
  // would otherwise match them.
  size_t slash = target.rfind('/');
  std::string file = slash == std::string::npos ? target : target.substr(slash + 1);
  for (int i = 0; i < fendle_lists; i++) {
    std::string name = fendle_list[i].name;
    if (name.empty()) continue;
    if (file == "temp_" + name + ".pip.png" || file == "temp_" + name + "__.pip.png") return i;
  }
  return -1;
}

}  // namespace

// The time-out is checked first, then the cancel keys, then a finished download. The time-out
// applies only to a running download, not to one in the background: a timeout of 10 (seconds)
// gives 10000 ms, widened to 64 bits before the multiply.
void update_load_download() {
  int state = download_state_now();
  cstate_run &run = pstate.run;

  if (state == K3_DL_RUNNING && now() - app.download_start > int64_t{cconfig.timeout} * 1000) {
    cancel_download(nullptr);
    run_chain_cancel_pending();
    if (!run.cart_running) print_line_above("download timed out", 6);
    return;
  }

  cbuttons &b = pstate.buttons.b;
  // The pause button cancels only while a cart runs; the press is consumed here, so held is
  // cleared and blocked is set.
  if (vusk_get_key_state(VUSK_SC_ESCAPE) == 3 || (run.cart_running && b.held[0][K3_BUTTON_PAUSE])) {
    cancel_download(nullptr);
    run_chain_cancel_pending();
    if (!run.cart_running) print_line_above("downloading.. cancelled", 6);
    b.held[0][K3_BUTTON_PAUSE] = 0;
    b.blocked[0][K3_BUTTON_PAUSE] = 1;
    return;
  }

  if (state == K3_DL_DONE) {
    // The state goes back to idle before the result is handled, because download_file refuses to
    // start the follow-up cart download unless the state is idle.
    reset_download_state(0);
    std::string target = app.download_target;
    // An info file is acted on for a page download; for an update check it can only set the update
    // notice.
    if (target.find(".nfo") != std::string::npos) {
      if (app.download_kind == K3_DL_KIND_PAGE) take_info_file(target);
      else check_cart_update_nfo();
    } else {
      take_png_cart(target);
    }
  } else if (state == K3_DL_FAILED) {
    reset_download_state(0);
    set_download_result(K3_DL_RESULT_NO_CONNECTION);
    run_chain_cancel_pending();
    tell("download failed");
  }
}

int check_cart_update_nfo() {
  // Only a bulletin-board cart that runs can have a newer version.
  if (!pstate.run.cart_running || !pstate.paths.lid[0]) return 0;
  cstable *info = vusk_load_stable_config(app.download_target);
  if (!info) return 0;
  int offered = 0;
  const char *lid = vusk_sts(info, "lid", 0);
  if (usable_lid(lid) && app.overlay == CAPP_OVERLAY_BROWSER && pstate.run_chain.count == 0 &&
      std::string(get_bbs_cart_filename(lid)) != pitem[0].filename) {
    app.update_cart_notice = 1;
    offered = 1;
  }
  vusk_destroy_stable(info);
  return offered;
}

void update_fendle_download() {
  int state = download_state_now();
  // Idle and background downloads (0 and -1) are left alone here.
  if (state <= 0) return;
  if (state == K3_DL_RUNNING && now() - app.download_start > int64_t{cconfig.timeout} * 1000) {
    cancel_download("timeout");
    return;
  }
  // Results are taken half a second after the start at the earliest.
  if (now() - app.download_start < 500) return;
  if (state == K3_DL_FAILED) {
    reset_download_state(0);
    show_message("could not connect to bbs.", 1500);
    return;
  }
  if (state != K3_DL_DONE) return;
  reset_download_state(0);
  std::string target = app.download_target;
  // The target name picks the handling: an info file, a ".k3.png" cart, or otherwise a list page.
  if (target.find(".nfo") != std::string::npos) {
    check_cart_update_nfo();
  } else if (target.find(".k3.png") != std::string::npos) {
    take_png_cart(target);
  } else {
    int list = list_of_page(target);
    if (list < 0) return;
    // A "__" name is a later page and is appended. A first page replaces the list, and when it
    // loads it is copied to the final path with the cursor set to 1.
    bool append = target.find("__") != std::string::npos;
    if (populate_fendle_list_from_png_file(list, target.c_str(), append ? 1 : 0) != 0) {
      show_message("could not connect to bbs", 1500);
    } else if (!append && app.download_final[0]) {
      copy_file(target, app.download_final);
      fendle_list[list].cursor = 1;
    }
  }
}

void fendle_update_cartridge_to_newer_version() {
  if (fendle_lists <= 0) return;
  cstable *info = vusk_load_stable_config(app.download_target);
  if (!info) return;
  cfendlelist &l = fendle_list[app.fendle_list_index];
  // If the cursor is out of range, the item is left unchanged, but the current item is still acted
  // on below.
  if (l.cursor >= 0 && l.cursor < l.count) {
    cfendleitem *item = get_fendle_item(app.fendle_list_index, l.cursor);
    // The item keeps its picture; the rest comes from the info file.
    cbitmap *label = item->label;
    set_item_from_nfo(item, info);
    item->label = label;
    item->icon = get_icon_for_item(item);
    if (label) extract_label_palette(item);
    if (app.fendle_list_index == FENDLE_LIST_FAVOURITES) save_fendle_favourites();
  }
  vusk_destroy_stable(info);
  suspend_program(0);
  k3_exec_shell.program_ended = 2;
  action_current_fendle_item();
}
