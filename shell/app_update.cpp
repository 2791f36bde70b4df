// The update hook: host time becomes console frames through a 16.16 frame
// debt; each console frame reads the buttons and runs the boot step, the
// pause menu or one slice of the cart. Also the message bar, global keys,
// the reset glitch and the devkit input feeds.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cart/k3_cart_items.h"
#include "cart/capture/k3_capture.h"
#include "console/cstate.h"
#include "console/exec/k3_console_text.h"
#include "console/exec/k3_exec.h"
#include "console/exec/k3_exec_hooks.h"
#include "console/exec/k3_frame_rate.h"
#include "console/storage/k3_storage.h"
#include "shell/browser/k3_fendle_ui.h"
#include "console/input/k3_buttons.h"
#include "console/k3_memory.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_memory.h"
#include "framework/core/vusk_path.h"
#include "framework/core/vusk_random.h"
#include "framework/input/vusk_keys.h"
#include "framework/platform/vusk_clipboard.h"
#include "lang/lua.h"
#include "shell/browser/k3_download.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"
#include "shell/k3_shell_links.h"
#include "shell/k3_shell_wiring.h"
#include "shell/keyconfig/k3_keyconfig.h"
#include "shell/menu/k3_pause_menu.h"
#include "sound/vusk_mixer.h"

int (*kuvo3_shell_clock)() = vusk_get_ticks;

namespace {

constexpr int32_t FRAME = 0x10000;

int previous_update_time;
int gif_parity, disk_parity;
int mouse_x = -1, mouse_y = -1, mouse_b = -1;

// Command history of the absent prompt.
constexpr int HISTORY = 256;
char history[HISTORY][256];
int history_count;

int now() { return kuvo3_shell_clock(); }
bool pressed(int code) { return vusk_get_key_state(code) == 3; }
bool ctrl_held() { return vusk_get_key_state(VUSK_KEY_CTRL) != 0; }

void bar(const char *text, int ms) {
  snprintf(app.message, sizeof app.message, "%s", text);
  app.message_colour = 15;
  app.message_start = now();
  app.message_end = app.message_start + ms;
}

void close_pause_menu() {
  if (app.pause_page) pstate.buttons.key_queue_len = 0;
  app.pause_page = CAPP_PAUSE_CLOSED;
}

int peek(int a) { return kuvo3_peek(&pstate, pstate.memory_cart, a & 0xffff); }
void poke(int a, int v) { kuvo3_poke(&pstate, pstate.memory_cart, a & 0xffff, v); }

// Byte copies through console memory, so any address wraps as memory does.
void copy_bytes(int dest, int src, int n) {
  for (int i = 0; i < n; i++) poke(dest + i, peek(src + i));
}

void scramble_memory() {
  int keep = peek(0x5f2e);
  if (vusk_random(8) == 0) poke(0x5f2c, vusk_random(4));
  for (int i = 0; i < 4; i++) poke(0x5f40, vusk_random(256));
  if (vusk_random(4) == 0) poke(0x5f5e, vusk_random(16));
  vusk_random(3);
  vusk_random(10);
  int writes = app.glitch_test ? 20 * app.glitch_test_runs : 40;
  for (int i = 0; i < writes; i++) {
    int a = vusk_random(0x3000);
    poke(a, vusk_random(256));
  }
  for (int i = 0; i < 2; i++) {
    int k = vusk_random(32);
    poke(0x5f00 + k, vusk_random(140));
  }
  if (vusk_random(4) == 0)
    for (int a : {0x5f31, 0x5f32, 0x5f33}) poke(a, vusk_random(256));
  int n = app.glitch_test ? app.glitch_test_runs : 2;
  for (int i = 0; i < n; i++) {
    int d = 0x400 + vusk_random(0x2800);
    int a = vusk_random(0x800);
    int b = vusk_random(0x800);
    int len = vusk_random(0x400);
    copy_bytes(d, d + a - b, len);
    int t = vusk_random(0x2c00);
    int s = vusk_random(0x2c00);
    len = vusk_random(0x400);
    copy_bytes(t, s, len);
  }
  for (int i = 0; i < n; i++) {
    int p = vusk_random(0x2e00);
    int v = vusk_random(256);
    int len = vusk_random(0x200);
    for (int j = 0; j < len; j++) poke(p + j, v);
  }
  poke(0x5f2e, keep);
}

void append_devkit_key(int code) {
  if (pstate.buttons.key_queue_len >= CAPP_DEVKIT_KEYS) return;
  pstate.buttons.key_queue[pstate.buttons.key_queue_len++] = (unsigned char)code;
}

int gif_frames_for_rate(int fps) {
  if (app.pause_page) return 1;
  if (fps == 60) return gif_parity ? 1 : 0;
  if (fps == 30) return 1;
  if (fps == 15) return 2;
  return 0;
}

void console_frame() {
  cstate_run &run = pstate.run;
  if (run.run_mode != K3_RUN_RUNNING) {
    shell_update_buttons();
    if (app.overlay == 1) shell_keyconfig_update();
    if (app.overlay == 2) fendle_update();
    run.disk_counter = 0;
  } else if (download_state_now() > 0) {
    shell_update_buttons();
    update_load_download();
    if (run.disk_counter > 10) run.disk_counter--;
  } else if (run.disk_counter > 0) {
    run.disk_counter--;
  } else {
    disk_parity ^= 1;
    if (disk_parity) {
      if (run.disk_counter_2 > 31) run.disk_counter_2 = 31;
      if (run.disk_counter_2 > 0) run.disk_counter_2--;
    }
    process_running_keypresses();
    process_devkit_mouse_activity();
    if (run.main_loop_exists < 2) {
      shell_update_buttons();
      pstate.counters.ticks += pstate.frame_rate.fps_current == 30 ? 2 : 1;
      update_paused_menu();
    }
    if (run.reset_glitch <= 2) {
      int states = kuvo3_language_states;
      run_slice();
      // A headless cart ends the program when it stops; one that stopped on
      // an error (its thread dead with an error, or replaced after running
      // out of memory) must not end it with success.
      if (pstate.resources.exec_mode && run.run_mode == K3_RUN_STOPPED &&
          (kuvo3_language_states != states || !L0 || lua_status(L0) > LUA_YIELD))
        kuvo3_exit_status = 1;
      if (run.holdframe) k3_exec_shell.held_frame = 1;
      if (run.main_loop_exists == 2 && pstate.counters.cpu_frame > 0x100000) {
        shell_read_buttons();
        update_paused_menu();
      }
    }
  }
  if (run.run_mode == K3_RUN_BOOT) move_boot();
  if (run.run_mode == K3_RUN_SPLASH) {
    bool any = vusk_get_any_key_down();
    for (int b = 0; b < 7; b++) any |= pstate.buttons.b.held[0][b] != 0;
    if (any) boot_init();
  }

  update_reset_glitch();
  k3_exec_shell.frame_debt -= FRAME;
  gif_parity ^= 1;
  pstate.counters.boot_frame++;
  app.frame_counter++;
  app.busy_frames++;

  for (int i = gif_frames_for_rate(pstate.frame_rate.fps_current); i > 0; i--) shell_record_gif_frame();
}

void paused_frame() {
  shell_update_buttons();
  if (app.pause_page == CAPP_PAUSE_KEYCONFIG) {
    shell_keyconfig_update();
  } else if (app.pause_page == CAPP_PAUSE_CONTROLS) {
    if (pstate.buttons.b.pressed[0][K3_BUTTON_PAUSE]) {
      close_pause_menu();
      // Every button, so that nothing held to leave the picture reaches the cart.
      block_buttons();
    }
  } else {
    process_running_keypresses();
    process_paused_keypresses();
  }
  k3_exec_shell.frame_debt -= FRAME;
  shell_record_gif_frame();
}

void capture_keys() {
  int sel = 0;
  if (app.allow_function_keys)
    for (int k = 0; k < 10; k++)
      if (pressed(VUSK_SC_F1 + k)) sel = k % 5 + 1 > sel ? k % 5 + 1 : sel;
  if (ctrl_held()) {
    const int digits[] = {VUSK_SC_6, VUSK_SC_7, VUSK_SC_8, VUSK_SC_9};
    for (int i = 0; i < 4; i++)
      if (pressed(digits[i]) && i + 1 > sel) sel = i + 1;
  }
  if ((ctrl_held() && pressed(VUSK_SC_0)) || vusk_get_key_state(VUSK_KEY_ALT)) return;
  if (sel == 1) {
    if (shell_save_screenshot() == 0)
      bar("saved screenshot to desktop", 1400);
    else
      bar("** failed to save screenshot", 1900);
  } else if (sel == 3) {
    reset_video(1);
    bar("set video starting point", 1400);
  } else if (sel == 4) {
    int seconds = 0;
    int r = shell_save_gif(&seconds);
    char text[CAPP_MESSAGE_SIZE];
    if (r == 9)
      snprintf(text, sizeof text, "no video recorded (rec: ctrl-8)");
    else if (r > 0)
      snprintf(text, sizeof text, "** failed to save video");
    else
      snprintf(text, sizeof text, "saved %d second gif to desktop", seconds + 1);
    bar(text, 1900);
    reset_video(2);
  }
}

void audio_hold() {
  if (pstate.run.run_mode != K3_RUN_RUNNING || !pstate.run.cart_running) return;
  int b = pstate.kuvo3_ram[0x5f2f];
  int &c = vusk_state.audio_hold;
  if (!app.pause_page) {
    if (b == 1)
      c = 1;
    else
      c = (c >= 1 && c <= 4) ? c + 1 : 0;
  } else {
    if (b == 2)
      c = (c >= 1 && c <= 4) ? c + 1 : 0;
    else
      c = 1;
  }
}

void controller_notices() {
  if (pstate.run.run_mode == K3_RUN_BOOT || pstate.run.run_mode == K3_RUN_SPLASH) {
    vusk_state.controller_connected = vusk_state.controller_disconnected = 0;
    return;
  }
  char text[64];
  if (vusk_state.controller_connected) {
    snprintf(text, sizeof text, "joystick %d connected", vusk_state.controller_connected & 0xff);
    bar(text, 1400);
    vusk_state.controller_connected = 0;
  }
  if (vusk_state.controller_disconnected) {
    snprintf(text, sizeof text, "joystick %d disconnected", vusk_state.controller_disconnected & 0xff);
    bar(text, 1400);
    vusk_state.controller_disconnected = 0;
  }
}

// The button code and the frame-rate control read the shell's settings from
// their own records.
void share_settings() {
  for (int i = 0; i < KUVO3_BUTTON_KEYS; i++) {
    int k = app.button_keys[i];
    k3_input.button_keys[i] = k > 0 && k < VUSK_NUM_KEYS ? k : 0;
  }
  k3_input.joystick_index = app.joystick_index;
  k3_input.glitch_test = app.glitch_test;
  k3_input.pause_menu_open = app.pause_page != CAPP_PAUSE_CLOSED;
  // Copied each update: config.txt and the options are read after start-up
  // wired the runner.
  k3_exec_shell.host_framerate_control = app.host_framerate_control;
}

// The folder searches of an open ls listing.
cfind ls_find;
bool ls_find_open;

}  // namespace

void show_message(const char *text, int ms) {
  snprintf(app.message, sizeof app.message, "%.255s", text ? text : "");
  app.message_start = now();
  app.message_colour = 15;
  app.message_end = app.message_start + 400 + ms;
}

void show_message_ex(const char *text, int ms) { show_message(text, ms); }

void show_message_2(const char *fmt, int ms, int a, int b) {
  char text[260];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  snprintf(text, sizeof text, fmt ? fmt : "", a, b);
#pragma GCC diagnostic pop
  show_message(text, ms);
}

void show_message_2_ex(const char *fmt, int ms, int a, int b) { show_message_2(fmt, ms, a, b); }

void show_message_hover(const char *fmt, int a, int b) {
  if (app.message_end > now() + 10) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  snprintf(app.message_hover, sizeof app.message_hover, fmt ? fmt : "", a, b);
#pragma GCC diagnostic pop
}

void toggle_mute() {
  // The audio thread reads the volumes: write them through the mixer.
  if (cconfig.sound_volume) {
    shell_set_sound_volume(0);
    bar("sound off (ctrl-m)", 1400);
  } else {
    shell_set_sound_volume(app.volume ? app.volume : 256);
    bar("sound on (ctrl-m)", 1400);
  }
  vusk_set_music_volume(256);
}

void update_reset_glitch() {
  int &c = pstate.run.reset_glitch;
  if (!c) return;
  c += 1;
  int limit = pstate.frame_rate.fps_current == 60 ? 12 : 6;
  if (c > limit || c == 0) {
    c = 0;
    pstate.run.pending_action = K3_ACTION_RUN;
    memcpy(pstate.cart_data.param_next, pstate.cart_data.param_current, sizeof pstate.cart_data.param_next);
    return;
  }
  if (c == 2 && !(app.glitch_test && !app.glitch_test_runs)) scramble_memory();
}

void process_devkit_mouse_activity() {
  int x, y, b;
  vusk_get_mouse(&x, &y, &b);
  if (mouse_x != -1 || mouse_y != -1 || mouse_b != -1) {
    // stat(37) reads and clears these in the console state.
    int32_t &changed = pstate.buttons.mouse_change;
    if (x != mouse_x) changed |= 1;
    if (y != mouse_y) changed |= 2;
    if (b != mouse_b) changed |= 4;
  }
  mouse_x = x;
  mouse_y = y;
  mouse_b = b;
}

void process_running_keypresses() {
  while (vusk_keypressed()) {
    int k = vusk_readkey();
    if (ctrl_held()) {
      if (k == 'o' || k == 'p') {
        app.resource_monitor ^= 1;
        block_buttons();
      } else if (k == 'r') {
        int t = now();
        if (pstate.run.reset_glitch == 0 && t - app.quick_reload_time > 500) {
          do_quick_load();
          pstate.run.reset_glitch = 1;
          app.quick_reload_time = t;
          while (vusk_keypressed()) vusk_readkey();
          block_buttons();
        }
      } else if (k == 'v') {
        char *text = vusk_get_clipboard_text();
        if (text && text[0]) {
          free(app.pasted_text);
          app.pasted_text = strdup(text);
        }
        if (text) vusk_free(text);
        block_buttons();
      } else if (k < 'a' || k > 'z') {
        continue;
      }
      append_devkit_key(k + 95);
      continue;
    }
    if (app.pause_page) continue;
    if (k >= 'A' && k <= 'Z')
      append_devkit_key(k + 63);
    else if (k == VUSK_CHAR_DELETE)
      append_devkit_key(8);
    else if (k > 153 || k < 0)
      continue;
    else
      append_devkit_key(k);
  }
}

void process_immediate_mode_keypresses() {
  // While keys are being configured, button keys configure.
  if (app.overlay == 1) return;
  for (int b = 0; b < 6; b++)
    if (pstate.buttons.b.pressed[0][b]) vusk_quit = 1;
}

void kuvo3_list_files() {
  if (app.ls_lines <= 0) return;
  char folder[2 * VUSK_PATH_MAX];
  snprintf(folder, sizeof folder, "%s%s", pstate.paths.carts_root, pstate.paths.current_folder);
  auto advance = [] { ls_find_open = vusk_find_next(&ls_find) == 0; };
  auto is_dot = [] { return !strcmp(ls_find.entry_name, ".") || !strcmp(ls_find.entry_name, ".."); };
  auto finish_search = [] {
    vusk_find_close(&ls_find);
    ls_find_open = false;
  };
  switch (app.ls_state) {
    case 0: {
      char line[VUSK_PATH_MAX + 16];
      snprintf(line, sizeof line, "directory: /%s", pstate.paths.current_folder);
      kuvo_print_col(line, 12);
      ls_find_open = vusk_find_first(folder, "*", &ls_find, 0x4000) == 0;
      app.ls_state = 1;
      break;
    }
    case 1:
      while (ls_find_open && is_dot()) advance();
      if (!ls_find_open) {
        finish_search();
        app.ls_state = 2;
        break;
      }
      kuvo_print_col(ls_find.entry_name, 14);
      app.ls_lines--;
      advance();
      break;
    case 2:
      ls_find_open = vusk_find_first(folder, "*", &ls_find, 0x8000) == 0;
      app.ls_state = 3;
      break;
    default: {
      auto listed = [] { return strstr(ls_find.entry_name, ".k3") || app.ls_pattern[0] == '*'; };
      while (ls_find_open && !listed()) advance();
      if (!ls_find_open) {
        finish_search();
        app.ls_state = 0;
        break;
      }
      kuvo_print_col(ls_find.entry_name, strstr(ls_find.entry_name, ".k3") ? 6 : 5);
      app.ls_lines--;
      advance();
      break;
    }
  }
  if (app.ls_lines <= 0 && app.ls_state) kuvo_print_col("--more--", 12);
}

void kuvo3_close_listing() {
  if (ls_find_open) vusk_find_close(&ls_find);
  ls_find_open = false;
  app.ls_state = 0;
  app.ls_lines = 0;
}

int is_input_char(int c) { return c > 15; }

void store_command(const char *line) {
  if (!line || !line[0]) return;
  if (history_count > 0 && !strcmp(history[0], line)) return;
  int n = history_count < HISTORY ? history_count : HISTORY - 1;
  memmove(history[1], history[0], sizeof history[0] * (size_t)n);
  snprintf(history[0], sizeof history[0], "%.255s", line);
  if (history_count < HISTORY) history_count++;
}

void move_splash() {
  if (pstate.run.run_mode != K3_RUN_SPLASH) return;
  bool any = vusk_get_any_key_down();
  for (int b = 0; b < 7; b++) any |= pstate.buttons.b.held[0][b] != 0;
  if (any) boot_init();
}

void determine_audio_pause_state() { audio_hold(); }

int vusk_main_update() {
  if (kuvo3_quit_requested) vusk_quit = 1;
  share_settings();
  if (cconfig.sound_volume) app.volume = cconfig.sound_volume;
  vusk_set_music_volume(256);

  if (app.glitch_test && pstate.run.run_mode == K3_RUN_RUNNING) {
    if (++app.glitch_test == 12) pstate.run.reset_glitch = 1;
    if (pstate.run.pending_action == K3_ACTION_RUN) {
      shell_save_screenshot();
      app.glitch_test = 1;
      if (++app.glitch_test_runs > 48) exit(0);
    }
  }

  vusk_state.mouse_button_key[0] = vusk_state.mouse_button_key[1] = 0;
  if (ctrl_held() && pressed(VUSK_SC_M)) toggle_mute();
  for (int32_t &m : pstate.buttons.b.extra_input) m = -1;

  process_command();

  if (pstate.run.run_mode != K3_RUN_RUNNING) {
    close_pause_menu();
    vusk_state.paused = 0;
    pstate.frame_rate.fps_current = 30;
  }

  int t = now();
  int dt = t - previous_update_time;
  previous_update_time = t;
  bool paused = vusk_state.paused || app.pause_page;
  int rate = paused ? 30 : pstate.frame_rate.fps_current;
  // 64-bit: a long stall (a suspended machine) must not wrap; the debt is
  // clamped to two frames anyway.
  int64_t add = ((int64_t)dt * 65536 / 1000) * rate;
  int64_t debt = (int64_t)k3_exec_shell.frame_debt + add;

  if (app.glitch_test) {
    debt = FRAME;
  } else if (debt < 0) {
    debt = 0;
  } else if (debt > 2 * FRAME) {
    debt = 2 * FRAME;
  }
  k3_exec_shell.frame_debt = (int32_t)debt;

  const int mode_before_frames = pstate.run.run_mode;
  if (!paused) {
    if (k3_exec_shell.frame_debt < FRAME) {
      k3_resource_ring[k3_resource_index].skipped_frames++;
      vusk_skip_frame();
    }
    while (k3_exec_shell.frame_debt >= FRAME && !vusk_quit) console_frame();
  } else if (k3_exec_shell.frame_debt >= FRAME) {
    paused_frame();
  }

  if (mode_before_frames == K3_RUN_RUNNING && pstate.run.run_mode == K3_RUN_STOPPED) {
    // The cart stopped during these frames (an error, stop(), its end). The
    // press it was handling is not a press on the stopped screen: it would
    // close the player before its last words could be read.
    block_buttons();
    memset(pstate.buttons.b.pressed, 0, sizeof pstate.buttons.b.pressed);
  }

  if (pstate.run.run_mode == K3_RUN_STOPPED && pstate.run.view == 0) {
    // With an action pending (the boot handing over the head cart) the
    // console only passes through the stopped state: a press on that frame
    // must not end the player.
    if (!pstate.run.pending_action) process_immediate_mode_keypresses();
    // Checked before each entry: a listing that ends on the first must not
    // start over on the second.
    for (int i = 0; i < 2 && app.ls_state && app.ls_lines > 0; i++) kuvo3_list_files();
  }

  if (pstate.run.run_mode == K3_RUN_RUNNING && pstate.run.view == 0) {
    if (app.pause_page == CAPP_PAUSE_KEYCONFIG && pressed(VUSK_SC_ESCAPE)) {
      // Back to the main page, which this Escape must not close as well.
      keyconfig_close();
      app.pause_page = CAPP_PAUSE_MAIN;
      build_paused_menu();
      app.pause_selection = 0;
      block_vuskkey[VUSK_SC_ESCAPE] = 1;
    }
    if (pressed(VUSK_SC_ESCAPE) && app.pause_page) {
      close_pause_menu();
      block_vuskkey[VUSK_SC_ESCAPE] = 1;
    }
  }

  capture_keys();

  if (app.download_state == 0 && pstate.run.disk_counter == 0 && pstate.run.disk_counter_2 == 0) app.busy_frames = 0;

  audio_hold();
  controller_notices();
  return 0;
}
