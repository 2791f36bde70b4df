// One start-up of the real application per test program (the framework
// starts once a process), headless, with a clock the tests move by hand.
#pragma once

#include <gtest/gtest.h>

#include "framework/core/vusk_hooks.h"

namespace k3shelltest {

// Runs the init hook once with -headless; later calls do nothing.
void start_application();

// The shell's clock reads this.
extern int64_t fake_now;

// Moves the fake clock by ms and runs one update hook.
void update_after(int ms);

// The one process is shared by every test, in any order: this puts back the
// state a test may start from. The console stopped with nothing pending, no
// menu or overlay, no key down, no button held or pressed, the quit flag
// down, no frame owed, the pointer where the frame loop last saw it with no
// change to report, and the update clock settled, so that the next update
// counts only the time it is given.
void reset_shell();

// Key s down or up as a pump leaves a key held or let go (both the state
// now and the state as of its last event), with no event to pump.
void set_key(int s, bool down);

// A number global of the running cart (its integer part); -1 when there is
// no cart state or the global is not a number.
long cart_global(const char *name);

// Loads code as the working cart and starts it with one update, then
// clears the frame debt; true when the cart runs.
bool start_cart(const char *code);

// Starts the application and resets the shell before and after each test.
class ShellTest : public ::testing::Test {
protected:
  void SetUp() override {
    start_application();
    reset_shell();
  }
  void TearDown() override { reset_shell(); }
};

// A shell test whose host frames take their input through the real event
// pump (vusk_handle_messages): SDL's event queue is up, the pump does not
// sleep, and whatever cart ran is stopped afterwards, with no menu open.
class PumpedShellTest : public ShellTest {
protected:
  void SetUp() override;
  void TearDown() override;

private:
  int saved_sleep_ = 0;
};

// A pumped host that runs about 60 passes a second (16, 17 and 17 ms), with
// the host's own frame-rate control off and the input hooks put back after.
// The cart's rate is held at fps: a frame that overruns would halve a rate
// at its target, so an overrunning cart runs below a target twice its rate,
// as it does after the halving.
class SixtyHertzHost : public PumpedShellTest {
protected:
  void SetUp() override;
  void TearDown() override;
  // One pass: the event pump, then the update after ms (by default the
  // next of the 60-a-second steps).
  void host_frame(int ms = -1);

  int fps = 30, target = 30;

private:
  int step_ = 0;
  int saved_control_ = 1;
  vusk_input_hooks_table saved_input_{};
};

}  // namespace k3shelltest
