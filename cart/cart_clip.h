// Clipboard text codes: a cart file as "[cart]" hex, sound effects and music
// patterns as "[sfx]", pictures as "[gfx]"; a resumable base64 coder; and the
// editors' drawing buffers with their selection masks.
#pragma once

#include <string>

struct cbitmap;
struct ccart;

// ---- drawing buffers

struct dbmp {
  cbitmap *selection;  // non-zero cells are selected
  cbitmap *spare;
  cbitmap *backup;  // of the edited bitmap
  cbitmap *selection_backup;
  int sprite_flags[256];  // copy of the working cart's flags
};

// A zeroed buffer with four w x h 8-bit bitmaps; null when one cannot be made.
dbmp *create_dbmp(int w, int h);
void destroy_dbmp(dbmp *d);
int selection_active(dbmp *d);

enum { K3_EDIT_SPRITES = 0, K3_EDIT_MAP = 1 };

// What the sprite and map editors show (the player has no editors; callers
// fill it). Undo snapshots keep every field after `kind`, in this order, as
// int32.
struct cbmp_view {
  int kind;      // K3_EDIT_SPRITES or K3_EDIT_MAP
  int origin_x;  // map: top-left visible cell
  int origin_y;
  int cell_size;     // map: pixels a cell at the zoom level
  int small_layout;  // map: 1 when only 67 pixel rows of map show, not 111
  int sprite;        // sprites: the selected sprite, 0-255
  int block;         // sprites: the selected block's side in sprites
  int zoom;          // kept for undo only
};

// The inclusive bounding box (x0, y0, x1, y1) of the selection and 1; else 0
// and the area the view shows: for the map the visible region from the view
// origin (127 and 111, or 67, pixels divided by the cell size), for the
// sprite sheet the selected sprite block, clamped to the buffer; the whole
// buffer without a view.
int get_selected_area(dbmp *d, int *area, const cbmp_view *view = nullptr);

// ---- cart text code

// Reads at most 0x100000 bytes of the file in and writes "[cart]", two
// lower-case hex digits a byte and "[/cart]" to the file out. 0 done, 1 the
// input could not be opened, 2 the output could not be created.
int convert_binary_file_to_hex(const char *in, const char *out);
// Writes the bytes of a cart text code (digit pairs after "[cart]" up to the
// next '[', the end of the text or a lone last digit) to a file. 1 when the
// file cannot be created, else 0.
int convert_hex_to_binary_file(const char *text, const char *path);

// The cart as a "[cart]" code of its PNG cart on the system clipboard, by
// way of "_clip.k3.png" and "_clip.k3.png.hex" in the per-user folder; warns
// first when the cart has no label. 0 done, 1 a step failed (both reported
// as console text).
int save_cart_to_clipboard(ccart *cart);

// ---- sound and picture text codes
//
// The writers put the code into *out when out is given and onto the system
// clipboard when flag is non-zero.

// The first n effects of a clipboard cart.
void convert_sfxes_to_bbs_code(ccart *cart, int n, std::string *out, int flag);
// The first m patterns, with the custom-instrument effects their effects use
// and then their own effects, each once.
void convert_patterns_to_bbs_code(ccart *cart, int m, std::string *out, int flag);
void convert_bmp_to_bbs_code(cbitmap *bitmap, std::string *out, int flag);
// A new clipboard cart from the first "[sfx]" code in the text: effects at
// their numbers, patterns from 0; sprite-flag words 0 and 1 hold the counts.
// Null when the text holds no complete code.
ccart *convert_bbs_code_to_song(const char *text);
// A new 8-bit bitmap from the first "[gfx]" code; null when there is none.
cbitmap *convert_bbs_code_to_bmp(const char *text);

// ---- base64 (standard alphabet, '=' padding, no line breaks), in blocks

struct base64_encodestate {
  int step;       // bytes of the current group seen: 0, 1 or 2
  unsigned bits;  // carried over from them
};
struct base64_decodestate {
  int step;  // characters of the current group seen: 0-3
  unsigned bits;
};

void base64_init_encodestate(base64_encodestate *s);
// Returns the characters written to out (at most 4 for every 3 bytes plus 4).
int base64_encode_block(const char *in, int length, char *out, base64_encodestate *s);
// Writes the last group and its padding; returns the characters written.
int base64_encode_blockend(char *out, base64_encodestate *s);
// The character for a 6-bit value; '=' for anything outside 0-63.
char base64_encode_value(int value);
void base64_init_decodestate(base64_decodestate *s);
// The 6-bit value of a character, or -1 for one outside the alphabet.
int base64_decode_value(char c);
// Skips characters outside the alphabet and stops at '='; returns the bytes
// written to out (at most 3 for every 4 characters).
int base64_decode_block(const char *in, int length, char *out, base64_decodestate *s);
