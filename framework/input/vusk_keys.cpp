// Key state, typed-code queue, mouse reading and the built-in cursor.
#include "framework/input/vusk_keys.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "framework/raster/vusk_bitmap.h"
#include "framework/core/vusk_config.h"
#include "framework/raster/vusk_draw.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_main.h"
#include "framework/raster/vusk_sprite.h"

unsigned char vuskkey[VUSK_NUM_KEYS];
unsigned char last_vuskkey[VUSK_NUM_KEYS];
unsigned char block_vuskkey[VUSK_NUM_KEYS];
unsigned char unread_vuskkey[VUSK_NUM_KEYS];
unsigned char kept_vuskkey[VUSK_NUM_KEYS];
unsigned char pump_vuskkey[VUSK_NUM_KEYS];
unsigned char event_vuskkey[VUSK_NUM_KEYS];
int unread_mouse_buttons = 0;
int kept_mouse_buttons = 0;
int mouse_left_as_right = -1;
// A FIFO: vusk_readkey takes index 0 and shifts the rest down.
int vuskkey_buffer[VUSK_KEY_BUFFER_SIZE];
unsigned char vuskkey_buffer_ctrl[VUSK_KEY_BUFFER_SIZE];
int vuskkey_buffer_pos = 0;

cbitmap *vusk_mouse_bmp = nullptr;
cbitmap *vusk_current_mouse_bmp = nullptr;
int vusk_mouse_focus_x = 0, vusk_mouse_focus_y = 0;

namespace {

int mouse_visible = 1;
int last_key_ctrl = 0;

// Warp emulation: report the warped position until the pointer has moved
// away from where it was at the warp in both directions.
int use_warped_mxy = 0;
int warped_x = 0, warped_y = 0;
int warp_plat_x = 0, warp_plat_y = 0;

int keys_init_hook() {
  vusk_keys_init();
  return 0;
}
int keys_exit_hook() {
  vusk_keys_exit();
  return 0;
}
int mouse_init_hook() {
  vusk_mouse_init();
  return 0;
}
int get_mouse_hook(int *x, int *y) {
  vusk_get_mouse(x, y, nullptr);
  return 0;
}

// Which state a key is read in: what is down now, the same with the
// presses kept for the cart, or what is down as of the event being pumped.
enum class view { real, kept, event };

// A blocked or out-of-range key is 0 in every view. A key down reads 3 when it was pressed this
// frame or was up last frame: last 0 and now 1 gives 3. A key held from before reads 1.
int scancode_state(int s, view v) {
  if (s < 0 || s >= VUSK_NUM_KEYS || block_vuskkey[s]) return 0;
  if (v == view::event) return event_vuskkey[s] ? 1 : 0;
  if (!vuskkey[s]) return v == view::kept && (kept_vuskkey[s] & VUSK_UNREAD_PRESS) ? 1 : 0;
  if (vuskkey[s] == 3 || last_vuskkey[s] == 0) return 3;
  return 1;
}

// The first member of the group in list order that is down answers. If left Shift is held (1) and
// right Shift is pressed (3), Shift reads 1.
int first_down(std::initializer_list<int> keys, view v) {
  for (int s : keys)
    if (int state = scancode_state(s, v)) return state;
  return 0;
}

int key_state(int code, view v) {
  switch (code) {
    case VUSK_KEY_SHIFT: return first_down({VUSK_SC_LSHIFT, VUSK_SC_RSHIFT}, v);
    case VUSK_KEY_CTRL: return first_down({VUSK_SC_LCTRL, VUSK_SC_RCTRL, VUSK_KEY_LSYSTEM, VUSK_KEY_RSYSTEM}, v);
    case VUSK_KEY_ALT: return first_down({VUSK_SC_LALT, VUSK_SC_RALT}, v);
    case VUSK_KEY_SYSTEM: return first_down({VUSK_KEY_LSYSTEM, VUSK_KEY_RSYSTEM}, v);
    case VUSK_KEY_EXTRA: return first_down({VUSK_KEY_EXTRA1, VUSK_KEY_EXTRA2}, v);
    default:
      // Codes come from config values too: anything outside the arrays is up.
      return scancode_state(code, v);
  }
}

void get_mouse(int *x, int *y, int *buttons, bool kept);

}  // namespace

void vusk_keys_attach() {
  vusk_hooks.keys_init = keys_init_hook;
  vusk_hooks.keys_exit = keys_exit_hook;
  vusk_hooks.mouse_init = mouse_init_hook;
  vusk_hooks.get_mouse = get_mouse_hook;
}

void vusk_keys_init() {
  memset(vuskkey, 0, sizeof vuskkey);
  memset(last_vuskkey, 0, sizeof last_vuskkey);
  memset(block_vuskkey, 0, sizeof block_vuskkey);
  memset(unread_vuskkey, 0, sizeof unread_vuskkey);
  memset(kept_vuskkey, 0, sizeof kept_vuskkey);
  memset(pump_vuskkey, 0, sizeof pump_vuskkey);
  memset(event_vuskkey, 0, sizeof event_vuskkey);
  unread_mouse_buttons = kept_mouse_buttons = 0;
  mouse_left_as_right = -1;
}

void vusk_keys_exit() {}

int vusk_get_key_state(int code) { return key_state(code, view::real); }

int vusk_get_kept_key_state(int code) { return key_state(code, view::kept); }

int vusk_key_down_at_event(int code) { return key_state(code, view::event); }

int vusk_key_went_down_as_chord(int s) {
  return s >= 0 && s < VUSK_NUM_KEYS && (kept_vuskkey[s] & VUSK_UNREAD_CHORD) ? 1 : 0;
}

int vusk_key_pressed_as_chord(int s) {
  if (s < 0 || s >= VUSK_NUM_KEYS || block_vuskkey[s]) return 0;
  if (pump_vuskkey[s] & VUSK_PUMP_CHORD) return 1;
  // A key held from before whose state reaches 3 is at an auto-repeat step; with Ctrl down now, it
  // counts as a chord.
  return vuskkey[s] == 3 && last_vuskkey[s] && key_state(VUSK_KEY_CTRL, view::real) ? 1 : 0;
}

int vusk_get_any_key_down() {
  for (int s = 0; s < VUSK_NUM_KEYS; s++)
    if (vuskkey[s] && s != VUSK_KEY_CAPSLOCK) return s;
  return 0;
}

int vusk_keypressed() { return vuskkey_buffer_pos > 0 ? 1 : 0; }

int vusk_readkey() {
  while (vuskkey_buffer_pos <= 0 && !vusk_quit) vusk_handle_messages();
  if (vuskkey_buffer_pos <= 0) return 0;
  const int code = vuskkey_buffer[0];
  last_key_ctrl = vuskkey_buffer_ctrl[0];
  vuskkey_buffer_pos--;
  memmove(vuskkey_buffer, vuskkey_buffer + 1, sizeof(int) * (size_t)vuskkey_buffer_pos);
  memmove(vuskkey_buffer_ctrl, vuskkey_buffer_ctrl + 1, (size_t)vuskkey_buffer_pos);
  return code;
}

int vusk_last_key_ctrl() { return last_key_ctrl; }

int vusk_add_key_code(int code, int ctrl) {
  // A negative position is reset so the write below stays inside the arrays.
  if (vuskkey_buffer_pos < 0) vuskkey_buffer_pos = 0;
  if (vuskkey_buffer_pos >= VUSK_KEY_BUFFER_SIZE) return 0;
  vuskkey_buffer_ctrl[vuskkey_buffer_pos] = ctrl ? 1 : 0;
  vuskkey_buffer[vuskkey_buffer_pos++] = code;
  return 1;
}

void vusk_get_mouse(int *x, int *y, int *buttons) { get_mouse(x, y, buttons, false); }

// Swaps the middle and right bits: pointer bits 2 (middle) become 4, and 4 (right) become 2.
int vusk_mouse_bits(int bits) { return (bits & 1 ? 1 : 0) | (bits & 2 ? 4 : 0) | (bits & 4 ? 2 : 0); }

void vusk_get_kept_mouse(int *x, int *y, int *buttons) { get_mouse(x, y, buttons, true); }

namespace {

void get_mouse(int *x, int *y, int *buttons, bool kept) {
  if (!vusk_back_page) {
    if (x) *x = 0;
    if (y) *y = 0;
    if (buttons) *buttons = 0;
    return;
  }
  int px = 0, py = 0, mask = 0;
  if (vusk_hooks.input.get_pointer) mask = vusk_hooks.input.get_pointer(&px, &py);
  bool warped = false;
  if (use_warped_mxy) {
    // The warp holds while either coordinate still equals the position at the warp; moving off in
    // both directions ends it for good.
    if (px == warp_plat_x || py == warp_plat_y) warped = true;
    else use_warped_mxy = 0;
  }
  int ww = 0, wh = 0;
  if (vusk_hooks.input.get_window_size) vusk_hooks.input.get_window_size(&ww, &wh);
  // Returns without writing anything, so callers keep the values they seeded.
  if (ww <= 0 || wh <= 0) return;

  // The pointer's bits (1 left, 2 middle, 4 right) in the answer's order.
  int b = 0;
  if (mask & 1) {
    // As judged at the click: the key tapped before it, or pressed while
    // the button is held, makes no right click of it. A button held
    // without a click seen goes by the key held now.
    const bool right = mouse_left_as_right >= 0 ? mouse_left_as_right != 0
                                                 : cconfig.rmb_key && key_state(cconfig.rmb_key, view::real);
    b |= right ? 2 : 1;
  }
  // The left bit is stripped here because it was decided above.
  b |= vusk_mouse_bits(mask & ~1);
  // Kept clicks were judged at their events: one made with the right-click
  // key down is kept as the right button.
  if (kept) b |= vusk_mouse_bits(kept_mouse_buttons);
  const view keys = kept ? view::kept : view::real;
  // Configured keys also act as the left and right buttons; the kept view lets a tapped key count
  // until its press is read.
  if (vusk_state.mouse_button_key[0] && key_state(vusk_state.mouse_button_key[0], keys)) b |= 1;
  if (vusk_state.mouse_button_key[1] && key_state(vusk_state.mouse_button_key[1], keys)) b |= 2;

  if (warped) {
    px = warped_x;
    py = warped_y;
  } else {
    int rx = 0, ry = 0, rw = 0, rh = 0;
    if (vusk_hooks.input.get_dest_rect) vusk_hooks.input.get_dest_rect(&rx, &ry, &rw, &rh);
    if (rw > 0 && rh > 0) {
      // Maps the destination rectangle onto the back page. With a page 320 wide and a rectangle at
      // x 80, 640 wide, pointer x 400 gives 160. A pointer outside the rectangle maps outside the
      // page; it is not clamped.
      px = (int)((int64_t)vusk_back_page->width * (px - rx) / rw);
      py = (int)((int64_t)vusk_back_page->height * (py - ry) / rh);
    }
  }
  if (x) *x = px;
  if (y) *y = py;
  if (buttons) *buttons = b;
}

}  // namespace

void vusk_get_mouse_deltas(int *dx, int *dy) {
  // Seeded with the last position, so without a window both deltas are 0.
  int x = vusk_state.last_mouse_x, y = vusk_state.last_mouse_y;
  vusk_get_mouse(&x, &y, nullptr);
  if (dx) *dx = x - vusk_state.last_mouse_x;
  if (dy) *dy = y - vusk_state.last_mouse_y;
}

// The system pointer is not moved; later reads report x and y until the pointer leaves its current
// position.
void vusk_set_mouse(int x, int y) {
  int px = 0, py = 0;
  if (vusk_hooks.input.get_pointer) vusk_hooks.input.get_pointer(&px, &py);
  use_warped_mxy = 1;
  warped_x = x;
  warped_y = y;
  warp_plat_x = px;
  warp_plat_y = py;
}

void vusk_create_mouse_bmp() {
  if (!vusk_screen) return;
  // Clears the current cursor first when it is the default one, so it is not left pointing at the
  // destroyed bitmap.
  if (vusk_current_mouse_bmp == vusk_mouse_bmp) vusk_current_mouse_bmp = nullptr;
  vusk_destroy_bitmap(vusk_mouse_bmp);
  // A 33 by 33 crosshair centred on pixel 16, 16, which is the focus vusk_mouse_init sets.
  cbitmap *b = vusk_mouse_bmp = vusk_create_bitmap(33, 33, 32);
  if (!b) return;
  const int white = (int)0xffffffff, grey = (int)0xffa0a0a0;
  vusk_rectfill(b, 15, 8, 17, 24, white);
  vusk_rectfill(b, 8, 15, 24, 17, white);
  vusk_rectfill(b, 16, 9, 16, 23, grey);
  vusk_rectfill(b, 9, 16, 23, 16, grey);
  vusk_rectfill(b, 11, 11, 21, 21, 0);
  vusk_rectfill(b, 16, 11, 16, 21, white);
  vusk_rectfill(b, 11, 16, 21, 16, white);
  vusk_rectfill(b, 14, 14, 18, 18, 0);
}

void vusk_mouse_init() {
  vusk_create_mouse_bmp();
  vusk_current_mouse_bmp = vusk_mouse_bmp;
  vusk_mouse_focus_x = 16;
  vusk_mouse_focus_y = 16;
}

void vusk_set_mouse_bmp(cbitmap *bitmap) { vusk_current_mouse_bmp = bitmap; }

void vusk_set_mouse_focus(int x, int y) {
  vusk_mouse_focus_x = x;
  vusk_mouse_focus_y = y;
}

void vusk_draw_mouse_cursor(cbitmap *target) {
  if (!mouse_visible || !vusk_current_mouse_bmp) return;
  int x = 0, y = 0;
  vusk_get_mouse(&x, &y, nullptr);
  // The focus is subtracted so the cursor's hot spot lands on the pointer position.
  vusk_draw_sprite(vusk_current_mouse_bmp, target, 0, 0, x - vusk_mouse_focus_x, y - vusk_mouse_focus_y,
                   vusk_current_mouse_bmp->width, vusk_current_mouse_bmp->height);
}

void vusk_hide_mouse() { mouse_visible = 0; }

void vusk_show_mouse() { mouse_visible = 1; }
