// Stand-in for the Raspberry Pi GPIO back end until it drives real pins: the
// bytes live in console memory, as in the memory-only build.
#include "console/cstate.h"
#include "hw/k3_gpio.h"

namespace {
constexpr int GPIO_BASE = 0x5f80;
}

void gpio_open() {}
void gpio_close() {}

void gpio_write(int pin, int value) {
  if (pin < 0 || pin >= KUVO3_GPIO_PINS) return;
  pstate.kuvo3_ram[GPIO_BASE + pin] = static_cast<unsigned char>(value);
}

int gpio_read(int pin) {
  if (pin < 0 || pin >= KUVO3_GPIO_PINS) return 0;
  return pstate.kuvo3_ram[GPIO_BASE + pin];
}
