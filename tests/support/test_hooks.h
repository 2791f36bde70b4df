// Test-side application hooks; a test may point these at its own functions.
#pragma once
typedef int (*k3_test_hook_fn)();
extern k3_test_hook_fn k3_test_update_hook;
extern k3_test_hook_fn k3_test_draw_hook;

// The test programs' attach step: the framework's own modules, the sound
// engine and the extras, as the application fills them. The console's part
// (cstate_attach) is left to the tests that run a console; the shell's tests
// attach the rest through the application's start-up.
void k3_test_attach();
