// The devkit input feeds: typed keys queued for the cart, and the mouse
// changes stat(37) reports.
#include "console/cstate.h"
#include "framework/input/vusk_keys.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"

namespace {

int mouse_x = -1, mouse_y = -1, mouse_b = -1;

}  // namespace

void append_devkit_key(int code) {
  if (pstate.buttons.key_queue_len >= CAPP_DEVKIT_KEYS) return;
  pstate.buttons.key_queue[pstate.buttons.key_queue_len++] = (unsigned char)code;
}

void process_devkit_mouse_activity() {
  int x, y, b;
  vusk_get_kept_mouse(&x, &y, &b);
  if (mouse_x != -1 || mouse_y != -1 || mouse_b != -1) {
    // stat(37) reads and clears these in the console state.
    int32_t &changed = pstate.buttons.mouse_change;
    if (x != mouse_x) changed |= 1;
    if (y != mouse_y) changed |= 2;
    if (b != mouse_b) changed |= 4;
  }
  mouse_x = x;
  mouse_y = y;
  mouse_b = b;
}
