// The test programs' attach step (see test_hooks.h).
#include "extras/vusk_extras.h"
#include "framework/core/vusk_hooks.h"
#include "sound/vusk_mixer.h"
#include "tests/support/test_hooks.h"

void k3_test_attach() {
  vusk_framework_attach();
  // Gives the host loop the test hooks, which call a test's update and draw functions when set and
  // otherwise return 0.
  vusk_hooks.main_init = vusk_main_init;
  vusk_hooks.main_update = vusk_main_update;
  vusk_hooks.main_draw = vusk_main_draw;
  vusk_hooks.main_exit = vusk_main_exit;
  vusk_sound_attach();
  vusk_extras_attach();
}
