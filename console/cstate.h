// The console state record: everything that makes up the console apart from
// the language state. One instance, `pstate`, zero at program start and alive
// until exit.
//
// The fields are grouped by role, one sub-record a group, and each group has
// its own reset. Callers reset exactly the groups they own:
//
//   group            reset                         start-up  reboot  run
//   counters         cstate_reset_counters            x       kept    (ticks only, by the run reset)
//   resources        (none: made and freed by the shell)      kept
//   paths            cstate_reset_paths                x     current folder only
//   cart_data        cstate_reset_cart_data            x        x
//   run              cstate_reset_run                  x        x
//   tabs             (none: made and freed by the shell)      recreated by the shell
//   draw             cstate_reset_draw                 x        x      (through pokes to 0x5f00-0x5f7f)
//   buttons          cstate_reset_buttons              x        x      (through pokes; key queue emptied)
//   audio            cstate_reset_audio                x        x      (four effect words cleared)
//   memory image     cstate_reset_memory_image         x        x
//   lang_memory      cstate_reset_lang_memory          x        kept: the allocator balances it as
//                                                                     the old language state closes
//   frame_rate       cstate_reset_frame_rate           x        x      (drop count and time, holdframe-used)
//   text             cstate_reset_text                 x        x      (assert message)
//   random           (none: seeded by srand)                  kept
//   displays         (none: set by the shell and the display  kept
//                    selection)
//   run_chain        (none: reset_run_chain empties it)       kept
//
// A reboot never touches bitmaps, fonts, archives, the carts root or the
// cart-data folder: cstate_reset_for_reboot lists its groups. Running out of
// memory replaces the language state only; no group here is reset for it.
#pragma once

#include <cstdint>

#include "sound/k3_audio_regs.h"

struct cbitmap;
struct cpod;
struct ccart;
struct ctext;

constexpr int KUVO3_RAM_SIZE = 0x10000;
constexpr int KUVO3_DISPLAYS = 4;
constexpr int KUVO3_PLAYERS = 8;
constexpr int KUVO3_BUTTONS = 8;
constexpr int KUVO3_CODE_TABS = 16;
constexpr int KUVO3_CDATA_WORDS = 64;
constexpr int KUVO3_PATH_SIZE = 1024;
constexpr int KUVO3_PARAM_SIZE = 1025;
constexpr int KUVO3_MENU_ITEMS = 5;
constexpr int KUVO3_FPS_HISTORY = 30;

// Frame and CPU counters; the budget is 0x400000 virtual cycles a second.
struct cstate_counters {
  int32_t boot_frame;
  int32_t ticks;          // advanced by the shell's update, read by time()
  int32_t cpu_remainder;  // charged cycles not yet handed to the language core
  int32_t cpu_since_yield;
  int32_t cpu_owed;  // size charges beyond a whole budget (spend_cpu_size), paid by the frames that follow
  int32_t cpu_refunded;
  int32_t cpu_frame;
  int32_t cpu_api;
  int32_t refund_enabled;
  int32_t slice_sections;  // sections run by the current slice
  // The network bindings' notices, shown once each a program run.
  int32_t bbsreq_noticed;
  int32_t scoresub_noticed;
};

// Bitmaps, archives and the font; the shell creates and destroys them.
struct cstate_resources {
  cbitmap *draw_target;               // drawing and memory 0x6000-0x7fff
  cbitmap *displays[KUVO3_DISPLAYS];  // display 0 first
  cbitmap *screen;                    // the console screen the shell presents
  cbitmap *frame_copy;                // what screenshots use
  cbitmap *bitmap_1x1;
  cbitmap *bitmap_8x8;
  cpod *data_pod;
  cpod *interface_pod;
  cpod *font;
  int32_t exec_mode;  // headless: console text to standard output
};

// Names and paths of the current cart.
struct cstate_paths {
  char cart_filename[KUVO3_PATH_SIZE];
  char cart_hash[64];
  int32_t newer_version;      // the last text cart read was too new
  char lid[KUVO3_PATH_SIZE];  // bulletin-board id derived from the file name
  char carts_root[KUVO3_PATH_SIZE];
  char current_folder[KUVO3_PATH_SIZE];
  char cart_path[KUVO3_PATH_SIZE];          // below the carts root
  char last_partial_name[KUVO3_PATH_SIZE];  // of the last partial reload or cstore
  char cdata_folder[KUVO3_PATH_SIZE];
};

// Cart data (memory 0x5e00-0x5eff), parameter strings and pause-menu labels.
struct cstate_cart_data {
  char cdata_id[KUVO3_PATH_SIZE];
  int32_t cdata[KUVO3_CDATA_WORDS];
  int32_t cdata_changed;
  int64_t cdata_last_save;  // ms of the console's clock (k3_now_ms)
  char param_current[KUVO3_PARAM_SIZE];
  char param_next[KUVO3_PARAM_SIZE];
  char menu_labels[KUVO3_MENU_ITEMS][32];
  int32_t menu_selected[KUVO3_MENU_ITEMS];  // chosen since the cart last asked
  int32_t menu_item_count;
};

// What the shell's next update carries out (cstate_run.pending_action). The
// shell runs them in increasing order, so the numbers are part of the meaning.
enum k3_pending_action : int32_t {
  K3_ACTION_NONE = 0,
  K3_ACTION_RUN = 1,           // run the working cart
  K3_ACTION_STOP = 2,          // stop the running cart
  K3_ACTION_REBOOT = 3,        // reboot the console
  K3_ACTION_ERROR_REPORT = 4,  // stop and print the runtime error
  K3_ACTION_REBOOT_LATE = 5,   // reboot, after an error report in the same pass
  K3_ACTION_NEW_LANG_STATE = 6,
};

// cstate_run.run_mode.
enum k3_run_mode : int32_t {
  K3_RUN_STOPPED = 0,
  K3_RUN_RUNNING = 1,
  K3_RUN_BOOT = 2,
  K3_RUN_SPLASH = 3,
};

// Run control.
struct cstate_run {
  int32_t run_mode;        // k3_run_mode
  int32_t view;            // always 0 in this player
  int32_t pending_action;  // k3_pending_action
  int32_t cart_running;
  int32_t disk_counter;    // load delay in frames
  int32_t disk_counter_2;  // disk activity
  int32_t main_loop_exists;
  int32_t buttons_read;
  int32_t holdframe;
  int32_t reset_glitch;     // while above 0: errors ignored, pokes to 0x4300-0x5eff dropped
  int32_t load_result;      // of the last load(): above 0 success, -1 to -3 failures
  int32_t cart_identified;  // the shell knows the cart (named on the command line)
};

// Code tabs; the shell creates and destroys the text objects.
struct cstate_tabs {
  ctext *tabs[KUVO3_CODE_TABS];
  int32_t current_tab;
  int32_t tab_count;  // kept for the editors, always 0 here
};

// Draw state, mirrored at memory 0x5f00-0x5f7f. Every field is the value a
// poke gave it; write_mask is derived from write_mask_byte.
struct cdrawstate {
  int32_t draw_pal[16];
  int32_t screen_pal[16];
  int32_t clip_x0, clip_y0, clip_x1, clip_y1;  // ends exclusive
  int32_t pen;
  int32_t cursor_x, cursor_y;
  int32_t camera_x, camera_y;  // signed 16-bit in memory
  int32_t screen_mode;
  int32_t write_mask;  // 1-16 as poked, else 15
  int32_t write_mask_byte;
  int32_t fill_pattern;    // bits 0-15 pattern, bit 16 transparent
  int32_t line_x, line_y;  // signed 16-bit in memory
  int32_t line_invalid;
};

struct cstate_draw {
  cdrawstate ds;
  int32_t devkit_notice_shown;  // the devkit keyboard or mouse was enabled
};

// Button state of 8 players, player-major; the logic that fills it lives
// with the input code. Memory shows held at 0x5f4c and blocked at 0x5f54.
struct cbuttons {
  int32_t held[KUVO3_PLAYERS][KUVO3_BUTTONS];
  int32_t previous[KUVO3_PLAYERS][KUVO3_BUTTONS];
  int32_t blocked[KUVO3_PLAYERS][KUVO3_BUTTONS];
  int32_t pressed[KUVO3_PLAYERS][KUVO3_BUTTONS];
  int32_t wheel_x, wheel_y;
  int32_t extra_input[KUVO3_PLAYERS];  // bit b adds button b; -1 adds nothing
  int32_t repeat_timer[KUVO3_PLAYERS][KUVO3_BUTTONS];
};

// One button's presses on their way to the cart. A press is the button
// going down with nothing else of it down, judged at its own input event.
// queued: such presses not shown yet; down_at: the console frame count as
// the last of them went down. pending: presses shown, which btnp has not
// taken; btnp shows the first of them. carried: that first one has been
// shown through a frame's start already; taken: a btnp read took it (it
// goes at the next advance); seen: a btn read saw the button down since
// the last press showed or came first. keep: where the press shown last
// holds the button again (K3_KEEP_* bits); read: how the cart read the
// button since its frame began (K3_READ_* bits; k3_buttons.cpp).
struct k3_press_track {
  int32_t queued;
  uint32_t down_at;
  int32_t pending;
  int32_t carried;
  int32_t taken;
  int32_t seen;
  int32_t keep;
  int32_t read;
};

struct cstate_buttons {
  cbuttons b;
  unsigned char key_queue[256];  // devkit keyboard
  int32_t key_queue_len;
  int32_t mouse_change;  // bit 0 x, 1 y, 2 buttons changed since last asked
  // The cart's presses, per button of each player and per mouse button
  // (1 left, 2 right, 4 middle): see k3_press_track.
  k3_press_track presses[KUVO3_PLAYERS][KUVO3_BUTTONS];
  k3_press_track clicks[3];
  // An auto-repeat step of a held button: due at a console frame, the next
  // advance shows it, and btnp shows it until a btnp read takes it (at most
  // through the frame after the one it showed in) or the button goes up.
  int32_t repeat_due[KUVO3_PLAYERS][KUVO3_BUTTONS];
  // The mouse buttons as the last sample showed them, which stat(34)
  // answers; as the cart last read them there; and whether it read them
  // since its frame began.
  int32_t mouse_buttons;
  int32_t mouse_observed;
  int32_t mouse_read;
  // A read took the wheel steps shown (cbuttons wheel_x, wheel_y).
  int32_t wheel_taken;
  // When the cart's state advances (k3_buttons.cpp, decide): the console
  // frames the cart ran in, and their count at the last advance, at the
  // start of the cart's frame and at the last pause check; frame_open: its
  // frame has had its start advance; start_stands: that advance came with
  // the console frame and nothing has read since, so it stands for a
  // main-loop _update_buttons.
  uint32_t console_frames, advanced_at, frame_began, pause_checked;
  int32_t frame_open;
  int32_t start_stands;
  // A new press of player 0's pause button that the pause check has not
  // seen: a later sample of the same frame may find it released already.
  int32_t pause_pressed;
};

// The music channel mask and the four effect words at 0x5f40-0x5f43; the
// mixer reads them without a lock.
typedef k3_audio_regs caudioregs;

// What the language allocator has charged.
struct cstate_lang_memory {
  int32_t memory_charged;
  int32_t compiling;
  int32_t memory_overhead;
  int32_t slice_again;
  int32_t alloc_failed;
};

struct cstate_frame_rate {
  int32_t fps_current;
  int32_t fps_target;
  int32_t fps_history[KUVO3_FPS_HISTORY];
  int32_t fps_history_pos;
  int32_t capacity[2];
  int64_t last_drop_time;  // ms of the console's clock (k3_now_ms)
  int32_t drop_count;
  int32_t holdframe_used;
  int32_t cpu_marks[3];
  int64_t time_marks[3];  // ms of the console's clock (k3_now_ms)
};

struct cstate_text {
  char assert_message[256];
  int32_t stat_display;  // requested display number for stat(3)
};

// The random generator's two words, shown at memory 0x5f44-0x5f4b.
struct cstate_random {
  uint32_t high;
  uint32_t low;
};

// Display selection beside the draw target: the shell's one-display setting
// and the block set_draw_display clears after its first call.
struct cstate_displays {
  int32_t single_display;  // set by the shell: draw to one display only
  unsigned char draw_display_dat[1024];
  int32_t draw_display_dat_initialised;
};

// One entry of the run chain (console/exec/k3_run_chain).
struct crunchainitem {
  char filename[256];  // cut to 255 characters
  char label[32];      // cut to 31 characters
  char param[1028];    // the parameter string current when the entry was added
  int pending;         // set until the load it belongs to is confirmed
};

constexpr int K3_RUN_CHAIN_SIZE = 512;
constexpr int K3_RUN_CHAIN_MAX = 511;

// The carts a cart loaded with a way back, newest on top.
struct cstate_run_chain {
  crunchainitem items[K3_RUN_CHAIN_SIZE];
  int32_t count;
};

struct cstate {
  cstate_counters counters;
  cstate_resources resources;
  cstate_paths paths;
  cstate_cart_data cart_data;
  cstate_run run;
  cstate_tabs tabs;
  cstate_draw draw;
  cstate_buttons buttons;
  caudioregs audio;
  ccart *memory_cart;  // memory 0x0000-0x42ff; its destructor clears this
  unsigned char kuvo3_ram[KUVO3_RAM_SIZE];
  cstate_lang_memory lang_memory;
  cstate_frame_rate frame_rate;
  cstate_text text;
  cstate_random random;
  cstate_displays displays;
  cstate_run_chain run_chain;
};

extern cstate pstate;

void cstate_reset_counters(cstate *s);
void cstate_reset_paths(cstate *s);
void cstate_reset_cart_data(cstate *s);
void cstate_reset_run(cstate *s);
void cstate_reset_draw(cstate *s);
void cstate_reset_buttons(cstate *s);
// Clears the four effect words; the music mask belongs to the song player.
void cstate_reset_audio_effects(cstate *s);
void cstate_reset_audio(cstate *s);
void cstate_reset_memory_image(cstate *s);
void cstate_reset_lang_memory(cstate *s);
void cstate_reset_frame_rate(cstate *s);
void cstate_reset_text(cstate *s);

// Every group that has a reset: the state as at program start, with the
// shell's bitmaps, archives, tabs and memory cart left where they are.
void cstate_reset_all(cstate *s);

// What a reboot clears: cart data, run control, draw state, buttons, audio
// words, the memory image, frame rate and text, and the current folder.
// Counters, bitmaps, archives, the font, exec mode, the carts root, the cart-data
// folder, the code tabs, the memory cart pointer and the language memory
// accounting are kept; the caller replaces the carts and tabs itself.
void cstate_reset_for_reboot(cstate *s);

// Points the lower layers at pstate: the mixer's audio words, the cart
// module's memory-cart slot and newer-version flag, and the language core's
// peek operators. Called once at start-up.
void cstate_attach();
