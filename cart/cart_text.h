// The ".k3" text cart: a line-oriented UTF-8 file with a magic line, a
// version line and sections "__lua__", "__gfx__", "__label__", "__gff__",
// "__map__", "__sfx__" and "__music__". Embedded carts sit on the virtual
// disk in this form too.
#pragma once

struct ccart;
struct cfile;

// The magic that starts line 1, and what this player writes after it.
extern const char KUVO3_CART_MAGIC[];        // "kuvo-3 cartridge"
extern const char KUVO3_CART_HEADER_LINE[];  // the whole first line, with its "\n"

// A new cart, or null when the magic is missing or the version is newer than
// this player (that also sets *ccart_hooks.newer_version; every read clears
// it first). The caller owns the result.
ccart *vusk_load_kuvo3_cart_from_file(cfile *file);
// Opens the path for reading through the virtual-disk fallback. A file of
// more than CART_TEXT_MAX_FILE bytes is refused with a log line.
ccart *vusk_load_kuvo3_cart(const char *path);
// The most a text cart file can usefully hold: the code block with every
// character written as its widest escape, and all the data sections.
constexpr int CART_TEXT_MAX_FILE = 0x80000;
// The same over a block of bytes (pasted or embedded carts, fuzzing).
ccart *vusk_load_kuvo3_cart_from_memory(const void *data, int length);

// 0 when every byte reached the file, 1 on any write error.
int vusk_save_kuvo3_cart_to_file(ccart *cart, cfile *file);
// Writes beside the target under a temporary name, flushes it to disk and
// renames it over the target only when complete: a failed save (full disk,
// missing folder) returns 1 and leaves any old file as it was.
int vusk_save_kuvo3_cart(ccart *cart, const char *path);

// '0'-'9' give 0-9, 'a'-'f' give 10-15, anything else 0.
int hexchar2int(int c);

// The lowest format version the cart's code needs: 8, 9 or 10.
int vusk_determine_cart_version(ccart *cart);
