// The test programs' attach step (see test_hooks.h).
#include "extras/vusk_extras.h"
#include "framework/core/vusk_hooks.h"
#include "sound/vusk_mixer.h"
#include "tests/support/test_hooks.h"

void k3_test_attach() {
  vusk_framework_attach();
  vusk_sound_attach();
  vusk_extras_attach();
}
