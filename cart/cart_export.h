// Export of stand-alone players: the parameter parser, the player archive,
// the icon, the package for the four targets (Windows, Linux, macOS,
// Raspberry Pi). The command entry points do nothing in this player, and
// nothing in it calls export_bin.
#pragma once

#include <stdint.h>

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

// Where the player programs come from: a file item named "players.pod" of
// the program's own archive, itself an archive of these items (a missing one
// is written as an empty file). The macOS framework item is an archive of
// the framework's files, each named by its path inside "SDL2.framework".
#define EXPORT_PLAYERS_NAME "players.pod"
enum {
  EXPORT_PLAYER_WINDOWS,
  EXPORT_PLAYER_SDL2_DLL,
  EXPORT_PLAYER_LINUX,
  EXPORT_PLAYER_MACOS,
  EXPORT_PLAYER_MACOS_FRAMEWORK,
  EXPORT_PLAYER_RASPI,
  EXPORT_PLAYER_RASPI_DYN,
};
// The pod of player programs, or null when the archive holds none.
cpod *find_player_programs(cpod *program_archive);

// The last four pixels (16 bytes) of the Windows player's built-in
// 128x128 icon; the export finds the icon by them.
extern const unsigned char export_icon_end_pattern[16];
// Writes the 128x128 32-bit icon over the built-in one: 4-byte little-endian
// pixels, bottom row first, its last byte where the pattern ends. A match
// too near the start to end a whole icon is passed over. 0 written; 1 no
// icon found (logged) or not a 128x128 32-bit icon.
int inject_windows_icon(unsigned char *exe, int64_t size, cbitmap *icon);

// The 128x128 32-bit player icon: sprite `sprite` and the sprites*sprites
// block from it scaled into the square (margin 4 for sizes 3 and 5, 0 for 4,
// 8 for others), or with a negative sprite the cart's label; pixels of
// colour `transparent` get alpha 0, then the shadow. Null without a label.
cbitmap *make_export_icon(ccart *cart, int sprite, int sprites, int transparent);

// What an export takes from the running program.
struct export_sources {
  ccart *working;            // the working cart
  const char *working_name;  // its file name; the player archive names it so
  ccart *system_cart;        // item 0 of the program's archive
  cpod *interface_pod;       // its title (4) and icon (6) are the export's own while the archive is made
  cpod *font;
  cpod *program_archive;  // the program's own data.pod (for the player programs)
  const char *folder;     // the package goes here and further carts are read from here; "" or ending in '/'
};

// The whole export: parameters as extract_parameters reads them, the first
// file name naming the package "<folder><name>.bin" (a trailing ".bin" of the
// name is dropped), the further names carts to add. 0 when every file was
// written, 1 when the export stopped or a file could not be written.
int export_bin(const char *params, const export_sources *sources);

void do_export(const char *params);
void do_import(const char *params);
