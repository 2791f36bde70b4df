#include "shell/capp.h"

#include <stdio.h>
#include <string.h>

capp app;

void capp_reset(capp *a) {
  memset(a, 0, sizeof *a);
  a->gif_len = 8;
  a->screenshot_scale = 4;
  a->gif_scale = 3;
  a->gpio_base = -1;
  a->show_backup_messages = 1;
  a->host_framerate_control = 1;
  a->shift_glyphs = 1;
  a->tab_width = 1;
  a->record_activity_log = 1;
  a->check_for_cart_updates = 1;
  a->allow_function_keys = 1;
  a->enable_gpio = 1;
  snprintf(a->bbs_host, sizeof a->bbs_host, "%s", "bbs.kuvo3.invalid");
}
