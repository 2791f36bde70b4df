// Platform threads through SDL.
#include "framework/platform/vusk_thread.h"

#include <SDL.h>

#include <atomic>
#include <new>

#include "framework/core/vusk_memory.h"

// What a thread and its record share. Whichever of the two is done first
// leaves the rest to the other: a thread whose record let go of it detaches
// itself as it ends, and a record whose thread has ended joins it, which
// returns at once. So no thread is detached from outside while it may be
// ending, when SDL can free its handle under the detach.
struct vusk_thread_start {
  vusk_thread_fn entry;
  void *arg;
  std::atomic<SDL_Thread *> self{nullptr};
  std::atomic<int> state{0};
};

namespace {

enum { RUNNING, ENDED, LET_GO };

int run_thread(void *p) {
  auto *start = static_cast<vusk_thread_start *>(p);
  const int result = start->entry(start->arg);
  int expected = RUNNING;
  if (!start->state.compare_exchange_strong(expected, ENDED)) {
    SDL_DetachThread(start->self.load());
    delete start;
  }
  return result;
}

}  // namespace

cthread *vusk_create_thread(vusk_thread_fn entry) { return vusk_create_thread_ex(entry, nullptr); }

cthread *vusk_create_thread_ex(vusk_thread_fn entry, void *arg) {
  if (!entry) return nullptr;
  cthread *t = static_cast<cthread *>(vusk_malloc(sizeof(cthread)));
  if (!t) return nullptr;
  auto *start = new (std::nothrow) vusk_thread_start{entry, arg};
  if (!start) {
    vusk_free(t);
    return nullptr;
  }
  t->thread = SDL_CreateThread(run_thread, "vusk_thread", start);
  if (!t->thread) {
    delete start;
    vusk_free(t);
    return nullptr;
  }
  start->self.store(t->thread);
  t->start = start;
  vusk_items_created++;
  return t;
}

void vusk_destroy_thread(cthread *thread) {
  if (!thread) return;
  vusk_thread_start *start = thread->start;
  int expected = RUNNING;
  if (!start->state.compare_exchange_strong(expected, LET_GO)) {
    SDL_WaitThread(thread->thread, nullptr);
    delete start;
  }
  vusk_free(thread);
  vusk_items_created--;
}
