// kuvo3's hardware back end on the stand-in libraries: the GPIO gate and
// pin modes, SPI exchanges, the LED strip record, delays, and every failure.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "cart/ccart.h"
#include "console/cstate.h"
#include "console/k3_console_hooks.h"
#include "console/k3_memory.h"
#include "console/serial/k3_serial.h"
#include "hw/pi/gpio_pi.h"
#include "hw/sim/hwsim.h"
#include "tests/support/test_files.h"

namespace {

using lines_t = std::vector<std::string>;

// The hook lambdas capture nothing, so they write what they receive into these globals.
lines_t messages;
lines_t logs;
// gpio_hooks.enable_gpio points here; a test sets it to 0 to turn GPIO off.
int enable_gpio = 1;

// Address of pin 0; pin n is poked and peeked at GPIO + n.
constexpr int GPIO = 0x5f80;
const std::string LED18_INIT =
    "ws2811_init freq 800000 dma 10 gpio 18 invert 0 count 8192 type 0x100800 brightness 55 -> 0";

class PiBackend : public ::testing::Test {
protected:
  // Points the hwsim trace at a temporary file and clears the failure switches before any call,
  // then resets GPIO state, the hooks, the console state and a fresh cart attached to pstate.
  void SetUp() override {
    setenv("KUVO3_HWSIM_TRACE", dir.file("trace").c_str(), 1);
    switches("");
    gpio_pi_reset();
    messages.clear();
    logs.clear();
    enable_gpio = 1;
    gpio_hooks.enable_gpio = &enable_gpio;
    gpio_hooks.show_message = [](const char *text, int ms) { messages.push_back(text + ("/" + std::to_string(ms))); };
    gpio_hooks.log = [](const char *text) { logs.push_back(text); };
    cstate_reset_all(&pstate);
    cstate_attach();
    k3_console_hooks.app = {};
    cart = vusk_create_kuvo3_cart();
    ASSERT_NE(cart, nullptr);
    pstate.memory_cart = cart;
    serial_init_runtime();
  }
  // Closes GPIO and resets serial state before the cart is destroyed, then clears the switches for
  // the next test.
  void TearDown() override {
    gpio_close();
    serial_init_runtime();
    pstate.memory_cart = nullptr;
    vusk_destroy_kuvo3_cart(cart);
    cstate_reset_all(&pstate);
    unsetenv("KUVO3_HWSIM_TRACE");
    switches("");
    gpio_pi_reset();
  }
  // Which stand-in calls fail from here on; the trace starts empty.
  void switches(const char *fail, const char *high = "") {
    setenv("KUVO3_HWSIM_FAIL", fail, 1);
    // Pins listed in high read back 1, so "1" makes digitalRead 1 return 1.
    setenv("KUVO3_HWSIM_HIGH", high, 1);
    k3test::write_file(dir.file("trace"), "");
    hwsim_reset();
  }
  // One entry for each line of the trace file.
  lines_t trace() {
    lines_t out;
    std::istringstream in(k3test::read_file(dir.file("trace")));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  void poke(int a, int v) { kuvo3_poke(&pstate, cart, a, v); }
  int peek(int a) { return kuvo3_peek(&pstate, cart, a); }
  void poke_bytes(int a, std::vector<int> bytes) {
    for (int b : bytes) poke(a++, b);
  }
  k3test::TempDir dir;
  ccart *cart = nullptr;
};

// With GPIO off, pokes, peeks and setup reach no library call, and the notice appears once, for
// 3000 ms, across all of them.
TEST_F(PiBackend, DisabledGpioShowsTheNoticeOnceAndDrivesNothing) {
  enable_gpio = 0;
  poke(GPIO, 200);
  poke(GPIO + 1, 200);
  EXPECT_EQ(peek(GPIO), 0);
  EXPECT_EQ(gpio_setup(), 0);
  EXPECT_EQ(messages, lines_t{"* gpio accessed but not enabled/3000"});
  EXPECT_EQ(trace(), lines_t{});

  enable_gpio = 1;
  EXPECT_EQ(gpio_setup(), 1);
  EXPECT_EQ(trace(), lines_t{"wiringPiSetup gpiomem=1 -> 0"});
}

// Values from 128 up drive the pin high and below 128 low; one pinMode sets it to output, a peek
// switches it to input and reads 1 as 255, and the next poke switches it back; addresses 32 and
// 127 drive nothing and read 0.
TEST_F(PiBackend, SetUpOnceAndPinModesKeptWhileSetUp) {
  switches("", "1");
  poke(GPIO + 1, 200);
  poke(GPIO + 1, 100);
  poke(GPIO + 1, 128);
  poke(GPIO + 1, 127);
  poke(GPIO + 32, 200);  // beyond the pins
  poke(GPIO + 127, 200);
  EXPECT_EQ(peek(GPIO + 1), 255);
  EXPECT_EQ(peek(GPIO + 32), 0);
  poke(GPIO + 1, 255);
  EXPECT_EQ(trace(), (lines_t{"wiringPiSetup gpiomem=1 -> 0", "pinMode 1 1", "digitalWrite 1 1", "digitalWrite 1 0",
                              "digitalWrite 1 1", "digitalWrite 1 0", "pinMode 1 0", "digitalRead 1 -> 1",
                              "pinMode 1 1", "digitalWrite 1 1"}));
  EXPECT_EQ(messages, lines_t{});
}

// Setup is tried once; its failure prints to stdout, logs once, shows one message for 1800 ms, and
// later accesses are ignored.
TEST_F(PiBackend, FailedSetUpIsReportedOnceAndAccessesAreIgnored) {
  switches("setup", "1");
  testing::internal::CaptureStdout();
  poke(GPIO + 1, 200);
  poke(GPIO + 2, 200);
  EXPECT_EQ(peek(GPIO + 1), 0);
  EXPECT_EQ(gpio_setup(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "** Could not access gpio. Try running as root: sudo kuvo3\n");
  EXPECT_EQ(logs, lines_t{"** Could not access gpio\n"});
  EXPECT_EQ(messages, lines_t{"gpio access failed/1800"});
  EXPECT_EQ(trace(), lines_t{"wiringPiSetup gpiomem=1 -> -1"});
}

// Channel 0x101 is SPI channel 1; 16 bits exchange two bytes, and the received bytes replace the
// sent ones, leaving 0x4302 as it was.
TEST_F(PiBackend, SpiExchangesBytesInPlaceAndSetsUpOnce) {
  set_serial_parameters(0x101, "freq:1000000");
  poke_bytes(0x4300, {0x12, 0x34, 0x56});
  EXPECT_EQ(write_to_serial_channel(0x101, 0x4300, 16), 16);
  EXPECT_EQ(peek(0x4300), 0xed);
  EXPECT_EQ(peek(0x4301), 0xcb);
  EXPECT_EQ(peek(0x4302), 0x56);
  // 3 bits round up to one whole byte, and setup is not repeated.
  EXPECT_EQ(write_to_serial_channel(0x101, 0x4302, 3), 3);  // a part byte goes whole
  EXPECT_EQ(peek(0x4302), 0xa9);
  EXPECT_EQ(trace(), (lines_t{"wiringPiSPISetup 1 1000000 -> 4", "wiringPiSPIDataRW 1 sent 1234 got edcb",
                              "wiringPiSPIDataRW 1 sent 56 got a9"}));
}

// Without parameters the frequency is 800000; a failed setup returns 0 bits, leaves memory as it
// was, shows the message again, and is retried on the next write.
TEST_F(PiBackend, FailedSpiSetUpLeavesMemoryAndIsRetried) {
  switches("spi_setup");
  poke_bytes(0x4300, {0x12, 0x34});
  EXPECT_EQ(write_to_serial_channel(0x100, 0x4300, 16), 0);
  EXPECT_EQ(write_to_serial_channel(0x100, 0x4300, 16), 0);
  EXPECT_EQ(peek(0x4300), 0x12);
  EXPECT_EQ(peek(0x4301), 0x34);
  EXPECT_EQ(messages, (lines_t{"spi channel 0/2000", "spi channel 0/2000"}));
  EXPECT_EQ(trace(), (lines_t{"wiringPiSPISetup 0 800000 -> -1", "wiringPiSPISetup 0 800000 -> -1"}));
}

// With no LED count, the count is the whole 32-bit words in the data: 96 bits give 3 LEDs, 40 give
// 1, 8 give 0; each LED's 4 bytes show in reverse order.
TEST_F(PiBackend, StripLengthFollowsTheDataWithoutALedCount) {
  struct {
    int bits;
    const char *render;
  } cases[] = {
      {96, "ws2811_render gpio 18 count 3 leds 04030201 08070605 0c0b0a09 -> 0"},
      {8, "ws2811_render gpio 18 count 0 leds -> 0"},
      {40, "ws2811_render gpio 18 count 1 leds 04030201 -> 0"},
  };
  for (int i = 0; i < 12; i++) poke(0x4310 + i, i + 1);
  for (auto &c : cases) {
    switches("");
    EXPECT_EQ(write_to_serial_channel(0x412, 0x4310, c.bits), c.bits);
    lines_t t = trace();
    ASSERT_FALSE(t.empty()) << c.bits;
    EXPECT_EQ(t.back(), c.render) << c.bits;
  }
  // Only the first write set the strip up.
  EXPECT_EQ(trace().size(), 1u);
}

// Channel 0x40c takes its LED count, brightness and DMA from the parameters; a switch between
// channels closes one record before opening the other, and gpio_close closes the last.
TEST_F(PiBackend, SwitchingLedChannelsReleasesTheRecordFirst) {
  set_serial_parameters(0x40c, "leds:2 brightness:100 dma:5");
  for (int i = 0; i < 12; i++) poke(0x4310 + i, i + 1);
  EXPECT_EQ(write_to_serial_channel(0x412, 0x4310, 32), 32);
  // The count of 2 limits the render to two LEDs while all 96 bits are reported written.
  EXPECT_EQ(write_to_serial_channel(0x40c, 0x4310, 96), 96);  // two LEDs' worth taken
  EXPECT_EQ(write_to_serial_channel(0x412, 0x4310, 32), 32);
  gpio_close();
  EXPECT_EQ(trace(),
            (lines_t{LED18_INIT, "ws2811_render gpio 18 count 1 leds 04030201 -> 0", "ws2811_fini gpio 18",
                     "ws2811_init freq 800000 dma 5 gpio 12 invert 0 count 2 type 0x100800 brightness 100 -> 0",
                     "ws2811_render gpio 12 count 2 leds 04030201 08070605 -> 0", "ws2811_fini gpio 12", LED18_INIT,
                     "ws2811_render gpio 18 count 1 leds 04030201 -> 0", "ws2811_fini gpio 18"}));
}

// A failing init is retried on every write but logged once per channel, giving 2 logs for 0x412
// and 0x40c; gpio_open starts a new run and so allows a third.
TEST_F(PiBackend, LedFailuresAreLoggedOncePerChannelPerRun) {
  switches("init");
  EXPECT_EQ(write_to_serial_channel(0x412, 0x4310, 32), 0);
  EXPECT_EQ(write_to_serial_channel(0x412, 0x4310, 32), 0);
  EXPECT_EQ(write_to_serial_channel(0x40c, 0x4310, 32), 0);
  EXPECT_EQ(trace().size(), 3u);  // each call tried again
  EXPECT_EQ(logs, lines_t(2, "ws2811_init failed: Generic failure\n"));
  gpio_open();
  EXPECT_EQ(write_to_serial_channel(0x412, 0x4310, 32), 0);
  EXPECT_EQ(logs.size(), 3u);

  logs.clear();
  switches("render");
  // A failed render still reports every bit written and is logged only once.
  EXPECT_EQ(write_to_serial_channel(0x412, 0x4310, 32), 32);
  EXPECT_EQ(write_to_serial_channel(0x412, 0x4310, 32), 32);
  EXPECT_EQ(logs, lines_t{"ws2811_render failed: Generic failure\n"});
}

// The library's own failure text goes into the log.
TEST_F(PiBackend, AStripOnAPinTheLibraryRefusesFailsWithItsText) {
  EXPECT_EQ(write_to_serial_channel(0x405, 0x4310, 32), 0);
  EXPECT_EQ(logs, lines_t{"ws2811_init failed: Selected GPIO not possible\n"});
}

// Channel 3 sets pin 3 from bit 7 of each byte: 0x80, 0x00, 0xff give high, low, high.
TEST_F(PiBackend, FrameEndReplaysBlocksAndCapsTheFramesDelays) {
  poke_bytes(0x4320, {0x80, 0x00, 0xff});
  write_to_serial_channel(3, 0x4320, 24);
  // Each 480000-bit write to channel 255 asks for 60000 microseconds; at frame end the first runs
  // whole, the second is cut to 40000 for a 100000 total, and the third is dropped.
  for (int i = 0; i < 3; i++) write_to_serial_channel(255, 0, 60000 * 8);
  write_to_serial_channel(3, 0x4320, 8);
  serial_end_frame();
  EXPECT_EQ(trace(),
            (lines_t{"wiringPiSetup gpiomem=1 -> 0", "pinMode 3 1", "digitalWrite 3 1", "digitalWrite 3 0",
                     "digitalWrite 3 1", "delayMicroseconds 60000", "delayMicroseconds 40000", "digitalWrite 3 1"}));
  // The next frame has its own allowance.
  write_to_serial_channel(255, 0, 60000 * 8);
  serial_end_frame();
  // 60000 + 40000 from the first frame plus 60000 from the second gives 160000.
  EXPECT_EQ(hwsim_delay_total(), 160000u);
}

}  // namespace
