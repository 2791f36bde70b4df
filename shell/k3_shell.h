// The console application: start-up and exit, the boot reset and the head
// cart, the deferred actions the script side requests, the frame loop and
// the message bar.
#pragma once

#include <stdint.h>

struct ccart;
struct ctext;

// Item 0 of data.pod: the system cart; its sound effect 0 is the boot sound.
extern ccart *kuvo3_system_cart;

// The process's exit status once the host loop ends: 1 when a headless
// (exec mode) cart stopped on an error or could not run.
extern int kuvo3_exit_status;
// Language states made so far (each new state registers the API).
extern int kuvo3_language_states;

// The application's four calls from the host loop (vusk_hooks.main_*):
// start-up with the attach step, one update, one draw, and exit.
int vusk_main_init(int argc, char **argv);
int vusk_main_update();
int vusk_main_draw();
int vusk_main_exit();
// Points the host loop at the four calls above; main runs it before
// vusk_main, and vusk_main_init's attach step runs it again for programs
// that start the application without the host loop.
void kuvo3_attach_application();

// Start-up and exit.
void boot_init();
void boot_embedded_cart();
// One boot step for the current frame counter.
void move_boot();
// The bios text program, which nothing runs: restart it, run one step
// (one character a frame, pauses, pen colour, an inline sound effect; at
// the end the console stops), and the hex digit of a character (0 for
// anything but 0-9 and a-f).
void run_bios_program();
void update_bios_program();
int boot_read_hex(int c);
void process_command();
void reboot_machine();
void init_editor_state();

// Never called: the folder fallback of start-up for one path, and test
// routines kept from development.
void init_path(char *path, const char *sub);
void open_filesystem();
void do_file_test();
void blah(short *samples, int len);

// The embedded cart title (interface-pod item 4) made safe for file names:
// only letters, digits, '-', '_' and '.' survive, others become '_'; empty
// when there is none. At most size - 1 characters.
void get_embedded_cart_title(char *out, int size);

// Frame loop (the update hook) and its helpers.
void show_message(const char *text, int ms);
// The bar as the global keys set it: shown for exactly ms.
void show_message_for(const char *text, int ms);
void show_message_ex(const char *text, int ms);
void show_message_2(const char *fmt, int ms, int a, int b) __attribute__((format(printf, 1, 0)));
void show_message_2_ex(const char *fmt, int ms, int a, int b) __attribute__((format(printf, 1, 0)));
void show_message_hover(const char *fmt, int a, int b) __attribute__((format(printf, 1, 0)));
void toggle_mute();
void update_reset_glitch();
void process_devkit_mouse_activity();
// Queues one typed key for the cart (dropped when the queue is full).
void append_devkit_key(int code);
void process_running_keypresses();
void process_immediate_mode_keypresses();
void kuvo3_list_files();
// Ends an open ls listing and its directory search.
void kuvo3_close_listing();
int is_input_char(int c);
void store_command(const char *line);
// Completes the last word of the command line against the names in the
// current folder (the carts root for a word starting with '/'): one match
// whole (folders with '/'), several to their common beginning; when nothing
// can be added, prints "%d files" and the names.
void tab_completion();
constexpr int KUVO3_COMMAND_LINE_SIZE = 256;
extern char kuvo3_command_line[KUVO3_COMMAND_LINE_SIZE];
void move_splash();
void determine_audio_pause_state();

// The platform clock the frame loop reads, in ms; tests replace it. Its 64
// bits never wrap: every duration is a difference of two readings, and every
// time the shell keeps is an int64_t of this clock.
extern int64_t (*kuvo3_shell_clock)();
