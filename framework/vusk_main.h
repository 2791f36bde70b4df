// Host entry, frame loop, start-up and exit order, and the application hooks.
#pragma once

int vusk_main(int argc, char **argv);
int vusk_init();
int vusk_exit();

// Supplied by the application (the shell, or a test program's own hooks).
int vusk_main_init(int argc, char **argv);
int vusk_main_update();
int vusk_main_draw();
int vusk_main_exit();
