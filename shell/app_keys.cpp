// The global keys: capture (F1-F5, ctrl-6 to ctrl-9), mute (ctrl-m), the
// running cart's ctrl keys and typed keys, and the stopped screen's buttons.
#include "shell/app_keys.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cart/capture/k3_capture.h"
#include "console/cstate.h"
#include "console/input/k3_buttons.h"
#include "console/storage/k3_storage.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_memory.h"
#include "framework/platform/vusk_clipboard.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"
#include "shell/k3_shell_links.h"
#include "shell/k3_shell_wiring.h"
#include "sound/vusk_mixer.h"

void process_capture_keys() {
  int sel = 0;
  if (app.allow_function_keys)
    for (int k = 0; k < 10; k++)
      if (shell_key_pressed(VUSK_SC_F1 + k)) sel = k % 5 + 1 > sel ? k % 5 + 1 : sel;
  const int digits[] = {VUSK_SC_6, VUSK_SC_7, VUSK_SC_8, VUSK_SC_9};
  for (int i = 0; i < 4; i++)
    if (shell_ctrl_pressed(digits[i]) && i + 1 > sel) sel = i + 1;
  if (shell_ctrl_pressed(VUSK_SC_0) || vusk_get_key_state(VUSK_KEY_ALT)) return;
  if (sel == 1) {
    if (shell_save_screenshot() == 0) show_message_for("saved screenshot to desktop", 1400);
    else show_message_for("** failed to save screenshot", 1900);
  } else if (sel == 3) {
    reset_video(1);
    show_message_for("set video starting point", 1400);
  } else if (sel == 4) {
    int seconds = 0;
    int r = shell_save_gif(&seconds);
    char text[CAPP_MESSAGE_SIZE];
    if (r == K3_GIF_NOTHING_RECORDED) snprintf(text, sizeof text, "no video recorded (rec: ctrl-8)");
    else if (r > 0) snprintf(text, sizeof text, "** failed to save video");
    else snprintf(text, sizeof text, "saved %d second gif to desktop", seconds + 1);
    show_message_for(text, 1900);
    reset_video(2);
  }
}

void toggle_mute() {
  // The audio thread reads the volumes: write them through the mixer.
  if (cconfig.sound_volume) {
    shell_set_sound_volume(0);
    show_message_for("sound off (ctrl-m)", 1400);
  } else {
    shell_set_sound_volume(app.volume ? app.volume : 256);
    show_message_for("sound on (ctrl-m)", 1400);
  }
  vusk_set_music_volume(256);
}

void process_running_keypresses() {
  while (vusk_keypressed()) {
    int k = vusk_readkey();
    // As typed: the queue is read at the next console frame, perhaps many
    // host frames on, and a Ctrl tapped before the key is no combination.
    if (vusk_last_key_ctrl()) {
      if (k == 'o' || k == 'p') {
        app.resource_monitor ^= 1;
        block_buttons();
      } else if (k == 'r') {
        const int64_t t = kuvo3_shell_clock();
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
    if (k >= 'A' && k <= 'Z') append_devkit_key(k + 63);
    else if (k == VUSK_CHAR_DELETE) append_devkit_key(8);
    else if (k > 153 || k < 0) continue;
    else append_devkit_key(k);
  }
}

void process_immediate_mode_keypresses() {
  // While keys are being configured, button keys configure.
  if (app.overlay == CAPP_OVERLAY_KEYCONFIG) return;
  for (int b = 0; b < 6; b++)
    if (pstate.buttons.b.pressed[0][b]) vusk_quit = 1;
}
