/*
 * Connects the shell to the console's upward hooks, the mixer's post-mix step and the framework's
 * config load and save hooks, and copies the application's input settings into the button reader.
 * attach_shell_wiring fills the hooks once and syncs the input settings. sync_input_settings has
 * to run again after any change to app.button_keys, the joystick index, the glitch test or the
 * pause page, and the key-configuration overlay and pause menu do this. shell_extcmd handles
 * "pause", "reset" and the breadcrumb commands itself and passes every other command to the
 * capture handler.
 */
#include "shell/k3_shell_wiring.h"

#include <string.h>

#include "cart/cart_hooks.h"
#include "console/cstate.h"
#include "console/exec/k3_run_chain.h"
#include "console/input/k3_buttons.h"
#include "console/k3_console_hooks.h"
#include "console/serial/k3_serial.h"
#include "framework/input/vusk_keys.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_hooks.h"
#include "shell/capp.h"
#include "shell/config/k3_app_config.h"
#include "shell/k3_shell.h"
#include "shell/k3_shell_links.h"
#include "shell/menu/k3_pause_menu.h"
#include "sound/vusk_mixer.h"
#include "sound/vusk_sound_seams.h"

namespace {

// Time of the last accepted "reset". Starting at -1000 lets the first reset through even when the
// clock reads near 0, since 0 - (-1000) = 1000 > 500.
int64_t last_reset_time = -1000;  // ms of kuvo3_shell_clock

// The pause check may open the menu, so the input settings are pushed afterwards to carry the new
// page state to the button reader.
void paused_menu_hook() {
  update_paused_menu();
  sync_input_settings();
}

}  // namespace

void shell_set_sound_volume(int volume) {
  // Before the mixer is up, the value is stored in cconfig directly and clamped here: 300 stores
  // 256 and -5 stores 0.
  if (vusk_sound_inited.load()) vusk_set_sound_volume(volume);
  else cconfig.sound_volume = volume < 0 ? 0 : volume > 256 ? 256 : volume;
}

void sync_input_settings() {
  for (int i = 0; i < KUVO3_BUTTON_KEYS; i++) {
    int k = app.button_keys[i];
    // Codes of 0 or less, and codes at or past VUSK_NUM_KEYS, become 0 (unbound), so the reader
    // only sees codes inside its key table.
    k3_input.button_keys[i] = (k > 0 && k < VUSK_NUM_KEYS) ? k : 0;
  }
  k3_input.joystick_index = app.joystick_index;
  k3_input.glitch_test = app.glitch_test;
  // Any page other than closed counts as open, including the key-configuration and controls pages.
  k3_input.pause_menu_open = app.pause_page != CAPP_PAUSE_CLOSED;
}

void shell_extcmd(const char *command) {
  if (!command) return;
  if (!strcmp(command, "pause")) {
    // "pause" is ignored unless a cart is running.
    if (pstate.run.cart_running) open_paused_menu();
  } else if (!strcmp(command, "reset")) {
    const int64_t t = kuvo3_shell_clock();
    // A reset is taken only when none is pending and more than 500 ms have passed since the last
    // accepted one. With resets at 1000 ms and 1400 ms, the second is dropped.
    if (pstate.run.reset_glitch == 0 && t - last_reset_time > 500) {
      pstate.run.reset_glitch = 1;
      last_reset_time = t;
    }
  } else if (!strcmp(command, "breadcrumb") || !strcmp(command, "go_back")) {
    // Both names follow the breadcrumb, but only when the run chain has a file.
    if (get_run_chain_filename()) follow_current_breadcrumb();
  } else {
    // Every other command goes to the capture handler, including unknown ones.
    shell_capture_extcmd(command);
  }
}

void attach_shell_wiring() {
  k3_console_hooks.app.show_message = show_message;
  k3_console_hooks.app.extcmd = shell_extcmd;
  k3_console_hooks.app.update_paused_menu = paused_menu_hook;
  vusk_set_post_mix_func(mix_serial_sound_buffer);
  vusk_hooks.vusk_load_config_func = kuvo3_load_config;
  vusk_hooks.vusk_save_config_func = kuvo3_save_config;
  k3_console_hooks.exec.run_config = run_config;
  // The PNG reader takes the -accept_future setting from the application.
  ccart_hooks.accept_future = &app.accept_future;
  // Syncing here gives the button reader the application's bindings before the first frame.
  sync_input_settings();
}
