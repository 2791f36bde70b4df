// The GPIO and serial back end behind memory 0x5f80-0x5fff and the serial
// channels. kuvo3_dyn links the memory-only one (hw_mem), kuvo3 the Raspberry
// Pi one (hw_pi); nothing chooses at run time. The back end sees nothing of the console: the console hands it
// the GPIO bytes and, per call, the channel record and the bytes to send.
#pragma once

#include <cstdint>

constexpr int KUVO3_GPIO_PINS = 128;

// The hw layer's hooks record: what the back end needs of the application
// and the console, filled by the application's attach step.
struct gpio_host {
  // Shell: the enable_gpio setting, read at every access (null: enabled),
  // and where the back end's notices and log lines go (null: nowhere). The
  // memory-only back end uses none of it.
  const int *enable_gpio;
  void (*show_message)(const char *text, int ms);
  void (*log)(const char *text);
  // Console state: its memory at 0x5f80, where the memory-only back end
  // keeps the pin bytes. Null: the back end keeps its own.
  unsigned char *memory;
};
extern gpio_host gpio_hooks;

// gpio_open starts a run; gpio_close releases the devices at exit.
void gpio_open();
void gpio_close();
// Pins outside 0-127 read 0 and take no writes.
void gpio_write(int pin, int value);
int gpio_read(int pin);

// One serial channel's settings; zero-filled, all 32-bit. The console keeps
// one per used channel and stores the parameters a cart sends; the hardware
// back end reads them.
struct serial_channel_info {
  int32_t channel;
  int32_t group;  // channel / 256
  int32_t index;  // channel & 255
  int32_t dma;
  int32_t freq;
  int32_t type;
  int32_t brightness;
  int32_t opened;  // the hardware back end has set the device up
  int32_t invert;
  int32_t leds;
  int32_t reserved;
  int32_t written;  // set by every write; parameters are then ignored
};

// SPI channels (0x100, 0x101): exchanges n bytes in place. The memory-only
// back end sends them back unchanged. 0 when the device cannot be used.
int serial_spi_exchange(serial_channel_info *info, unsigned char *bytes, int n);
// LED strip channels (0x400-0x4ff): shows n bytes, four a LED. Nothing in
// the memory-only back end. 0 when the strip cannot be used.
int serial_led_write(serial_channel_info *info, const unsigned char *bytes, int n, int bits);
// A delay block met while the frame's bit streams are replayed. The
// memory-only back end skips it.
void serial_delay(int microseconds);

// hw_pi only, and nothing calls it: the enable check and GPIO set-up alone;
// 1 when the pins can be used.
int gpio_setup();
