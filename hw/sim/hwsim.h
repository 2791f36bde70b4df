// Controls of the device-library stand-in. Everything is in memory; each call
// is also written as one line to the trace file named by KUVO3_HWSIM_TRACE.
// KUVO3_HWSIM_FAIL lists the calls that fail, comma-separated: "setup"
// (wiringPiSetup), "spi_setup", "spi" (transfer), "init", "render".
// KUVO3_HWSIM_HIGH lists the input pins that read high. SPI replies with
// each byte inverted, or echoes it with KUVO3_HWSIM_SPI=loopback.
#pragma once

#include <cstdint>

// Forgets all state and reads the environment again (it is also read on the
// first call).
void hwsim_reset();
// The output latch of a pin (0 or 1); -1 when the pin is not an output.
int hwsim_pin_output(int pin);
// The microseconds all delays added up to.
uint64_t hwsim_delay_total();
