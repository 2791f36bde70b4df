// Platform threads through SDL.
#include "framework/platform/vusk_thread.h"

#include <SDL.h>

#include "framework/core/vusk_memory.h"

cthread *vusk_create_thread(vusk_thread_fn entry) { return vusk_create_thread_ex(entry, nullptr); }

cthread *vusk_create_thread_ex(vusk_thread_fn entry, void *arg) {
  if (!entry) return nullptr;
  cthread *t = static_cast<cthread *>(vusk_malloc(sizeof(cthread)));
  if (!t) return nullptr;
  t->thread = SDL_CreateThread(entry, "vusk_thread", arg);
  if (!t->thread) {
    vusk_free(t);
    return nullptr;
  }
  vusk_items_created++;
  return t;
}

void vusk_destroy_thread(cthread *thread) {
  if (!thread) return;
  SDL_DetachThread(thread->thread);
  vusk_free(thread);
  vusk_items_created--;
}
