// Platform threads.
#pragma once

struct SDL_Thread;
struct vusk_thread_start;

struct cthread {
  SDL_Thread *thread;
  // Shared with the running thread; see vusk_thread.cpp.
  vusk_thread_start *start;
};

typedef int (*vusk_thread_fn)(void *arg);

// Starts entry(NULL) on a new thread named "vusk_thread"; null when the
// thread cannot be made.
cthread *vusk_create_thread(vusk_thread_fn entry);
// The same, handing entry its argument.
cthread *vusk_create_thread_ex(vusk_thread_fn entry, void *arg);
// Detaches the thread (it runs on to its end, not waited for) and frees the
// record. Safe however close to its end the thread is. Null does nothing.
void vusk_destroy_thread(cthread *thread);
