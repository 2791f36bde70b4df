// Test-side application hooks; a test may point these at its own functions.
#pragma once
typedef int (*k3_test_hook_fn)();

// The application's four calls from the host loop: the test hooks below, or
// the shell's in the shell's test programs. k3_test_attach puts them in
// vusk_hooks.
int vusk_main_init(int argc, char **argv);
int vusk_main_update();
int vusk_main_draw();
int vusk_main_exit();
extern k3_test_hook_fn k3_test_update_hook;
extern k3_test_hook_fn k3_test_draw_hook;

// The test programs' attach step: the framework's own modules, the sound
// engine and the extras, as the application fills them. The console's part
// (cstate_attach) is left to the tests that run a console; the shell's tests
// attach the rest through the application's start-up.
void k3_test_attach();
