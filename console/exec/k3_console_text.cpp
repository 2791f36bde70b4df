#include "console/exec/k3_console_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console/cstate.h"
#include "console/exec/k3_exec.h"
#include "console/k3_console_hooks.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_blit.h"
#include "framework/raster/vusk_draw.h"
#include "framework/raster/vusk_font.h"

namespace {

char text_buffer[1024];

// What a console text draws, charged to the cart whose code printed it as
// print and rectfill charge: 8 cycles a character, and a cycle for every 16
// pixels of the lines it clears. Text that does not scroll is charged too:
// a loop printing at the top line never meets the scroll's charge.
void charge_console_text(int64_t n) {
  if (!k3_cart_thread()) return;
  int64_t lines = n > 0 ? (n - 1) / K3_TEXT_COLUMNS + 1 : 1;
  int64_t pixels = lines * 128 * K3_TEXT_LINE_HEIGHT;
  spend_cpu(static_cast<int>(std::min<int64_t>(k3_print_cpu(n) + k3_fill_cpu(pixels), INT32_MAX)));
}

uint64_t scrolls_done = 0;

void scroll_target() {
  cbitmap *target = pstate.resources.draw_target;
  if (!target) return;
  scrolls_done++;
  for (int y = K3_TEXT_LINE_HEIGHT; y < 128; y++) vusk_blit(target, target, 0, y, 0, y - K3_TEXT_LINE_HEIGHT, 128, 1);
  vusk_rectfill(target, 0, 128 - K3_TEXT_LINE_HEIGHT, 127, 127, 0);
}

// A scroll sets each pixel of the target to the one a line below it (rows
// 0-121), to colour 0 (rows 122-127), or leaves it (outside the clip, or
// with nothing below it to copy). Followed down a column, a pixel that is
// copied reaches one that is not within 21 lines, and that one holds the
// same value from the first scroll on; so after 22 scrolls the target is
// what any number more leaves, clip or not, and they need not be done.
constexpr int64_t SCROLLS_THAT_CHANGE_PIXELS = (128 + K3_TEXT_LINE_HEIGHT - 1) / K3_TEXT_LINE_HEIGHT;

}  // namespace

void cursor_cr() {
  cdrawstate &ds = pstate.draw.ds;
  if (ds.cursor_y + K3_TEXT_LINE_HEIGHT > 122) {
    scroll_target();
    spend_cpu(0x10000);
  } else {
    ds.cursor_y += K3_TEXT_LINE_HEIGHT;
  }
}

void cursor_cr_times(int64_t n) {
  if (n <= 0) return;
  cdrawstate &ds = pstate.draw.ds;
  // A line moves the cursor down a line while cursor_y is at most 116 (so
  // that it ends at 122 at most, as in cursor_cr); every line after that
  // scrolls, and the cursor stays.
  const int64_t y = ds.cursor_y;
  const int64_t last_down = 122 - K3_TEXT_LINE_HEIGHT;
  const int64_t room = y > last_down ? 0 : (last_down - y) / K3_TEXT_LINE_HEIGHT + 1;
  const int64_t down = std::min(n, room);
  ds.cursor_y = static_cast<int32_t>(y + down * K3_TEXT_LINE_HEIGHT);
  const int64_t scrolls = n - down;
  for (int64_t i = 0; i < std::min(scrolls, SCROLLS_THAT_CHANGE_PIXELS); i++) scroll_target();
  spend_cpu_times(0x10000, scrolls);
}

uint64_t k3_console_scrolls() { return scrolls_done; }

void scroll_immediate_mode_screen() {
  scroll_target();
  spend_cpu(0x10000);
  pstate.draw.ds.cursor_y -= K3_TEXT_LINE_HEIGHT;
}

void kuvo_print_col(const char *text, int colour) {
  if (!text) text = "";
  bool exporting = k3_console_hooks.exec.exporting && k3_console_hooks.exec.exporting();
  if (pstate.resources.exec_mode && (pstate.run.run_mode == K3_RUN_STOPPED || exporting)) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return;
  }
  cdrawstate &ds = pstate.draw.ds;
  int n = static_cast<int>(std::strlen(text));
  charge_console_text(n);
  int lift = 0;
  if (n > K3_TEXT_COLUMNS) {
    cursor_cr_times((n - 1) / K3_TEXT_COLUMNS);
    lift = K3_TEXT_LINE_HEIGHT * ((n - 33) / K3_TEXT_COLUMNS + 1);
    ds.cursor_y -= lift;
  }
  cbitmap *target = pstate.resources.draw_target;
  if (target) {
    int bottom = ds.cursor_y + K3_TEXT_LINE_HEIGHT * ((n - 1) / K3_TEXT_COLUMNS) + 5;
    vusk_rectfill(target, 0, ds.cursor_y, 127, bottom, 0);
    cfont *font = pstate.resources.font;
    if (font)
      vusk_draw_text_ex(target, text, font, ds.cursor_x, ds.cursor_y, VUSK_TEXT_ONE_COLOUR | VUSK_TEXT_WRAP, colour);
  }
  ds.cursor_y += lift;
  cursor_cr();
}

void kuvo_print(const char *text) { kuvo_print_col(text, 6); }

void kuvo_print_2_col(const char *format, int a, int b, int colour) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(text_buffer, sizeof text_buffer, format, a, b);
#pragma GCC diagnostic pop
  kuvo_print_col(text_buffer, colour);
}

void kuvo_print_2(const char *format, int a, int b) { kuvo_print_2_col(format, a, b, 6); }

void line_counter() { kuvo_print("line"); }
