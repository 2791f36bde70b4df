// The pause menu drawn over the composed screen: the main and options
// pages, the update-cart notice, and the controls picture.
#include <stdio.h>
#include <string.h>

#include "console/cstate.h"
#include "console/draw/k3_draw.h"
#include "console/input/k3_buttons.h"
#include "framework/core/vusk_trig.h"
#include "framework/platform/vusk_joystick.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_draw.h"
#include "framework/raster/vusk_font.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"
#include "shell/keyconfig/k3_keyconfig.h"
#include "shell/menu/k3_pause_menu.h"
#include "shell/present/k3_present.h"

namespace {

// Without a loaded font, the text is silently skipped.
void text(cbitmap *b, const char *s, int x, int y, int colour) {
  if (pstate.resources.font) vusk_draw_text_ex(b, s, pstate.resources.font, x, y, VUSK_TEXT_ONE_COLOUR, colour);
}

// A darkened panel; the menu's fixed tint map.
void panel(cbitmap *b, int x0, int y0, int x1, int y1) { draw_tinted_rect_adaptive(b, x0, y0, x1, y1, 0); }

// Picks one of ten spinner frames from c / 8000, made non-negative. For c = -12000: -12000 / 8000
// = -1, and ((-1 % 10) + 10) % 10 = 9, so the frame is GFX_SPINNER + 9.
int spinner_frame(int c) { return GFX_SPINNER + ((c / 8000) % 10 + 10) % 10; }

void draw_update_notice(cbitmap *b) {
  panel(b, 10, 25, 118, 55);
  vusk_rect(b, 11, 26, 117, 54, 7);
  text(b, "a new version of this", 22, 34, 7);
  text(b, "cartridge is available", 20, 42, 7);
  // Turn angles wrap at 0x10000, so the product may wrap too.
  const int angle = (int)((unsigned)kuvo3_shell_clock() * 50u);
  const int c = fcos(angle);
  // At or above -1999, the two sprites move in opposite directions by c / 2000 pixels. Below it,
  // both stay at their base positions on frame 0.
  if (c >= -1999) {
    // The second sprite's angle is 0x8000 further on, half of the 0x10000 turn.
    const int c2 = fcos((int)((unsigned)angle + 0x8000u));
    draw_interface_sprite(b, spinner_frame(c), 63 + c / 2000, 59, 10, 10);
    draw_interface_sprite(b, spinner_frame(c2), 56 - c2 / 2000, 59, 10, 10);
  } else {
    draw_interface_sprite(b, GFX_SPINNER, 63, 59, 10, 10);
    draw_interface_sprite(b, GFX_SPINNER, 56, 59, 10, 10);
  }
}

void draw_menu_page(cbitmap *b) {
  const int count = app.pause_items;
  // The notice is recognised by the first entry's label, as update_paused_menu builds it.
  const bool notice = count > 0 && !strcmp(paused_menu_item[0].label, "update cart");
  // The panel grows 4 pixels each way per entry. With 4 entries, h = 20, so the panel spans y 43
  // to 84. The notice shifts everything down by 22.
  const int h = (count + 1) * 4, d = notice ? 22 : 0;
  panel(b, 23, d - h + 63, 104, d + h + 64);
  vusk_rect(b, 24, d - h + 64, 103, d + h + 63, 7);
  for (int i = 0; i < count && i < K3_PAUSE_MENU_ITEMS; i++) {
    // Entries are 8 pixels apart, the first at y d + 70 - h.
    const int y = d + 8 * i - h + 70;
    const bool selected = i == app.pause_selection;
    // The selected label is drawn one pixel further right, next to the pointer.
    text(b, paused_menu_item[i].label, selected ? 35 : 34, y, 7);
    if (selected) draw_interface_sprite(b, GFX_POINTER, 25, y - 1, 7, 7);
  }
  if (notice) draw_update_notice(b);
}

}  // namespace

void draw_paused_menu(cbitmap *b) {
  if (!b) return;
  switch (app.pause_page) {
    case CAPP_PAUSE_MAIN:
    case CAPP_PAUSE_OPTIONS: draw_menu_page(b); break;
    case CAPP_PAUSE_KEYCONFIG: keyconfig_draw(b); break;
    case CAPP_PAUSE_CONTROLS: draw_paused_controls_menu(b); break;
    default: break;
  }
}

void draw_paused_controls_menu(cbitmap *b) {
  cpod *gfx = pstate.resources.interface_pod;
  auto *img = gfx ? static_cast<cbitmap *>(cpod_get_item(gfx, GFX_CONTROLS, VUSK_TYPE_BITMAP)) : nullptr;
  if (!b || !img) return;
  // The picture is centred on pixel 63/64, using half its size.
  const int hw = img->width / 2, hh = img->height / 2;
  panel(b, 63 - hw, 63 - hh, 64 + hw, 64 + hh);
  vusk_rect(b, 64 - hw, 64 - hh, 63 + hw, 63 + hh, 7);
  draw_interface_sprite(b, GFX_CONTROLS, 64 - hw, 64 - hh, img->width, img->height);
  for (int player = 0; player < 2; player++) {
    // Player 2's rows sit 27 pixels below player 1's.
    const int row = 78 + 27 * player - hh;
    for (int i = 0; i < 4; i++) draw_controls_button(b, i, player, 82 - hw + 8 * i, row);
    draw_controls_button(b, 4, player, 82 - hw, row + 11);
    draw_controls_button(b, 5, player, 90 - hw, row + 11);
  }
  char line[40];
  snprintf(line, sizeof line, "%d joysticks detected", vusk_count_joysticks());
  text(b, line, 69 - hw, 144 - hh, 13);
}

void draw_controls_button(cbitmap *b, int button, int player, int x, int y) {
  if (!b || button < 0 || button > 6) return;
  // A button shows as down when its key is held or its joystick value is above 128.
  const bool down = player_key(button, player) || player_button(button, player) > 128;
  draw_interface_sprite(b, down ? GFX_KEY_DOWN : GFX_KEY_UP, x, y, 7, 7);
  // The glyph's code is the button's letter from "lrudoxp" plus 31. Button 0 uses 'l' + 31.
  const char glyph[2] = {(char)("lrudoxp"[button] + 31), 0};
  // A pressed key's glyph is drawn one pixel lower.
  text(b, glyph, x, y + (down ? 1 : 0), 7);
}
