// Console text: the lines that error reports and console commands print on
// the draw target, 32 characters a line and 6 pixels a line, scrolling the
// whole target up when the cursor passes the bottom. In headless exec mode
// text printed while no cart runs goes to standard output instead.
#pragma once

#include <cstdint>

constexpr int K3_TEXT_COLUMNS = 32;
constexpr int K3_TEXT_LINE_HEIGHT = 6;

void kuvo_print_col(const char *text, int colour);
// In colour 6.
void kuvo_print(const char *text);
// Formats two whole numbers into the shared text buffer, then prints.
void kuvo_print_2(const char *format, int a, int b) __attribute__((format(printf, 1, 0)));
void kuvo_print_2_col(const char *format, int a, int b, int colour) __attribute__((format(printf, 1, 0)));
// The next line: down 6 pixels, or a scroll at the bottom (charged 0x10000 cycles).
void cursor_cr();
// As n calls of cursor_cr, in pixels, cursor and charges, with the host work
// of at most one screen's worth of scrolls.
void cursor_cr_times(int64_t n);
// The scrolls of the draw target done since the program started.
uint64_t k3_console_scrolls();
// Scrolls as cursor_cr does at the bottom and moves the cursor up a line.
void scroll_immediate_mode_screen();
// Prints "line".
void line_counter();
