// The code text field: a text buffer in the console charset with cursor,
// selection, scrolling, a search box and undo history, plus the GUI handler
// that makes it a code editor. The application keeps one per code tab and
// uses the line helpers to report errors; the editor itself is only reached
// when a field is put on screen with vusk_gui_add_ctext_field.
#pragma once

#include "framework/raster/vusk_font.h"

struct cbitmap;
struct cfile;
struct cguie;
struct cundo_stack;

// An undo snapshot is the text with its terminator followed by these six
// 32-bit integers; the undo stack carries them raw.
constexpr int CTEXT_SNAPSHOT_TAIL = 24;
constexpr int CTEXT_SEARCH_MAX = 255;

struct ctext {
  char *text;    // the caller's text, or own->data
  cfile *own;    // own buffer of capacity + 1 bytes when no text was given
  int capacity;  // characters, without the terminator

  // Search box.
  int search_active;
  int search_mode;  // 1 go to line, 0 text search
  char search_text[CTEXT_SEARCH_MAX + 1];
  int search_cursor;
  int search_fresh;  // the next search starts from the top of the text

  cguie *element;              // on screen, else null
  cfont *font;                 // null draws with vusk_font2
  int glyph_w, line_h, tab_w;  // pixels
  int scroll_x, scroll_y;      // pixels
  int cursor_colour;
  int cursor;
  int sel_start, sel_end;  // no selection when equal
  int remembered_col;      // column kept across up/down moves
  int lower_paste;         // paste turns letters to lower case
  cundo_stack *undo;       // tail CTEXT_SNAPSHOT_TAIL
};

// Uses text when given (it must hold capacity + 1 bytes and stays the
// caller's), else an own zeroed buffer. Takes the first undo snapshot.
ctext *vusk_create_ctext(char *text, int capacity);
void vusk_destroy_ctext(ctext *field);

// Pushes a snapshot; cursor-only changes make no undo step. 1 when a step
// was recorded.
int vusk_backup_ctext(ctext *field);
// Puts a snapshot's text (cut to the capacity) and positions back.
void restore_undo_ctext_state(cfile *state, ctext *field);
// Snapshot first, then one step back or forward; 1 when something changed.
int ctext_undo(ctext *field);
int ctext_redo(ctext *field);

// Newlines among the first pos characters.
int ctext_get_line_number_for_pos(const char *text, int pos);
// Where 0-based line starts; the text's length when it has fewer lines.
int ctext_get_pos_for_line_number(const char *text, int line);

int ctext_length(const ctext *field);
// Scrolls so that the cursor is visible, margin pixels from the edges when
// margin is not 0. Nothing for a field that is not on screen.
void ctext_bound_scrolling_to_cursor(ctext *field, int margin);

// Inserts at pos when the result fits the capacity (else nothing, 0),
// dropping CR characters. With move_cursor the cursor goes past the
// insertion and the selection collapses there. ctext_insert_text moves it.
int ctext_insert_text(ctext *field, const char *text, int pos);
int ctext_insert_text_ex(ctext *field, const char *text, int pos, int move_cursor);
// Removes n characters at pos; the cursor and selection follow the text.
void ctext_remove_text(ctext *field, int pos, int n);

// Editing helpers (positions are clamped to the text).
int ctext_has_selection(const ctext *field);
void ctext_select(ctext *field, int from, int to);
void ctext_delete_selection(ctext *field);
// Replaces the selection with one character; 0 when it does not fit.
int ctext_insert_char(ctext *field, int c);
void ctext_duplicate_line(ctext *field);
// Adds "--" to the start of every selected line, or takes it away when
// every one of them already has it.
void ctext_toggle_comment(ctext *field);
// Tab in front of every selected line, or one leading tab or space removed.
void ctext_indent_lines(ctext *field, int outdent);
// The selection as UTF-8 with the alternate capitals, a new framework
// allocation (null without a selection).
char *ctext_copy_selection(const ctext *field);
// UTF-8 to console text in place of the selection, lower-casing letters when
// the field asks for it; 0 when it does not fit.
int ctext_paste(ctext *field, const char *utf8);
void ctext_select_word_at(ctext *field, int pos);
int ctext_word_left(const ctext *field, int pos);
int ctext_word_right(const ctext *field, int pos);
// Next match of needle from pos on (wrapping to the top); -1 when none.
int ctext_find(const ctext *field, const char *needle, int pos);
// Next (dir 1) or previous (dir -1) line starting a function, from the
// cursor; moves the cursor there. 1 when found.
int ctext_jump_to_function(ctext *field, int dir);
void ctext_goto_line(ctext *field, int line);
// Runs the search box's text: a go-to-line number or a text search from the
// cursor (from the top when the search starts afresh).
void ctext_run_search(ctext *field);

// Modifier bits for ctext_key.
enum { CTEXT_SHIFT = 1, CTEXT_CTRL = 2, CTEXT_ALT = 4 };
// One key: a typed code (0 when the key types nothing) and the scancode of a
// navigation or editing key (0 when none). Returns 1 when the field changed
// its text, cursor or scroll.
int ctext_key(ctext *field, int code, int scancode, int mods);

// The GUI callback of a field on screen.
int vhand_ctextfield(cguie *element, int x, int y, int buttons, int message);
// Adds a GUI element for the field (type 4), links both ways and gives it
// the keyboard focus; the element's index, or -1.
int vusk_gui_add_ctext_field(cbitmap *surface, int x, int y, int w, int h, ctext *field);

// Copy and paste go through vusk_hooks.clipboard_set/get; without them copy
// does nothing and paste pastes nothing.
