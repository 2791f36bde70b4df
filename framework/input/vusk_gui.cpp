// GUI element table and its per-frame mouse handling.
#include "framework/input/vusk_gui.h"

#include <cstdint>
#include <cstring>

#include "framework/raster/vusk_bitmap.h"
#include "framework/core/vusk_hooks.h"
#include "framework/input/vusk_keys.h"
#include "framework/core/vusk_main.h"

cpod *vusk_gui = nullptr;

namespace {

constexpr int DOUBLE_MS = 400;
constexpr int QUICK_CLICK_MS = 499;
// A squared distance: clicks must land under 20 pixels apart.
constexpr int CLICK_DIST2 = 400;
// Long enough ago that the first press or click is never a double.
constexpr int64_t NEVER = INT32_MIN;

// Buttons seen last frame. A press only counts on a frame that follows one with no button down.
int lmb = 0;
// click1 records the last press and click2 the last click; both are shared by all elements.
int click1_x = 0, click1_y = 0;
int64_t click1_t = NEVER;
int click2_x = 0, click2_y = 0;
int64_t click2_t = NEVER;

int gui_init_hook() {
  vusk_gui_init();
  return 0;
}
int gui_exit_hook() {
  vusk_gui_exit();
  return 0;
}
int process_gui_hook() {
  vusk_process_gui();
  return 0;
}

// Checks only that the pool exists and the index is in range, not that the slot is in use.
bool valid_slot(int index) { return vusk_gui && index >= 0 && index < vusk_gui->capacity; }

cguie *element_at(int order_index) { return static_cast<cguie *>(vusk_gui->items[vusk_gui->order[order_index]]); }

void send(cguie *e, int x, int y, int buttons, int message) {
  if (e->callback) e->callback(e, x, y, buttons, message);
}

int64_t dist2(int ax, int ay, int bx, int by) {
  const int64_t dx = (int64_t)ax - bx, dy = (int64_t)ay - by;
  return dx * dx + dy * dy;
}

// A click within DOUBLE_MS and 20 pixels of the previous click also sends a double click. It then
// becomes the previous click.
void click_step(cguie *e, int mx, int my, int buttons, int64_t now) {
  if (now - click2_t < DOUBLE_MS && dist2(mx, my, click2_x, click2_y) < CLICK_DIST2)
    send(e, mx, my, buttons, VUSK_GUI_DOUBLE_CLICK);
  click2_x = mx;
  click2_y = my;
  click2_t = now;
}

void lock() {
  if (vusk_hooks.lock_audio) vusk_hooks.lock_audio();
}
void unlock() {
  if (vusk_hooks.unlock_audio) vusk_hooks.unlock_audio();
}

}  // namespace

void vusk_gui_init() {
  if (!vusk_gui) vusk_gui = vusk_create_pea_pod(VUSK_GUI_SLOTS, (int)sizeof(cguie));
}

void vusk_gui_exit() {
  vusk_destroy_pod(vusk_gui);
  vusk_gui = nullptr;
}

int vusk_add_guie(cbitmap *surface, int x, int y, int w, int h, int type, vusk_gui_callback callback) {
  if (!vusk_gui) return -1;
  const int slot = cpod_get_free_item(vusk_gui);
  if (slot < 0) return -1;
  cguie *e = static_cast<cguie *>(vusk_gui->items[slot]);
  memset(e, 0, sizeof *e);
  e->type = type;
  e->x = x;
  e->y = y;
  e->w = w;
  e->h = h;
  e->surface = surface;
  e->callback = callback;
  return slot;
}

void vusk_delete_guie(int index) {
  if (valid_slot(index)) cpod_delete_item(vusk_gui, index);
}

void vusk_process_gui() {
  if (!vusk_gui || vusk_gui->count <= 0) return;
  // Seeded with the last position because vusk_get_mouse writes nothing when there is no window.
  int mx = vusk_state.last_mouse_x, my = vusk_state.last_mouse_y, mb = 0;
  vusk_get_mouse(&mx, &my, &mb);
  lock();
  const int64_t now = vusk_get_ticks();
  const int count = vusk_gui->count;

  cguie *candidate = nullptr;
  // The last element in order that contains the pointer wins, unless an earlier winner is
  // elevated; then that one keeps it.
  for (int k = 0; k < count; k++) {
    cguie *e = element_at(k);
    // The right and bottom edges are summed in 64 bits so that x + w cannot overflow.
    if (mx >= e->x && mx < (int64_t)e->x + e->w && my >= e->y && my < (int64_t)e->y + e->h &&
        !(candidate && (candidate->flags & VUSK_GUIE_ELEVATED)))
      candidate = e;
  }

  // The second pass runs over every element, not only the one under the pointer, so a pressed
  // element gets its release wherever the button goes up.
  for (int k = count - 1; k >= 0; k--) {
    cguie *e = element_at(k);
    if (e == candidate) {
      if (mb && !(e->flags & VUSK_GUIE_PRESSED) && !lmb) {
        e->flags |= VUSK_GUIE_PRESSED;
        send(e, mx, my, mb, VUSK_GUI_PRESS);
        // The double-press radius scales with the surface: a width of 640 gives 10 pixels, 100
        // squared. A null surface gives 0, so no double press is sent.
        const int64_t reach = e->surface ? e->surface->width / 64 : 0;
        if (now - click1_t < DOUBLE_MS && dist2(mx, my, click1_x, click1_y) < reach * reach)
          send(e, mx, my, mb, VUSK_GUI_DOUBLE_PRESS);
        click1_x = mx;
        click1_y = my;
        click1_t = now;
      }
      if (!mb && !(e->flags & VUSK_GUIE_PRESSED)) send(e, mx, my, mb, VUSK_GUI_HOVER);
      if (!(e->flags & VUSK_GUIE_MOUSE_OVER)) {
        e->flags |= VUSK_GUIE_MOUSE_OVER;
        send(e, mx, my, mb, VUSK_GUI_ENTER);
      }
      // Wheel deltas travel in x and y. They are zeroed so only one element receives them, once.
      if (vusk_state.mouse_wheel_x || vusk_state.mouse_wheel_y) {
        send(e, vusk_state.mouse_wheel_x, vusk_state.mouse_wheel_y, mb, VUSK_GUI_WHEEL);
        vusk_state.mouse_wheel_x = 0;
        vusk_state.mouse_wheel_y = 0;
      }
    } else {
      if (e->flags & VUSK_GUIE_MOUSE_OVER) {
        e->flags &= ~VUSK_GUIE_MOUSE_OVER;
        send(e, mx, my, mb, VUSK_GUI_LEAVE);
      }
      // Elevation lasts only while the pointer stays over the element.
      e->flags &= ~VUSK_GUIE_ELEVATED;
    }

    if ((e->flags & VUSK_GUIE_PRESSED) && !mb) {
      e->flags &= ~VUSK_GUIE_PRESSED;
      send(e, mx, my, mb, VUSK_GUI_RELEASE);
      // A release counts as a click only when it comes within DOUBLE_MS and 20 pixels of the last
      // press in any element.
      if (now - click1_t < DOUBLE_MS && dist2(mx, my, click1_x, click1_y) < CLICK_DIST2) {
        send(e, mx, my, mb, VUSK_GUI_CLICK);
        click_step(e, mx, my, mb, now);
      }
    } else if (e->flags & VUSK_GUIE_PRESSED) {
      send(e, mx, my, mb, VUSK_GUI_HELD);
    } else if ((e->flags & VUSK_GUIE_MOUSE_OVER) && vusk_state.last_mouse_button &&
               now - vusk_state.last_mouse_button_time <= QUICK_CLICK_MS) {
      send(e, mx, my, vusk_state.last_mouse_button, VUSK_GUI_CLICK);
      click_step(e, mx, my, vusk_state.last_mouse_button, now);
    }

    if ((e->flags & VUSK_GUIE_MOUSE_OVER) && lmb && !mb) send(e, mx, my, mb, VUSK_GUI_BUTTONS_RELEASED);
  }

  lmb = mb;
  vusk_state.last_mouse_button = 0;
  unlock();
}

void vusk_gui_broadcast(int message, int type) {
  if (!vusk_gui) return;
  int mx = vusk_state.last_mouse_x, my = vusk_state.last_mouse_y, mb = 0;
  vusk_get_mouse(&mx, &my, &mb);
  for (int k = 0; k < vusk_gui->count; k++) {
    cguie *e = element_at(k);
    if (type == 0 || e->type == type) send(e, mx, my, mb, message);
  }
}

void vusk_gui_message_ex(int index, int message, int x, int y, int buttons) {
  // Free slots are skipped, so a deleted element's stale callback is never called.
  if (!valid_slot(index) || vusk_gui->types[index] == VUSK_TYPE_FREE) return;
  send(static_cast<cguie *>(vusk_gui->items[index]), x, y, buttons, message);
}

void vusk_gui_message(int index, int message) {
  int mx = vusk_state.last_mouse_x, my = vusk_state.last_mouse_y, mb = 0;
  vusk_get_mouse(&mx, &my, &mb);
  vusk_gui_message_ex(index, message, mx, my, mb);
}

void vusk_gui_key_event(int key) {
  if (!vusk_gui) return;
  for (int k = 0; k < vusk_gui->count; k++) {
    cguie *e = element_at(k);
    // Type 7 elements take every key; type 4 elements take keys only while they hold the keyboard
    // focus.
    if (e->type == 7 || (e->type == 4 && (e->flags & VUSK_GUIE_KEY_FOCUS))) send(e, key, 0, 0, VUSK_GUI_KEY);
  }
}

void vusk_gui_clear() {
  if (vusk_gui) cpod_clear(vusk_gui);
  // Treats a button as held, so one still down when new elements appear does not press them.
  lmb = 1;
}

cguie *vusk_get_gui_element(int index) {
  if (!valid_slot(index)) return nullptr;
  return static_cast<cguie *>(vusk_gui->items[index]);
}

int vusk_gui_num_elements() { return vusk_gui ? vusk_gui->count : 0; }

int vusk_gui_cursor_element() {
  if (!vusk_gui) return -1;
  // Goes by slot index from the top, not by the order the first pass of vusk_process_gui uses.
  for (int s = vusk_gui->capacity - 1; s >= 0; s--)
    if (vusk_gui->types[s] != VUSK_TYPE_FREE &&
        (static_cast<cguie *>(vusk_gui->items[s])->flags & VUSK_GUIE_MOUSE_OVER))
      return s;
  return -1;
}

void vusk_gui_set_keyboard_focus(cguie *element) {
  if (!vusk_gui) return;
  // At most one element keeps the focus: every other one loses it first.
  for (int k = 0; k < vusk_gui->count; k++) element_at(k)->flags &= ~VUSK_GUIE_KEY_FOCUS;
  if (element) element->flags |= VUSK_GUIE_KEY_FOCUS;
}

cguie *vusk_gui_get_keyboard_focus() {
  if (!vusk_gui) return nullptr;
  for (int k = 0; k < vusk_gui->count; k++)
    if (element_at(k)->flags & VUSK_GUIE_KEY_FOCUS) return element_at(k);
  return nullptr;
}

void vusk_gui_elevate_element(cguie *element) {
  if (element) element->flags |= VUSK_GUIE_ELEVATED;
}

void vusk_gui_attach() {
  vusk_hooks.gui_init = gui_init_hook;
  vusk_hooks.gui_exit = gui_exit_hook;
  vusk_hooks.process_gui = process_gui_hook;
}
