// The prompt's command line and its tab completion. The prompt itself is
// absent from this player, so nothing types into the line or completes it.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/cstate.h"
#include "console/exec/k3_console_text.h"
#include "framework/core/vusk_path.h"
#include "shell/k3_shell.h"
#include "shell/k3_shell_links.h"

char kuvo3_command_line[KUVO3_COMMAND_LINE_SIZE];

namespace {

struct folder_entry {
  std::string name;
  bool folder;
};

std::vector<folder_entry> entries_starting_with(const std::string &folder, const std::string &prefix) {
  std::vector<folder_entry> found;
  cfind find{};
  for (int ok = vusk_find_first(folder.c_str(), "*", &find, 0x4000 | 0x8000) == 0; ok;
       ok = vusk_find_next(&find) == 0) {
    const char *e = find.entry_name;
    if (!strcmp(e, ".") || !strcmp(e, "..")) continue;
    if (strncmp(e, prefix.c_str(), prefix.size()) != 0) continue;
    found.push_back({e, (find.mode & 0xf000) == 0x4000});
  }
  vusk_find_close(&find);
  std::sort(found.begin(), found.end(), [](const folder_entry &a, const folder_entry &b) { return a.name < b.name; });
  return found;
}

}  // namespace

void tab_completion() {
  std::string line = kuvo3_command_line;
  size_t start = line.find_last_of(" \"(");
  start = start == std::string::npos ? 0 : start + 1;
  std::string word = line.substr(start);

  // The word's own folders are looked up below the current folder, or below
  // the carts root for a word starting with '/'.
  std::string folder = pstate.paths.carts_root;
  std::string rest = word;
  if (!rest.empty() && rest[0] == '/')
    rest.erase(0, 1);
  else
    folder += pstate.paths.current_folder;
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
    size_t common = found[0].name.size();
    for (const folder_entry &f : found) {
      size_t n = 0;
      while (n < common && n < f.name.size() && f.name[n] == found[0].name[n]) n++;
      common = n;
    }
    completion = found[0].name.substr(prefix.size(), common - prefix.size());
  }
  if (!completion.empty()) {
    snprintf(kuvo3_command_line, sizeof kuvo3_command_line, "%s", (line + completion).c_str());
    return;
  }
  char count[32];
  snprintf(count, sizeof count, "%d files", (int)found.size());
  kuvo_print_col(count, 14);
  for (const folder_entry &f : found) kuvo_print_col(f.name.c_str(), 6);
}
