// The framework's one hooks record: every call from the framework into a
// module above it or beside it (the application, the platform and screen
// layers, GUI, fonts, the sound engine and music, the audio device, the
// clipboard) and the typed destroy and archive coding of pod items other
// modules own.
//
// Every slot starts null, which means "do nothing" (getters answer 0). The
// application's attach step fills the record before it calls vusk_init:
// first vusk_framework_attach (the framework's own modules), then the layers
// above fill their slots, lowest first. Test programs do the same in their
// main, and a test may replace a slot or a group for its own run.
#pragma once

#include <stdint.h>

struct cbitmap;
struct cfile;
struct cpod;

// Key, mouse and GUI state asking the platform layer, which fills these. A
// null slot means "not there": no pointer (position 0, 0, no buttons), no
// window.
struct vusk_input_hooks_table {
  // Pointer position in window pixels; returns the button mask with bit 0
  // left, bit 1 middle, bit 2 right.
  int (*get_pointer)(int *x, int *y);
  // Window size in pixels (0, 0 without a window).
  void (*get_window_size)(int *w, int *h);
  // The rectangle of the window the back page is shown in.
  void (*get_dest_rect)(int *x, int *y, int *w, int *h);
};

// The raster layer's presentation. The screen layer (framebuffer back end)
// and the platform layer (SDL presentation) fill these; a null slot means
// "not there": nothing is presented and the platform's answers read as 0.
struct vusk_raster_hooks_table {
  // Platform layer: present a rectangle of src on the window.
  void (*blit_to_video_plat)(cbitmap *src, cbitmap *screen, int sx, int sy, int dx, int dy, int w, int h,
                             int transparent);
  // Screen layer: show a whole bitmap on the Linux framebuffer.
  void (*blit_to_video_fb)(cbitmap *bitmap);
  // Platform layer: 1 when integer scaling is in use.
  int (*get_pixel_perfect_plat)();
  // Screen layer: vusk_palette was changed in place and should be shown.
  void (*palette_changed)();
};

// What the event pump's global keys do. The platform layer fills them with
// its own: toggle the screen layer's mode, and run the exit sequence before
// ending the process with the given status (tests replace them with
// recorders that return).
struct vusk_platform_actions_table {
  void (*toggle_fullscreen)();
  void (*quit)(int status);
  // The pump's once-a-frame sleep.
  void (*sleep)(int ms);
  // The SDL id of the second window, 0 when there is none.
  unsigned (*second_window_id)();
  // Gives the main window the keyboard focus again.
  void (*raise_main_window)();
};

// What the audio device calls, filled by the sound engine. Null slots: the
// device plays silence and volumes are left as they are.
struct vusk_audio_client_table {
  // Fills len bytes of stream; runs on the device's thread.
  void (*callback)(void *userdata, uint8_t *stream, int len);
  // Apply the configured volumes once the device is set up.
  void (*set_sound_volume)(int volume);
  void (*set_music_volume)(int volume);
};

// Pod item types 4 to 12 are destroyed by the module that owns them: bitmap
// and palette (bitmaps), model, material, animation, voxel map and
// synthesiser (media extras), sound (sound engine), cfile (files, filled by
// the framework itself). A type without a destroyer is only unlinked.
typedef void (*vusk_item_destroy_fn)(void *item);
enum { VUSK_ITEM_DESTROYERS = 13 };

enum { VUSK_INPUT_KEY = 0, VUSK_INPUT_PAD = 1, VUSK_INPUT_MOUSE = 2 };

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
  int64_t (*get_ticks)();           // platform clock in milliseconds; null uses the process's steady clock

  // Screen layer.
  int (*video_init)();                    // screen layer
  int (*video_exit)();                    // screen layer
  int (*blit_back_page)();                // screen layer: present the back page after a draw
  int (*register_frame_start_for_fps)();  // screen layer
  int (*register_frame_end_for_fps)();    // screen layer

  // Keys, mouse, GUI elements and fonts.
  int (*gui_init)();                 // GUI
  int (*gui_exit)();                 // GUI
  int (*process_gui)();              // GUI: once per host frame
  int (*keys_init)();                // keys
  int (*keys_exit)();                // keys
  int (*mouse_init)();               // mouse
  int (*get_mouse)(int *x, int *y);  // mouse: position read once per host frame
  int (*text_init)();                // fonts
  int (*text_exit)();                // fonts

  // Sound engine and music. sound_exit must pause and close the audio device
  // so that the mixer callback cannot run while the rest is torn down.
  int (*sound_exit)();              // sound engine
  int (*cmusic_stop)(int fade_ms);  // music: stop the framework music (0 = at once)
  int (*update_music_fading)();     // music: once per host frame

  // Files.
  int (*vdisk_missing)(const char *name);  // application: a virtual-disk file read but not there; 1 when it made it

  // The console's buttons: an input went down, at its own event in the
  // pump (source VUSK_INPUT_KEY with a scancode, VUSK_INPUT_PAD with
  // slot * 32 + button, or VUSK_INPUT_MOUSE with the button's bit as
  // vusk_get_mouse reports it: 1 left, 2 right, 4 middle); chord: Ctrl or a
  // system key was down with it. The key and controller states read at this
  // call are those of that event.
  void (*input_went_down)(int source, int code, int chord);

  vusk_input_hooks_table input;          // platform layer
  vusk_raster_hooks_table raster;        // platform and screen layers
  vusk_platform_actions_table platform;  // platform layer (the event pump's)
  vusk_audio_client_table audio_client;  // sound engine

  // Audio device: the counted audio lock, for the GUI.
  void (*lock_audio)();
  void (*unlock_audio)();
  // Platform layer: the system clipboard, for text fields (UTF-8; the text
  // got is a framework allocation the caller frees).
  void (*clipboard_set)(const char *utf8);
  char *(*clipboard_get)();
  // Called after each presentation, when set (tests).
  int (*blit_hook)();

  // Destroyers by pod item type (vusk_register_item_destroyer fills them),
  // and the application's: items of type VUSK_TYPE_APPLICATION and up.
  vusk_item_destroy_fn item_destroyers[VUSK_ITEM_DESTROYERS];
  void (*vusk_destroy_item_func)(void *item, int type);
  // Application: its own pod items and config.txt lines: save one item,
  // load one chunk (0 when it took it), read one config line the framework
  // did not know, and write the application's lines.
  void (*vusk_save_item_func)(cfile *file, cpod *pod, int slot, int type);
  int (*vusk_load_item_func)(cfile *file, cpod *pod, int tag);
  int (*vusk_load_config_func)(const char *line);
  int (*vusk_save_config_func)(cfile *file);
};

extern vusk_hooks_table vusk_hooks;

// Installs the destroyer for one built-in item type (4..12); other types are
// ignored. Called from the owning module's attach function.
int vusk_register_item_destroyer(int type, vusk_item_destroy_fn fn);

// Install one of the application's hooks above, one at a time: each writes
// its field of the record (the attach step may also assign the fields).
void vusk_set_destroy_item_func(void (*fn)(void *item, int type));
void vusk_set_save_item_func(void (*fn)(cfile *file, cpod *pod, int slot, int type));
void vusk_set_load_item_func(int (*fn)(cfile *file, cpod *pod, int tag));
void vusk_set_load_config_func(int (*fn)(const char *line));
void vusk_set_save_config_func(int (*fn)(cfile *file));

// Fills the slots the framework's own modules answer: platform, screen layer,
// audio device, keys, mouse, GUI, fonts, and the bitmap, palette and file
// destroyers. The first call of the application's attach step.
void vusk_framework_attach();

// Calls a hook when it is set; answers 0 otherwise.
template <typename F, typename... A>
inline int vusk_call_hook(F *fn, A... args) {
  return fn ? static_cast<int>(fn(args...)) : 0;
}
