// The update hook: host time becomes console frames through a 16.16 frame
// debt; each console frame reads the buttons and runs the boot step, the
// pause menu or one slice of the cart. The message bar (app_message.cpp),
// global keys (app_keys.cpp), reset glitch (app_glitch.cpp) and devkit input
// feeds (app_devkit_input.cpp) live beside it.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console/cstate.h"
#include "console/exec/k3_exec.h"
#include "console/k3_console_hooks.h"
#include "console/exec/k3_frame_rate.h"
#include "shell/browser/k3_fendle_ui.h"
#include "console/input/k3_buttons.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_signals.h"
#include "framework/platform/vusk_events.h"
#include "lang/lua.h"
#include "shell/browser/k3_download.h"
#include "shell/capp.h"
#include "shell/app_keys.h"
#include "shell/k3_shell.h"
#include "shell/k3_shell_links.h"
#include "shell/keyconfig/k3_keyconfig.h"
#include "shell/menu/k3_pause_menu.h"
#include "sound/vusk_mixer.h"

int64_t (*kuvo3_shell_clock)() = vusk_get_ticks;

namespace {

constexpr int32_t FRAME = 0x10000;

int64_t previous_update_time;
int gif_parity, disk_parity;

void close_pause_menu() {
  if (app.pause_page) pstate.buttons.key_queue_len = 0;
  app.pause_page = CAPP_PAUSE_CLOSED;
}

int gif_frames_for_rate(int fps) {
  if (app.pause_page) return 1;
  if (fps == 60) return gif_parity ? 1 : 0;
  if (fps == 30) return 1;
  if (fps == 15) return 2;
  return 0;
}

// Whether the last console frame ran a slice of the cart: only then does
// the runner's overrun flag speak of that frame.
bool slice_ran;

void console_frame() {
  cstate_run &run = pstate.run;
  slice_ran = false;
  if (run.run_mode != K3_RUN_RUNNING) {
    shell_update_buttons();
    if (app.overlay == CAPP_OVERLAY_KEYCONFIG) shell_keyconfig_update();
    if (app.overlay == CAPP_OVERLAY_BROWSER) fendle_update();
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
    // A frame of the cart that begins now gets its button state.
    const bool pause_check = shell_buttons_console_frame() != 0;
    if (run.main_loop_exists < 2) pstate.counters.ticks += pstate.frame_rate.fps_current == 30 ? 2 : 1;
    if (pause_check) update_paused_menu();
    if (run.reset_glitch <= 2) {
      int states = kuvo3_language_states;
      run_slice();
      slice_ran = true;
      // A headless cart ends the program when it stops; one that stopped on
      // an error (its thread dead with an error, or replaced after running
      // out of memory) must not end it with success.
      if (pstate.resources.exec_mode && run.run_mode == K3_RUN_STOPPED &&
          (kuvo3_language_states != states || !L0 || lua_status(L0) > LUA_YIELD))
        kuvo3_exit_status = 1;
      if (run.holdframe) k3_exec_shell.held_frame = 1;
      // Whatever ended the slice (a flip, a yield, the budget), the pause
      // key opens the menu in every console frame the cart runs in.
      if (run.run_mode == K3_RUN_RUNNING && k3_buttons_at(K3_AT_SLICE_END, 1)) update_paused_menu();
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

void audio_hold() {
  if (pstate.run.run_mode != K3_RUN_RUNNING || !pstate.run.cart_running) return;
  int b = pstate.kuvo3_ram[0x5f2f];
  int &c = vusk_state.audio_hold;
  if (!app.pause_page) {
    if (b == 1) c = 1;
    else c = (c >= 1 && c <= 4) ? c + 1 : 0;
  } else {
    if (b == 2) c = (c >= 1 && c <= 4) ? c + 1 : 0;
    else c = 1;
  }
}

// Buttons held now count again only once let go, and no press stands.
void forget_presses() {
  block_buttons();
  memset(pstate.buttons.b.pressed, 0, sizeof pstate.buttons.b.pressed);
}

void controller_notices() {
  if (pstate.run.run_mode == K3_RUN_BOOT || pstate.run.run_mode == K3_RUN_SPLASH) {
    vusk_state.controller_connected = vusk_state.controller_disconnected = 0;
    return;
  }
  char text[64];
  if (vusk_state.controller_connected) {
    snprintf(text, sizeof text, "joystick %d connected", vusk_state.controller_connected & 0xff);
    show_message_for(text, 1400);
    vusk_state.controller_connected = 0;
  }
  if (vusk_state.controller_disconnected) {
    snprintf(text, sizeof text, "joystick %d disconnected", vusk_state.controller_disconnected & 0xff);
    show_message_for(text, 1400);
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

}  // namespace

void move_splash() {
  if (pstate.run.run_mode != K3_RUN_SPLASH) return;
  bool any = vusk_get_any_key_down();
  for (int b = 0; b < 7; b++) any |= pstate.buttons.b.held[0][b] != 0;
  if (any) boot_init();
}

void determine_audio_pause_state() { audio_hold(); }

int vusk_main_update() {
  if (vusk_quit_signal) vusk_quit = 1;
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
  if (shell_ctrl_pressed(VUSK_SC_M)) toggle_mute();
  for (int32_t &m : pstate.buttons.b.extra_input) m = -1;

  const bool starting = pstate.run.pending_action == K3_ACTION_RUN;
  process_command();
  // A cart that did not start is reported on the stopped screen, and only a
  // press made after the report is shown may end the player: the press that
  // started it (a menu's button, still held or just let go) is forgotten,
  // and this host frame shows the report even when no console frame runs.
  const bool start_failed = starting && pstate.run.run_mode == K3_RUN_STOPPED;
  if (start_failed) forget_presses();

  if (pstate.run.run_mode != K3_RUN_RUNNING) {
    close_pause_menu();
    vusk_state.paused = 0;
    pstate.frame_rate.fps_current = 30;
  }

  const int64_t t = kuvo3_shell_clock();
  const int64_t dt = t - previous_update_time;
  previous_update_time = t;
  bool paused = vusk_state.paused || app.pause_page;
  int rate = paused ? 30 : pstate.frame_rate.fps_current;
  // 64-bit: a long stall (a suspended machine) must not wrap; the debt is
  // clamped to two frames anyway.
  int64_t add = (dt * 65536 / 1000) * rate;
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
      if (!start_failed) vusk_skip_frame();
    }
    // A frame the runner gave up for running far too long ends the update's
    // frames: the host loop looks at its events (a quit) before the next.
    while (k3_exec_shell.frame_debt >= FRAME && !vusk_quit && !vusk_quit_signal) {
      console_frame();
      if (slice_ran && k3_frame_overran()) break;
    }
  } else if (k3_exec_shell.frame_debt >= FRAME) {
    paused_frame();
  }

  if (mode_before_frames == K3_RUN_RUNNING && pstate.run.run_mode == K3_RUN_STOPPED) {
    // The cart stopped during these frames (an error, stop(), its end). The
    // press it was handling is not a press on the stopped screen: it would
    // close the player before its last words could be read.
    forget_presses();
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
    if (app.pause_page == CAPP_PAUSE_KEYCONFIG && shell_key_pressed(VUSK_SC_ESCAPE)) {
      // Back to the main page, which this Escape must not close as well.
      keyconfig_close();
      app.pause_page = CAPP_PAUSE_MAIN;
      build_paused_menu();
      app.pause_selection = 0;
      block_vuskkey[VUSK_SC_ESCAPE] = 1;
    }
    if (shell_key_pressed(VUSK_SC_ESCAPE) && app.pause_page) {
      close_pause_menu();
      block_vuskkey[VUSK_SC_ESCAPE] = 1;
    }
  }

  process_capture_keys();

  if (app.download_state == K3_DL_IDLE && pstate.run.disk_counter == 0 && pstate.run.disk_counter_2 == 0)
    app.busy_frames = 0;

  audio_hold();
  controller_notices();
  return 0;
}
