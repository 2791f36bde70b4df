/*
 * Holds the one table through which the framework calls application code and each module's item
 * destroyers. Each setter stores one pointer, and vusk_framework_attach has every module register
 * its own entries.
 */
#include "framework/core/vusk_hooks.h"

#include "framework/core/vusk_file.h"
#include "framework/input/vusk_gui.h"
#include "framework/input/vusk_keys.h"
#include "framework/platform/vusk_platform.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_font.h"

// constinit: zero before any code runs; the attach step fills it.
constinit vusk_hooks_table vusk_hooks = {};

int vusk_register_item_destroyer(int type, vusk_item_destroy_fn fn) {
  // A type below 4 or past the table is ignored; the result is 0 in both cases.
  if (type >= 4 && type < VUSK_ITEM_DESTROYERS) vusk_hooks.item_destroyers[type] = fn;
  return 0;
}

void vusk_set_destroy_item_func(void (*fn)(void *item, int type)) { vusk_hooks.vusk_destroy_item_func = fn; }
void vusk_set_save_item_func(void (*fn)(cfile *file, cpod *pod, int slot, int type)) {
  vusk_hooks.vusk_save_item_func = fn;
}
void vusk_set_load_item_func(int (*fn)(cfile *file, cpod *pod, int tag)) { vusk_hooks.vusk_load_item_func = fn; }
void vusk_set_load_config_func(int (*fn)(const char *line)) { vusk_hooks.vusk_load_config_func = fn; }
void vusk_set_save_config_func(int (*fn)(cfile *file)) { vusk_hooks.vusk_save_config_func = fn; }

void vusk_framework_attach() {
  // Each module's attach step fills its own entries, so this runs before any item of those types
  // is destroyed.
  vusk_file_attach();
  vusk_bitmap_attach();
  vusk_font_attach();
  vusk_keys_attach();
  vusk_gui_attach();
  vusk_platform_attach();
}
