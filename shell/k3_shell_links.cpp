#include "shell/k3_shell_links.h"

#include <string.h>

#include <algorithm>
#include <cstdint>

#include "cart/capture/k3_capture.h"
#include "cart/k3_cart_items.h"
#include "console/cstate.h"
#include "console/input/k3_buttons.h"
#include "console/storage/k3_file_quota.h"
#include "framework/input/vusk_keys.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_blit.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"
#include "shell/k3_shell_wiring.h"
#include "shell/keyconfig/k3_keyconfig.h"
#include "shell/menu/k3_pause_menu.h"
#include "shell/present/k3_present.h"

void shell_update_buttons() {
  sync_input_settings();
  update_buttons();
}

int shell_buttons_console_frame() {
  sync_input_settings();
  return k3_buttons_at(K3_AT_CONSOLE_FRAME, 1);
}

void shell_keyconfig_update() {
  keyconfig_update();
  // On the overlay, typed keys cancel or close it.
  while (app.overlay == CAPP_OVERLAY_KEYCONFIG && vusk_keypressed()) keyconfig_keypress(vusk_readkey());
}

// The console screen as shown, copied on when dst is another bitmap than
// the frame copy: a held frame stays held in captures too.
void shell_compose_screen(cbitmap *dst) {
  cbitmap *screen = pstate.resources.frame_copy;
  if (!screen || !dst || dst->bpp != 8) return;
  compose_console_screen();
  if (dst != screen) vusk_blit(screen, dst, 0, 0, 0, 0, 128, 128);
}

void shell_record_gif_frame() {
  if (!app.gif_frame) return;
  shell_compose_screen(app.gif_frame);
  // A recorded frame carries the open pause menu as the screen does.
  if (app.pause_page) draw_paused_menu(app.gif_frame);
  record_video_frame(app.gif_frame);
}

int shell_save_screenshot() {
  cbitmap *screen = pstate.resources.frame_copy;
  if (!screen) return 1;
  shell_compose_screen(screen);
  return save_png_screenshot(screen);
}

int shell_save_gif(int *seconds) {
  *seconds = video_clip_index / K3_VIDEO_FPS;
  return save_gif();
}

namespace {

// What a capture a cart asked for wrote counts toward the run's bytes (its
// file was counted when asked for): two minutes of recorded noise make a
// GIF of tens of megabytes.
void count_capture_bytes() { k3_disk_added(std::max<int64_t>(0, k3_disk_size(k3_capture_last_file())), 0); }

}  // namespace

void shell_capture_extcmd(const char *command) {
  if (!command) return;
  if (!strcmp(command, "label")) {
    ccart *cart = k3_working_cart();
    cbitmap *screen = pstate.resources.frame_copy;
    if (!cart || !screen) return;
    blit_kuvo3_back_page_to_kuvo3_screen(0);
    set_cart_label(cart, screen);
    show_message("saved label", 1500);
  } else if (!strcmp(command, "screen")) {
    // A screenshot that was not written is not reported as saved.
    if (shell_save_screenshot() == 0) {
      count_capture_bytes();
      show_message("saved screenshot to desktop", 1500);
    } else {
      show_message("** failed to save screenshot", 1900);
    }
  } else if (!strcmp(command, "rec")) {
    reset_video(1);
  } else if (!strcmp(command, "video")) {
    blit_kuvo3_back_page_to_kuvo3_screen(0);
    int r = save_gif();
    reset_video(2);
    if (r == K3_GIF_SAVED) count_capture_bytes();
    if (r == K3_GIF_SAVED) show_message("saved gif to desktop", 1500);
    else if (r == K3_GIF_NOTHING_RECORDED) show_message("no video recorded (rec: ctrl-8)", 1900);
    else show_message("** failed to save video", 1900);
  }
}
