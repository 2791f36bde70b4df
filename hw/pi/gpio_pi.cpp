// kuvo3's GPIO and serial devices: pins through wiringPi, SPI through its SPI
// interface, WS281x LED strips through rpi_ws281x. Off the Pi the same calls
// go to the stand-in in hw/sim.
#include "hw/pi/gpio_pi.h"

#include <wiringPi.h>
#include <wiringPiSPI.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

gpio_pi_state gpio_pi;
gpio_host gpio_hooks = {};

namespace {

void notice(const char *text, int ms) {
  if (gpio_hooks.show_message) gpio_hooks.show_message(text, ms);
}

void log_text(const char *text) {
  if (gpio_hooks.log) gpio_hooks.log(text);
}

bool gpio_enabled() { return !gpio_hooks.enable_gpio || *gpio_hooks.enable_gpio; }

// wiringPi cannot be set up twice (a second call reports success over
// nothing), so set-up runs while the status is "not set up" or "notice
// shown", and a failure stands for the rest of the process.
bool gpio_gate() {
  if (!gpio_enabled()) {
    if (gpio_pi.gpio_status == 0) {
      gpio_pi.gpio_status = 33;
      notice("* gpio accessed but not enabled", 3000);
    }
    return false;
  }
  if (gpio_pi.gpio_status == 1) return true;
  if (gpio_pi.gpio_status == 2) return false;
  gpio_pi.gpio_status = 0;
  setenv("WIRINGPI_GPIOMEM", "1", 1);
  // Without it the library ends the program on a failed set-up.
  setenv("WIRINGPI_CODES", "1", 1);
  if (wiringPiSetup() != 0) {
    std::printf("** Could not access gpio. Try running as root: sudo kuvo3\n");
    std::fflush(stdout);
    log_text("** Could not access gpio\n");
    notice("gpio access failed", 1800);
    gpio_pi.gpio_status = 2;
    return false;
  }
  gpio_pi.gpio_status = 1;
  for (int &m : gpio_pi.gpio_pin_mode) m = GPIO_MODE_UNSET;
  return true;
}

void log_led_failure(bool *logged, int channel, const char *what, ws2811_return_t r) {
  bool &done = logged[channel & 0xff];
  if (done) return;
  done = true;
  char line[256];
  std::snprintf(line, sizeof line, "%s failed: %s\n", what, ws2811_get_return_t_str(r));
  log_text(line);
}

void release_led_strip() {
  if (gpio_pi.led_channel < 0) return;
  ws2811_fini(&gpio_pi.led_strip);
  gpio_pi.led_channel = -1;
  gpio_pi.led_capacity = 0;
}

// Sets the library record up with this channel's settings; the record of
// another channel is released first.
bool open_led_strip(const serial_channel_info *info) {
  release_led_strip();
  ws2811_t &w = gpio_pi.led_strip;
  std::memset(&w, 0, sizeof w);
  w.freq = static_cast<uint32_t>(info->freq);
  w.dmanum = info->dma;
  ws2811_channel_t &c = w.channel[0];
  c.gpionum = info->channel & 0xff;
  c.invert = info->invert;
  c.count = info->leds > 0 ? info->leds : KUVO3_PI_LED_DEFAULT_COUNT;
  c.strip_type = info->type;
  c.brightness = static_cast<uint8_t>(info->brightness);
  ws2811_return_t r = ws2811_init(&w);
  if (r != WS2811_SUCCESS) {
    log_led_failure(gpio_pi.init_failure_logged, info->channel, "ws2811_init", r);
    return false;
  }
  gpio_pi.led_channel = info->channel;
  gpio_pi.led_capacity = c.count;
  return true;
}

}  // namespace

void gpio_pi_reset() {
  gpio_pi = gpio_pi_state{};
  gpio_hooks = {};
}

// The pins are read from and written to the hardware; gpio_hooks.memory is
// not used.

void gpio_open() {
  std::memset(gpio_pi.init_failure_logged, 0, sizeof gpio_pi.init_failure_logged);
  std::memset(gpio_pi.render_failure_logged, 0, sizeof gpio_pi.render_failure_logged);
}

void gpio_close() { release_led_strip(); }

int gpio_setup() { return gpio_gate() ? 1 : 0; }

void gpio_write(int pin, int value) {
  if (!gpio_gate() || pin < 0 || pin >= KUVO3_PI_GPIO_PINS) return;
  if (gpio_pi.gpio_pin_mode[pin] != GPIO_MODE_OUTPUT) {
    pinMode(pin, OUTPUT);
    gpio_pi.gpio_pin_mode[pin] = GPIO_MODE_OUTPUT;
  }
  digitalWrite(pin, value > 127 ? HIGH : LOW);
}

int gpio_read(int pin) {
  if (!gpio_gate() || pin < 0 || pin >= KUVO3_PI_GPIO_PINS) return 0;
  if (gpio_pi.gpio_pin_mode[pin] != GPIO_MODE_INPUT) {
    pinMode(pin, INPUT);
    gpio_pi.gpio_pin_mode[pin] = GPIO_MODE_INPUT;
  }
  return digitalRead(pin) ? 255 : 0;
}

int serial_spi_exchange(serial_channel_info *info, unsigned char *bytes, int n) {
  int bus = info->channel & 0xff;
  if (!info->opened && wiringPiSPISetup(bus, info->freq) == -1) {
    char text[32];
    std::snprintf(text, sizeof text, "spi channel %d", bus);
    notice(text, 2000);
    return 0;
  }
  info->opened = 1;
  if (n > 0) wiringPiSPIDataRW(bus, bytes, n);
  return 1;
}

int serial_led_write(serial_channel_info *info, const unsigned char *bytes, int n, int bits) {
  if ((!info->opened || gpio_pi.led_channel != info->channel) && !open_led_strip(info)) return 0;
  info->opened = 1;
  ws2811_channel_t &c = gpio_pi.led_strip.channel[0];
  int64_t room = 4 * static_cast<int64_t>(gpio_pi.led_capacity);
  int copy = n < room ? n : static_cast<int>(room);
  for (int i = 0; i < copy; i++) {
    int shift = 8 * (i & 3);
    ws2811_led_t &word = c.leds[i / 4];
    word = (word & ~(0xffu << shift)) | static_cast<ws2811_led_t>(bytes[i]) << shift;
  }
  // Without a set length the strip is as long as this frame's data.
  if (info->leds <= 0) {
    int64_t shown = (static_cast<int64_t>(bits) + 7) / 32;
    c.count = static_cast<int>(shown < gpio_pi.led_capacity ? shown : gpio_pi.led_capacity);
  }
  ws2811_return_t r = ws2811_render(&gpio_pi.led_strip);
  if (r != WS2811_SUCCESS) log_led_failure(gpio_pi.render_failure_logged, info->channel, "ws2811_render", r);
  return 1;
}

void serial_delay(int microseconds) {
  if (microseconds > 0) delayMicroseconds(static_cast<unsigned>(microseconds));
}
