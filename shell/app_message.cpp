// The message bar: one line of text for a time, and the hover line.
#include <stdio.h>

#include "shell/capp.h"
#include "shell/k3_shell.h"

// The text is cut to fit the buffer, and it shows for exactly ms.
void show_message_for(const char *text, int ms) {
  snprintf(app.message, sizeof app.message, "%s", text);
  app.message_colour = 15;
  app.message_start = kuvo3_shell_clock();
  app.message_end = app.message_start + ms;
}

// A null text shows as empty, and only its first 255 characters are kept. It stays 400 ms longer
// than asked, so 1000 gives 1400.
void show_message(const char *text, int ms) {
  snprintf(app.message, sizeof app.message, "%.255s", text ? text : "");
  app.message_start = kuvo3_shell_clock();
  app.message_colour = 15;
  app.message_end = app.message_start + 400 + ms;
}

void show_message_ex(const char *text, int ms) { show_message(text, ms); }

// fmt takes the two ints, and the result is cut to 259 characters before it is shown.
void show_message_2(const char *fmt, int ms, int a, int b) {
  char text[260];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  snprintf(text, sizeof text, fmt ? fmt : "", a, b);
#pragma GCC diagnostic pop
  show_message(text, ms);
}

void show_message_2_ex(const char *fmt, int ms, int a, int b) { show_message_2(fmt, ms, a, b); }

// The hover line is only written when the bar's message ends within 10 ms from now.
void show_message_hover(const char *fmt, int a, int b) {
  if (app.message_end > kuvo3_shell_clock() + 10) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  snprintf(app.message_hover, sizeof app.message_hover, fmt ? fmt : "", a, b);
#pragma GCC diagnostic pop
}
