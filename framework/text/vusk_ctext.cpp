/*
 * Implements an editable code text field: a terminated char buffer limited to capacity characters,
 * with cursor, selection, pixel scroll offsets, a search box and undo history, drawn and driven
 * through a GUI element. ctext_insert_text_ex and ctext_remove_text shift the bytes and keep
 * cursor and selection attached to the text. Commands such as comment toggling, indenting, pasting
 * and line duplication are built on those two calls. ctext_key maps a typed code or a scancode
 * plus modifier bits to these commands; after an edit it records a snapshot with vusk_backup_ctext
 * and scrolls the cursor into view. vhand_ctextfield turns mouse, wheel, draw and key messages
 * into the same calls, finding the field through element->data.
 */
#include "framework/text/vusk_ctext.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/core/vusk_util.h"
#include "framework/text/vusk_charset.h"
#include "framework/raster/vusk_draw.h"
#include "framework/core/vusk_file.h"
#include "framework/input/vusk_gui.h"
#include "framework/input/vusk_keys.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_memory.h"
#include "framework/text/vusk_undo.h"

namespace {

// Type tag handed to vusk_add_guie for elements made by vusk_gui_add_ctext_field.
constexpr int GUI_TYPE_CTEXT = 4;
// Opaque: 32-bit pixels with alpha 0 count as transparent.
constexpr uint32_t BACKGROUND = 0xFF404040;
constexpr uint32_t TEXT_COLOUR = 0xFFFFFFFF;
// Half-period of the cursor blink: the bar is drawn while now_ms() / 256 is even, so it shows for
// 256 ms and then hides for 256 ms.
constexpr int BLINK_MS = 256;

// The selection may run backwards (sel_end below sel_start after Shift+Left), so callers that need
// ordered bounds use these two.
int sel_lo(const ctext *f) { return std::min(f->sel_start, f->sel_end); }
int sel_hi(const ctext *f) { return std::max(f->sel_start, f->sel_end); }

// With all three positions equal there is no selection, since ctext_has_selection compares only
// the two ends.
void collapse_at(ctext *f, int pos) {
  f->cursor = pos;
  f->sel_start = f->sel_end = pos;
}

// Pulls positions back into 0..length after the text was cut or a snapshot was restored. Most
// commands call it first so that later indexing stays within the terminator.
void clamp_positions(ctext *f) {
  int len = ctext_length(f);
  f->cursor = vusk_clampi(f->cursor, 0, len);
  f->sel_start = vusk_clampi(f->sel_start, 0, len);
  f->sel_end = vusk_clampi(f->sel_end, 0, len);
  if (f->remembered_col < 0) f->remembered_col = 0;
  if (f->scroll_x < 0) f->scroll_x = 0;
  if (f->scroll_y < 0) f->scroll_y = 0;
}

// Stores little-endian whatever the host order, and the uint32 cast lets negative values
// round-trip through get_i32.
void put_i32(unsigned char *p, int v) {
  uint32_t u = (uint32_t)v;
  p[0] = (unsigned char)u;
  p[1] = (unsigned char)(u >> 8);
  p[2] = (unsigned char)(u >> 16);
  p[3] = (unsigned char)(u >> 24);
}

int get_i32(const unsigned char *p) {
  return (int)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

// Walks back to just after the previous newline, or to 0. Example: in "ab\ncd", pos 4 gives 3.
int line_start(const char *t, int pos) {
  while (pos > 0 && t[pos - 1] != '\n') pos--;
  return pos;
}

// Returns the index of the newline itself, or of the terminator on the last line, never the
// position past it.
int line_end(const char *t, int pos) {
  while (t[pos] && t[pos] != '\n') pos++;
  return pos;
}

// Character classes for words: word characters, punctuation, glyphs and
// everything else (blanks).
int char_class(unsigned char c) {
  // Bytes 0x80 and above form their own class, so a run of glyphs counts as one word.
  if (c >= 0x80) return 3;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') return 1;
  // The c guard is needed because strchr also matches the terminator when asked for 0.
  if (c && strchr("!#$%^&*(){}[]<>:;.,~=+-/\\`'@\"", c)) return 2;
  return 0;
}

// The pixel column of pos within its line.
int column_x(const ctext *f, int pos) {
  // Each tab adds a fixed tab_w instead of advancing to a tab stop. Example: with tab_w 4 and
  // glyph_w 4, pos 3 in "\tab" gives 12.
  int x = 0;
  for (int p = line_start(f->text, pos); p < pos; p++) x += f->text[p] == '\t' ? f->tab_w : f->glyph_w;
  return x;
}

// The position on the line starting at start nearest to pixel column x.
int pos_at_x(const ctext *f, int start, int x) {
  int p = start, cx = 0;
  while (f->text[p] && f->text[p] != '\n') {
    int w = f->text[p] == '\t' ? f->tab_w : f->glyph_w;
    // Rounds to the nearest boundary: a glyph is passed only when x lies beyond its midpoint. With
    // glyph_w 4, x 1 stays at start and x 3 gives start + 1.
    if (cx + w / 2 >= x) break;
    cx += w;
    p++;
  }
  return p;
}

int visible_lines(const ctext *f) {
  // Whole lines that fit in the element, at least 1; 16 when the field is not on screen or line_h
  // is not positive.
  if (f->element && f->line_h > 0) return std::max(1, f->element->h / f->line_h);
  return 16;
}

// Moves the cursor; with extend the selection runs from its anchor to the
// new cursor, else it collapses.
void move_cursor(ctext *f, int pos, bool extend) {
  pos = vusk_clampi(pos, 0, ctext_length(f));
  if (extend) {
    // Without a selection the current cursor becomes the fixed anchor, so Shift-moves grow the
    // selection from there.
    if (!ctext_has_selection(f)) f->sel_start = f->cursor;
    f->sel_end = pos;
    f->cursor = pos;
  } else {
    collapse_at(f, pos);
  }
}

// Uses remembered_col, not the current column, so moving through a short line and onward lands at
// the original pixel x again.
void move_vertically(ctext *f, int lines, bool extend) {
  const char *t = f->text;
  int start = line_start(t, f->cursor);
  int line = ctext_get_line_number_for_pos(t, start);
  int target = std::max(0, line + lines);
  int tstart = ctext_get_pos_for_line_number(t, target);
  // When the text ends in a newline, the length is also the start of a real empty last line, so
  // the line-number check tells that case apart from overshooting. Example: in "a\nb" with target
  // 5, tstart is 3 and its line is 1, so the cursor goes to the end.
  if (target > 0 && tstart == ctext_length(f) && ctext_get_line_number_for_pos(t, tstart) < target) {
    move_cursor(f, tstart, extend);  // past the last line: its end
    return;
  }
  move_cursor(f, pos_at_x(f, tstart, f->remembered_col), extend);
}

// First and last line starts covered by the selection (or the cursor line).
void selected_line_range(const ctext *f, int *first, int *last) {
  // Without a selection both ends are the cursor, so the range is the cursor's line alone.
  int lo = ctext_has_selection(f) ? sel_lo(f) : f->cursor;
  int hi = ctext_has_selection(f) ? sel_hi(f) : f->cursor;
  // A selection ending at the very start of a line does not take that line.
  if (hi > lo && f->text[hi - 1] == '\n') hi--;
  *first = line_start(f->text, lo);
  *last = line_start(f->text, hi);
}

// True when, after blanks and an optional "local ", the line begins with "function" followed by a
// space or a tab.
bool starts_function(const char *t, int pos) {
  while (t[pos] == ' ' || t[pos] == '\t') pos++;
  if (!strncmp(t + pos, "local ", 6)) pos += 6;
  return !strncmp(t + pos, "function ", 9) || !strncmp(t + pos, "function\t", 9);
}

// The empty text and the set fresh flag make the first Return search from the top of the text.
void open_search(ctext *f, int mode) {
  f->search_active = 1;
  f->search_mode = mode;
  f->search_text[0] = 0;
  f->search_cursor = 0;
  f->search_fresh = 1;
}

// Returns 1 when the box consumed the key. Other codes return 0, and ctext_key then reports no
// change. Return in go-to-line mode also closes the box, while a text search stays open so that
// repeated Returns find later matches.
int search_key(ctext *f, int code) {
  int n = (int)strlen(f->search_text);
  f->search_cursor = vusk_clampi(f->search_cursor, 0, n);
  if (code == VUSK_CHAR_ESCAPE) {
    f->search_active = 0;
  } else if (code == VUSK_CHAR_RETURN) {
    ctext_run_search(f);
    if (f->search_mode == 1) f->search_active = 0;
  } else if (code == VUSK_CHAR_BACKSPACE) {
    if (f->search_cursor > 0) {
      // The moved length n - cursor + 1 carries the terminator along.
      memmove(f->search_text + f->search_cursor - 1, f->search_text + f->search_cursor, n - f->search_cursor + 1);
      f->search_cursor--;
      f->search_fresh = 1;
    }
  } else if (code >= 32 && code != 127 && code < 256 && n < CTEXT_SEARCH_MAX) {
    memmove(f->search_text + f->search_cursor + 1, f->search_text + f->search_cursor, n - f->search_cursor + 1);
    f->search_text[f->search_cursor++] = (char)code;
    f->search_fresh = 1;
  } else {
    return 0;
  }
  return 1;
}

// The leading spaces and tabs of pos's line, copied so that Return can repeat them.
std::string line_indent(const char *t, int pos) {
  int s = line_start(t, pos), e = s;
  while (t[e] == ' ' || t[e] == '\t') e++;
  return std::string(t + s, e - s);
}

int64_t now_ms() { return vusk_get_ticks(); }

// Starts at the first line scrolled into view and lifts it by scroll_y % lh for a partly hidden
// top row. Glyphs are drawn one at a time so each occupies exactly gw or tab_w pixels, matching
// column_x and pos_at_x.
void draw_field(ctext *f, cguie *e) {
  cbitmap *target = e->surface;
  if (!target) return;
  vusk_rectfill(target, e->x, e->y, e->x + e->w - 1, e->y + e->h - 1, (int)BACKGROUND);
  cfont *font = f->font ? f->font : vusk_font2;
  // A floor of 4 pixels keeps the divisions below from dividing by zero.
  int gw = std::max(4, f->glyph_w), lh = std::max(4, f->line_h);
  int first_line = f->scroll_y / lh;
  int pos = ctext_get_pos_for_line_number(f->text, first_line);
  int len = ctext_length(f);
  int lo = sel_lo(f), hi = sel_hi(f);
  // The loop runs while pos <= len so an empty last line after a trailing newline still gets a row
  // and can show the cursor. The final pos++ takes pos past len and ends the loop.
  for (int row = 0; pos <= len; row++) {
    int y = e->y + row * lh - f->scroll_y % lh;
    if (y >= e->y + e->h) break;
    int x = e->x - f->scroll_x;
    for (; pos < len && f->text[pos] != '\n'; pos++) {
      unsigned char c = (unsigned char)f->text[pos];
      int w = c == '\t' ? f->tab_w : gw;
      // Characters in [lo, hi) get a background in cursor_colour before their glyph is drawn over
      // it.
      if (pos >= lo && pos < hi) vusk_rectfill(target, x, y, x + w - 1, y + lh - 1, (int)f->cursor_colour);
      // Tabs take width but draw nothing, and glyphs wholly outside the element's width are
      // skipped.
      if (c != '\t' && x + w > e->x && x < e->x + e->w) {
        char one[2] = {(char)c, 0};
        vusk_draw_text_ex(target, one, font, x, y, VUSK_TEXT_ONE_COLOUR, (int)TEXT_COLOUR);
      }
      if (pos == f->cursor && (e->flags & VUSK_GUIE_KEY_FOCUS) && (now_ms() / BLINK_MS) % 2 == 0)
        vusk_rectfill(target, x, y, x, y + lh - 1, (int)f->cursor_colour);
      x += w;
    }
    // Draws the cursor at a line's end, on its newline or at the end of the text, after the last
    // glyph of the row.
    if (pos == f->cursor && (e->flags & VUSK_GUIE_KEY_FOCUS) && (now_ms() / BLINK_MS) % 2 == 0)
      vusk_rectfill(target, x, y, x, y + lh - 1, (int)f->cursor_colour);
    pos++;  // past the newline
  }
  if (f->search_active) {
    // The box covers the bottom row of the element, over the text drawn there.
    std::string box = (f->search_mode ? "line: " : "find: ") + std::string(f->search_text);
    int y = e->y + e->h - lh;
    vusk_rectfill(target, e->x, y, e->x + e->w - 1, e->y + e->h - 1, 0);
    vusk_draw_text_ex(target, box.c_str(), font, e->x, y, VUSK_TEXT_ONE_COLOUR, (int)TEXT_COLOUR);
  }
}

// The position under a pointer at x, y on the element.
int pos_at_point(const ctext *f, const cguie *e, int x, int y) {
  // Converts the pointer to a text line through scroll_y, then to a column through scroll_x. A
  // point below the last line maps to the end of the text.
  int lh = std::max(1, f->line_h);
  int line = std::max(0, (y - e->y + f->scroll_y) / lh);
  int start = ctext_get_pos_for_line_number(f->text, line);
  if (line > 0 && start == ctext_length(f) && ctext_get_line_number_for_pos(f->text, start) < line) return start;
  return pos_at_x(f, start, x - e->x + f->scroll_x);
}

}  // namespace

// ------------------------------------------------------------ life cycle

ctext *vusk_create_ctext(char *text, int capacity) {
  // A negative capacity is treated as 0. The own buffer gets capacity + 1 bytes for the
  // terminator.
  if (capacity < 0) capacity = 0;
  ctext *f = (ctext *)vusk_malloc(sizeof(ctext));
  if (!f) return nullptr;
  f->capacity = capacity;
  if (text) {
    f->text = text;
  } else {
    f->own = vusk_create_buffer(capacity + 1);
    if (!f->own) {
      vusk_free(f);
      return nullptr;
    }
    f->text = (char *)f->own->data;
  }
  f->font = vusk_font2;
  f->glyph_w = 4;
  f->line_h = 6;
  f->tab_w = 4;
  f->cursor_colour = 0xFF0080;
  f->undo = vusk_create_undo_stack();
  if (!f->undo) {
    // Destroying here also releases the own buffer made above.
    vusk_destroy_ctext(f);
    return nullptr;
  }
  // The tail size matches the layout written by vusk_backup_ctext: text, terminator, then 24
  // position bytes.
  f->undo->tail = CTEXT_SNAPSHOT_TAIL;
  // The first snapshot gives undo an initial state to go back to.
  vusk_backup_ctext(f);
  return f;
}

void vusk_destroy_ctext(ctext *field) {
  if (!field) return;
  // Clearing element->data makes vhand_ctextfield return at once instead of using the freed field.
  if (field->element && field->element->data == field) field->element->data = nullptr;
  if (field->own) vusk_destroy_buffer(field->own);
  vusk_destroy_undo_stack(field->undo);
  vusk_free(field);
}

int ctext_length(const ctext *field) {
  if (!field || !field->text) return 0;
  // The scan is bounded by capacity + 1 bytes, so the result never exceeds capacity + 1.
  return (int)strnlen(field->text, (size_t)field->capacity + 1);
}

// ------------------------------------------------------------ snapshots

int vusk_backup_ctext(ctext *field) {
  if (!field || !field->undo) return 0;
  int len = ctext_length(field);
  // Layout: len text bytes, one zero terminator (tail[0]), then six 32-bit little-endian
  // positions.
  cfile *state = vusk_create_buffer(len + 1 + CTEXT_SNAPSHOT_TAIL);
  if (!state) return 0;
  vusk_fwrite(field->text, 1, len, state);
  unsigned char tail[1 + CTEXT_SNAPSHOT_TAIL] = {0};
  const int values[6] = {field->cursor,   field->sel_start, field->sel_end,
                         field->scroll_x, field->scroll_y,  field->remembered_col};
  for (int i = 0; i < 6; i++) put_i32(tail + 1 + 4 * i, values[i]);
  vusk_fwrite(tail, 1, sizeof tail, state);
  // len + 1 spans the text and its terminator, leaving the 24-byte position tail outside it.
  return vusk_push_undo_state(state, field->undo, len + 1);
}

void restore_undo_ctext_state(cfile *state, ctext *field) {
  // Requires at least a 24-byte tail. The text part ends at the first zero or at the body's end
  // and is cut to the capacity and re-terminated.
  if (!state || !field || !field->text || state->size < CTEXT_SNAPSHOT_TAIL) return;
  const unsigned char *d = state->data;
  int body = state->size - CTEXT_SNAPSHOT_TAIL;
  int n = 0;
  while (n < body && d[n]) n++;
  n = std::min(n, field->capacity);
  memcpy(field->text, d, n);
  field->text[n] = 0;
  const unsigned char *t = d + body;
  field->cursor = get_i32(t);
  field->sel_start = get_i32(t + 4);
  field->sel_end = get_i32(t + 8);
  field->scroll_x = get_i32(t + 12);
  field->scroll_y = get_i32(t + 16);
  field->remembered_col = get_i32(t + 20);
  // The text may have been cut, so the stored positions are clamped back into range.
  clamp_positions(field);
}

int ctext_undo(ctext *field) {
  if (!field) return 0;
  // Records the present state first, so edits not yet snapshotted become part of the history
  // before stepping.
  vusk_backup_ctext(field);
  cfile *state = vusk_undo(field->undo);
  if (!state) return 0;
  restore_undo_ctext_state(state, field);
  return 1;
}

int ctext_redo(ctext *field) {
  if (!field) return 0;
  vusk_backup_ctext(field);
  cfile *state = vusk_redo(field->undo);
  if (!state) return 0;
  restore_undo_ctext_state(state, field);
  return 1;
}

// ------------------------------------------------------------ lines

int ctext_get_line_number_for_pos(const char *text, int pos) {
  if (!text) return 0;
  int n = 0;
  // Counts newlines before pos, stopping early at the terminator. Example: in "a\nb\n", pos 4
  // gives 2.
  for (int i = 0; i < pos && text[i]; i++) n += text[i] == '\n';
  return n;
}

int ctext_get_pos_for_line_number(const char *text, int line) {
  if (!text || line <= 0) return 0;
  int i = 0;
  for (; text[i]; i++)
    if (text[i] == '\n' && --line == 0) return i + 1;
  return i;
}

void ctext_bound_scrolling_to_cursor(ctext *field, int margin) {
  if (!field || !field->text || !field->element) return;
  clamp_positions(field);
  const cguie *e = field->element;
  int lh = std::max(1, field->line_h);
  int cx = column_x(field, field->cursor);
  int cy = ctext_get_line_number_for_pos(field->text, field->cursor) * lh;
  // Each margin is capped at a third of the element so both edge conditions can hold at once.
  int mx = std::min(margin, e->w / 3), my = std::min(margin, e->h / 3);
  if (cx - mx < field->scroll_x) field->scroll_x = cx - mx;
  // Adding glyph_w keeps the whole glyph at the cursor visible. Example: with width 128, cx 200
  // and margin 0, 204 > 128 sets scroll_x to 76.
  if (cx + field->glyph_w + mx > field->scroll_x + e->w) field->scroll_x = cx + field->glyph_w + mx - e->w;
  if (cy - my < field->scroll_y) field->scroll_y = cy - my;
  if (cy + lh + my > field->scroll_y + e->h) field->scroll_y = cy + lh + my - e->h;
  field->scroll_x = std::max(0, field->scroll_x);
  field->scroll_y = std::max(0, field->scroll_y);
}

// ------------------------------------------------------------ editing

int ctext_insert_text(ctext *field, const char *text, int pos) { return ctext_insert_text_ex(field, text, pos, 1); }

int ctext_insert_text_ex(ctext *field, const char *text, int pos, int move_cursor_flag) {
  if (!field || !field->text || !text) return 0;
  int n = 0;
  // n counts only the bytes that will be stored, since every CR is dropped.
  for (const char *p = text; *p; p++) n += *p != '\r';
  int len = ctext_length(field);
  // Checked in 64 bits. When the text does not fit, nothing is inserted and 0 is returned.
  if ((int64_t)len + n > field->capacity) return 0;
  pos = vusk_clampi(pos, 0, len);
  // The moved tail includes the terminator.
  memmove(field->text + pos + n, field->text + pos, len - pos + 1);
  char *dst = field->text + pos;
  for (const char *p = text; *p; p++)
    if (*p != '\r') *dst++ = *p;
  if (move_cursor_flag) {
    collapse_at(field, pos + n);
  } else {
    // Only positions strictly after pos shift, so a cursor exactly at pos stays in front of the
    // inserted text.
    for (int *p : {&field->cursor, &field->sel_start, &field->sel_end})
      if (*p > pos) *p += n;
  }
  return 1;
}

void ctext_remove_text(ctext *field, int pos, int n) {
  if (!field || !field->text) return;
  int len = ctext_length(field);
  pos = vusk_clampi(pos, 0, len);
  // n is cut to what remains after pos. A position inside the removed span lands on pos: remove(2,
  // 3) turns cursor 4 into 2 and cursor 7 into 4.
  n = vusk_clampi(n, 0, len - pos);
  if (n == 0) return;
  memmove(field->text + pos, field->text + pos + n, len - pos - n + 1);
  for (int *p : {&field->cursor, &field->sel_start, &field->sel_end})
    if (*p > pos) *p = std::max(pos, *p - n);
}

int ctext_has_selection(const ctext *field) { return field && field->sel_start != field->sel_end; }

void ctext_select(ctext *field, int from, int to) {
  if (!field) return;
  int len = ctext_length(field);
  field->sel_start = vusk_clampi(from, 0, len);
  field->sel_end = vusk_clampi(to, 0, len);
  // The cursor sits at sel_end, so from > to gives a backward selection with the cursor on the
  // left.
  field->cursor = field->sel_end;
}

void ctext_delete_selection(ctext *field) {
  if (!ctext_has_selection(field)) return;
  clamp_positions(field);
  int lo = sel_lo(field), hi = sel_hi(field);
  ctext_remove_text(field, lo, hi - lo);
  collapse_at(field, lo);
}

int ctext_insert_char(ctext *field, int c) {
  if (!field || !field->text || c <= 0 || c > 255) return 0;
  clamp_positions(field);
  int replaced = ctext_has_selection(field) ? sel_hi(field) - sel_lo(field) : 0;
  // The capacity check counts the selection that the character replaces, so a full field still
  // accepts typing over a selection.
  if (ctext_length(field) - replaced + 1 > field->capacity) return 0;
  ctext_delete_selection(field);
  char s[2] = {(char)c, 0};
  return ctext_insert_text(field, s, field->cursor);
}

void ctext_duplicate_line(ctext *field) {
  if (!field || !field->text) return;
  clamp_positions(field);
  const char *t = field->text;
  int s = line_start(t, field->cursor), e = line_end(t, field->cursor);
  // col is the cursor's offset in the line, reused to place the cursor at the same spot in the
  // copy.
  int col = field->cursor - s;
  std::string copy(t + s, e - s);
  if (t[e] == '\n') {
    // The copy goes below the line, with the cursor in the copy. Example: "ab\ncd" with cursor 1
    // becomes "ab\nab\ncd" with cursor 4.
    if (!ctext_insert_text_ex(field, (copy + "\n").c_str(), e + 1, 0)) return;
    collapse_at(field, e + 1 + col);
  } else {
    // On the last line there is no newline to insert after, so the newline goes in front of the
    // copy at the end.
    if (!ctext_insert_text_ex(field, ("\n" + copy).c_str(), e, 0)) return;
    collapse_at(field, e + 1 + col);
  }
}

namespace {

// Starts of the lines the selection (or the cursor) covers, in order.
std::vector<int> selected_line_starts(const ctext *f) {
  int first, last;
  selected_line_range(f, &first, &last);
  std::vector<int> starts;
  // Walks from first to last line start, stopping early when a line has no newline after it.
  for (int p = first;;) {
    starts.push_back(p);
    int e = line_end(f->text, p);
    if (p >= last || !f->text[e]) break;
    p = e + 1;
  }
  return starts;
}

// After a change to whole lines, a selection covers those lines whole.
void reselect_lines(ctext *f, bool had_selection, int first, int last_start) {
  // Without an earlier selection the cursor stays where the inserts and removals left it.
  if (!had_selection) return;
  f->sel_start = first;
  f->sel_end = line_end(f->text, last_start);
  f->cursor = f->sel_end;
}

}  // namespace

void ctext_toggle_comment(ctext *field) {
  if (!field || !field->text) return;
  clamp_positions(field);
  std::vector<int> starts = selected_line_starts(field);
  bool all = true;
  // Removal happens only when every line already starts with "--". Otherwise "--" is added to each
  // line, including lines that already have it.
  for (int p : starts) all = all && !strncmp(field->text + p, "--", 2);
  int n = (int)starts.size();
  // Only adding needs room, 2 characters per line.
  if (!all && ctext_length(field) + 2 * n > field->capacity) return;
  bool had = ctext_has_selection(field);
  // From the last line up, so that the earlier starts stay valid.
  for (int i = n - 1; i >= 0; i--) {
    if (all) ctext_remove_text(field, starts[i], 2);
    else ctext_insert_text_ex(field, "--", starts[i], 0);
  }
  // Each earlier line moved the last line's start by 2. Example: adding to 3 lines shifts
  // starts[2] by 4.
  reselect_lines(field, had, starts[0], starts[n - 1] + (n - 1) * (all ? -2 : 2));
}

void ctext_indent_lines(ctext *field, int outdent) {
  if (!field || !field->text) return;
  clamp_positions(field);
  std::vector<int> starts = selected_line_starts(field);
  int n = (int)starts.size();
  // Indenting needs one character of room per line.
  if (!outdent && ctext_length(field) + n > field->capacity) return;
  bool had = ctext_has_selection(field);
  // shift counts changes on lines before the last, the only ones that move the last line's start.
  // Outdent counts only lines that began with a tab or space.
  int shift = 0;
  for (int i = n - 1; i >= 0; i--) {
    if (!outdent) {
      ctext_insert_text_ex(field, "\t", starts[i], 0);
      if (i < n - 1) shift++;
    } else if (field->text[starts[i]] == '\t' || field->text[starts[i]] == ' ') {
      ctext_remove_text(field, starts[i], 1);
      if (i < n - 1) shift--;
    }
  }
  reselect_lines(field, had, starts[0], starts[n - 1] + shift);
}

char *ctext_copy_selection(const ctext *field) {
  if (!ctext_has_selection(field) || !field->text) return nullptr;
  int len = ctext_length(field);
  int lo = vusk_clampi(sel_lo(field), 0, len), hi = vusk_clampi(sel_hi(field), 0, len);
  std::string part(field->text + lo, hi - lo);
  // The caller frees the result with vusk_free, as ctext_key does.
  return convert_glyphs_to_escaped_ex(part.c_str(), nullptr, 0, 1);
}

int ctext_paste(ctext *field, const char *utf8) {
  if (!field || !field->text || !utf8) return 0;
  clamp_positions(field);
  char *glyphs = convert_escaped_to_glyphs(utf8, nullptr, 0);
  if (!glyphs) return 0;
  // When lower_paste is set, only ASCII A to Z are lowered.
  if (field->lower_paste)
    for (char *p = glyphs; *p; p++)
      if (*p >= 'A' && *p <= 'Z') *p = (char)(*p - 'A' + 'a');
  int replaced = ctext_has_selection(field) ? sel_hi(field) - sel_lo(field) : 0;
  int ok = 0;
  // The fit check is done in 64 bits and counts the selection that will be replaced. When the text
  // does not fit, the selection is kept and 0 is returned.
  if ((int64_t)ctext_length(field) - replaced + (int64_t)strlen(glyphs) <= field->capacity) {
    ctext_delete_selection(field);
    ok = ctext_insert_text(field, glyphs, field->cursor);
  }
  // The converted buffer is freed on both outcomes.
  vusk_free(glyphs);
  return ok;
}

void ctext_select_word_at(ctext *field, int pos) {
  if (!field || !field->text) return;
  int len = ctext_length(field);
  pos = vusk_clampi(pos, 0, len);
  // At the end of the text the word before it is taken, so a double-click past the last character
  // selects the last word.
  if (pos == len && pos > 0) pos--;
  const unsigned char *t = (const unsigned char *)field->text;
  // On a newline or an empty text, the cursor is placed without a selection.
  if (!t[pos] || t[pos] == '\n') {
    collapse_at(field, pos);
    return;
  }
  // Extends both ways over one character class without crossing line ends. A run of blanks is
  // selected the same way.
  int k = char_class(t[pos]);
  int s = pos, e = pos;
  while (s > 0 && t[s - 1] != '\n' && char_class(t[s - 1]) == k) s--;
  while (t[e] && t[e] != '\n' && char_class(t[e]) == k) e++;
  ctext_select(field, s, e);
}

int ctext_word_left(const ctext *field, int pos) {
  if (!field || !field->text) return 0;
  const unsigned char *t = (const unsigned char *)field->text;
  pos = vusk_clampi(pos, 0, ctext_length(field));
  while (pos > 0 && char_class(t[pos - 1]) == 0) pos--;
  if (pos == 0) return 0;
  int k = char_class(t[pos - 1]);
  while (pos > 0 && char_class(t[pos - 1]) == k) pos--;
  return pos;
}

int ctext_word_right(const ctext *field, int pos) {
  if (!field || !field->text) return 0;
  const unsigned char *t = (const unsigned char *)field->text;
  int len = ctext_length(field);
  pos = vusk_clampi(pos, 0, len);
  // A newline is stepped over on its own, so moving right does not jump across line breaks.
  if (pos < len && t[pos] == '\n') return pos + 1;
  if (pos < len && char_class(t[pos]) != 0) {
    int k = char_class(t[pos]);
    while (pos < len && char_class(t[pos]) == k) pos++;
  }
  while (pos < len && char_class(t[pos]) == 0 && t[pos] != '\n') pos++;
  return pos;
}

int ctext_find(const ctext *field, const char *needle, int pos) {
  if (!field || !field->text || !needle || !*needle) return -1;
  int len = ctext_length(field);
  pos = vusk_clampi(pos, 0, len);
  const char *hit = strstr(field->text + pos, needle);
  // When nothing matches from pos on, the search restarts at 0, so it can return a match before
  // pos.
  if (!hit) hit = strstr(field->text, needle);
  return hit ? (int)(hit - field->text) : -1;
}

int ctext_jump_to_function(ctext *field, int dir) {
  if (!field || !field->text) return 0;
  clamp_positions(field);
  const char *t = field->text;
  int here = line_start(t, field->cursor);
  if (dir > 0) {
    // p is always a newline index and p + 1 the next line's start. The loop ends when p reaches
    // the terminator.
    for (int p = line_end(t, here); t[p]; p = line_end(t, p + 1))
      if (starts_function(t, p + 1)) {
        collapse_at(field, p + 1);
        return 1;
      }
  } else {
    // Checks each earlier line start, never the cursor's own line.
    for (int p = here; p > 0;) {
      p = line_start(t, p - 1);
      if (starts_function(t, p)) {
        collapse_at(field, p);
        return 1;
      }
    }
  }
  return 0;
}

void ctext_goto_line(ctext *field, int line) {
  if (!field || !field->text) return;
  // line is 0-based. Lines past the end go to the end of the text.
  collapse_at(field, ctext_get_pos_for_line_number(field->text, std::max(0, line)));
  field->remembered_col = 0;
  // Scrolls with a margin of four lines.
  ctext_bound_scrolling_to_cursor(field, field->line_h * 4);
}

void ctext_run_search(ctext *field) {
  if (!field || !field->text) return;
  clamp_positions(field);
  if (field->search_mode == 1) {
    int line = 0;
    // The box holds a 1-based number: "10" goes to line index 9. Text without a leading number
    // does nothing.
    if (sscanf(field->search_text, "%d", &line) == 1) ctext_goto_line(field, line - 1);
    return;
  }
  // After the first search, starting at the end of the current match makes the next Return find a
  // later one.
  int from = field->search_fresh ? 0 : std::max(field->cursor, sel_hi(field));
  int at = ctext_find(field, field->search_text, from);
  field->search_fresh = 0;
  if (at < 0) return;
  // The match is selected with the cursor at its end.
  ctext_select(field, at, at + (int)strlen(field->search_text));
  ctext_bound_scrolling_to_cursor(field, field->line_h * 4);
}

// ------------------------------------------------------------ keys

int ctext_key(ctext *f, int code, int scancode, int mods) {
  if (!f || !f->text) return 0;
  clamp_positions(f);
  bool shift = mods & CTEXT_SHIFT, ctrl = mods & CTEXT_CTRL, alt = mods & CTEXT_ALT;
  // While the box is open it takes every typed code without Ctrl. Ctrl commands and scancodes
  // still reach the field.
  if (f->search_active && code > 0 && !ctrl) return search_key(f, code);

  // moved starts true, and branches that handle nothing clear it, so the return value means the
  // key did something.
  bool edited = false, moved = true;
  int len = ctext_length(f);
  const char *t = f->text;

  if (ctrl && !alt && code > 0) {
    // Capitals are folded so that Ctrl with Shift still matches the lower-case cases.
    int k = code >= 'A' && code <= 'Z' ? code - 'A' + 'a' : code;
    switch (k) {
      case 'w': move_cursor(f, line_start(t, f->cursor), shift); break;
      case 'e': move_cursor(f, line_end(t, f->cursor), shift); break;
      case 'd':
        ctext_duplicate_line(f);
        edited = true;
        break;
      case 'a': ctext_select(f, 0, len); break;
      case 'x':
      case 'c':
        if (ctext_has_selection(f)) {
          char *s = ctext_copy_selection(f);
          // The copy reaches the clipboard only through the hook.
          if (s && vusk_hooks.clipboard_set) vusk_hooks.clipboard_set(s);
          vusk_free(s);
          if (k == 'x') {
            ctext_delete_selection(f);
            edited = true;
          }
        }
        break;
      case 'v': {
        char *s = vusk_hooks.clipboard_get ? vusk_hooks.clipboard_get() : nullptr;
        if (s) {
          edited = ctext_paste(f, s) != 0;
          vusk_free(s);
        }
        break;
      }
      // Undo and redo are not marked as edits, so no new snapshot follows them. moved stays true,
      // so the view still scrolls.
      case 'z':
        if (shift) ctext_redo(f);
        else ctext_undo(f);
        break;
      case 'y': ctext_redo(f); break;
      case 'b':
        ctext_toggle_comment(f);
        edited = true;
        break;
      case 'f': open_search(f, 0); break;
      case 'l':
      case 'i': open_search(f, 1); break;
      // Repeats the search with the box's current text, even when the box is closed.
      case 'g': ctext_run_search(f); break;
      default: moved = false; break;
    }
  } else if (alt && (scancode == VUSK_SC_UP || scancode == VUSK_SC_DOWN)) {
    // Alt+Up and Alt+Down jump between function lines. The key counts as handled only when one was
    // found.
    moved = ctext_jump_to_function(f, scancode == VUSK_SC_DOWN ? 1 : -1) != 0;
  } else if (scancode) {
    switch (scancode) {
      case VUSK_SC_HOME: move_cursor(f, ctrl ? 0 : line_start(t, f->cursor), shift); break;
      case VUSK_SC_END: move_cursor(f, ctrl ? len : line_end(t, f->cursor), shift); break;
      case VUSK_SC_LEFT:
        // Left without Shift on a selection collapses to its left edge instead of moving.
        if (!shift && ctext_has_selection(f)) collapse_at(f, sel_lo(f));
        else move_cursor(f, ctrl ? ctext_word_left(f, f->cursor) : f->cursor - 1, shift);
        break;
      case VUSK_SC_RIGHT:
        if (!shift && ctext_has_selection(f)) collapse_at(f, sel_hi(f));
        else move_cursor(f, ctrl ? ctext_word_right(f, f->cursor) : f->cursor + 1, shift);
        break;
      case VUSK_SC_UP: move_vertically(f, -1, shift); break;
      case VUSK_SC_DOWN: move_vertically(f, 1, shift); break;
      case VUSK_SC_PAGE_UP: move_vertically(f, -visible_lines(f), shift); break;
      case VUSK_SC_PAGE_DOWN: move_vertically(f, visible_lines(f), shift); break;
      case VUSK_SC_DELETE:
        if (ctext_has_selection(f)) ctext_delete_selection(f);
        else ctext_remove_text(f, f->cursor, 1);
        edited = true;
        break;
      default: moved = false; break;
    }
    // Vertical moves keep remembered_col. Every other scancode resets it to the cursor's pixel
    // column.
    if (scancode != VUSK_SC_UP && scancode != VUSK_SC_DOWN && scancode != VUSK_SC_PAGE_UP &&
        scancode != VUSK_SC_PAGE_DOWN)
      f->remembered_col = column_x(f, f->cursor);
  } else if (code == VUSK_CHAR_BACKSPACE) {
    if (ctext_has_selection(f)) ctext_delete_selection(f);
    else if (f->cursor > 0) ctext_remove_text(f, f->cursor - 1, 1);
    edited = true;
  } else if (code == VUSK_CHAR_TAB) {
    // True when the selection spans more than one line. hi - 1 keeps a selection ending at a line
    // start from counting the next line.
    bool multi =
        ctext_has_selection(f) && line_start(t, sel_lo(f)) != line_start(t, std::max(sel_lo(f), sel_hi(f) - 1));
    if (shift || multi) ctext_indent_lines(f, shift);
    else ctext_insert_char(f, '\t');
    edited = true;
  } else if (code == VUSK_CHAR_RETURN) {
    // The indent comes from the cursor's line before the selection is deleted. Shift+Return opens
    // an indented blank line with a closing "end" below it: with indent "  " it inserts "\n  \t\n
    // end" and puts the cursor after the tab.
    std::string indent = line_indent(t, f->cursor);
    ctext_delete_selection(f);
    if (shift) {
      std::string before = "\n" + indent + "\t";
      std::string all = before + "\n" + indent + "end";
      int at = f->cursor;
      if (ctext_insert_text(f, all.c_str(), at)) collapse_at(f, at + (int)before.size());
    } else {
      ctext_insert_text(f, ("\n" + indent).c_str(), f->cursor);
    }
    edited = true;
  } else if (code >= 32 && code < 256 && code != 127) {
    edited = ctext_insert_char(f, code) != 0;
  } else {
    moved = false;
  }

  // After an edit the remembered column follows the cursor and a snapshot is recorded.
  if (edited) {
    f->remembered_col = column_x(f, f->cursor);
    vusk_backup_ctext(f);
  }
  // A margin of 0 scrolls only as far as needed to show the cursor.
  if (edited || moved) ctext_bound_scrolling_to_cursor(f, 0);
  return edited || moved;
}

// ------------------------------------------------------------ GUI

int vhand_ctextfield(cguie *e, int x, int y, int buttons, int message) {
  // Always returns 0. Does nothing once the field has unlinked itself.
  if (!e || !e->data) return 0;
  ctext *f = (ctext *)e->data;
  switch (message) {
    case VUSK_GUI_PRESS:
      // Snapshots on press and release bracket a mouse gesture.
      vusk_backup_ctext(f);
      vusk_gui_set_keyboard_focus(e);
      break;
    case VUSK_GUI_RELEASE: vusk_backup_ctext(f); break;
    case VUSK_GUI_DOUBLE_PRESS: ctext_select_word_at(f, pos_at_point(f, e, x, y)); break;
    case VUSK_GUI_CLICK:
      // Shift+click extends the selection from its anchor.
      move_cursor(f, pos_at_point(f, e, x, y), vusk_get_key_state(VUSK_KEY_SHIFT) != 0);
      f->remembered_col = column_x(f, f->cursor);
      break;
    case VUSK_GUI_HELD:
      // Only while the first button bit is set does the drag extend the selection and scroll
      // along.
      if (buttons & 1) {
        if (!ctext_has_selection(f)) f->sel_start = f->cursor;
        f->sel_end = f->cursor = pos_at_point(f, e, x, y);
        ctext_bound_scrolling_to_cursor(f, 0);
      }
      break;
    case VUSK_GUI_WHEEL:
      // Each wheel step scrolls three lines vertically or three glyph widths horizontally, never
      // below 0.
      f->scroll_y = std::max(0, f->scroll_y - y * f->line_h * 3);
      f->scroll_x = std::max(0, f->scroll_x + x * f->glyph_w * 3);
      break;
    case VUSK_GUI_DRAW: draw_field(f, e); break;
    case VUSK_GUI_KEY: {
      int mods = (vusk_get_key_state(VUSK_KEY_SHIFT) ? CTEXT_SHIFT : 0) |
                 (vusk_get_key_state(VUSK_KEY_CTRL) ? CTEXT_CTRL : 0) |
                 (vusk_get_key_state(VUSK_KEY_ALT) ? CTEXT_ALT : 0);
      // A positive x carries a typed code. Otherwise the listed scancodes are polled.
      if (x > 0) {
        ctext_key(f, x, 0, mods);
      } else {
        // Keys that queue no code: navigation and Delete, seen as pressed
        // this frame.
        static const int keys[] = {VUSK_SC_HOME, VUSK_SC_END,   VUSK_SC_PAGE_UP, VUSK_SC_PAGE_DOWN, VUSK_SC_DELETE,
                                   VUSK_SC_LEFT, VUSK_SC_RIGHT, VUSK_SC_UP,      VUSK_SC_DOWN};
        for (int sc : keys)
          if (vusk_get_key_state(sc) == 3) ctext_key(f, 0, sc, mods);
      }
      break;
    }
    default: break;
  }
  return 0;
}

int vusk_gui_add_ctext_field(cbitmap *surface, int x, int y, int w, int h, ctext *field) {
  if (!field) return -1;
  // Links the element to the field both ways, so the handler can find the field and
  // vusk_destroy_ctext can unlink it. Returns -1 when no element was made.
  int index = vusk_add_guie(surface, x, y, w, h, GUI_TYPE_CTEXT, vhand_ctextfield);
  cguie *e = vusk_get_gui_element(index);
  if (!e) return -1;
  e->data = field;
  field->element = e;
  vusk_gui_set_keyboard_focus(e);
  return index;
}
