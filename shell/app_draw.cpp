// The draw hook: the console's display bitmap onto the back page.
#include "console/cstate.h"
#include "framework/core/vusk_main.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_blit.h"
#include "framework/platform/vusk_screen.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"

int vusk_main_draw() {
  cbitmap *src = pstate.resources.displays[0];
  if (!src || !vusk_back_page) return 0;
  // Each pixel goes through the screen palette to its display colour.
  for (int y = 0; y < 128 && y < vusk_back_page->height; y++)
    for (int x = 0; x < 128 && x < vusk_back_page->width; x++) {
      int c = src->rows[y][x] & 15;
      vusk_back_page->rows[y][x] = (unsigned char)(pstate.draw.ds.screen_pal[c] & 0xff);
    }
  return 0;
}
