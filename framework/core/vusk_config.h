// The framework configuration record: defaults, config.txt and the
// command-line options fill it at start; config.txt is written back at exit.
#pragma once

struct cfile;

struct vusk_config {
  int screen_width, screen_height;
  int window_width, window_height;
  int windowed;
  int sound_volume;  // 0..256; read by the audio thread as one whole word
  int music_volume;  // 0..256
  int foreground_sleep_ms, background_sleep_ms;
  int emulate_textinput;
  int frameless;
  int window_x, window_y;
  int display;
  int preferred_width, preferred_height;
  int mix_buffer_size;
  int windib;
  int opengl_blit;
  int show_fps;
  int lz4_chunks;
  int large_window;
  int console_channel_mode;
  int rmb_key;
  int fullscreen_method;
  int software_blit;
  int preblit_scale;
  int opengl;
  int pixel_perfect;
  int keep_aspect;
  int draw_rect[4];  // x, y, w, h
  int sessions;
  int timeout;
  int headless;
  int framebuffer;
  char home[1024];
  char desktop[1024];
  int deferred_dealloc;
  int ext_display;
  int log_system_info;
};

extern vusk_config cconfig;   // live settings
extern vusk_config cconfig0;  // snapshot taken right after config.txt was read

// Marker file whose presence selects the arcade-cabinet defaults. Tests may
// point it elsewhere.
extern const char *vusk_picade_marker;

// Lines the framework does not know go to vusk_hooks.vusk_load_config_func; after its
// own lines the save asks vusk_hooks.vusk_save_config_func for the application's.
void vusk_config_default();
void vusk_config_load();
void vusk_config_save();
