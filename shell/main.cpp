// Program entry: hands the command line to the framework's host loop.
#include "framework/core/vusk_main.h"

int main(int argc, char **argv) { return vusk_main(argc, argv); }
