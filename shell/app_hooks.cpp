// The application's hooks into the framework (placeholder until the shell lands).
#include "framework/vusk_main.h"

int vusk_main_init(int, char **) { return vusk_init(); }
int vusk_main_update() { return 0; }
int vusk_main_draw() { return 0; }
int vusk_main_exit() { return vusk_exit(); }
