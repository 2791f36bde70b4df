// One start-up of the real application per test program (the framework
// starts once a process), headless, with a clock the tests move by hand.
#pragma once

namespace k3shelltest {

// Runs the init hook once with -headless; later calls do nothing.
void start_application();

// The shell's clock reads this.
extern int fake_now;

// Moves the fake clock by ms and runs one update hook.
void update_after(int ms);

}  // namespace k3shelltest
