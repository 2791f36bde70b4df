// Export of stand-alone players: the parameter parser, the player archive,
// the icon's shadow, the macOS icon file and property list. The command
// entry points do nothing in this player.
#pragma once

#include <string>

struct cbitmap;
struct ccart;
struct cpod;

constexpr int EXPORT_MAX_NAMES = 31;
constexpr int EXPORT_NAME_SIZE = 1024;  // 1023 characters
constexpr int EXPORT_TEXT_SIZE = 128;   // option 'p' as text
constexpr int EXPORT_MAX_CARTS = 16;

struct export_params {
  int option[26];  // by letter; -1 when not given
  char text[EXPORT_TEXT_SIZE];
  int names;
  char name[EXPORT_MAX_NAMES][EXPORT_NAME_SIZE];
  int bad;  // "bad argument" ended the parsing
};

// Splits at blanks and commas: "-f", "-j", "-w" are switches; any other
// "-<letter>" takes the next token as a number ('p' also as text); a '-'
// before anything else prints "bad argument" and stops; other tokens are
// file names (at most 31, longer ones cut to 1023 characters).
void extract_parameters(const char *text, export_params *params);

// The player archive: 0 the system cart as a text cart, 1 the interface pod,
// 2 the font pod, 3 the working cart's flattened image named name (without
// ".png"), then one flattened image per further cart. Null with *error
// set (1 a cart whose code does not fit, with its index in *which) when it
// cannot be made.
cpod *generate_dat_file(ccart *system_cart, cpod *interface_pod, cpod *font, ccart *working, const char *name,
                        ccart *const *more, const char *const *more_names, int more_count, int *error, int *which);

// Gives every transparent pixel of a 32-bit bitmap a soft shadow of the
// opaque pixels up and left of it.
void generate_shadow(cbitmap *bitmap);
// 0 written, 1 not a 128x128 32-bit bitmap or not written.
int save_icns(const char *path, cbitmap *icon);
// The macOS property list for a package name (escaped for XML).
std::string export_info_plist(const char *name);

void do_export(const char *params);
void do_import(const char *params);
