/*
 * Handles SIGINT and SIGTERM in two stages through shared atomics: the first signal is recorded
 * and arms a SIGALRM watchdog, which ends the process unless vusk_quit_signal_answered ran first.
 */
#include "framework/core/vusk_signals.h"

#include <signal.h>
#include <unistd.h>

// Lock-free, so safe to touch in a handler.
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<unsigned>::is_always_lock_free);

std::atomic<int> vusk_quit_signal = 0;
std::atomic<unsigned> vusk_quit_answer_seconds = 1;

namespace {

std::atomic<int> answered = 0;

// Only async-signal-safe calls from here on.
[[noreturn]] void end_now(int sig) { _exit(128 + sig); }

void on_quit_signal(int sig) {
  // A signal arriving after one was already recorded ends the process at once.
  if (vusk_quit_signal != 0) end_now(sig);
  vusk_quit_signal = sig;
  answered = 0;
  alarm(vusk_quit_answer_seconds);
}

void on_watchdog(int) {
  if (!answered && vusk_quit_signal != 0) end_now(vusk_quit_signal);
}

void catch_signal(int sig, void (*handler)(int)) {
  struct sigaction a {};
  a.sa_handler = handler;
  sigemptyset(&a.sa_mask);
  // SA_RESTART makes system calls interrupted by these signals resume.
  a.sa_flags = SA_RESTART;
  sigaction(sig, &a, nullptr);
}

}  // namespace

void vusk_catch_quit_signals() {
  catch_signal(SIGALRM, on_watchdog);
  catch_signal(SIGINT, on_quit_signal);
  catch_signal(SIGTERM, on_quit_signal);
}

void vusk_ignore_file_size_signal() {
  struct sigaction a {};
  a.sa_handler = SIG_IGN;
  sigemptyset(&a.sa_mask);
  sigaction(SIGXFSZ, &a, nullptr);
}

void vusk_quit_signal_answered() {
  answered = 1;
  alarm(0);
}
