// Key and mouse state as the application sees it. The platform layer fills
// the key arrays and the typed-code queue once per frame.
#pragma once

struct cbitmap;

enum {
    VUSK_NUM_KEYS = 512,
    VUSK_KEY_BUFFER_SIZE = 32,
    // Scancodes of the left and right system keys, and two spare modifiers.
    VUSK_KEY_LSYSTEM = 500,
    VUSK_KEY_RSYSTEM = 501,
    VUSK_KEY_EXTRA1 = 502,
    VUSK_KEY_EXTRA2 = 503,
    VUSK_KEY_CAPSLOCK = 57,
    // Group codes: the first key of the group that is down answers.
    VUSK_KEY_SHIFT = -6,
    VUSK_KEY_CTRL = -5,  // falls back to the system keys
    VUSK_KEY_ALT = -4,
    VUSK_KEY_SYSTEM = -3,
    VUSK_KEY_EXTRA = -2,
};

// 0 up, 1 down, 3 down with a press this frame.
extern unsigned char vuskkey[VUSK_NUM_KEYS];
extern unsigned char last_vuskkey[VUSK_NUM_KEYS];
// 1: reads as up until released.
extern unsigned char block_vuskkey[VUSK_NUM_KEYS];
// Typed codes, oldest first; -1 means a key went down without a code.
extern int vuskkey_buffer[VUSK_KEY_BUFFER_SIZE];
extern int vuskkey_buffer_pos;

void vusk_keys_init();
void vusk_keys_exit();
// 0, 1 or 3 for a scancode 0..511 or a group code; 0 for anything else.
int vusk_get_key_state(int code);
int vusk_get_any_key_down();
int vusk_keypressed();
// Waits, running the frame's message handling, until a code is queued.
int vusk_readkey();
// Appends a typed code; a full queue drops it. Returns 1 when queued.
int vusk_add_key_code(int code);

// Position in back-page pixels and button bits (1 left, 2 right, 4 middle);
// any pointer may be NULL.
void vusk_get_mouse(int *x, int *y, int *buttons);
void vusk_get_mouse_deltas(int *dx, int *dy);
void vusk_set_mouse(int x, int y);

extern cbitmap *vusk_mouse_bmp;
extern cbitmap *vusk_current_mouse_bmp;
extern int vusk_mouse_focus_x, vusk_mouse_focus_y;

void vusk_mouse_init();
void vusk_create_mouse_bmp();
void vusk_set_mouse_bmp(cbitmap *bitmap);
void vusk_set_mouse_focus(int x, int y);
void vusk_draw_mouse_cursor(cbitmap *target);
void vusk_hide_mouse();
void vusk_show_mouse();

// Fills the framework hooks the keys and mouse answer (vusk_framework_attach
// calls it).
void vusk_keys_attach();
