// Game controllers: the built-in mapping table and the sdl_controllers.txt
// files, eight device slots, and reading a pad as stick x/y and 15 button bits.
#pragma once

enum { VUSK_MAX_JOYSTICKS = 8 };

extern int vusk_joystick_inited;
// Built-in mappings in SDL's mapping-string form, ended by null.
extern const char *const controller_db_mapping[];
// First line of a newly created per-user mapping file.
extern const char vusk_controller_file_header[];

int vusk_joystick_init();
// Closes the plain joysticks; controllers stay open.
int vusk_joystick_exit();
int vusk_count_joysticks();
int vusk_count_joystick_buttons(int index);
// Stick axes (-32768..32767) and button bits 0-14 of the controller in slot
// n as they are; everything reads 0 until it has once been seen at rest.
void vusk_get_joystick(int n, int *x, int *y, int *buttons);

// The event pump's side of short presses: a button of the controller with
// this instance id went down (passed on to the input hook, which keeps a
// press let go before anything read the buttons).
void vusk_joystick_note_press(int instance_id, int button);

// 1 when a controller is open in slot n.
int vusk_joystick_slot_open(int n);
// Opens device n as a controller (or a plain joystick) into slot n.
void vusk_open_joystick_device(int n);
// Closes and empties the slot whose controller has this instance id; the
// slot, or -1 when none has it.
int vusk_close_joystick_instance(int instance_id);

// Trims a mapping-file line in place; null for lines to skip (empty, or
// starting with '/').
char *vusk_mapping_line(char *line);
// Adds every mapping of a file; the number of lines handed to SDL, -1 when
// the file cannot be read.
int vusk_read_controller_mappings(const char *path);
