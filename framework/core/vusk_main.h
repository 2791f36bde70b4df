// Host entry, frame loop, start-up and exit order, the framework option pass,
// the debug log, titles and the millisecond timer.
#pragma once

#include <stdint.h>
#include <stdio.h>

struct vusk_state_record {
  char application_title[256];
  char window_title[256];
  const char *current_title;  // window_title, another caller's text, or null
  FILE *log;
  FILE *log2;  // a second log stream; nothing opens it
  // Fields owned by the input, sound and screen modules.
  int mouse_wheel_x, mouse_wheel_y;
  // The sums as the last wheel event left them; the GUI clears the sums
  // when it hands them on, the copies stay for the application to read.
  int mouse_wheel_x_copy, mouse_wheel_y_copy;
  int last_mouse_button;
  int64_t last_mouse_button_time;  // ms of vusk_get_ticks
  int paused;
  int audio_hold;
  int audio_recording;
  int song_pattern_count;
  int mouse_button_key[2];
  int window_size_set;
  int audio_freq_wanted, audio_channels_wanted;
  int audio_freq, audio_channels;
  int controller_connected, controller_disconnected;
  // Loop state: start-up ran (and the exit sequence has not), the frame's
  // drawing is skipped, the GUI is being processed (no re-entry), and the
  // pointer as the last frame read it.
  int inited;
  int skip_frame;
  int processing_gui;
  int last_mouse_x, last_mouse_y;
};

extern vusk_state_record vusk_state;
extern int vusk_quit;

// What the process sets before start-up and keeps across restarts (start-up
// resets vusk_state, never this).
struct vusk_process_record {
  int argc;  // the command line start-up reads options from
  char **argv;
  char argv0[512];
  int console;              // a console program: no window, screen or sound
  char title_pending[256];  // the application title start-up takes
  int64_t start_time;       // the millisecond timer's zero
  int debug_indentation;    // of the log
};

extern vusk_process_record vusk_process;

int vusk_main(int argc, char **argv);
int vusk_init();
int vusk_exit();
int vusk_restart();

int vusk_process_arguments(int argc, char **argv);

// Writes one message to log.txt. '<' first outdents, then '>' indents the
// messages that follow. Safe to call from any thread. The text is written
// as is; it is never used as a format.
void vusk_debug(const char *msg);
// Bytes log.txt may grow to before it is moved to log.old.txt (replacing an
// earlier old copy) and started afresh.
extern int64_t vusk_log_limit;
// Formats with a bounded snprintf into a private buffer and logs the result.
void vusk_debugf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

void vusk_set_application_title(const char *title);
void vusk_set_window_title(const char *title);
void vusk_skip_frame();
void vusk_set_paused(int paused);
int vusk_handle_messages();
void vusk_reset_timer();
int vusk_get_elapsed_time();
// Platform clock in milliseconds (vusk_hooks.get_ticks). 64 bits never wrap:
// every duration is the difference of two readings, in 64 bits.
int64_t vusk_get_ticks();
void vusk_set_argv0(const char *path);
int vusk_console_program();
void vusk_set_application_icon(int icon);
char *vusk_strcpy(char *dst, const char *src);
