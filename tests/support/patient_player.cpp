// kuvo3_dyn_patient is shell/main.cpp and this file: kuvo3_dyn, whose host
// loop has far longer than its second to answer a quit signal, for tests
// that start the player, send it SIGTERM and expect status 0 however slow a
// busy host makes its frames. The time is set during static initialisation,
// so that the program runs the shipped main unchanged; the variable is
// constant-initialised, so its default cannot overwrite this later.
#include "framework/core/vusk_signals.h"
#include "tests/support/quit_answer.h"

namespace {

[[maybe_unused]] const bool patient = (vusk_quit_answer_seconds = k3test::busy_host_quit_answer_seconds, true);

}  // namespace
