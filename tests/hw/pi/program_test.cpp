// kuvo3 itself running a cart that drives pins, SPI and an LED strip, with the
// device-library stand-in tracing every call it receives.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace {

// Standard output, exit code or -1, the trace lines and the log text of one run.
struct run_result {
  std::string out;
  int status;
  std::vector<std::string> trace;
  std::string log;
};

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Runs kuvo3 headless on the test cart with the given stand-in switches.
run_result run_cart(const std::string &env) {
  // A temporary HOME keeps the run's log file inside this directory.
  k3test::TempDir home;
  std::string trace = home.file("trace");
  // Dummy SDL drivers run the binary without a display or audio device; stderr is discarded.
  std::string line = "HOME='" + home.path() + "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy KUVO3_HWSIM_TRACE='" +
                     trace + "' " + env + " " K3_BIN_DIR "/kuvo3 -x " K3_TEST_DATA_DIR "/devices.k3 2>/dev/null";
  run_result r{"", -1, {}, {}};
  FILE *p = popen(line.c_str(), "r");
  // If popen fails the result keeps status -1 and empty output.
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  // A run that did not exit normally gets status -1.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.trace = lines(k3test::read_file(trace));
  // Read from the log file that the binary writes under HOME.
  r.log = k3test::read_file(home.file(".quorvantis/kuvo-3/log.txt"));
  return r;
}

using lines_t = std::vector<std::string>;

// KUVO3_HWSIM_HIGH=2 makes pin 2 read high, printed as 255; the SPI reply 237 203 is 0xed 0xcb
// from the trace.
TEST(PiProgram, CartDrivesPinsSpiAndLeds) {
  run_result r = run_cart("KUVO3_HWSIM_HIGH=2");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("pin 2 reads 255\nspi got 237 203\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.trace, (lines_t{
                         // 200 drives pin 1 high, 100 low; pin 32 drives nothing.
                         "wiringPiSetup gpiomem=1 -> 0",
                         "pinMode 1 1",
                         "digitalWrite 1 1",
                         "digitalWrite 1 0",
                         "pinMode 2 0",
                         "digitalRead 2 -> 1",
                         // Two bytes out, the two received in their place.
                         "wiringPiSPISetup 0 800000 -> 3",
                         "wiringPiSPIDataRW 0 sent 1234 got edcb",
                         // 96 bits with no LED count: 3 LEDs on GPIO 18.
                         "ws2811_init freq 800000 dma 10 gpio 18 invert 0 count 8192 type 0x100800 brightness 55 -> 0",
                         "ws2811_render gpio 18 count 3 leds 04030201 08070605 0c0b0a09 -> 0",
                         // At flip: channel 3's bytes follow bit 7, then the delay.
                         "pinMode 3 1",
                         "digitalWrite 3 1",
                         "digitalWrite 3 0",
                         "digitalWrite 3 1",
                         "delayMicroseconds 250",
                         "ws2811_fini gpio 18",
                     }));
}

// With setup, SPI setup and LED init all failing, the cart still exits 0: pin 2 reads 0, the SPI
// bytes come back unchanged as 18 52, and the frame delay still runs.
TEST(PiProgram, FailingDevicesAreReportedAndTheCartRunsOn) {
  run_result r = run_cart("KUVO3_HWSIM_FAIL=setup,spi_setup,init");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("** Could not access gpio. Try running as root: sudo kuvo3\n"
                       "pin 2 reads 0\nspi got 18 52\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.trace, (lines_t{
                         "wiringPiSetup gpiomem=1 -> -1",
                         "wiringPiSPISetup 0 800000 -> -1",
                         "ws2811_init freq 800000 dma 10 gpio 18 invert 0 count 8192 type 0x100800 brightness 55 -> -1",
                         "delayMicroseconds 250",
                     }));
  EXPECT_NE(r.log.find("** Could not access gpio\n"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("ws2811_init failed: Generic failure\n"), std::string::npos) << r.log;
}

// Even after a failed render, the strip is closed when the program ends.
TEST(PiProgram, FailedRenderIsLoggedAndTheStripStaysSetUp) {
  run_result r = run_cart("KUVO3_HWSIM_FAIL=render");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.log.find("ws2811_render failed: Generic failure\n"), std::string::npos) << r.log;
  EXPECT_NE(
      std::find(r.trace.begin(), r.trace.end(), "ws2811_render gpio 18 count 3 leds 04030201 08070605 0c0b0a09 -> -1"),
      r.trace.end());
  EXPECT_EQ(r.trace.back(), "ws2811_fini gpio 18");
}

}  // namespace
