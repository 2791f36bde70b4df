// The prompt's command line and its tab completion. The prompt itself is
// absent from this player, so nothing types into the line or completes it.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cart/cart_file.h"
#include "console/cstate.h"
#include "console/exec/k3_console_text.h"
#include "framework/core/vusk_path.h"
#include "shell/capp.h"
#include "shell/k3_shell.h"

// The shared command-line text. tab_completion reads it and rewrites it, truncated to
// KUVO3_COMMAND_LINE_SIZE - 1 characters.
char kuvo3_command_line[KUVO3_COMMAND_LINE_SIZE];

namespace {

struct folder_entry {
  std::string name;
  bool folder;
};

// Names are matched byte by byte against prefix, and an empty prefix matches every entry. Sorting
// by name keeps both the common-beginning result and the printed list in a stable order.
std::vector<folder_entry> entries_starting_with(const std::string &folder, const std::string &prefix) {
  std::vector<folder_entry> found;
  cfind find{};
  for (int ok = vusk_find_first(folder.c_str(), "*", &find, 0x4000 | 0x8000) == 0; ok;
       ok = vusk_find_next(&find) == 0) {
    const char *e = find.entry_name;
    if (!strcmp(e, ".") || !strcmp(e, "..")) continue;
    if (strncmp(e, prefix.c_str(), prefix.size()) != 0) continue;
    // An entry is marked as a folder when its mode bits under 0xf000 equal 0x4000.
    found.push_back({e, (find.mode & 0xf000) == 0x4000});
  }
  vusk_find_close(&find);
  std::sort(found.begin(), found.end(), [](const folder_entry &a, const folder_entry &b) { return a.name < b.name; });
  return found;
}

}  // namespace

void tab_completion() {
  std::string line = kuvo3_command_line;
  // The word begins after the last space, double quote or '('. For example, `load "gam` gives the
  // word "gam".
  size_t start = line.find_last_of(" \"(");
  start = start == std::string::npos ? 0 : start + 1;
  std::string word = line.substr(start);

  // The word's own folders are looked up below the current folder, or below
  // the carts root for a word starting with '/'.
  std::string folder = pstate.paths.carts_root;
  std::string rest = word;
  if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  else folder += pstate.paths.current_folder;
  // For the word "games/sn", the folder grows by "games/" and the prefix becomes "sn".
  size_t slash = rest.rfind('/');
  std::string prefix = rest;
  if (slash != std::string::npos) {
    // Words that climb out of the folder are not completed.
    if (rest.substr(0, slash).find("..") != std::string::npos) return;
    folder += rest.substr(0, slash + 1);
    prefix = rest.substr(slash + 1);
  }

  std::vector<folder_entry> found = entries_starting_with(folder, prefix);
  if (found.empty()) return;
  std::string completion;
  if (found.size() == 1) {
    completion = found[0].name.substr(prefix.size()) + (found[0].folder ? "/" : "");
  } else {
    // Every found name begins with prefix, so common never falls below prefix.size(). For
    // bricks.k3 and bricks2.k3 with prefix "b", common is 6 and "ricks" is appended.
    size_t common = found[0].name.size();
    for (const folder_entry &f : found) {
      size_t n = 0;
      while (n < common && n < f.name.size() && f.name[n] == found[0].name[n]) n++;
      common = n;
    }
    completion = found[0].name.substr(prefix.size(), common - prefix.size());
  }
  // One match adds its remaining characters, plus '/' for a folder.
  if (!completion.empty()) {
    snprintf(kuvo3_command_line, sizeof kuvo3_command_line, "%s", (line + completion).c_str());
    return;
  }
  // This point is reached when nothing can be added. That happens when several names share only
  // the typed prefix, or when the single match is a non-folder whose name equals the prefix, which
  // prints "1 files".
  char count[32];
  snprintf(count, sizeof count, "%d files", (int)found.size());
  kuvo_print_col(count, 14);
  for (const folder_entry &f : found) kuvo_print_col(f.name.c_str(), 6);
}

namespace {

// Command history of the absent prompt.
constexpr int HISTORY = 256;
// The newest command is at row 0. Each row holds up to 255 characters plus the terminator.
char history[HISTORY][256];
int history_count;

// The folder searches of an open ls listing.
cfind ls_find;
// This records whether ls_find holds an open search, so finishing and kuvo3_close_listing close it
// only once.
bool ls_find_open;

}  // namespace

// Each call advances the listing by one step while ls_lines is positive. State 0 prints the header
// and starts the 0x4000 search, state 1 prints one name from it, state 2 starts the 0x8000 search,
// and state 3 prints one name from that. Only printed names use up ls_lines, so the steps in
// states 0 and 2 print no entry.
void kuvo3_list_files() {
  if (app.ls_lines <= 0) return;
  char folder[2 * VUSK_PATH_MAX];
  snprintf(folder, sizeof folder, "%s%s", pstate.paths.carts_root, pstate.paths.current_folder);
  auto advance = [] { ls_find_open = vusk_find_next(&ls_find) == 0; };
  auto is_dot = [] { return !strcmp(ls_find.entry_name, ".") || !strcmp(ls_find.entry_name, ".."); };
  auto finish_search = [] {
    vusk_find_close(&ls_find);
    ls_find_open = false;
  };
  switch (app.ls_state) {
    case 0: {
      char line[VUSK_PATH_MAX + 16];
      snprintf(line, sizeof line, "directory: /%s", pstate.paths.current_folder);
      kuvo_print_col(line, 12);
      ls_find_open = vusk_find_first(folder, "*", &ls_find, 0x4000) == 0;
      app.ls_state = 1;
      break;
    }
    case 1:
      while (ls_find_open && is_dot()) advance();
      if (!ls_find_open) {
        finish_search();
        app.ls_state = 2;
        break;
      }
      kuvo_print_col(ls_find.entry_name, 14);
      app.ls_lines--;
      advance();
      break;
    case 2:
      ls_find_open = vusk_find_first(folder, "*", &ls_find, 0x8000) == 0;
      app.ls_state = 3;
      break;
    default: {
      auto listed = [] {
        // A name is listed if it contains ".k3" anywhere, or if the pattern's first character is
        // '*'. Only that first character of ls_pattern is consulted, and temporary save files are
        // never listed.
        return (strstr(ls_find.entry_name, ".k3") || app.ls_pattern[0] == '*') &&
               !cart_is_save_temporary(ls_find.entry_name);
      };
      while (ls_find_open && !listed()) advance();
      if (!ls_find_open) {
        finish_search();
        // The listing returns to state 0, so a further call with lines left starts it over from
        // the header.
        app.ls_state = 0;
        break;
      }
      kuvo_print_col(ls_find.entry_name, strstr(ls_find.entry_name, ".k3") ? 6 : 5);
      app.ls_lines--;
      advance();
      break;
    }
  }
  // "--more--" appears only when the page ran out in the middle of a listing. A finished listing
  // has state 0 and does not show it.
  if (app.ls_lines <= 0 && app.ls_state) kuvo_print_col("--more--", 12);
}

// Zeroing ls_lines makes kuvo3_list_files return at once until a new listing sets it again.
void kuvo3_close_listing() {
  if (ls_find_open) vusk_find_close(&ls_find);
  ls_find_open = false;
  app.ls_state = 0;
  app.ls_lines = 0;
}

int is_input_char(int c) { return c > 15; }

void store_command(const char *line) {
  if (!line || !line[0]) return;
  // Entering the newest command again does not add a duplicate.
  if (history_count > 0 && !strcmp(history[0], line)) return;
  // When history is full, n is 255: rows 0..254 move down one place and the oldest row is
  // overwritten, so history_count stays at 256.
  int n = history_count < HISTORY ? history_count : HISTORY - 1;
  memmove(history[1], history[0], sizeof history[0] * (size_t)n);
  snprintf(history[0], sizeof history[0], "%.255s", line);
  if (history_count < HISTORY) history_count++;
}
