// Game controllers: mappings, slots, validation and reading.
#include "framework/platform/vusk_joystick.h"

#include <SDL.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "framework/core/vusk_folders.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_main.h"

// Set only once init gets past the headless check and cleared by exit; while it is 0,
// vusk_get_joystick reports zeros.
int vusk_joystick_inited = 0;
// Starts with '/', so vusk_mapping_line skips it when the file is read back.
const char vusk_controller_file_header[] = "// add SDL2 game controller mappings to this file\n";

namespace {

// Slot n holds device index n, either as a mapped controller or, failing that, in sdl_joystick as
// a plain joystick; the arrays are indexed alike but filled separately.
SDL_GameController *sdl_controller[VUSK_MAX_JOYSTICKS];
SDL_Joystick *sdl_joystick[VUSK_MAX_JOYSTICKS];
// Bit 0: x axis seen near rest, bit 1: y axis.
unsigned vusk_joystick_axis_validated[VUSK_MAX_JOYSTICKS];
// Buttons seen released.
unsigned vusk_joystick_button_validated[VUSK_MAX_JOYSTICKS];

// Each warning is printed once per run, not once per slot.
bool said_not_attached = false, said_axis = false, said_button = false;

// An axis reading within plus or minus 16383, about half of full deflection, counts as at rest.
constexpr int REST_LIMIT = 16383;
// Button bits 0 to 14; the same bound filters the presses passed to the input hook.
constexpr int NUM_BUTTONS = 15;

// A newly opened or closed slot must show its sticks and buttons at rest again before they are
// reported.
void clear_validation(int n) {
  vusk_joystick_axis_validated[n] = 0;
  vusk_joystick_button_validated[n] = 0;
}

void log_counts(SDL_Joystick *js) {
  vusk_debugf("Number of Axes: %d\n", SDL_JoystickNumAxes(js));
  vusk_debugf("Number of Buttons: %d\n", SDL_JoystickNumButtons(js));
  vusk_debugf("Number of Balls: %d\n", SDL_JoystickNumBalls(js));
}

// Reads one axis through the validation rule.
int validated_axis(int n, int bit, int value, const char *name) {
  // Once the axis has been seen at rest, its bit stays set and every later value passes. A stick
  // held at -32768 when connected reads 0 until it comes within the rest range once.
  if (value >= -REST_LIMIT && value <= REST_LIMIT) vusk_joystick_axis_validated[n] |= 1u << bit;
  if (vusk_joystick_axis_validated[n] & (1u << bit)) return value;
  if (!said_axis) {
    said_axis = true;
    printf("** %s axis %d not validated on joystick %d\n", name, bit, n);
    fflush(stdout);
  }
  return 0;
}

}  // namespace

char *vusk_mapping_line(char *line) {
  if (!line) return nullptr;
  while (*line && isspace((unsigned char)*line)) line++;
  size_t n = strlen(line);
  while (n > 0 && isspace((unsigned char)line[n - 1])) line[--n] = 0;
  // Blank lines and lines starting with '/' are skipped.
  if (n == 0 || line[0] == '/') return nullptr;
  return line;
}

int vusk_read_controller_mappings(const char *path) {
  // The 'e' mode flag opens the file close-on-exec.
  FILE *f = path ? fopen(path, "re") : nullptr;
  if (!f) return -1;
  vusk_debugf("Reading controller mappings: %s\n", path);
  char buf[1024];
  int count = 0;
  // A line longer than the buffer arrives in several pieces, and each piece is treated as a line
  // of its own.
  while (fgets(buf, sizeof buf - 1, f)) {
    char *line = vusk_mapping_line(buf);
    if (!line) continue;
    // Counts the lines handed to SDL, whether SDL accepts them or not.
    count++;
    // SDL answers 1 for a new mapping, 0 when it replaced one for the same device, and -1 on
    // error.
    const int r = SDL_GameControllerAddMapping(line);
    if (r == 1) vusk_debugf(" added controller mapping: %s\n", line);
    else if (r == 0) vusk_debugf(" updated controller mapping: %s\n", line);
    else vusk_debugf(" failed to add controller mapping: %s\n", line);
  }
  fclose(f);
  return count;
}

int vusk_joystick_slot_open(int n) { return n >= 0 && n < VUSK_MAX_JOYSTICKS && sdl_controller[n]; }

void vusk_open_joystick_device(int n) {
  if (n < 0 || n >= VUSK_MAX_JOYSTICKS) return;
  vusk_debugf("connecting joystick %d\n", n);
  clear_validation(n);
  // The device is tried as a mapped controller first; if SDL has no mapping for it or cannot open
  // it, it is opened as a plain joystick.
  if (SDL_IsGameController(n)) {
    SDL_GameController *c = SDL_GameControllerOpen(n);
    if (c) {
      sdl_controller[n] = c;
      vusk_debugf("Controller %d: %s\n", n, SDL_GameControllerName(c) ? SDL_GameControllerName(c) : "");
      log_counts(SDL_GameControllerGetJoystick(c));
      char *mapping = SDL_GameControllerMapping(c);
      vusk_debugf("Mapping: %s\n", mapping ? mapping : "");
      SDL_free(mapping);
      return;
    }
  }
  // A plain joystick already open in this slot is kept, not opened a second time.
  if (sdl_joystick[n]) return;
  SDL_Joystick *js = SDL_JoystickOpen(n);
  if (!js) return;
  sdl_joystick[n] = js;
  vusk_debugf("Unmapped Joystick %d: %s\n", n, SDL_JoystickName(js) ? SDL_JoystickName(js) : "");
  log_counts(js);
}

namespace {

// The slot whose controller has this instance id, -1 when none.
int slot_of_instance(int instance_id) {
  // Only controller slots are searched, so the instance id of a plain joystick gives -1.
  for (int s = 0; s < VUSK_MAX_JOYSTICKS; s++)
    if (sdl_controller[s] && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(sdl_controller[s])) == instance_id)
      return s;
  return -1;
}

}  // namespace

int vusk_close_joystick_instance(int instance_id) {
  const int s = slot_of_instance(instance_id);
  if (s < 0) return -1;
  // Only the controller is closed; a plain joystick in the same slot stays open.
  SDL_GameControllerClose(sdl_controller[s]);
  sdl_controller[s] = nullptr;
  clear_validation(s);
  return s;
}

void vusk_joystick_note_press(int instance_id, int button) {
  const int s = slot_of_instance(instance_id);
  if (s < 0 || button < 0 || button >= NUM_BUTTONS) return;
  // Slot and button are packed into one code: button 5 on slot 2 gives 2 * 32 + 5 = 69.
  if (vusk_hooks.input_went_down) vusk_hooks.input_went_down(VUSK_INPUT_PAD, s * 32 + button, 0);
}

int vusk_joystick_init() {
  if (vusk_joystick_inited) return 0;
  // Headless runs start no SDL subsystem, so there are no pads to look for.
  if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER)) return 0;
  vusk_joystick_inited = 1;
  // Mappings load from the built-in table, then the program folder's file, then the per-user file;
  // a later mapping for the same device replaces an earlier one, so the per-user file wins.
  for (int i = 0; controller_db_mapping[i]; i++) SDL_GameControllerAddMapping(controller_db_mapping[i]);
  char path[VUSK_PATH_MAX];
  vusk_prefix_with_program_path("sdl_controllers.txt", path);
  vusk_read_controller_mappings(path);
  vusk_prefix_with_appdata_path("sdl_controllers.txt", path);
  struct stat st;
  // The per-user file is written only when it does not exist, so what the user adds to it is never
  // overwritten.
  if (stat(path, &st) != 0) {
    FILE *f = fopen(path, "we");
    if (f) {
      fputs(vusk_controller_file_header, f);
      fclose(f);
    }
  }
  vusk_read_controller_mappings(path);

  // Slots are emptied after the mappings load and before the scan, so every device is opened under
  // the final mappings.
  for (int i = 0; i < VUSK_MAX_JOYSTICKS; i++) {
    sdl_controller[i] = nullptr;
    sdl_joystick[i] = nullptr;
    clear_validation(i);
  }
  vusk_debug(">searching for joysticks\n");
  const int count = SDL_NumJoysticks();
  vusk_debugf("found %d joysticks\n", count);
  // Devices past the eighth are not opened.
  for (int i = 0; i < count && i < VUSK_MAX_JOYSTICKS; i++)
    if (!sdl_controller[i]) vusk_open_joystick_device(i);
  vusk_debug("<ok\n");
  return 0;
}

int vusk_joystick_exit() {
  for (int i = 0; i < VUSK_MAX_JOYSTICKS; i++) {
    // Controllers are not closed here, so their slots stay filled.
    if (sdl_joystick[i]) SDL_JoystickClose(sdl_joystick[i]);
    sdl_joystick[i] = nullptr;
  }
  vusk_joystick_inited = 0;
  return 0;
}

// The number of devices SDL sees, which can differ from the number of filled slots.
int vusk_count_joysticks() { return SDL_WasInit(SDL_INIT_JOYSTICK) ? SDL_NumJoysticks() : 0; }

int vusk_count_joystick_buttons(int index) {
  if (index < 0 || index >= VUSK_MAX_JOYSTICKS || !sdl_joystick[index]) return 0;
  return SDL_JoystickNumButtons(sdl_joystick[index]);
}

void vusk_get_joystick(int n, int *x, int *y, int *buttons) {
  int ox = 0, oy = 0, ob = 0;
  // A slot numbered at or beyond the current device count reads as all zeros even if it still
  // holds a controller.
  if (vusk_joystick_inited && n >= 0 && n < VUSK_MAX_JOYSTICKS && sdl_controller[n] && n < vusk_count_joysticks()) {
    SDL_GameController *c = sdl_controller[n];
    bool have_axes = true;
    int ax = 0, ay = 0;
    // An attached controller gives its mapped left stick; otherwise axes 0 and 1 of a plain
    // joystick in the same slot are read.
    if (SDL_GameControllerGetAttached(c)) {
      ax = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
      ay = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY);
    } else if (sdl_joystick[n]) {
      ax = SDL_JoystickGetAxis(sdl_joystick[n], 0);
      ay = SDL_JoystickGetAxis(sdl_joystick[n], 1);
    } else {
      have_axes = false;
      if (!said_not_attached) {
        said_not_attached = true;
        vusk_debugf("** could not read joystick %d (not attached)\n", n);
      }
    }
    if (have_axes) {
      ox = validated_axis(n, 0, ax, "x");
      oy = validated_axis(n, 1, ay, "y");
    }
    for (int b = 0; b < NUM_BUTTONS; b++) {
      const unsigned bit = 1u << b;
      // Button validation works like the axes: a button held when the pad appeared is not reported
      // until it has been seen released once.
      if (!SDL_GameControllerGetButton(c, (SDL_GameControllerButton)b)) {
        vusk_joystick_button_validated[n] |= bit;
      } else if (vusk_joystick_button_validated[n] & bit) {
        ob |= (int)bit;
      } else if (!said_button) {
        said_button = true;
        vusk_debugf("** button %d not validated on joystick %d\n", b, n);
      }
    }
  }
  // Outputs are written even when nothing could be read, as zeros.
  if (x) *x = ox;
  if (y) *y = oy;
  if (buttons) *buttons = ob;
}
