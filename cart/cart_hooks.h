// Calls and settings the cart file formats take from parts of the program
// above them. The console state, the shell and the program assembly fill
// these at start-up; tests fill them with their own stand-ins. A null entry
// means the part is absent and the call does what the comment says.
#pragma once

struct cbitmap;
struct cpod;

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
};

extern ccart_hooks_t ccart_hooks;

// The console state points these at its archive fields: the interface pod
// (the PNG cart template is its item 145) and the console font. Null, or
// pointing at null: PNG carts are drawn without template or text.
extern cpod **ccart_interface_pod_slot;
extern cpod **ccart_font_slot;

// The shell points these at its record: the PNG reader's load result
// (0 loaded, 1 not a PNG, 2 no file, 3 newer version refused, 4 not a cart
// picture) and the accept-future setting. They start out pointing at private
// words of the cart module (result 0, setting off).
extern int *ccart_png_load_result;
extern int *ccart_accept_future;
