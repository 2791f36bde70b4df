// The device-library stand-in: pins, SPI and one LED strip kept in memory,
// every call traced so a test can see exactly what kuvo3 drove.
#include "hw/sim/hwsim.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hw/sim/wiringPi.h"
#include "hw/sim/wiringPiSPI.h"
#include "hw/sim/ws2811.h"

namespace {

// Pins 0-63 are modelled; pinMode and digitalWrite on any other pin are traced but change nothing,
// and digitalRead of one returns 0.
constexpr int PINS = 64;
constexpr int PIN_UNSET = -1;
// A bound on what the strip may ask for, far above any real strip.
constexpr int MAX_LEDS = 1 << 20;

// The whole simulation is one record so that hwsim_reset can replace it at once; the pin arrays
// get their starting values from load, not here.
struct sim_state {
  bool loaded = false;
  FILE *trace = nullptr;
  bool fail_setup = false, fail_spi_setup = false, fail_spi = false;
  bool fail_init = false, fail_render = false;
  bool loopback = false;
  bool set_up = false;
  int mode[PINS];
  // The last value written to each pin, kept as 0 or 1 even while the pin is not an output.
  int latch[PINS];
  bool input_high[PINS];
  // The sum of every delayMicroseconds argument, read through hwsim_delay_total.
  uint64_t delay_total = 0;
  // Set by a successful wiringPiSPISetup for bus 0 or 1; wiringPiSPIDataRW refuses a bus that is
  // not set here.
  bool spi_open[2] = {false, false};
};

sim_state sim;

// Exact match against one entry of a comma-separated list: with "spi_setup,render", "spi" is not
// found, because "spi_setup" differs from it in length.
bool listed(const std::string &list, const char *name) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    if (list.compare(start, end - start, name) == 0) return true;
    // After the last entry end is the list size, so start passes it and the loop ends.
    start = end + 1;
  }
  return false;
}

// Runs once per state: each device call starts with it, and hwsim_reset clears the flag so the
// environment is read again.
void load() {
  if (sim.loaded) return;
  sim.loaded = true;
  for (int p = 0; p < PINS; p++) {
    sim.mode[p] = PIN_UNSET;
    sim.latch[p] = 0;
    sim.input_high[p] = false;
  }
  const char *fail = std::getenv("KUVO3_HWSIM_FAIL");
  std::string f = fail ? fail : "";
  sim.fail_setup = listed(f, "setup");
  sim.fail_spi_setup = listed(f, "spi_setup");
  sim.fail_spi = listed(f, "spi");
  sim.fail_init = listed(f, "init");
  sim.fail_render = listed(f, "render");
  const char *spi = std::getenv("KUVO3_HWSIM_SPI");
  sim.loopback = spi && !std::strcmp(spi, "loopback");
  const char *high = std::getenv("KUVO3_HWSIM_HIGH");
  // Decimal pin numbers separated by commas: "3,70,x5" sets pin 3, skips 70 as out of range, and
  // stops at "x5", where strtol reads nothing.
  for (const char *p = high; p && *p;) {
    char *end;
    long pin = std::strtol(p, &end, 10);
    if (end == p) break;
    if (pin >= 0 && pin < PINS) sim.input_high[pin] = true;
    p = *end == ',' ? end + 1 : end;
  }
  const char *path = std::getenv("KUVO3_HWSIM_TRACE");
  // Opened in append mode, so traces from several runs pile up in one file; "e" asks glibc to
  // close it across exec.
  if (path && *path) sim.trace = std::fopen(path, "ae");
}

// Lets the compiler check trace's arguments against its format as it would for printf.
void trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Each call writes one line and flushes it, so a test can read the trace while the program still
// runs.
void trace(const char *fmt, ...) {
  if (!sim.trace) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(sim.trace, fmt, ap);
  va_end(ap);
  std::fputc('\n', sim.trace);
  std::fflush(sim.trace);
}

// Two lowercase digits per byte; {0x0a, 0xff} gives "0aff".
std::string hex(const unsigned char *bytes, int n) {
  std::string s;
  char b[3];
  for (int i = 0; i < n; i++) {
    std::snprintf(b, sizeof b, "%02x", bytes[i]);
    s += b;
  }
  return s;
}

bool pin_ok(int pin) { return pin >= 0 && pin < PINS; }

}  // namespace

void hwsim_reset() {
  if (sim.trace) std::fclose(sim.trace);
  sim = sim_state{};
  load();
}

// -1 for a pin out of range or not in output mode, otherwise its latch, 0 or 1.
int hwsim_pin_output(int pin) {
  load();
  if (!pin_ok(pin) || sim.mode[pin] != OUTPUT) return -1;
  return sim.latch[pin];
}

// Does not call load; before any device call the total is 0.
uint64_t hwsim_delay_total() { return sim.delay_total; }

int wiringPiSetup(void) {
  load();
  const char *mem = std::getenv("WIRINGPI_GPIOMEM");
  int result = sim.fail_setup ? -1 : 0;
  trace("wiringPiSetup gpiomem=%s -> %d", mem ? mem : "", result);
  if (result == 0) sim.set_up = true;
  return result;
}

void pinMode(int pin, int mode) {
  load();
  trace("pinMode %d %d%s", pin, mode, sim.set_up ? "" : " (not set up)");
  if (pin_ok(pin)) sim.mode[pin] = mode;
}

void digitalWrite(int pin, int value) {
  load();
  bool out = pin_ok(pin) && sim.mode[pin] == OUTPUT;
  trace("digitalWrite %d %d%s", pin, value, out ? "" : " (not an output)");
  // The latch changes even on a pin that is not an output, so a later pinMode to output shows that
  // value.
  if (pin_ok(pin)) sim.latch[pin] = value ? 1 : 0;
}

int digitalRead(int pin) {
  load();
  int v = 0;
  // An output reads back its own latch; any other pin reads what KUVO3_HWSIM_HIGH set.
  if (pin_ok(pin)) v = sim.mode[pin] == OUTPUT ? sim.latch[pin] : sim.input_high[pin];
  trace("digitalRead %d -> %d", pin, v);
  return v;
}

void delayMicroseconds(unsigned int us) {
  load();
  sim.delay_total += us;
  trace("delayMicroseconds %u", us);
}

int wiringPiSPISetup(int channel, int speed) {
  load();
  // Only buses 0 and 1 can be set up; success returns 3 or 4.
  int result = (sim.fail_spi_setup || channel < 0 || channel > 1) ? -1 : 3 + channel;
  trace("wiringPiSPISetup %d %d -> %d", channel, speed, result);
  if (result >= 0) sim.spi_open[channel] = true;
  return result;
}

int wiringPiSPIDataRW(int channel, unsigned char *data, int len) {
  load();
  bool open = channel >= 0 && channel <= 1 && sim.spi_open[channel];
  if (!data || len < 0 || !open || sim.fail_spi) {
    trace("wiringPiSPIDataRW %d %d -> -1", channel, len);
    return -1;
  }
  std::string sent = hex(data, len);
  // Without loopback each byte comes back inverted (0x0f returns 0xf0), so a test can tell the
  // reply from what was sent.
  if (!sim.loopback)
    for (int i = 0; i < len; i++) data[i] = static_cast<unsigned char>(~data[i]);
  trace("wiringPiSPIDataRW %d sent %s got %s", channel, sent.c_str(), hex(data, len).c_str());
  return len;
}

ws2811_return_t ws2811_init(ws2811_t *w) {
  load();
  if (!w) return WS2811_ERROR_GENERIC;
  ws2811_channel_t &c = w->channel[0];
  ws2811_return_t r = WS2811_SUCCESS;
  static const int pwm_pins[] = {10, 12, 13, 18, 19, 21, 31, 38, 40, 41, 45, 52, 53};
  bool pin_usable = false;
  for (int p : pwm_pins) pin_usable = pin_usable || p == c.gpionum;
  // The first failing check sets the result: with freq 0 and dma 0 it is WS2811_ERROR_GENERIC, not
  // WS2811_ERROR_DMA.
  if (sim.fail_init) r = WS2811_ERROR_GENERIC;
  else if (w->freq == 0) r = WS2811_ERROR_GENERIC;
  else if (w->dmanum < 1 || w->dmanum > 14) r = WS2811_ERROR_DMA;
  else if (!pin_usable) r = WS2811_ERROR_ILLEGAL_GPIO;
  else if (c.count < 1 || c.count > MAX_LEDS) r = WS2811_ERROR_OUT_OF_MEMORY;
  // A second set-up over a live buffer loses it, as the library's would.
  const char *leak = c.leds ? " (leaks the previous buffer)" : "";
  trace("ws2811_init freq %u dma %d gpio %d invert %d count %d type 0x%x brightness %d -> %d%s", w->freq, w->dmanum,
        c.gpionum, c.invert, c.count, static_cast<unsigned>(c.strip_type), c.brightness, r, leak);
  if (r != WS2811_SUCCESS) return r;
  // A zeroed buffer of count words; ws2811_fini frees it.
  c.leds = static_cast<ws2811_led_t *>(std::calloc(static_cast<size_t>(c.count), sizeof(ws2811_led_t)));
  if (!c.leds) return WS2811_ERROR_OUT_OF_MEMORY;
  return WS2811_SUCCESS;
}

ws2811_return_t ws2811_render(ws2811_t *w) {
  load();
  // Render before init, or after fini, reports WS2811_ERROR_NOT_INITIALISED.
  if (!w || !w->channel[0].leds) {
    trace("ws2811_render -> %d", WS2811_ERROR_NOT_INITIALISED);
    return WS2811_ERROR_NOT_INITIALISED;
  }
  const ws2811_channel_t &c = w->channel[0];
  ws2811_return_t r = sim.fail_render ? WS2811_ERROR_GENERIC : WS2811_SUCCESS;
  std::string words;
  char b[10];
  // Each LED word as eight hex digits after a space; b holds those nine characters and the
  // terminator.
  for (int i = 0; i < c.count && i < MAX_LEDS; i++) {
    std::snprintf(b, sizeof b, " %08x", c.leds[i]);
    words += b;
  }
  trace("ws2811_render gpio %d count %d leds%s -> %d", c.gpionum, c.count, words.c_str(), r);
  return r;
}

void ws2811_fini(ws2811_t *w) {
  load();
  if (!w) return;
  trace("ws2811_fini gpio %d", w->channel[0].gpionum);
  std::free(w->channel[0].leds);
  // Cleared so that a later render or fini sees no buffer.
  w->channel[0].leds = nullptr;
}

const char *ws2811_get_return_t_str(const ws2811_return_t state) {
  switch (state) {
    case WS2811_SUCCESS: return "Success";
    case WS2811_ERROR_GENERIC: return "Generic failure";
    case WS2811_ERROR_OUT_OF_MEMORY: return "Out of memory";
    case WS2811_ERROR_ILLEGAL_GPIO: return "Selected GPIO not possible";
    case WS2811_ERROR_DMA: return "DMA channel not usable";
    case WS2811_ERROR_NOT_INITIALISED: return "Not initialised";
  }
  // Any value outside the listed codes.
  return "Unknown error";
}
