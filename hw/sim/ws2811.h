// Stand-in for the rpi_ws281x LED-strip calls kuvo3 makes: the record it
// fills in, set-up, render, release and the error texts.
#pragma once

#include <cstdint>

#define WS2811_TARGET_FREQ 800000
#define WS2811_STRIP_GRB 0x00100800

typedef uint32_t ws2811_led_t;  // 0x00RRGGBB

typedef struct {
  int gpionum;
  int invert;
  int count;
  int strip_type;
  ws2811_led_t *leds;  // allocated by ws2811_init
  uint8_t brightness;
} ws2811_channel_t;

typedef struct {
  uint32_t freq;
  int dmanum;
  ws2811_channel_t channel[2];
} ws2811_t;

typedef enum {
  WS2811_SUCCESS = 0,
  WS2811_ERROR_GENERIC = -1,
  WS2811_ERROR_OUT_OF_MEMORY = -2,
  WS2811_ERROR_ILLEGAL_GPIO = -3,
  WS2811_ERROR_DMA = -4,
  WS2811_ERROR_NOT_INITIALISED = -5,
} ws2811_return_t;

ws2811_return_t ws2811_init(ws2811_t *ws2811);
ws2811_return_t ws2811_render(ws2811_t *ws2811);
void ws2811_fini(ws2811_t *ws2811);
const char *ws2811_get_return_t_str(const ws2811_return_t state);
