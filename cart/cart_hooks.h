// The cart layer's one hooks record: the calls and settings the cart object,
// its file formats and capture take from parts of the program above them.
// The application's attach step fills it (the console state, the sound
// engine and the shell each their fields); tests fill it with their own
// stand-ins. A null entry means the part is absent and the call does what
// the comment says.
#pragma once

struct cbitmap;
struct ccart;
struct cpod;

// What capture reads from the application. The shell points these at its
// settings; a null entry means the default noted beside it.
struct k3_capture_hooks_t {
  const int *gif_len;           // recording length in seconds; null: 8
  const int *gif_scale;         // GIF output scale; null: 3
  const int *screenshot_scale;  // PNG output scale; null: 4
  // The title used to name output files; empty for none. Null: none.
  void (*title)(char *out, int size);
  // Draws the extended-palette glitch onto a recorded frame while the effect
  // runs. Null: nothing.
  void (*draw_glitch)(cbitmap *frame);
};

struct ccart_hooks_t {
  // Prints a line of console text in the default colour. Filled by the
  // program assembly. Null entry: nothing is printed.
  void (*print)(const char *text);
  // The same in a given colour. Null entry: nothing is printed.
  void (*print_col)(const char *text, int colour);
  // Shows a notice in the message bar for ms milliseconds. Filled by the
  // console state, which passes it on to the shell. Null entry: nothing is
  // shown.
  void (*show_message)(const char *text, int ms);
  // Copies code into out (CODE_COMPRESS_BUFFER bytes) with its includes
  // flattened; 0 on success. Filled by the include module. Null entry: the
  // code is stored as it is.
  int (*flatten_includes)(const char *code, char *out);
  // Reduces a 32-bit bitmap to console colours in an 8-bit one of the same
  // size against an RGB palette (3 bytes an entry). Filled by the console
  // drawing. Null entry: PNG carts give no label.
  void (*convert_bitmap)(cbitmap *src, cbitmap *dst, const unsigned char *rgbpal);

  // Sound engine: stops the cart's song and each of its 64 effects wherever
  // they play, under the audio lock, before the cart is destroyed. Null
  // until sound is up.
  void (*stop_sounds)(ccart *cart);
  // Console state: its memory-cart field, cleared when that cart is
  // destroyed. Null: there is no memory cart to watch.
  ccart **memory_cart;
  // Console state: its newer-version flag; the text cart reader clears it on
  // every read and sets it for a file too new to load. Null: not recorded.
  int *newer_version;
  // Console state: its archive fields, the interface pod (the PNG cart
  // template is its item 145) and the console font. Null, or pointing at
  // null: PNG carts are drawn without template or text.
  cpod **interface_pod;
  cpod **font;
  // Shell: the accept-future setting; PNG carts of a newer version load when
  // it is set. Null: off.
  const int *accept_future;

  k3_capture_hooks_t capture;  // shell
};

extern ccart_hooks_t ccart_hooks;

// The PNG reader's last load result (a CART_PNG_ code of cart_png.h), kept
// until the next read.
extern int ccart_png_load_result;
