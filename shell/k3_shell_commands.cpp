#include "shell/k3_shell_commands.h"

#include <stdio.h>
#include <string.h>

#include "shell/browser/k3_download.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"
#include "shell/keyconfig/k3_keyconfig.h"

namespace {

constexpr int LS_PAGE_LINES = 17;

struct shell_command_entry {
  const char *name;
  void (*run)(const char *arg);
};

// One entry per command. Each part of the shell adds its own commands in
// its own block, so that additions do not touch each other.
constexpr shell_command_entry shell_commands[] = {
    // Listing and reboot.
    {"ls", shell_command_ls},
    {"reboot", shell_command_reboot},

    // Key configuration.
    {"keyconfig", shell_command_keyconfig},

    // Downloads and preloaded carts.
    {"install_demos", [](const char *) { install_demo_carts(); }},
    {"install_games", [](const char *) { install_preloaded_bbs_carts(); }},

};

}  // namespace

void shell_command_ls(const char *pattern) {
  kuvo3_close_listing();
  snprintf(app.ls_pattern, sizeof app.ls_pattern, "%.1023s", pattern ? pattern : "");
  app.ls_lines = LS_PAGE_LINES;
  kuvo3_list_files();
}

void shell_command_reboot(const char *) { app.kiosk = 0; }

void kuvo3_shell_command(const char *name, const char *arg) {
  if (!name) return;
  for (const shell_command_entry &c : shell_commands) {
    if (!strcmp(c.name, name)) {
      c.run(arg ? arg : "");
      return;
    }
  }
}
