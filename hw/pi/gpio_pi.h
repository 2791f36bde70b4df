// The Raspberry Pi back end's own state, one record so that a test can start
// it afresh.
#pragma once

#include <ws2811.h>

#include "hw/k3_gpio.h"

constexpr int KUVO3_PI_GPIO_PINS = 32;
constexpr int KUVO3_PI_LED_DEFAULT_COUNT = 8192;

enum gpio_pin_modes { GPIO_MODE_UNSET = 0, GPIO_MODE_INPUT = 1, GPIO_MODE_OUTPUT = 2 };

struct gpio_pi_state {
  // 0 not set up, 1 set up, 2 set-up failed, 33 "not enabled" notice shown.
  int gpio_status = 0;
  int gpio_pin_mode[KUVO3_PI_GPIO_PINS] = {};
  // The one LED-strip record, the channel whose settings it holds (-1: none)
  // and how many LEDs the library allocated for it.
  ws2811_t led_strip = {};
  int led_channel = -1;
  int led_capacity = 0;
  // LED failures already logged in this run, by channel & 255.
  bool init_failure_logged[256] = {};
  bool render_failure_logged[256] = {};
};

extern gpio_pi_state gpio_pi;

// A fresh state: nothing set up, no LED record, an empty gpio_hooks.
void gpio_pi_reset();
