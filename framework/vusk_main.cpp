// Host entry and frame loop (placeholder until the framework lands).
#include "framework/vusk_main.h"

int vusk_quit = 0;

int vusk_init() { return 0; }
int vusk_exit() { return 0; }

int vusk_main(int argc, char **argv) {
  vusk_main_init(argc, argv);
  vusk_quit = 0;
  while (!vusk_quit) {
    vusk_main_update();
    vusk_main_draw();
    vusk_quit = 1;
  }
  vusk_main_exit();
  return 0;
}
