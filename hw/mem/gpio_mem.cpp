// GPIO bytes that live only in memory; serial devices that echo or ignore.
#include "hw/k3_gpio.h"

gpio_host gpio_hooks = {};

namespace {
unsigned char own_bytes[KUVO3_GPIO_PINS];
unsigned char *gpio_bytes() { return gpio_hooks.memory ? gpio_hooks.memory : own_bytes; }
}  // namespace

void gpio_open() {}
void gpio_close() {}

void gpio_write(int pin, int value) {
  if (pin < 0 || pin >= KUVO3_GPIO_PINS) return;
  gpio_bytes()[pin] = static_cast<unsigned char>(value);
}

int gpio_read(int pin) {
  if (pin < 0 || pin >= KUVO3_GPIO_PINS) return 0;
  return gpio_bytes()[pin];
}

int serial_spi_exchange(serial_channel_info *, unsigned char *, int) { return 1; }

int serial_led_write(serial_channel_info *, const unsigned char *, int, int) { return 1; }

void serial_delay(int) {}
