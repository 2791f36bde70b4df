// The draw hook: the composed console screen on the back page, with the
// pause menu, busy spinner, message bar, glitch, TV frame, the extra
// displays of a multi-display cart and the resource monitor over it.
#include <string.h>

#include "console/cstate.h"
#include "console/draw/k3_draw.h"
#include "console/k3_console_hooks.h"
#include "console/exec/k3_frame_rate.h"
#include "framework/core/vusk_main.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_blit.h"
#include "framework/raster/vusk_draw.h"
#include "framework/raster/vusk_font.h"
#include "framework/platform/vusk_screen.h"
#include "shell/browser/k3_download.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"
#include "shell/keyconfig/k3_keyconfig.h"
#include "shell/menu/k3_pause_menu.h"
#include "shell/present/k3_present.h"

namespace {

// The console screen and each extra display are SIDE by SIDE pixels.
constexpr int SIDE = 128;
constexpr int ADDR_MULTI_DISPLAY = 0x5f36;

void text(cbitmap *b, const char *s, int x, int y, int colour) {
  if (pstate.resources.font) vusk_draw_text_ex(b, s, pstate.resources.font, x, y, VUSK_TEXT_ONE_COLOUR, colour);
}

void draw_stopped_bar(cbitmap *b) {
  vusk_rectfill(b, 0, 121, 127, 127, 6);
  vusk_hline(b, 0, 127, 120, 0);
  text(b, " stopped. press button to exit", 1, 122, 1);
}

void draw_busy_spinner(cbitmap *b, int64_t now) {
  const cstate_run &run = pstate.run;
  if (run.run_mode != K3_RUN_RUNNING || !run.cart_running) return;
  // The spinner shows only while disk_counter is positive or disk_counter_2 is above 27.
  if (run.disk_counter <= 0 && run.disk_counter_2 <= 27) return;
  int step = app.busy_frames / 2;
  bool downloading =
      app.download_state == K3_DL_RUNNING || (now < app.message_end && !strcmp(app.message, "download failed"));
  // The double modulo keeps the frame index in range even for a negative step: with step -1 the
  // download spinner shows frame 15.
  int item = downloading ? GFX_DOWNLOAD_SPINNER + ((step % 16) + 16) % 16 : GFX_SPINNER + ((step % 12) + 12) % 12;
  draw_interface_sprite(b, item, 3, 3, 12, 12);
}

void draw_bar(cbitmap *b, const char *message, int s, int colour) {
  vusk_rectfill(b, 0, 121 + s, 127, 127 + s, 8);
  text(b, message, 1, 122 + s, colour);
}

void draw_message_bar(cbitmap *b, int64_t now, const char *hover) {
  if (now < app.message_end) {
    const int s = message_bar_slide(now, app.message_start, app.message_end);
    // The two devkit messages get a framed bar with an icon: the mouse bar stops at x 100 and the
    // keyboard bar fills the width.
    const bool mouse = !strcmp(app.message, "devkit mouse enabled");
    if (mouse || !strcmp(app.message, "devkit keyboard enabled")) {
      vusk_rect(b, 0, 119 + s, 101, 127 + s, 0);
      vusk_rectfill(b, 1, 120 + s, mouse ? 100 : 127, 126 + s, 6);
      text(b, app.message, 16, 121 + s, 1);
      if (mouse) draw_interface_sprite(b, GFX_DEVKIT_MOUSE, 2, 2 * (56 + s), 15, 15);
      else draw_interface_sprite(b, GFX_DEVKIT_KEYBOARD, 109, 2 * (56 + s), 17, 15);
    } else {
      draw_bar(b, app.message, s, app.message_colour);
    }
  } else if (hover[0]) {
    // Hover text shows only when no timed message is active, and it never slides.
    draw_bar(b, hover, 0, 2);
  }
}

void draw_displays(cbitmap *page) {
  const cstate_run &run = pstate.run;
  // Extra displays tile the page in SIDE squares, row by row; tile 0 is skipped because display 0
  // already sits at the top left, so a 256 by 256 page shows displays 1 to 3.
  if (run.cart_running && !pstate.paths.lid[0] && !app.tv_frame && pstate.kuvo3_ram[ADDR_MULTI_DISPLAY] == 1) {
    const int columns = page->width / SIDE, rows = page->height / SIDE;
    for (int i = 0; i < rows; i++)
      for (int j = 0; j < columns; j++) {
        const int n = i * columns + j;
        if (n < 1 || n >= KUVO3_DISPLAYS) continue;
        blit_kuvo3_back_page_to_kuvo3_screen(n);
        vusk_blit(pstate.resources.frame_copy, page, 0, 0, j * SIDE, i * SIDE, SIDE, SIDE);
      }
    return;
  }
  // Outside multi-display mode, drawing goes back to display 0 and the extra displays are blanked.
  set_draw_display(0);
  for (int n = 1; n < KUVO3_DISPLAYS; n++) vusk_clear_bitmap(pstate.resources.displays[n]);
}

}  // namespace

int vusk_main_draw() {
  // Hover text lasts one draw: what was set since the last one shows now.
  char hover[CAPP_MESSAGE_SIZE];
  memcpy(hover, app.message_hover, sizeof hover);
  // Terminates the copy so that hover text that fills the buffer is still a valid string.
  hover[sizeof hover - 1] = 0;
  app.message_hover[0] = 0;
  const int64_t start = kuvo3_shell_clock();
  // An action is about to change what runs: the previous frame stays up.
  if (pstate.run.pending_action) return 0;
  cbitmap *page = vusk_back_page;
  cstate_resources &res = pstate.resources;
  if (!page || page->bpp != 8 || !res.displays[0] || !res.frame_copy) return 0;
  const cstate_run &run = pstate.run;

  vusk_clear_bitmap(page);
  if (run.run_mode == K3_RUN_STOPPED) {
    if (app.overlay == CAPP_OVERLAY_KEYCONFIG) {
      keyconfig_draw(res.displays[0]);
    } else if (app.overlay == CAPP_OVERLAY_NONE) {
      draw_stopped_bar(res.displays[0]);
    }
  }

  // The stopped bar and key setup are drawn into display 0 before composing, so they become part
  // of the composed screen.
  compose_console_screen();

  vusk_blit(res.frame_copy, page, 0, 0, 0, 0, SIDE, SIDE);
  if (app.pause_page) draw_paused_menu(page);

  const int64_t now = kuvo3_shell_clock();
  draw_busy_spinner(page, now);
  // The GIF frame is copied before the message bar, glitch, TV frame and monitor are drawn, so
  // none of those are recorded.
  if (app.gif_frame) vusk_blit(page, app.gif_frame, 0, 0, 0, 0, SIDE, SIDE);
  draw_message_bar(page, now, hover);

  const int64_t took = kuvo3_shell_clock() - start;
  // draw_duration measures only the steps up to the message bar and is clamped to fit an int.
  k3_exec_shell.draw_duration = took > INT32_MAX ? INT32_MAX : static_cast<int>(took);

  if (extpal_glitch_active()) draw_extpal_glitch(page);
  if (app.tv_frame) draw_tv_frame(page);

  draw_displays(page);

  if (app.resource_monitor) draw_resource_data(page);
  return 0;
}
