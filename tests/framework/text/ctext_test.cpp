// The code text field: line helpers, snapshots and undo, insertion limits,
// and the editor's keys driven through ctext_key and the GUI callback.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/core/vusk_hooks.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/text/vusk_ctext.h"
#include "framework/core/vusk_file.h"
#include "framework/input/vusk_gui.h"
#include "framework/core/vusk_memory.h"
#include "framework/text/vusk_undo.h"

namespace {

// Scancodes for the key helper below, which passes them to ctext_key with a zero character so the
// field reads them as the named keys.
enum { HOME = 74, PGUP = 75, DEL = 76, END = 77, PGDN = 78, RIGHT = 79, LEFT = 80, DOWN = 81, UP = 82 };

// Each test builds one field in f, through make or by assigning f itself, because TearDown
// destroys whatever f holds.
struct field_fixture : ::testing::Test {
  // Inserts the starting text without moving the cursor, then backs it up so the first edit a test
  // makes is its own undo step on top of that text.
  ctext *make(const char *text, int capacity = 1000) {
    f = vusk_create_ctext(nullptr, capacity);
    ctext_insert_text_ex(f, text, 0, 0);
    vusk_backup_ctext(f);
    return f;
  }
  void TearDown() override { vusk_destroy_ctext(f); }
  // Copies the text into a std::string so comparisons use string equality and do not follow later
  // edits to the buffer.
  std::string text() const { return f->text; }
  // Sends each byte as a character with no scancode or modifiers; the unsigned char cast keeps
  // bytes above 127 from turning negative.
  void type(const char *s) {
    for (; *s; s++) ctext_key(f, (unsigned char)*s, 0, 0);
  }
  void key(int scancode, int mods = 0) { ctext_key(f, 0, scancode, mods); }
  // Adds CTEXT_CTRL to any extra modifiers, so ctrl('z', CTEXT_SHIFT) sends z with both held.
  void ctrl(char c, int mods = 0) { ctext_key(f, c, 0, CTEXT_CTRL | mods); }
  ctext *f = nullptr;
};

TEST(CtextLines, LineNumbersAndPositions) {
  const char *t = "a\nbc\nd";
  EXPECT_EQ(ctext_get_pos_for_line_number(t, 2), 5);
  EXPECT_EQ(ctext_get_line_number_for_pos(t, 5), 2);
  EXPECT_EQ(ctext_get_pos_for_line_number(t, 0), 0);
  EXPECT_EQ(ctext_get_pos_for_line_number(t, 1), 2);
  EXPECT_EQ(ctext_get_pos_for_line_number(t, 9), 6);  // fewer lines: the length
  // An empty text has only its end, so any line number maps to 0.
  EXPECT_EQ(ctext_get_pos_for_line_number("", 3), 0);
  EXPECT_EQ(ctext_get_line_number_for_pos(t, 1), 0);
  EXPECT_EQ(ctext_get_line_number_for_pos(t, 2), 1);
  EXPECT_EQ(ctext_get_line_number_for_pos(t, 100), 2);  // stops at the end
  EXPECT_EQ(ctext_get_line_number_for_pos(nullptr, 3), 0);
}

// A null buffer makes the field allocate and own its text; a caller's buffer is used in place and
// is left to the caller.
TEST(CtextLife, OwnBufferOrCallersText) {
  ctext *own = vusk_create_ctext(nullptr, 10);
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own->own, nullptr);
  EXPECT_STREQ(own->text, "");
  EXPECT_EQ(own->undo->tail, CTEXT_SNAPSHOT_TAIL);
  // The size is the empty text's terminator plus the tail bytes, matching the text, terminator,
  // tail layout the undo tests build.
  EXPECT_EQ(own->undo->current->size, 1 + CTEXT_SNAPSHOT_TAIL);  // first snapshot taken
  vusk_destroy_ctext(own);

  char mine[16] = "hello";
  // A capacity of 15 leaves the 16-byte array room for its terminator.
  ctext *f = vusk_create_ctext(mine, 15);
  EXPECT_EQ(f->own, nullptr);
  EXPECT_EQ(f->text, mine);
  ctext_insert_text(f, " you", 5);
  EXPECT_STREQ(mine, "hello you");
  vusk_destroy_ctext(f);
  EXPECT_STREQ(mine, "hello you");  // not freed, not cleared
  // Destroying a null field is a no-op.
  vusk_destroy_ctext(nullptr);
}

// With capacity 8 and "abc", inserting "X\r\nY" at 1 drops the CR and adds 3 bytes, giving 6 and a
// cursor of 1 + 3 = 4; "123" would reach 9 and is refused whole; "12" at 99 is moved to the end at
// 6 and exactly fills 8.
TEST_F(field_fixture, InsertRespectsCapacityAndDropsCR) {
  make("abc", 8);
  EXPECT_EQ(ctext_insert_text(f, "X\r\nY", 1), 1);
  EXPECT_EQ(text(), "aX\nYbc");
  EXPECT_EQ(f->cursor, 4);
  EXPECT_EQ(ctext_insert_text(f, "123", 0), 0);  // 9 > 8: nothing
  EXPECT_EQ(text(), "aX\nYbc");
  EXPECT_EQ(ctext_insert_text(f, "12", 99), 1);  // clamped to the end
  EXPECT_EQ(text(), "aX\nYbc12");
  EXPECT_EQ(f->cursor, 8);
}

// Selecting 6..11 picks "world"; inserting 2 bytes at 0 shifts both ends by 2, removing 4 bytes
// before them shifts the start back by 4, and removing past the end cuts the range to the length
// and pulls every position down to 2.
TEST_F(field_fixture, InsertWithoutMovingKeepsTheCursorOnItsCharacter) {
  make("hello world");
  ctext_select(f, 6, 11);
  ctext_insert_text_ex(f, ">>", 0, 0);
  EXPECT_EQ(f->sel_start, 8);
  EXPECT_EQ(f->sel_end, 13);
  ctext_remove_text(f, 0, 4);  // ">>he"
  EXPECT_EQ(text(), "llo world");
  EXPECT_EQ(f->sel_start, 4);
  ctext_remove_text(f, 2, 100);
  EXPECT_EQ(text(), "ll");
  EXPECT_EQ(f->sel_start, 2);
  EXPECT_EQ(f->cursor, 2);
}

// A backup whose text matches the last snapshot returns 0 and pushes nothing, even though the
// cursor moved; only the text change at the end makes a step.
TEST_F(field_fixture, CursorOnlyChangesMakeNoUndoStep) {
  make("abc");
  int undo_before = f->undo->undo->size;
  f->cursor = 2;
  EXPECT_EQ(vusk_backup_ctext(f), 0);
  EXPECT_EQ(f->undo->undo->size, undo_before);
  ctext_insert_text(f, "Z", 3);
  EXPECT_EQ(vusk_backup_ctext(f), 1);
}

// The field goes straight into f so TearDown still frees it; the backup records the text with all
// six positions.
TEST_F(field_fixture, UndoRestoresTextAndAllSixPositions) {
  f = vusk_create_ctext(nullptr, 100);
  ctext_insert_text(f, "line one\nline two", 0);
  f->cursor = 4;
  f->sel_start = 2;
  f->sel_end = 4;
  f->scroll_x = 12;
  f->scroll_y = 30;
  f->remembered_col = 16;
  ASSERT_EQ(vusk_backup_ctext(f), 1);
  ctext_remove_text(f, 0, 5);
  f->cursor = 0;
  f->scroll_x = f->scroll_y = f->remembered_col = 0;
  // The removal itself was never backed up, yet redo returns to it, so ctext_undo records the
  // edited state before stepping back.
  ASSERT_EQ(ctext_undo(f), 1);
  EXPECT_EQ(text(), "line one\nline two");
  EXPECT_EQ(f->cursor, 4);
  EXPECT_EQ(f->sel_start, 2);
  EXPECT_EQ(f->sel_end, 4);
  EXPECT_EQ(f->scroll_x, 12);
  EXPECT_EQ(f->scroll_y, 30);
  EXPECT_EQ(f->remembered_col, 16);
  ASSERT_EQ(ctext_redo(f), 1);
  EXPECT_EQ(text(), "one\nline two");
  EXPECT_EQ(ctext_redo(f), 0);
  ASSERT_EQ(ctext_undo(f), 1);
  // The second undo reaches the empty snapshot taken when the field was created, and nothing lies
  // before it.
  ASSERT_EQ(ctext_undo(f), 1);
  EXPECT_EQ(text(), "");
  EXPECT_EQ(ctext_undo(f), 0);
}

// Restoring a snapshot from a capacity-100 field into a capacity-5 one keeps only the first 5
// bytes and pulls the cursor from 16 down to 5; a null snapshot changes nothing.
TEST(CtextSnapshot, RestoreIsCutToTheFieldsCapacity) {
  ctext *big = vusk_create_ctext(nullptr, 100);
  ctext_insert_text(big, "0123456789abcdef", 0);
  big->cursor = 16;
  vusk_backup_ctext(big);
  ctext *small = vusk_create_ctext(nullptr, 5);
  restore_undo_ctext_state(big->undo->current, small);
  EXPECT_STREQ(small->text, "01234");
  EXPECT_EQ(small->cursor, 5);  // clamped to the text
  restore_undo_ctext_state(nullptr, small);
  vusk_destroy_ctext(big);
  vusk_destroy_ctext(small);
}

TEST_F(field_fixture, TypingBackspaceAndUndo) {
  make("");
  type("x = 1");
  EXPECT_EQ(text(), "x = 1");
  // Character 8 deletes the byte before the cursor.
  ctext_key(f, 8, 0, 0);
  EXPECT_EQ(text(), "x = ");
  type("2");
  // The typed "2" and the backspace undo as separate steps, and ctrl-shift-z and ctrl-y both redo.
  ctrl('z');
  EXPECT_EQ(text(), "x = ");
  ctrl('z');
  EXPECT_EQ(text(), "x = 1");
  ctrl('z', CTEXT_SHIFT);
  EXPECT_EQ(text(), "x = ");
  ctrl('y');
  EXPECT_EQ(text(), "x = 2");
}

TEST_F(field_fixture, ReturnKeepsIndentationAndShiftReturnOpensABlock) {
  make("\tif a then");
  f->cursor = ctext_length(f);
  // Character 13 starts a new line that repeats the current line's leading tab.
  ctext_key(f, 13, 0, 0);
  EXPECT_EQ(text(), "\tif a then\n\t");
  ctrl('z');
  EXPECT_EQ(text(), "\tif a then");
  f->cursor = ctext_length(f);
  // With shift, the new inner line gets one more tab and a closing "end" line follows at the outer
  // indent; the cursor lands at 10 + 1 + 2 = 13, after the two tabs.
  ctext_key(f, 13, 0, CTEXT_SHIFT);
  EXPECT_EQ(text(), "\tif a then\n\t\t\n\tend");
  EXPECT_EQ(f->cursor, 13);  // on the new inner line
  type("x()");
  EXPECT_EQ(text(), "\tif a then\n\t\tx()\n\tend");
}

// Positions: "beta" is 6..10, the first newline 10, "gamma" 11..16, the second newline 16, the tab
// 17, "delta" 18, "(" 23, "x" 24, ")" 25, length 26.
TEST_F(field_fixture, NavigationAndSelection) {
  make("alpha beta\ngamma\n\tdelta(x)");
  f->cursor = 0;
  // Ctrl-right skips "alpha" and the space to the next word's start; with shift it selects to the
  // end of "beta", stopping at the newline.
  key(RIGHT, CTEXT_CTRL);
  EXPECT_EQ(f->cursor, 6);
  key(RIGHT, CTEXT_CTRL | CTEXT_SHIFT);
  EXPECT_EQ(f->sel_start, 6);
  EXPECT_EQ(f->sel_end, 10);
  key(LEFT);  // collapses to the selection's start
  EXPECT_EQ(f->cursor, 6);
  EXPECT_FALSE(ctext_has_selection(f));
  key(END);
  EXPECT_EQ(f->cursor, 10);
  key(DOWN);  // column 10 is past "gamma": its end
  EXPECT_EQ(f->cursor, 16);
  key(UP);
  EXPECT_EQ(f->cursor, 10);  // the remembered column comes back
  key(HOME);
  EXPECT_EQ(f->cursor, 0);
  key(END, CTEXT_CTRL);
  EXPECT_EQ(f->cursor, ctext_length(f));
  key(LEFT, CTEXT_CTRL);
  EXPECT_EQ(f->cursor, 25);  // before ")"
  key(PGUP);                 // up a page, keeping the column
  EXPECT_EQ(ctext_get_line_number_for_pos(f->text, f->cursor), 0);
  EXPECT_GT(f->cursor, 0);
  ctrl('a');
  EXPECT_EQ(f->sel_start, 0);
  EXPECT_EQ(f->sel_end, ctext_length(f));
  key(DEL);
  EXPECT_EQ(text(), "");
}

TEST_F(field_fixture, LineCommandsCommentIndentDuplicate) {
  make("a()\nb()\nc()");
  ctext_select(f, 1, 5);  // lines a and b
  ctrl('b');
  EXPECT_EQ(text(), "--a()\n--b()\nc()");
  EXPECT_EQ(f->sel_start, 0);
  EXPECT_EQ(f->sel_end, 11);
  ctrl('b');
  EXPECT_EQ(text(), "a()\nb()\nc()");
  ctext_select(f, 0, 11);
  // Character 9 over a multi-line selection adds a tab to each line, and with shift takes one off.
  ctext_key(f, 9, 0, 0);  // tab over several lines indents them
  EXPECT_EQ(text(), "\ta()\n\tb()\n\tc()");
  ctext_key(f, 9, 0, CTEXT_SHIFT);
  EXPECT_EQ(text(), "a()\nb()\nc()");
  ctext_select(f, 4, 4);
  ctrl('d');
  EXPECT_EQ(text(), "a()\nb()\nb()\nc()");
  EXPECT_EQ(f->cursor, 8);
  f->cursor = ctext_length(f);
  // At the end of the last line there is no newline to copy, so the duplicate is appended after a
  // new one.
  ctext_select(f, f->cursor, f->cursor);
  ctrl('d');
  EXPECT_EQ(text(), "a()\nb()\nb()\nc()\nc()");
}

// In the text "two" is at 4 and 14; Enter in the search box finds the next match after the current
// one, and ctrl-g after the last match wraps to the first.
TEST_F(field_fixture, SearchBoxFindsAndGoesToLines) {
  make("one\ntwo\nthree two\nfour");
  ctrl('f');
  EXPECT_EQ(f->search_active, 1);
  type("two");
  ctext_key(f, 13, 0, 0);
  EXPECT_EQ(f->sel_start, 4);
  EXPECT_EQ(f->sel_end, 7);
  ctext_key(f, 13, 0, 0);
  EXPECT_EQ(f->sel_start, 14);
  ctrl('g');  // again: wraps to the first
  EXPECT_EQ(f->sel_start, 4);
  ctext_key(f, 27, 0, 0);
  EXPECT_EQ(f->search_active, 0);
  // Ctrl-l takes a line number counted from 1: typing 4 goes to the start of "four" at 18 and
  // closes the box.
  ctrl('l');
  type("4");
  ctext_key(f, 13, 0, 0);
  EXPECT_EQ(f->cursor, 18);
  EXPECT_EQ(f->search_active, 0);
}

// Alt-down moves to the start of the next line that defines a function: 4, then the indented line
// at 21 rather than its "function" word, then 46 where a tab follows the word; past the last one
// the jump returns 0.
TEST_F(field_fixture, JumpBetweenFunctions) {
  make("x=1\nfunction a()\nend\n  local function b()\nend\nfunction\tc()\n");
  f->cursor = 0;
  key(DOWN, CTEXT_ALT);
  EXPECT_EQ(f->cursor, 4);
  key(DOWN, CTEXT_ALT);
  EXPECT_EQ(f->cursor, 21);
  key(DOWN, CTEXT_ALT);
  EXPECT_EQ(f->cursor, 46);
  EXPECT_EQ(ctext_jump_to_function(f, 1), 0);
  key(UP, CTEXT_ALT);
  EXPECT_EQ(f->cursor, 21);
}

// Clipboard hooks that keep the text in a std::string; each get returns a fresh vusk_malloc copy
// with its terminator.
std::string clipboard;
void set_clip(const char *s) { clipboard = s; }
char *get_clip() {
  char *s = (char *)vusk_malloc((int64_t)clipboard.size() + 1);
  memcpy(s, clipboard.c_str(), clipboard.size() + 1);
  return s;
}

// Copy converts the field's bytes, including byte 142, to UTF-8 and paste converts back, so a cut
// and paste gives the original bytes.
TEST_F(field_fixture, CopyAndPasteGoThroughUtf8) {
  vusk_hooks.clipboard_set = set_clip;
  vusk_hooks.clipboard_get = get_clip;
  std::string code = "A";
  code += (char)142;
  code += "b";
  make(code.c_str());
  ctrl('a');
  ctrl('c');
  EXPECT_EQ(clipboard,
            "\xF0\x9D\x98\xA2\xF0\x9F\x85\xBE\xEF\xB8\x8F"
            "b");
  ctrl('x');
  EXPECT_EQ(text(), "");
  ctrl('v');
  EXPECT_EQ(text(), code);
  clipboard = "Hello\r\nWorld \xE3\x81\x82";
  // With lower_paste set, paste lowercases letters and drops the CR, and the multi-byte character
  // comes back as byte 154.
  f->lower_paste = 1;
  ctrl('v');
  EXPECT_EQ(text(), code + "hello\nworld " + (char)154);
  // Clearing the hooks keeps later tests from reaching this file's clipboard.
  vusk_hooks.clipboard_set = nullptr;
  vusk_hooks.clipboard_get = nullptr;
}

// In "foo.bar_baz  (x)", the underscore joins a word but the dot does not: position 6 selects
// "bar_baz" at 4..11, the dot at 3 selects itself alone, and a space at 12 selects both spaces,
// 11..13.
TEST_F(field_fixture, WordSelection) {
  make("foo.bar_baz  (x)");
  ctext_select_word_at(f, 6);
  EXPECT_EQ(f->sel_start, 4);
  EXPECT_EQ(f->sel_end, 11);
  ctext_select_word_at(f, 3);
  EXPECT_EQ(f->sel_start, 3);
  EXPECT_EQ(f->sel_end, 4);
  ctext_select_word_at(f, 12);
  EXPECT_EQ(f->sel_start, 11);
  EXPECT_EQ(f->sel_end, 13);
}

TEST_F(field_fixture, PositionsOutsideTheTextAreClampedFirst) {
  make("ab\ncd");
  // Cursor and selection start at -50 or 9999 with the end mirrored; each shifted key must leave
  // the cursor within 0..length, and the line commands, typing and copy that follow must run on
  // the same bad positions.
  for (int bad : {-50, 9999}) {
    for (int sc : {HOME, END, LEFT, RIGHT, UP, DOWN, PGUP, PGDN, DEL}) {
      f->cursor = f->sel_start = bad;
      f->sel_end = -bad;
      key(sc, CTEXT_SHIFT);
      EXPECT_GE(f->cursor, 0);
      EXPECT_LE(f->cursor, ctext_length(f));
    }
    f->cursor = bad;
    f->sel_start = bad;
    f->sel_end = -bad;
    ctrl('b');
    ctrl('d');
    ctext_key(f, 9, 0, 0);
    ctext_key(f, 'x', 0, 0);
    // The copied selection is a vusk_malloc buffer, freed with vusk_free.
    vusk_free(ctext_copy_selection(f));
  }
  // Nothing run above may grow the text past the field's capacity of 1000.
  EXPECT_LE((int)text().size(), 1000);
}

TEST(CtextGui, FieldOnScreenTakesKeysAndDraws) {
  vusk_gui_init();
  cbitmap *surface = vusk_create_bitmap(64, 32, 32);
  ctext *f = vusk_create_ctext(nullptr, 100);
  // A 64x32 surface with 32 bits per pixel; adding the field links the element and the field both
  // ways and gives it keyboard focus.
  int index = vusk_gui_add_ctext_field(surface, 0, 0, 64, 32, f);
  ASSERT_GE(index, 0);
  cguie *e = vusk_get_gui_element(index);
  ASSERT_EQ(f->element, e);
  EXPECT_EQ(e->type, 4);
  EXPECT_EQ(e->data, f);
  EXPECT_EQ(vusk_gui_get_keyboard_focus(), e);
  // Keys sent through the GUI callback reach the same editing as ctext_key.
  vhand_ctextfield(e, 'h', 0, 0, VUSK_GUI_KEY);
  vhand_ctextfield(e, 'i', 0, 0, VUSK_GUI_KEY);
  EXPECT_STREQ(f->text, "hi");
  vhand_ctextfield(e, 0, 0, 0, VUSK_GUI_DRAW);
  // Drawing writes the surface's bottom-right pixel, row 31 and column 63.
  EXPECT_EQ(((uint32_t *)surface->rows[31])[63], 0xFF404040u);
  // A long text scrolls to keep the cursor in view.
  for (int i = 0; i < 20; i++) ctext_key(f, 13, 0, 0);
  EXPECT_GT(f->scroll_y, 0);
  vhand_ctextfield(e, 2, 20, 1, VUSK_GUI_CLICK);
  // A click at y 20 picks line (20 + scroll_y) / line_h, and the cursor goes to that line's start.
  EXPECT_EQ(f->cursor, ctext_get_pos_for_line_number(f->text, (20 + f->scroll_y) / f->line_h));
  vusk_destroy_ctext(f);
  vusk_destroy_bitmap(surface);
  vusk_gui_exit();
}

}  // namespace

namespace {

// Every helper that takes a field does nothing for a null field and for a
// record without text; the sanitizer build turns a dereference into a failure.
struct null_case {
  // Used as the suffix of the generated test name.
  const char *name;
  void (*call)(ctext *f);
};

// One entry for each helper; the lambdas check return values where the helper has one.
const null_case null_cases[] = {
    {"bound_scrolling", [](ctext *f) { ctext_bound_scrolling_to_cursor(f, 8); }},
    {"duplicate_line", [](ctext *f) { ctext_duplicate_line(f); }},
    {"toggle_comment", [](ctext *f) { ctext_toggle_comment(f); }},
    {"indent", [](ctext *f) { ctext_indent_lines(f, 0); }},
    {"outdent", [](ctext *f) { ctext_indent_lines(f, 1); }},
    {"jump_down", [](ctext *f) { EXPECT_EQ(ctext_jump_to_function(f, 1), 0); }},
    {"jump_up", [](ctext *f) { EXPECT_EQ(ctext_jump_to_function(f, -1), 0); }},
    {"run_search", [](ctext *f) { ctext_run_search(f); }},
    {"key_letter", [](ctext *f) { EXPECT_EQ(ctext_key(f, 'a', 0, 0), 0); }},
    {"key_ctrl_d", [](ctext *f) { EXPECT_EQ(ctext_key(f, 'd', 0, CTEXT_CTRL), 0); }},
    {"key_arrow", [](ctext *f) { EXPECT_EQ(ctext_key(f, 0, DOWN, 0), 0); }},
    {"word_left", [](ctext *f) { EXPECT_EQ(ctext_word_left(f, 3), 0); }},
    {"word_right", [](ctext *f) { EXPECT_EQ(ctext_word_right(f, 3), 0); }},
    {"find", [](ctext *f) { EXPECT_EQ(ctext_find(f, "x", 0), -1); }},
    {"select_word", [](ctext *f) { ctext_select_word_at(f, 2); }},
    {"goto_line", [](ctext *f) { ctext_goto_line(f, 3); }},
};

class CtextNullField : public ::testing::TestWithParam<null_case> {};

// After the null call, a zeroed record with a cursor, a search mode and a search text is passed;
// the text must stay null and the cursor at 5, so no helper allocates or moves anything.
TEST_P(CtextNullField, DoesNothing) {
  GetParam().call(nullptr);
  ctext empty;
  memset(&empty, 0, sizeof empty);
  empty.cursor = 5;
  empty.search_mode = 1;
  strcpy(empty.search_text, "2");
  GetParam().call(&empty);
  EXPECT_EQ(empty.text, nullptr);
  EXPECT_EQ(empty.cursor, 5);
}

// The name generator reports each case as Table/CtextNullField.DoesNothing/<name>.
INSTANTIATE_TEST_SUITE_P(Table, CtextNullField, ::testing::ValuesIn(null_cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
