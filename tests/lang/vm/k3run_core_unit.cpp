// The runner's core is shared with the k3run tool; the tests build it in.
#include "tools/k3run/k3run_core.cpp"
