#include "shell/capp.h"

#include <stdio.h>
#include <string.h>

#include "shell/config/k3_app_config.h"

capp app;

void capp_reset(capp *a) {
  memset(a, 0, sizeof *a);
  k3_app_config_defaults(a);
  snprintf(a->bbs_host, sizeof a->bbs_host, "%s", "bbs.kuvo3.invalid");
}
