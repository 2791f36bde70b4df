/*
 * Defines the hooks record with empty app and exec entries and frame-rate sources set to the
 * framework's clock, rate and active-application calls.
 */
#include "console/k3_console_hooks.h"

#include "framework/platform/vusk_platform.h"
#include "framework/platform/vusk_screen.h"

constinit k3_console_hooks_t k3_console_hooks{
    .app = {}, .exec = {}, .frame_rate = {vusk_get_time64, vusk_get_fps, vusk_is_app_active}};

int64_t k3_now_ms() { return k3_console_hooks.frame_rate.time_ms ? k3_console_hooks.frame_rate.time_ms() : 0; }

void k3_show_message(const char *text, int ms) {
  if (k3_console_hooks.app.show_message) k3_console_hooks.app.show_message(text, ms);
}
