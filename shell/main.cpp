// Program entry: hands the command line to the framework's host loop. The
// shell may have decided a failing status (a headless cart that stopped on
// an error).
#include "framework/core/vusk_main.h"
#include "shell/k3_shell.h"

int main(int argc, char **argv) {
  kuvo3_attach_application();
  int r = vusk_main(argc, argv);
  return r ? r : kuvo3_exit_status;
}
