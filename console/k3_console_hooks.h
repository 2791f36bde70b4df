// The console layer's hooks, declared here together: k3_console_hooks (calls
// from the memory map and the cart runner's thread up into the program),
// k3_console_hooks.exec (the cart runner's calls to the shell and to the parts beside
// it), k3_console_hooks.frame_rate (the frame-rate control's clock and rates) and
// k3_exec_shell (words the shell keeps for the runner). The application's
// attach step fills them; tests fill them with their own stand-ins. A null
// entry means the part is absent and the call does what the comment says.
#pragma once

#include <cstdint>

struct lua_state;
struct ccart;

struct k3_app_hooks_t {
  // The thread whose native call is running now while a cart runs (a cart's
  // own coroutine included); null when no cart code is running. Filled by
  // the cart runner. Null entry: no cart is ever running.
  lua_state *(*cart_thread)();
  // Starts the extended-palette glitch effect. Filled by the screen
  // presentation. Null entry: nothing.
  void (*activate_extpal_glitch)();
  // The working cart, source of reload. Filled by the cart storage. Null
  // entry or null result: reload copies nothing.
  ccart *(*working_cart)();
  // Shows a short notice on the message bar for ms milliseconds. Filled by
  // the shell. Null entry: the notice is dropped.
  void (*show_message)(const char *text, int ms);
  // A cart's extcmd() other than "shutdown": captures, the pause menu, the
  // reset glitch, breadcrumbs. Filled by the shell. Null entry: nothing.
  void (*extcmd)(const char *command);
  // The pause menu's per-frame work, run by flip(). Filled by the shell.
  // Null entry: nothing.
  void (*update_paused_menu)();
};

// The message bar through the hook above.
void k3_show_message(const char *text, int ms);

// Calls from the cart runner to parts of the program that sit above it (the
// shell) or beside it and land separately (sound control, cart storage,
// capture, serial channels). The shell fills the table at start-up; tests
// fill what they need. A null entry means the part is absent and the call
// does what the comment says.
struct k3_exec_hooks_t {
  // API registration on every new language state and before every compile.
  // k3_exec_attach points them at the console's registration; tests may
  // register their own. Null: nothing is registered.
  int (*add_c_functions)(lua_state *L);
  void (*add_c_functions_system)(lua_state *L);
  // Sound control: stops every sound effect and sample. Null: nothing.
  void (*stop_all_sounds)();
  // Sound control: fades the music out at once. Null: nothing.
  void (*stop_music)();
  // Button logic: blocks every held button until released. Null: nothing.
  void (*block_buttons)();
  // Console drawing: makes display n the draw target. Null: nothing.
  void (*set_draw_display)(int n);
  // Cart storage: hashes the working cart into the cart hash text. Null: nothing.
  void (*hash_cart)();
  // Cart storage: loads a cart file as the working cart; 0 on success.
  // Null: the load fails.
  int (*load_working_cart)(const char *filename);
  // Cart storage: reads a cart file in any format; the caller destroys the
  // cart. Null: text carts only.
  ccart *(*load_cart_file)(const char *path);
  // Cart storage: empties the list of files that cstore may write. Null: nothing.
  void (*clear_cstore_files)();
  // Capture: 1 while a GIF recording started by hand runs. Null: 0.
  int (*gif_recording_by_hand)();
  // Capture: resets the capture ring. Null: nothing.
  void (*reset_video)(int mode);
  // Serial channels: clears the per-run channel state. Null: nothing.
  void (*serial_init_runtime)();
  // Shell: the config command with the text after "config ". Null: nothing.
  void (*run_config)(const char *text);
  // Shell: restarts the browser's animation. Null: nothing.
  void (*reset_fendle_animation)();
  // Shell: 1 while key configuration or the browser is open. Null: 0.
  int (*overlay_open)();
  // Shell: 1 while exporting a stand-alone player. Null: 0.
  int (*exporting)();
  // Shell: sets the download state to idle; with clear_result also the
  // download result that stat() reports. Null: nothing.
  void (*reset_download)(int clear_result);
  // Shell: clears the application's frame counter and the extended-palette
  // glitch timer respectively. Null: nothing.
  void (*reset_frame_counter)();
  void (*reset_extpal_glitch)();
  // Shell: closes the pause menu. Null: nothing.
  void (*close_pause_menu)();
  // Shell: console commands that act on the shell: "ls" with the filter
  // (prints the listing), "keyconfig", "install_games", "install_demos" and
  // "reboot" (clears the kiosk flag). Null: nothing.
  void (*shell_command)(const char *name, const char *arg);
};

// Words the shell keeps for the cart runner. They live here so that the
// runner reads and writes them without calling up; the shell owns their
// meaning.
struct k3_exec_shell_t {
  // Set to 1 when a program stops (0 while one runs); the pause menu reads it.
  int program_ended;
  // The shell held a frame back; the frame-rate control reads and clears it.
  int held_frame;
  // Milliseconds the last draw took (negative: not measured).
  int draw_duration;
  // The frame debt, 16.16 frames.
  int frame_debt;
  // The host_framerate_control setting (1 unless turned off).
  int host_framerate_control;
};

extern constinit k3_exec_shell_t k3_exec_shell;

// Where the control reads the clock, the measured rate and whether the
// application is in front; tests replace them.
struct k3_frame_rate_sources_t {
  int64_t (*time_ms)();  // milliseconds of a clock that neither wraps nor steps back
  int (*measured_fps)();
  int (*app_active)();
};

// The console layer's one hooks record.
struct k3_console_hooks_t {
  k3_app_hooks_t app;                  // cart runner, presentation, storage, shell
  k3_exec_hooks_t exec;                // console registration, shell, sound, storage, capture
  k3_frame_rate_sources_t frame_rate;  // starts as the framework's clock and rates
};

extern constinit k3_console_hooks_t k3_console_hooks;

// The console's clock in milliseconds (k3_console_hooks.frame_rate.time_ms;
// 0 without one). 64 bits: durations taken from it hold for a player left
// running for months.
int64_t k3_now_ms();
