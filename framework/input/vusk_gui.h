// GUI elements: rectangles on the back page that receive mouse and key
// messages, kept in a fixed pool of 1024 slots.
#pragma once

#include "framework/core/vusk_memory.h"

struct cbitmap;
struct cguie;

typedef int (*vusk_gui_callback)(cguie *element, int x, int y, int buttons, int message);

enum {
  VUSK_GUI_SLOTS = 1024,
  // Element flags.
  VUSK_GUIE_MOUSE_OVER = 0x01,
  VUSK_GUIE_PRESSED = 0x02,
  VUSK_GUIE_KEY_FOCUS = 0x10,
  VUSK_GUIE_ELEVATED = 0x20,  // keeps the mouse over it against later elements
  // Messages.
  VUSK_GUI_ENTER = 1,
  VUSK_GUI_LEAVE = 2,
  VUSK_GUI_HOVER = 3,
  VUSK_GUI_PRESS = 4,
  VUSK_GUI_HELD = 5,
  VUSK_GUI_RELEASE = 6,
  VUSK_GUI_DRAW = 7,
  VUSK_GUI_KEY = 9,
  VUSK_GUI_DOUBLE_PRESS = 11,
  VUSK_GUI_CLICK = 12,
  VUSK_GUI_DOUBLE_CLICK = 15,
  VUSK_GUI_WHEEL = 16,
  VUSK_GUI_BUTTONS_RELEASED = 17,
};

struct cguie {
  int type;
  int x, y, w, h;
  int flags;
  cbitmap *surface;  // its width also scales the double-press distance
  vusk_gui_callback callback;
  void *data;
};

extern cpod *vusk_gui;

void vusk_gui_init();
void vusk_gui_exit();
// The slot index, or -1 when the pool is full or missing.
int vusk_add_guie(cbitmap *surface, int x, int y, int w, int h, int type, vusk_gui_callback callback);
void vusk_delete_guie(int index);
void vusk_process_gui();
void vusk_gui_broadcast(int message, int type);
void vusk_gui_message(int index, int message);
void vusk_gui_message_ex(int index, int message, int x, int y, int buttons);
void vusk_gui_key_event(int key);
void vusk_gui_clear();
cguie *vusk_get_gui_element(int index);
int vusk_gui_num_elements();
int vusk_gui_cursor_element();
void vusk_gui_set_keyboard_focus(cguie *element);
cguie *vusk_gui_get_keyboard_focus();
void vusk_gui_elevate_element(cguie *element);

// Fills the framework hooks the GUI answers (vusk_framework_attach calls it).
void vusk_gui_attach();
