// The application's hooks into the framework, in their least form: start the
// framework under the application title, run empty frames, end cleanly.
// Headless runs stop after a few frames; otherwise the loop runs until a quit
// request (SIGINT or SIGTERM, or a platform quit once a platform is present).
#include <signal.h>
#include <unistd.h>

#include "framework/core/vusk_config.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_main.h"
#include "framework/platform/vusk_platform.h"
#include "framework/platform/vusk_screen.h"

namespace {

constexpr int headless_frames = 3;
volatile sig_atomic_t quit_requested = 0;
int frames = 0;

void on_quit_signal(int) { quit_requested = 1; }

}  // namespace

int vusk_main_init(int, char **) {
  vusk_set_application_title("kuvo-3");
  signal(SIGINT, on_quit_signal);
  signal(SIGTERM, on_quit_signal);
  vusk_platform_register();
  int r = vusk_init();
  // A console-sized back page; the window takes its size from the settings.
  vusk_set_screen(128, 128, 8, 0x100);
  return r;
}

int vusk_main_update() {
  frames++;
  if (quit_requested || (cconfig.headless && frames >= headless_frames)) vusk_quit = 1;
  // Without a platform layer nothing paces the loop.
  if (!vusk_hooks.handle_system_messages && !cconfig.headless) usleep(16000);
  return 0;
}

int vusk_main_draw() { return 0; }

int vusk_main_exit() { return vusk_exit(); }
