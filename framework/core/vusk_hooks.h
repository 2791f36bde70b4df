// Forward calls from the framework core into modules that sit above it or
// beside it (platform layer, screen layer, GUI, fonts, sound, music) and the
// typed destroy of pod items those modules own.
//
// Every slot starts null, which means "do nothing" (getters answer 0). The
// application's attach step fills the table before it calls vusk_init: first
// vusk_framework_attach (the framework's own modules), then the layers above
// fill their slots, lowest first. Test programs do the same in their main.
#pragma once

#include <stdint.h>

// Who fills each slot is noted beside it.
struct vusk_hooks_table {
  // The application (the shell, or a test program's hooks): the host loop's
  // calls. main_init starts the application (and runs vusk_init); it is set
  // before vusk_main.
  int (*main_init)(int argc, char **argv);
  int (*main_update)();
  int (*main_draw)();
  int (*main_exit)();

  // Platform layer (window, events, controllers).
  int (*system_init)();             // platform: start SDL / the headless platform
  int (*system_exit)();             // platform: stop it
  int (*handle_system_messages)();  // platform: sleep, read events and input; result passed on by vusk_handle_messages
  int (*joystick_init)();           // platform: game controllers
  int (*joystick_exit)();           // platform
  int (*get_windowed)();            // screen layer: 1 when the live window is windowed; null keeps cconfig.windowed
  uint32_t (*get_ticks)();          // platform clock in milliseconds; null uses the process's steady clock

  // Screen layer.
  int (*video_init)();                  // screen layer
  int (*video_exit)();                  // screen layer
  int (*blit_back_page)();              // screen layer: present the back page after a draw
  int (*register_frame_start_for_fps)();// screen layer
  int (*register_frame_end_for_fps)();  // screen layer

  // Keys, mouse, GUI elements and fonts.
  int (*gui_init)();                    // GUI
  int (*gui_exit)();                    // GUI
  int (*process_gui)();                 // GUI: once per host frame
  int (*keys_init)();                   // keys
  int (*keys_exit)();                   // keys
  int (*mouse_init)();                  // mouse
  int (*get_mouse)(int *x, int *y);     // mouse: position read once per host frame
  int (*text_init)();                   // fonts
  int (*text_exit)();                   // fonts

  // Sound engine and music. sound_exit must pause and close the audio device
  // so that the mixer callback cannot run while the rest is torn down.
  int (*sound_exit)();                  // sound engine
  int (*cmusic_stop)(int fade_ms);      // music: stop the framework music (0 = at once)
  int (*update_music_fading)();         // music: once per host frame

  // Files.
  int (*vdisk_missing)(const char *name); // application: a virtual-disk file read but not there; 1 when it made it
};

extern vusk_hooks_table vusk_hooks;

// Pod item types 4 to 12 are destroyed by the module that owns them: bitmap
// and palette (bitmaps), model, material, animation, voxel map and
// synthesiser (media extras), sound (sound engine), cfile (files, filled by
// the framework itself). A type without a destroyer is only unlinked.
typedef void (*vusk_item_destroy_fn)(void *item);
enum { VUSK_ITEM_DESTROYERS = 13 };
extern vusk_item_destroy_fn vusk_item_destroyers[VUSK_ITEM_DESTROYERS];

// Installs the destroyer for one built-in item type (4..12); other types are
// ignored. Called from the owning module's attach function.
int vusk_register_item_destroyer(int type, vusk_item_destroy_fn fn);

// Fills the slots the framework's own modules answer: platform, screen layer,
// audio device, keys, mouse, GUI, fonts, and the bitmap, palette and file
// destroyers. The first call of the application's attach step.
void vusk_framework_attach();

// Calls a hook when it is set; answers 0 otherwise.
template <typename F, typename... A>
inline int vusk_call_hook(F *fn, A... args) {
  return fn ? static_cast<int>(fn(args...)) : 0;
}
