#include "shell/k3_shell_links.h"

#include "cart/k3_cart_items.h"
#include "console/cstate.h"
#include "console/exec/k3_cdata.h"
#include "console/exec/k3_console_text.h"
#include "console/exec/k3_exec.h"
#include "console/input/k3_buttons.h"
#include "framework/core/vusk_main.h"
#include "shell/k3_shell.h"
#include "sound/vusk_sound_control.h"

void shell_new_language_state() { reset_lua_machine(); }

void shell_reset_runtime_state() { reset_runtime_state(); }

void shell_run_cart() { run_cart(); }

void shell_run_slice() { run_slice(); }

void shell_suspend_program(int status) { suspend_program(status); }

void shell_print(const char *text, int colour) { kuvo_print_col(text, colour); }

void shell_update_buttons() { update_buttons(); }

void shell_block_buttons() { block_buttons(); }

void shell_stop_all_sounds() { vusk_stop_all_sounds(); }

void shell_save_cdata() { save_cdata(); }

void shell_read_buttons() { read_buttons(); }

void shell_boot_step() { move_boot(); }

void shell_pause_check_button() {}

void shell_paused_keypresses() {}

void shell_keyconfig_update() {}

void shell_record_gif_frame() {}

// Nothing saves pictures yet: report the failure rather than a save.
int shell_save_screenshot() { return 1; }

void shell_reset_gif() {}

int shell_save_gif(int *seconds) {
  *seconds = 0;
  return 9;
}

void shell_poll_download() {}

void shell_quick_load() {}
