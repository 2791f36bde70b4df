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

// SDL scancodes: where a key sits on the keyboard, whatever it types.
// vuskkey, block_vuskkey and vusk_get_key_state are indexed by these.
enum vusk_scancode : int {
  VUSK_SC_A = 4,
  VUSK_SC_B = 5,
  VUSK_SC_C = 6,
  VUSK_SC_D = 7,
  VUSK_SC_E = 8,
  VUSK_SC_F = 9,
  VUSK_SC_G = 10,
  VUSK_SC_H = 11,
  VUSK_SC_I = 12,
  VUSK_SC_J = 13,
  VUSK_SC_K = 14,
  VUSK_SC_L = 15,
  VUSK_SC_M = 16,
  VUSK_SC_N = 17,
  VUSK_SC_O = 18,
  VUSK_SC_P = 19,
  VUSK_SC_Q = 20,
  VUSK_SC_R = 21,
  VUSK_SC_S = 22,
  VUSK_SC_T = 23,
  VUSK_SC_U = 24,
  VUSK_SC_V = 25,
  VUSK_SC_W = 26,
  VUSK_SC_X = 27,
  VUSK_SC_Y = 28,
  VUSK_SC_Z = 29,
  VUSK_SC_1 = 30,
  VUSK_SC_2 = 31,
  VUSK_SC_3 = 32,
  VUSK_SC_4 = 33,
  VUSK_SC_5 = 34,
  VUSK_SC_6 = 35,
  VUSK_SC_7 = 36,
  VUSK_SC_8 = 37,
  VUSK_SC_9 = 38,
  VUSK_SC_0 = 39,
  VUSK_SC_RETURN = 40,
  VUSK_SC_ESCAPE = 41,
  VUSK_SC_BACKSPACE = 42,
  VUSK_SC_TAB = 43,
  VUSK_SC_F1 = 58,
  VUSK_SC_F2 = 59,
  VUSK_SC_F3 = 60,
  VUSK_SC_F4 = 61,
  VUSK_SC_F5 = 62,
  VUSK_SC_F6 = 63,
  VUSK_SC_F7 = 64,
  VUSK_SC_F8 = 65,
  VUSK_SC_F9 = 66,
  VUSK_SC_F10 = 67,
  VUSK_SC_F11 = 68,
  VUSK_SC_F12 = 69,
  VUSK_SC_INSERT = 73,
  VUSK_SC_HOME = 74,
  VUSK_SC_PAGE_UP = 75,
  VUSK_SC_DELETE = 76,
  VUSK_SC_END = 77,
  VUSK_SC_PAGE_DOWN = 78,
  VUSK_SC_RIGHT = 79,
  VUSK_SC_LEFT = 80,
  VUSK_SC_DOWN = 81,
  VUSK_SC_UP = 82,
  VUSK_SC_KP1 = 89,
  VUSK_SC_KP2 = 90,
  VUSK_SC_KP3 = 91,
  VUSK_SC_KP4 = 92,
  VUSK_SC_KP5 = 93,
  VUSK_SC_KP6 = 94,
  VUSK_SC_KP7 = 95,
  VUSK_SC_KP8 = 96,
  VUSK_SC_KP9 = 97,
  VUSK_SC_LCTRL = 224,
  VUSK_SC_LSHIFT = 225,
  VUSK_SC_LALT = 226,
  VUSK_SC_LGUI = 227,
  VUSK_SC_RCTRL = 228,
  VUSK_SC_RSHIFT = 229,
  VUSK_SC_RALT = 230,
  VUSK_SC_RGUI = 231,
};

// Typed codes (characters) that keys put in the typed-code queue for the
// control keys; not scancodes.
enum vusk_typed_code : int {
  VUSK_CHAR_BACKSPACE = 8,
  VUSK_CHAR_TAB = 9,
  VUSK_CHAR_RETURN = 13,
  VUSK_CHAR_ESCAPE = 27,
  VUSK_CHAR_DELETE = 127,
};

// 0 up, 1 down, 3 down with a press this frame.
extern unsigned char vuskkey[VUSK_NUM_KEYS];
extern unsigned char last_vuskkey[VUSK_NUM_KEYS];
// 1: reads as up until released.
extern unsigned char block_vuskkey[VUSK_NUM_KEYS];
// Bits of a key that went down since the application last read the
// presses (vusk_presses_read): VUSK_UNREAD_PRESS, and VUSK_UNREAD_CHORD when
// Ctrl or a system key was down as it went down. vusk_get_kept_key_state
// reads such a key as down until the read; vuskkey stays what is down.
extern unsigned char unread_vuskkey[VUSK_NUM_KEYS];
enum { VUSK_UNREAD_PRESS = 1, VUSK_UNREAD_CHORD = 2 };
// Bits of a key in the last pump: VUSK_PUMP_CHORD when it went down at a
// key-down event with Ctrl or a system key down. The player's Ctrl
// combinations go by it, so that only keys down together combine, however
// the events of one pump fall.
extern unsigned char pump_vuskkey[VUSK_NUM_KEYS];
enum { VUSK_PUMP_CHORD = 2 };
// The keys down (1) as of the event being pumped: a key's own events move
// it, and at the end of each pump a key no event spoke of takes the state
// SDL's keyboard snapshot gives it.
extern unsigned char event_vuskkey[VUSK_NUM_KEYS];
// The unread bits as the pump began, with the presses made during it: what
// the kept state goes by, so that every reader of a host frame sees a press
// that one of them has read, as the mouse's kept buttons do.
extern unsigned char kept_vuskkey[VUSK_NUM_KEYS];
// Mouse buttons in the pointer's bits (1 left, 2 middle, 4 right): those
// that went down since the application last read the input, and those the
// pump keeps down for this frame (the unread ones as the pump began, and
// those that went down during it). vusk_get_kept_mouse reports the kept
// ones as down, so that a click between two reads is seen by the next.
extern int unread_mouse_buttons;
extern int kept_mouse_buttons;
// What the left button's last click was judged at its event: 1 made with
// the right-click key down (a right click while it is held), 0 a left one,
// -1 no click seen since the button went up (the key held now decides).
extern int mouse_left_as_right;
// Typed codes, oldest first; -1 means a key went down without a code.
// Beside each, whether Ctrl or a system key was down as it was typed.
extern int vuskkey_buffer[VUSK_KEY_BUFFER_SIZE];
extern unsigned char vuskkey_buffer_ctrl[VUSK_KEY_BUFFER_SIZE];
extern int vuskkey_buffer_pos;

void vusk_keys_init();
void vusk_keys_exit();
// 0, 1 or 3 for a scancode 0..511 or a group code; 0 for anything else.
// What is down now: the player's own keys and combinations go by this.
int vusk_get_key_state(int code);
// The same, but a key that went down since the presses were last read
// reads as down (1) until the pump after, though it was let go: for the
// key configuration, which binds the keys pressed. A blocked key reads up.
int vusk_get_kept_key_state(int code);
// Whether the key went down, since the presses were last read, while Ctrl
// or a system key was down: the player's Ctrl combination took it.
int vusk_key_went_down_as_chord(int scancode);
// Whether the key went down in the last pump with Ctrl or a system key
// down at its own event, or, held from before, reached an auto-repeat step
// with Ctrl down now: "Ctrl and the key pressed" for the player's keys. A
// blocked key answers 0.
int vusk_key_pressed_as_chord(int scancode);
// Whether a scancode or group code is down as of the event being pumped;
// between pumps, as the last one's snapshot left it.
int vusk_key_down_at_event(int code);
int vusk_get_any_key_down();
int vusk_keypressed();
// Waits, running the frame's message handling, until a code is queued.
int vusk_readkey();
// Whether the code vusk_readkey last returned was typed with Ctrl or a
// system key down. The queue may be read frames later, when Ctrl is let go
// or another was tapped alone since: a Ctrl shortcut goes by this.
int vusk_last_key_ctrl();
// Appends a typed code (ctrl: typed with Ctrl or a system key down); a
// full queue drops it. Returns 1 when queued.
int vusk_add_key_code(int code, int ctrl = 0);

// Position in back-page pixels and button bits (1 left, 2 right, 4 middle);
// any pointer may be NULL. A left button that went down with the
// right-click key (cconfig.rmb_key) down reads as right while held; one
// held without a click event seen, while the key is held.
// vusk_get_kept_mouse also reports a button that went down since the
// presses were last read (a left click made with the right-click key down
// as right, judged at the click), and the mouse-button keys as
// vusk_get_kept_key_state reads them: for the devkit mouse's change flags.
void vusk_get_mouse(int *x, int *y, int *buttons);
// The pointer's button bits (1 left, 2 middle, 4 right, as SDL numbers the
// buttons) in the order the answers above use.
int vusk_mouse_bits(int pointer_bits);
void vusk_get_kept_mouse(int *x, int *y, int *buttons);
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
