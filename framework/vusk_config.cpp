/*
 * Holds the global configuration, fills it with defaults that change when a marker file exists on
 * the system, and stores the hooks set for loading and saving it.
 */
#include "framework/vusk_config.h"

#include <string.h>
#include <unistd.h>

#include "framework/vusk_main.h"

vusk_config cconfig;
vusk_config cconfig0;
const char *vusk_picade_marker = "/boot/config.txt.picade-preinstall";

namespace {
vusk_load_config_fn load_config_func = nullptr;
vusk_save_config_fn save_config_func = nullptr;
}  // namespace

// The hook is only stored here, and each call replaces the one set before.
void vusk_set_load_config_func(vusk_load_config_fn fn) { load_config_func = fn; }
void vusk_set_save_config_func(vusk_save_config_fn fn) { save_config_func = fn; }

void vusk_config_default() {
  // Zeroing first leaves every field that is not set below at 0.
  memset(&cconfig, 0, sizeof cconfig);
  // F_OK only tests whether the marker file exists. When it does, the sound is quieter and the
  // foreground sleep is longer.
  if (access(vusk_picade_marker, F_OK) == 0) {
    vusk_debug("detected picade\n");
    cconfig.sound_volume = 64;
    cconfig.foreground_sleep_ms = 5;
  } else {
    cconfig.sound_volume = 256;
    cconfig.foreground_sleep_ms = 1;
  }
  cconfig.music_volume = 256;
  cconfig.background_sleep_ms = 10;
  cconfig.mix_buffer_size = 1024;
  cconfig.windib = -1;
  cconfig.window_x = cconfig.window_y = -1;
  cconfig.display = -1;
  cconfig.pixel_perfect = -1;
  cconfig.keep_aspect = 1;
  cconfig.fullscreen_method = 1;
  cconfig.timeout = 30;
}

// Reading and writing config.txt land with the file layer.
void vusk_config_load() {}
void vusk_config_save() {}
