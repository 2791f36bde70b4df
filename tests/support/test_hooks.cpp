// Application hooks for test programs and tools: k3_test_attach hands them
// to the framework, and a test that drives the host loop sets the quit flag
// itself.
#include "tests/support/test_hooks.h"
#include "framework/core/vusk_main.h"

k3_test_hook_fn k3_test_update_hook = nullptr;
k3_test_hook_fn k3_test_draw_hook = nullptr;

int vusk_main_init(int, char **) { return vusk_init(); }
int vusk_main_update() { return k3_test_update_hook ? k3_test_update_hook() : 0; }
int vusk_main_draw() { return k3_test_draw_hook ? k3_test_draw_hook() : 0; }
int vusk_main_exit() { return vusk_exit(); }
