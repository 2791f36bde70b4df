// Cart data and includes.
//
// Cart data: a cart that calls cartdata(id) gets 64 persistent 32-bit words
// (memory 0x5e00-0x5eff), kept in "<cart-data folder><id>.k3d.txt" as 8
// lines of 8 words, each "%08x". The file is replaced through a temporary
// file and a rename, so a failed write leaves the previous data.
//
// Includes: cart code is flattened line by line before it is counted and
// compiled; this player refuses "#include " lines, so the include table
// stays empty. The loader that would read an included cart tab or text file
// is kept for the day includes are allowed.
#pragma once

#include <string>

constexpr int K3_CDATA_ID_MAX = 64;
constexpr int K3_CDATA_FILE_SIZE = 520;
constexpr int K3_MAX_INCLUDES = 256;

// 0 loaded, 1 not running or no file, 2 a runtime error was raised, 3 no id.
int load_cdata(const char *id);
// 0 done or nothing to do, 1 the file could not be written.
int save_cdata();
bool is_legal_cdata_cart_label_char(int c);

// The 520 bytes of the file for 64 words, and the words read from a file's
// text (hex digits only, others skipped; missing words 0).
std::string k3_cdata_format(const int *words);
void k3_cdata_parse(const char *text, size_t length, int *words);

struct include_entry {
  char name[256];
  int start;  // first and last line of the included text in the flattened code
  int end;
  int spare;
};

// 0 when done, 1 when an include line was refused (after printing why).
int kuvo3_flatten_includes(const char *code, std::string &out);
int last_included_files();
int included_start(int n);
int included_end(int n);
const include_entry *included_name(int n);

// The include loader. get_include_filename reads "name[:tab]" (tab in hex,
// -1 without one) into a path below the carts root ('/' first) or the
// current cart's folder; find_tab_content finds tab n of a cart's code;
// load_included_text reads a cart file's tab, or a plain text file, as
// console text ending with a newline.
void get_include_filename(const char *text, std::string &path, int *tab, std::string &name);
const char *find_tab_content(const char *code, int n, int *length);
bool load_included_text(const char *path, int tab, std::string &out);
