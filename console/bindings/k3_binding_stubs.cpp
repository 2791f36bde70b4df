// Bindings not built yet: each does nothing and returns no result. A binding
// moves out of this file when it is implemented.
#include "console/bindings/k3_bindings.h"
