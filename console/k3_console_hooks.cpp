#include "console/k3_console_hooks.h"

constinit k3_console_hooks_t k3_console_hooks{};
