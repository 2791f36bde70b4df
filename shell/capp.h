// The application record: command line, settings, download block, pause
// menu, message bar, frame pacing and presentation. One instance, `app`,
// zeroed and given its defaults at the start of start-up.
#pragma once

#include <stdint.h>

struct cbitmap;
struct cthread;

constexpr int CAPP_PATH_SIZE = 1024;
constexpr int CAPP_BUTTON_KEYS = 16;
constexpr int CAPP_MESSAGE_SIZE = 256;
constexpr int CAPP_DEVKIT_KEYS = 256;
constexpr int CAPP_BBS_HOST_SIZE = 256;
constexpr int CAPP_TITLE_SIZE = 128;

// capp.pause_page: which page of the pause menu shows.
enum capp_pause_page : int {
  CAPP_PAUSE_CLOSED = 0,
  CAPP_PAUSE_MAIN = 1,
  CAPP_PAUSE_KEYCONFIG = 2,
  CAPP_PAUSE_CONTROLS = 3,
  CAPP_PAUSE_OPTIONS = 4,
};

// capp.overlay: what the shell draws over the console.
enum capp_overlay : int {
  CAPP_OVERLAY_NONE = 0,
  CAPP_OVERLAY_KEYCONFIG = 1,
  CAPP_OVERLAY_BROWSER = 2,
};

struct capp {
  // Command line.
  char cart_filename[CAPP_PATH_SIZE];  // the first plain argument
  int cart_loaded;                     // the command-line cart was loaded
  int identified_cart;                 // never set in this player
  int run;                             // -run and -x
  int kiosk, kiosk_2;
  int accept_future;
  char export_target[CAPP_PATH_SIZE];

  // Settings (config.txt keys and options).
  int joystick_index;
  int button_keys[CAPP_BUTTON_KEYS];
  int button_keys_backup[CAPP_BUTTON_KEYS];
  int live_notes;
  int tab_width;
  int draw_tabs;
  int screenshot_scale;
  int gif_scale;
  int cursor_snap;
  int gif_len;
  int gui_theme;
  int gpio_base;
  int enable_gpio;
  int shift_glyphs;
  int fendle_filter;
  int play_src;
  int record_activity_log;
  int allow_function_keys;
  int check_for_cart_updates;
  int show_backup_messages;
  int host_framerate_control;
  int volume;
  int glitch_test;
  int glitch_test_runs;
  int tv_frame;
  int displays_x, displays_y;
  // The bulletin-board host, with or without "http://" or "https://" (bare
  // names get https). The default resolves nowhere.
  char bbs_host[CAPP_BBS_HOST_SIZE];

  // Download block. The worker shares only an atomic state word with the
  // main thread (shell/browser/k3_download); download_state is the main
  // thread's copy of it, brought up to date by download_state_now().
  cthread *download_thread;
  int download_state;      // K3_DL_* (shell/browser/k3_download.h)
  int64_t download_start;  // ms of kuvo3_shell_clock
  int download_kind;
  int download_result;
  char download_url[CAPP_PATH_SIZE];
  char download_target[CAPP_PATH_SIZE];
  char download_final[CAPP_PATH_SIZE];
  char download_title[CAPP_TITLE_SIZE];  // of the cart being fetched

  // Pause menu and program end.
  int pause_page;  // capp_pause_page
  int pause_items;
  int pause_selection;
  int update_cart_notice;
  char *pasted_text;  // owned; replaced by ctrl+V

  // Message bar.
  char message[CAPP_MESSAGE_SIZE];
  int64_t message_start, message_end;  // ms of kuvo3_shell_clock
  int message_colour;
  char message_hover[CAPP_MESSAGE_SIZE];

  // Frame pacing and capture. The frame debt, the held-frame flag, the draw
  // duration and the program-ended state live with the cart runner, which
  // reads them (k3_exec_shell).
  cbitmap *gif_frame;
  int frame_counter;          // frames since the last run began
  int64_t quick_reload_time;  // ms of kuvo3_shell_clock
  int resource_monitor;

  // Presentation.
  int display_count_x, display_count_y;
  int tv_frame_on;
  int64_t extpal_glitch_end;  // ms of kuvo3_shell_clock; 0 none

  // Shell state kept beside the console state.
  int overlay;  // capp_overlay
  int busy_frames;
  int ls_state;  // 0 none, 1 folders, 2 to files, 3 files
  int ls_lines;
  char ls_pattern[CAPP_PATH_SIZE];

  // Key configuration (shell/keyconfig).
  int keyconfig_button;  // the button being asked for (0..12; 13 once all are bound)
  int keyconfig_ready;   // every key has been released since the last binding

  // Browser (shell/browser).
  int fendle_list_index;      // the current list; favourites at start
  int fendle_exit_menu;       // the kiosk exit menu is open
  int fendle_exit_selection;  // 0..2
  int cart_menu;              // the cart menu shown (k3_fendle_ui.h), closed at start
  int cart_menu_items;
  int cart_menu_selection;
};

extern capp app;

// Zeroes the record and sets the settings' defaults.
void capp_reset(capp *a);
