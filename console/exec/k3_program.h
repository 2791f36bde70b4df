// Program assembly: a cart's code between the fixed prelude (the console's
// library functions written in the cart language) and the epilogue that
// calls _init and builds the main loop, compiled into L0; console commands
// turned into calls; the reports that locate errors by code tab and line.
#pragma once

#include <cstddef>

// Limits of a cart's flattened code.
constexpr int K3_CHAR_LIMIT = 65536;
constexpr int K3_TOKEN_LIMIT = 8192;
// Language memory charged per token in place of the compiled code.
constexpr int K3_TOKEN_OVERHEAD = 12;
// The assembled text, prelude and epilogue included.
constexpr size_t K3_PROGRAM_BUFFER = 0x40000;
// Separator of code tabs within a cart's code.
constexpr const char *K3_TAB_SEPARATOR = "\n-->8\n";

// The prelude (two lines: cart code starts on chunk line 3) and epilogue.
extern const char *const k3_prelude;
extern const char *const k3_epilogue;

// Compiles code (a cart's, or a console command when is_command is 1) into
// L0 and, on success, sets run_mode to 1. Failures are reported as console
// text and leave the program unstarted.
void run_program(const char *code, int is_command);
// The last text run_program compiled (for tests and the reports).
const char *k3_program_text();

// Joins the code tabs into the working cart's code, and the reverse.
void merge_code_from_tabs();
void split_code_to_tabs();

// Line within its tab of a program chunk line; the tab in *tab. 0 when the
// line is in no tab.
int find_tab_line(int chunk_line, int *tab);

// Line n (from 1) of code, "<eof>" past the end, "" for no code. The text
// lives until the next call.
const char *get_nth_line_ex(const char *code, int n, int flatten);
const char *get_nth_line(const char *code, int n);
const char *get_nth_line_raw(const char *code, int n);

// Error reports. error_line is the erring source line of a cart (null for
// a command).
void extract_syntax_error(const char *message, int long_form, const char *error_line = nullptr);
void extract_runtime_error(const char *message);
// The cart's own places in a traceback of L: the language's traceback, or
// with own_trace (trace()) what the global __trace gives.
void print_traceback(struct lua_state *L, bool own_trace = false);
// The whole runtime error report for the error value on top of L0.
void k3_report_runtime_error();

// Keeps the message of a failed assert (254 characters at most).
void kuvo3_assert_message(const char *text);

// The bulletin-board cart id of a file name ("my_game-3" for
// "bbs/carts/my_game-3.k3.png"); the text lives until the next call.
const char *get_lid_from_filename(const char *name);

// Editor entry points: the player has no editors, so each returns its argument.
int set_view(int v);
int move_keyboard_cursor(int v);
int draw_code_tab_preview(int v);
int invalidate_capacity_cache(int v);
int set_code_tab(int v);
int calculate_dormant_tokens(int v);
int invalidate_ctext_colors(int v);
int draw_help_tip(int v);
// Moves a tab's text cursor to a line.
void navigate_to_error_line(int line, int tab);
