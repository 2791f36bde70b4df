// The GPIO back end behind memory 0x5f80-0x5fff. kuvo3_dyn links the
// memory-only one (hw_mem), kuvo3 the Raspberry Pi one (hw_pi, for now built
// from the memory-only source); nothing chooses at run time.
#pragma once

constexpr int KUVO3_GPIO_PINS = 128;

void gpio_open();
void gpio_close();
// Pins outside 0-127 read 0 and take no writes.
void gpio_write(int pin, int value);
int gpio_read(int pin);
