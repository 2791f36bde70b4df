// The cart object: the decoded form of one cartridge, whatever file format it
// came from. Every cart reader fills one and every cart writer reads one.
#pragma once

struct cbitmap;
struct cundo_stack;

// Format version written by this player; files above it are refused.
constexpr int KUVO3_CART_VERSION = 19;

// The code block holds 65536 characters, the terminator and one spare byte.
constexpr int CCART_CODE_MAX = 65536;
constexpr int CCART_CODE_SIZE = 65538;

constexpr int CCART_SFX_COUNT = 64;
constexpr int CCART_SFX_NOTES = 32;
constexpr int CCART_PATTERN_COUNT = 64;
constexpr int CCART_PATTERN_CHANNELS = 4;
constexpr int CCART_SPRITE_FLAGS = 256;
constexpr int CCART_UNDO_STACKS = 4;

// A pattern channel above 63 is silent; a new cart uses 65-68 on channels 0-3.
constexpr int CCART_SILENT_CHANNEL_BASE = 65;

// The instrument flag value of a note that plays sfx 0-7 as an instrument.
constexpr int CSFX_CUSTOM_INSTRUMENT = 128;

struct csfx_note {
  int pitch;       // 0-63
  int waveform;    // 0-7
  int volume;      // 0-7
  int effect;      // 0-7
  int instrument;  // 128 or 0
};

// 164 ints in this order; the audio thread reads them while the main thread
// may write them (one whole int at a time).
struct csfx {
  int editor_mode;
  int speed;  // ticks a note
  int loop_start;
  int loop_end;  // the effect loops when loop_start < loop_end
  csfx_note notes[CCART_SFX_NOTES];
};
static_assert(sizeof(csfx) == 164 * sizeof(int), "csfx is 164 ints");

struct ccart {
  char *code;        // CCART_CODE_SIZE zero-filled bytes, console charset
  cbitmap *sprites;  // 128x128, 8 bits, colour 0-15 a pixel
  cbitmap *map;      // 128x64, 8 bits; rows 32-63 share the sprite rows 64-127
  csfx sfx[CCART_SFX_COUNT];
  int patterns[CCART_PATTERN_COUNT][CCART_PATTERN_CHANNELS];
  int pattern_flags[CCART_PATTERN_COUNT];
  int sprite_flags[CCART_SPRITE_FLAGS];
  cbitmap *label;  // 128x128, 8 bits, or null; owned by the cart
  int version;     // 0 for a new cart
  // Characters of code a text file held when that was more than the code
  // block takes (the code is then cut, and running it is refused); 0 when
  // the whole code was read.
  int code_length_in_file;
  int legacy_applied;
  cundo_stack *undo[CCART_UNDO_STACKS];
};

ccart *vusk_create_kuvo3_cart();
// Stops the cart's song and effects first (through the hook below), then
// frees everything the cart owns. Null does nothing.
void vusk_destroy_kuvo3_cart(ccart *cart);

// The default speed of an effect: 1 for sfx 0, 16 for the others.
int csfx_default_speed(int index);
// Zeroes one effect and gives it its default speed.
void csfx_reset(csfx *sfx, int index);

// Destroying a cart stops its sounds and clears the console's memory-cart
// field through ccart_hooks (cart/cart_hooks.h).
