// Test-side application hooks; a test may point these at its own functions.
#pragma once
typedef int (*k3_test_hook_fn)();
extern k3_test_hook_fn k3_test_update_hook;
extern k3_test_hook_fn k3_test_draw_hook;
