// Selects the collector mode of the run from the environment.
#include "tests/support/lang_gc_mode.h"

[[maybe_unused]] static const bool k_generational_run = k3_test_select_gc_mode();
