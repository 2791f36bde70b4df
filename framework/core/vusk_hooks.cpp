#include "framework/core/vusk_hooks.h"

// constinit: modules fill slots from their own static initialisers, which may
// run before this file's; the table must already be zero then, never reset.
constinit vusk_hooks_table vusk_hooks = {};
constinit vusk_item_destroy_fn vusk_item_destroyers[VUSK_ITEM_DESTROYERS] = {};

int vusk_register_item_destroyer(int type, vusk_item_destroy_fn fn) {
  if (type >= 4 && type < VUSK_ITEM_DESTROYERS) vusk_item_destroyers[type] = fn;
  return 0;
}
