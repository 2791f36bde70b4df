/*
 * Resets the single app record: it zeroes it, applies the config defaults, starts the browser on
 * favourites with the cart menu closed, and sets the default host.
 */
#include "shell/capp.h"

#include <stdio.h>
#include <string.h>

#include "shell/browser/k3_fendle.h"
#include "shell/browser/k3_fendle_ui.h"
#include "shell/config/k3_app_config.h"

capp app;

void capp_reset(capp *a) {
  memset(a, 0, sizeof *a);
  k3_app_config_defaults(a);
  a->fendle_list_index = FENDLE_LIST_FAVOURITES;
  a->cart_menu = CART_MENU_CLOSED;
  snprintf(a->bbs_host, sizeof a->bbs_host, "%s", "bbs.kuvo3.invalid");
}
