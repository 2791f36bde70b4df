// Quitting on SIGINT and SIGTERM, whatever the program is doing. The first
// signal only raises vusk_quit_signal: the cart runner gives its frame up at
// the next instruction and the host loop ends as on any quit, so cart data
// and config.txt are still written. A second signal, or a first one that the
// host loop has not answered within a second (the program is stuck in a long
// native call), ends the process at once with status 128 + that signal.
#pragma once

#include <atomic>

// The first quit signal's number; 0 while none came. An atomic rather than a
// volatile sig_atomic_t: the handler may run on any thread (the audio
// thread, a worker), and the main thread reads the word it wrote.
extern std::atomic<int> vusk_quit_signal;

// Seconds the host loop has to answer a first quit signal before the
// process ends: 1. Tests that end a long native call with a quit on a busy
// host give it longer.
extern std::atomic<unsigned> vusk_quit_answer_seconds;

// Installs the handlers for SIGINT, SIGTERM and the watchdog's SIGALRM.
void vusk_catch_quit_signals();

// A write past the process's file size limit (ulimit -f) fails with EFBIG
// instead of ending the process with SIGXFSZ: the writer refuses it and
// keeps the old file, and the run goes on to its exit sequence.
void vusk_ignore_file_size_signal();

// The host loop is ending: the watchdog stands down. A second signal still
// ends the process at once.
void vusk_quit_signal_answered();
