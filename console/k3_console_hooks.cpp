#include "console/k3_console_hooks.h"

constinit k3_console_hooks_t k3_console_hooks{};

void k3_show_message(const char *text, int ms) {
  if (k3_console_hooks.show_message) k3_console_hooks.show_message(text, ms);
}
