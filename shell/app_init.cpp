// Start-up, exit, the boot reset, the head cart and the deferred actions.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "cart/capture/k3_capture.h"
#include "cart/cart_image.h"
#include "cart/cart_text.h"
#include "cart/ccart.h"
#include "cart/k3_cart_items.h"
#include "cart/k3_embedded_carts.h"
#include "console/bindings/k3_draw_bindings.h"
#include "console/cstate.h"
#include "console/exec/k3_cdata.h"
#include "console/exec/k3_console_text.h"
#include "console/serial/k3_serial.h"
#include "console/draw/k3_draw.h"
#include "console/exec/k3_exec.h"
#include "shell/browser/k3_fendle_ui.h"
#include "console/storage/k3_storage.h"
#include "console/exec/k3_program.h"
#include "console/k3_console_hooks.h"
#include "console/k3_random.h"
#include "console/k3_memory.h"
#include "console/k3_runtime_error.h"
#include "extras/vusk_extras.h"
#include "framework/archive/vusk_podfile.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_folders.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_memory.h"
#include "framework/core/vusk_path.h"
#include "framework/core/vusk_signals.h"
#include "framework/input/vusk_keys.h"
#include "framework/platform/vusk_audio_device.h"
#include "framework/platform/vusk_platform.h"
#include "framework/platform/vusk_screen.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_draw.h"
#include "framework/text/vusk_ctext.h"
#include "hw/k3_gpio.h"
#include "shell/browser/k3_download.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"
#include "shell/k3_shell_commands.h"
#include "shell/k3_shell_links.h"
#include "shell/config/k3_app_config.h"
#include "shell/k3_shell_wiring.h"
#include "shell/present/k3_present.h"
#include "sound/vusk_mixer.h"
#include "sound/vusk_sound_control.h"

ccart *kuvo3_system_cart;
int kuvo3_exit_status;
int kuvo3_language_states;

namespace {

// data.pod positions.
constexpr int DATA_SYSTEM_CART = 0, DATA_INTERFACE = 1, DATA_FONT = 2, DATA_HEAD_CART = 3;
// Interface-pod positions.
constexpr int GFX_PALETTE = 1, GFX_TITLE = 4, GFX_ICON = 6;

constexpr int TAB_TEXT_CAPACITY = 65537;  // 65538 bytes with the terminator

const char *const user_folders[] = {"carts/",  "backup/", "cdata/",     "cstore/",
                                    "plates/", "bbs/",    "bbs/carts/", "bbs/labels/"};

cfile *data_item(int pos) {
  return pstate.resources.data_pod ? static_cast<cfile *>(cpod_get_item(pstate.resources.data_pod, pos, VUSK_TYPE_FILE))
                                   : nullptr;
}

// A nested archive held as a file item; damaged tells whether its bytes
// were cut short or damaged.
cpod *archive_item(int pos, bool *damaged = nullptr) {
  cfile *f = data_item(pos);
  if (damaged) *damaged = false;
  if (!f) return nullptr;
  f->pos = 0;
  cpod *pod = vusk_load_pod_file(f);
  if (damaged) *damaged = vusk_pod_read_damaged() != 0;
  f->pos = 0;
  return pod;
}

// Glyph sets of 256 (an item count whose low 8 bits are 0) or else of 96,
// all glyphs bitmaps, each set of one depth, 8 or 32 bits. Anything else
// draws wrong glyphs or none at all.
bool usable_font(cpod *font) {
  if (!font || font->count <= 0) return false;
  int set = (font->count & 0xff) == 0 ? 256 : 96;
  if (font->count % set) return false;
  int depth = 0;
  for (int i = 0; i < font->count; i++) {
    auto *g = static_cast<cbitmap *>(cpod_get_item(font, i, VUSK_TYPE_BITMAP));
    if (!g || g->width <= 0 || g->height <= 0 || (g->bpp != 8 && g->bpp != 32)) return false;
    if (i % set == 0) depth = g->bpp;
    if (g->bpp != depth) return false;
  }
  return true;
}

// Reads data.pod and the three items start-up takes from it; null when all
// is well, else why the player cannot run with it.
const char *load_data_pod(const char *path) {
  pstate.resources.data_pod = vusk_load_pod(path);
  if (!pstate.resources.data_pod) {
    if (access(path, F_OK) != 0) return "there is no such file";
    if (access(path, R_OK) != 0) return "it cannot be read";
    return vusk_pod_read_damaged() ? "it is cut short or damaged" : "it holds no archive";
  }
  // The reader keeps what came before a cut, and a cut item reads as zeros:
  // a font or picture that draws nothing rather than an error.
  if (vusk_pod_read_damaged()) return "it is cut short or damaged";
  cfile *system_cart = data_item(DATA_SYSTEM_CART);
  if (system_cart) kuvo3_system_cart = vusk_load_kuvo3_cart_from_memory(system_cart->data, system_cart->size);
  if (!kuvo3_system_cart) return "item 0 is no system cart";
  bool damaged;
  pstate.resources.interface_pod = archive_item(DATA_INTERFACE, &damaged);
  if (!pstate.resources.interface_pod || damaged ||
      !cpod_get_item(pstate.resources.interface_pod, GFX_PALETTE, VUSK_TYPE_PALETTE))
    return "item 1 is no usable interface pod";
  pstate.resources.font = archive_item(DATA_FONT, &damaged);
  if (damaged || !usable_font(pstate.resources.font)) return "item 2 is no usable font";
  return nullptr;
}

bool is_archive(const cfile *f) { return f && f->size >= 4 && !memcmp(f->data, "CPOD", 4); }

// Decodes an embedded cart image. An item shorter than an image reads as if
// zero-filled to its full size.
ccart *decode_cart_image(const cfile *f) {
  std::vector<unsigned char> image(CART_IMAGE_SIZE, 0);
  memcpy(image.data(), f->data, (size_t)std::min(std::max(f->size, 0), CART_IMAGE_SIZE));
  ccart *cart = vusk_create_kuvo3_cart();
  if (cart) load_kuvo3_cart_32k(cart, image.data());
  return cart;
}

void record_working_cart_hash() {
  pstate.paths.cart_hash[0] = 0;
  if (k3_working_cart()) hash_cart(k3_working_cart(), pstate.paths.cart_hash);
}

// The hash a run records. A loaded or saved cart keeps the hash of its file:
// it names the cart's private cstore file, whose contents the load laid over
// the working cart. Rehashing that would move later stores to a file no load
// reads; nothing else changes a working cart here (there are no editors).
void record_run_cart_hash() {
  if (!pstate.paths.cart_hash[0]) record_working_cart_hash();
}

void create_code_tabs() {
  int tw = app.tab_width < 1 ? 1 : std::min(app.tab_width, 4);
  for (int i = 0; i < KUVO3_CODE_TABS; i++) {
    ctext *t = vusk_create_ctext(nullptr, TAB_TEXT_CAPACITY);
    if (t) {
      t->glyph_w = 4;
      t->line_h = 6;
      t->tab_w = 4 * tw;
    }
    pstate.tabs.tabs[i] = t;
  }
  pstate.tabs.current_tab = 0;
}

void destroy_code_tabs() {
  for (ctext *&t : pstate.tabs.tabs) {
    vusk_destroy_ctext(t);
    t = nullptr;
  }
}

ccart *new_working_cart() {
  ccart *cart = vusk_create_kuvo3_cart();
  pitem[0] = ccartitem{};
  pitem[0].cart = cart;
  pitem_count = 1;
  return cart;
}

// An empty folder setting, or one where nothing can be found, falls back to
// the per-user folder + sub.
void settle_folder(char *path, const char *sub) {
  cfind find{};
  bool usable = path[0] && vusk_find_first(path, "*", &find, 0x4000 | 0x8000) == 0;
  if (path[0]) vusk_find_close(&find);
  if (!usable) vusk_prefix_with_appdata_path(sub, path);
}

[[noreturn]] void end_process(int status) {
  fflush(stdout);
  exit(status);
}

ccart *working_cart_hook() { return k3_working_cart(); }

// Counts the language states the runner makes, so the frame loop can tell
// a state replaced mid-slice (out of memory) from a cart that returned.
int (*register_api)(lua_state *L);
int count_new_state(lua_state *L) {
  kuvo3_language_states++;
  return register_api ? register_api(L) : 0;
}

// What the cart runner asks of the shell and of the parts beside it.
void attach_cart_runner() {
  k3_exec_attach();
  k3_exec_hooks_t &h = k3_console_hooks.exec;
  register_api = h.add_c_functions;
  h.add_c_functions = count_new_state;
  h.stop_all_sounds = vusk_stop_all_sounds;
  h.stop_music = [] { cmusic_stop(nullptr, 0); };
  h.set_draw_display = set_draw_display;
  h.hash_cart = record_run_cart_hash;
  h.overlay_open = [] { return app.overlay != CAPP_OVERLAY_NONE ? 1 : 0; };
  h.reset_fendle_animation = reset_fendle_animation;
  h.exporting = [] { return 0; };
  h.reset_download = reset_download_state;
  h.reset_frame_counter = [] { app.frame_counter = 0; };
  h.reset_extpal_glitch = [] { app.extpal_glitch_end = 0; };
  h.close_pause_menu = [] {
    if (app.pause_page) pstate.buttons.key_queue_len = 0;
    app.pause_page = CAPP_PAUSE_CLOSED;
  };
  k3_exec_shell.host_framerate_control = app.host_framerate_control;
  h.reset_video = reset_video;
  h.gif_recording_by_hand = [] { return video_manual_start; };
  h.shell_command = kuvo3_shell_command;
  k3_storage_attach();
}

// Capture reads its settings from the application record.
void attach_capture() {
  ccart_hooks.capture.gif_len = &app.gif_len;
  ccart_hooks.capture.gif_scale = &app.gif_scale;
  ccart_hooks.capture.screenshot_scale = &app.screenshot_scale;
  ccart_hooks.capture.title = get_embedded_cart_title;
}

// The attach step: every layer's hooks are filled here, lowest layer first,
// before the framework starts.
void attach_layers() {
  vusk_framework_attach();
  kuvo3_attach_application();
  vusk_sound_attach();
  vusk_extras_attach();
  cstate_attach();
  k3_console_hooks.app.working_cart = working_cart_hook;
  gpio_hooks.enable_gpio = &app.enable_gpio;
  gpio_hooks.show_message = show_message;
  gpio_hooks.log = vusk_debug;
  attach_cart_runner();
  attach_shell_wiring();
  attach_capture();
  present_attach();
}

}  // namespace

static void mount_data_pod_carts();

void init_path(char *path, const char *sub) { settle_folder(path, sub); }
void open_filesystem() {}
void do_file_test() {}

void blah(short *samples, int len) {
  printf("post mix len: %d samples\n", len);
  for (int i = 0; i < len; i += 2) samples[i] = 0;
}

void init_editor_state() {}

void get_embedded_cart_title(char *out, int size) {
  if (size <= 0) return;
  out[0] = 0;
  cpod *gfx = pstate.resources.interface_pod;
  cfile *f = gfx ? static_cast<cfile *>(cpod_get_item(gfx, GFX_TITLE, VUSK_TYPE_FILE)) : nullptr;
  if (!f || !f->data) return;
  // The text as stored: the window shows it; capture makes its own
  // file-safe form for file names.
  int n = 0;
  for (int i = 0; i < f->size && f->data[i] && n < size - 1; i++) out[n++] = (char)f->data[i];
  out[n] = 0;
}

void kuvo3_attach_application() {
  vusk_hooks.main_init = vusk_main_init;
  vusk_hooks.vdisk_missing = mount_missing_embedded_cart;
  vusk_hooks.main_update = vusk_main_update;
  vusk_hooks.main_draw = vusk_main_draw;
  vusk_hooks.main_exit = vusk_main_exit;
}

int vusk_main_init(int argc, char **argv) {
  capp_reset(&app);
  vusk_set_application_title("kuvo-3");
  // A termination request ends the run like a quit, so cart data and
  // config.txt are still written; a program that cannot answer it ends
  // within a second.
  vusk_catch_quit_signals();
  vusk_ignore_file_size_signal();
  cstate_reset_all(&pstate);
  attach_layers();

  vusk_init();
  process_arguments(argc, argv);
  if (pstate.resources.exec_mode && !app.cart_filename[0]) {
    // A headless run without a cart has nothing to run.
    const char *name = argc > 0 && argv && argv[0] ? argv[0] : "kuvo3";
    if (const char *slash = strrchr(name, '/')) name = slash + 1;
    fprintf(stderr, "usage: %s -x <cart file> [options]\n", name);
    end_process(1);
  }

  for (const char *sub : user_folders) {
    char path[VUSK_PATH_MAX];
    vusk_prefix_with_appdata_path(sub, path);
    vusk_mkdir(path);
  }

  if (cconfig.screen_width < 32 || cconfig.screen_height < 32) {
    cconfig.screen_width = 580;
    cconfig.screen_height = 540;
  }
  vusk_set_window_size(cconfig.window_width, cconfig.window_height);

  settle_folder(pstate.paths.carts_root, "carts/");
  settle_folder(pstate.paths.cdata_folder, "cdata/");

  init_editor_state();
  pstate.memory_cart = vusk_create_kuvo3_cart();

  char pod_path[VUSK_PATH_MAX];
  vusk_prefix_with_program_path("data.pod", pod_path);
  if (pstate.resources.exec_mode) printf("RUNNING: %s\n", app.cart_filename);

  // Without the archive or one of its first three items there is no font,
  // palette or boot sound to run with: stop here, and say it failed.
  if (const char *problem = load_data_pod(pod_path)) {
    printf("couldn't load %s\n", pod_path);
    fprintf(stderr, "couldn't load %s: %s\n", pod_path, problem);
    vusk_debugf("couldn't load %s: %s\n", pod_path, problem);
    end_process(1);
  }

  vusk_set_window_title("KUVO-3");
  char title[256];
  get_embedded_cart_title(title, sizeof title);
  if (title[0]) vusk_set_window_title(title);

  int w, h;
  if (app.tv_frame) {
    w = 144;
    h = 136;
  } else {
    w = 128 * std::clamp(app.displays_x, 1, 8);
    h = 128 * std::clamp(app.displays_y, 1, 8);
  }
  vusk_set_screen(w, h, 8, 0x100);

  cpod *gfx = pstate.resources.interface_pod;
  if (auto *icon = static_cast<cbitmap *>(cpod_get_item(gfx, GFX_ICON, VUSK_TYPE_BITMAP))) vusk_set_window_icon(icon);
  if (auto *pal = static_cast<cpalette *>(cpod_get_item(gfx, GFX_PALETTE, VUSK_TYPE_PALETTE))) vusk_set_palette(pal);

  for (cbitmap *&d : pstate.resources.displays) d = vusk_create_bitmap(128, 128, 8);
  pstate.resources.draw_target = pstate.resources.displays[0];
  pstate.resources.frame_copy = vusk_create_bitmap(128, 128, 8);
  app.gif_frame = vusk_create_bitmap(128, 128, 8);
  pstate.resources.bitmap_1x1 = vusk_create_bitmap(1, 1, 8);
  pstate.resources.bitmap_8x8 = vusk_create_bitmap(8, 8, 8);

  new_working_cart();

  // No splash picture in this player: straight to the boot.
  boot_init();

  create_code_tabs();
  record_working_cart_hash();

  if (!cconfig.headless) vusk_sound_init(22050, 1);
  cconfig.console_channel_mode = 1;

  if (pstate.resources.exec_mode || app.export_target[0]) {
    char path[VUSK_PATH_MAX];
    if (app.cart_filename[0] == '/') snprintf(path, sizeof path, "%s", app.cart_filename);
    else vusk_prefix_with_current_path(app.cart_filename, path);
    // A headless cart has no boot; it may still load the embedded carts.
    mount_data_pod_carts();
    app.cart_loaded = app.cart_filename[0] && load_working_cart(path) == 0;
    if (!app.cart_loaded) {
      printf("could not load %s\n", app.cart_filename);
      end_process(1);
    }
    if (app.export_target[0]) {
      // Export is not part of this player: nothing is written.
      pstate.resources.exec_mode = 1;
      end_process(0);
    }
    pstate.run.run_mode = K3_RUN_STOPPED;
    pstate.run.pending_action = K3_ACTION_RUN;
  }

  app.play_src = 2;
  return 0;
}

// Everything start-up made, so the exit log counts no live objects.
static void release_resources() {
  vusk_destroy_kuvo3_cart(pstate.memory_cart);
  pstate.memory_cart = nullptr;
  for (ccartitem &it : pitem) {
    vusk_destroy_kuvo3_cart(it.cart);
    it.cart = nullptr;
  }
  pitem_count = 0;
  vusk_destroy_kuvo3_cart(kuvo3_system_cart);
  kuvo3_system_cart = nullptr;
  destroy_code_tabs();
  cstate_resources &r = pstate.resources;
  for (cbitmap *&d : r.displays) {
    vusk_destroy_bitmap(d);
    d = nullptr;
  }
  r.draw_target = nullptr;
  // The sprite bindings' scratch bitmaps go with them.
  for (cbitmap **b : {&r.frame_copy, &r.bitmap_1x1, &r.bitmap_8x8, &app.gif_frame, &tmp_spr_bmp, &tmp_sspr_bmp}) {
    vusk_destroy_bitmap(*b);
    *b = nullptr;
  }
  for (cpod **p : {&r.font, &r.interface_pod, &r.data_pod}) {
    vusk_destroy_pod(*p);
    *p = nullptr;
  }
  free(app.pasted_text);
  app.pasted_text = nullptr;
  k3_capture_exit();
  present_exit();
}

int vusk_main_exit() {
  save_cdata();
  kuvo3_close_listing();
  gpio_close();
  // A download still under way is let go: its worker runs on alone.
  reset_download_state(0);
  release_resources();
  return vusk_exit();
}

void boot_init() {
  pstate.counters.boot_frame = -15;
  pstate.run.run_mode = K3_RUN_BOOT;
  reset_lua_machine();
  reset_runtime_state();
  kuvo_print_col("", 6);
  pstate.draw.ds.pen = 7;
  vusk_clear_bitmap(pstate.resources.draw_target);
  vusk_clear_bitmap(pstate.resources.frame_copy);
  if (ccart *wc = k3_working_cart()) {
    vusk_line(wc->sprites, 2, 2, 5, 5, 7);
    vusk_line(wc->sprites, 5, 2, 2, 5, 7);
  }
  // Summed in 32 unsigned bits: the two counts together pass an int.
  kuvo3_srand((int32_t)((uint32_t)time(nullptr) + (uint32_t)vusk_get_time()));
  vusk_stop_all_sounds();
  if (vusk_hooks.cmusic_stop) vusk_hooks.cmusic_stop(0);
  app.extpal_glitch_end = 0;
  vusk_state.audio_hold = 0;
  while (vusk_keypressed()) vusk_readkey();
}

// Every cart of data.pod (the head cart included) as a file on the virtual
// disk, so that load() and reload() find it by name.
static ccart *make_embedded_cart(const void *source) { return decode_cart_image(static_cast<const cfile *>(source)); }

static void mount_data_pod_carts() {
  clear_embedded_carts();
  if (!pstate.resources.data_pod) return;
  int count = pstate.resources.data_pod->count;
  for (int pos = DATA_HEAD_CART; pos < count; pos++) {
    cfile *f = data_item(pos);
    // The preloaded-carts archive sits among the carts but is none.
    if (!f || is_archive(f)) continue;
    register_embedded_cart(f->name, make_embedded_cart, f);
  }
}

void boot_embedded_cart() {
  clear_embedded_carts();
  cfile *head = data_item(DATA_HEAD_CART);
  if (!head || is_archive(head)) {
    kuvo_print_col("head cart not found", 6);
    return;
  }
  ccart *cart = decode_cart_image(head);
  if (!cart) return;
  cart->version = KUVO3_CART_VERSION;
  prepare_loaded_cart(cart, head->name);

  mount_data_pod_carts();
  // The running cart is the one a reload() names first: it is mounted now.
  get_embedded_cart_hash_for_filename(head->name, 0);
  pstate.run.run_mode = K3_RUN_STOPPED;
  pstate.run.pending_action = K3_ACTION_RUN;
}

void process_command() {
  if (!pstate.run.pending_action) return;
  pstate.run.reset_glitch = 0;
  if (pstate.run.pending_action == K3_ACTION_RUN) {
    run_cart();
    if (pstate.run.run_mode != K3_RUN_RUNNING) {
      // A cart that did not compile stops the console as an error does: its
      // report stays on the stopped screen and a button ends the player.
      // Left in the boot (-run with no head cart) nothing but the window
      // could end it. The frame that the cart which asked for this run was
      // in the middle of (load() and run() are called during a frame), and
      // the load delay that load() set, belong to a run that never started:
      // left standing, they kept the old cart's last frame on the screen.
      suspend_program(0);
      pstate.run.disk_counter = 0;
      // A headless cart that did not start has nothing left to run: end,
      // and say it failed.
      if (pstate.resources.exec_mode) {
        kuvo3_exit_status = 1;
        vusk_quit = 1;
      }
    }
  }
  if (pstate.run.pending_action == K3_ACTION_STOP) suspend_program(0);
  if (pstate.run.pending_action == K3_ACTION_REBOOT) reboot_machine();
  if (pstate.run.pending_action == K3_ACTION_ERROR_REPORT) {
    suspend_program(0);
    reset_lua_machine();
    kuvo_print_col("", 6);
    kuvo_print_col(kuvo3_error_string, 6);
    if (pstate.resources.exec_mode) {
      kuvo3_exit_status = 1;
      vusk_quit = 1;
    }
  }
  if (pstate.run.pending_action == K3_ACTION_REBOOT_LATE) reboot_machine();
  if (pstate.run.pending_action == K3_ACTION_NEW_LANG_STATE) reset_lua_machine();
  pstate.run.pending_action = K3_ACTION_NONE;
}

void reboot_machine() {
  vusk_destroy_kuvo3_cart(pstate.memory_cart);
  pstate.memory_cart = nullptr;
  vusk_destroy_kuvo3_cart(pitem[0].cart);
  pitem[0].cart = nullptr;
  destroy_code_tabs();
  cstate_reset_for_reboot(&pstate);
  init_editor_state();
  pstate.paths.current_folder[0] = 0;
  pstate.memory_cart = vusk_create_kuvo3_cart();
  new_working_cart();
  create_code_tabs();
  boot_init();
  record_working_cart_hash();
}
