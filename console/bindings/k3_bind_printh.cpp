// printh: debug text to standard output, the clipboard or a log file under
// the carts root.
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cart/cart_file.h"
#include "console/bindings/k3_binding_args.h"
#include "console/bindings/k3_bind_printh.h"
#include "console/bindings/k3_bindings.h"
#include "console/cstate.h"
#include "console/exec/k3_exec.h"
#include "console/k3_runtime_error.h"
#include "console/storage/k3_file_quota.h"
#include "console/storage/k3_storage.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_memory.h"
#include "framework/platform/vusk_clipboard.h"
#include "framework/text/vusk_charset.h"

namespace {

constexpr int64_t LOG_LIMIT = 0xa00000;

char *clip_text = nullptr;
int64_t logged_bytes = 0;
char log_files[K3_PRINTH_FILES][KUVO3_PATH_SIZE];
int log_file_count = 0;

bool name_char_ok(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ' ' || c == '.' || c == '/';
}

// The log file's path, or false for a name printh refuses.
bool log_path(const char *name, char *path, size_t size) {
  const char *root = pstate.paths.carts_root;
  const char *folder = pstate.paths.current_folder;
  size_t len = std::strlen(name);
  if (len + std::strlen(root) + std::strlen(folder) + 4 > 1022) return false;
  if (std::strstr(name, "..")) return false;
  for (size_t i = 0; i < len; i++)
    if (!name_char_ok(static_cast<unsigned char>(name[i]))) return false;
  if (len >= 4 && !std::strcmp(name + len - 4, ".k3l")) len -= 4;
  int n = std::snprintf(path, size, "%s%s%.*s.k3l", root, folder, static_cast<int>(len), name);
  // A link inside the carts root must not lead the log out of it.
  return n > 0 && static_cast<size_t>(n) < size && k3_path_inside_root(path);
}

bool known_file(const char *path) {
  for (int i = 0; i < log_file_count; i++)
    if (!std::strcmp(log_files[i], path)) return true;
  return false;
}

// Hands the text as UTF-8 and a line end to put(bytes, length), a piece at
// a time: a text of many megabytes (a cart may hold 128 MiB) needs no copy
// of four times its size. Stops at the first piece put refuses (false).
template <typename Put>
bool write_utf8_line(const char *text, Put put) {
  constexpr size_t piece = 4096;
  char in[piece + 1];
  char out[vusk_escaped_buffer_size(piece)];
  for (size_t left = std::strlen(text); left > 0;) {
    size_t n = left < piece ? left : piece;
    std::memcpy(in, text, n);
    in[n] = 0;
    convert_glyphs_to_escaped(in, out, sizeof out);
    if (!put(out, std::strlen(out))) return false;
    text += n;
    left -= n;
  }
  return put("\n", 1);
}

bool write_utf8_line(FILE *f, const char *text) {
  return write_utf8_line(text, [f](const char *p, size_t n) { return std::fwrite(p, 1, n, f) == n; });
}

// The line as the whole of a log file's new content.
int fill_log(int fd, void *text) {
  int err = 0;
  write_utf8_line(static_cast<const char *>(text), [fd, &err](const char *p, size_t n) {
    err = cart_write_bytes(fd, p, n);
    return err == 0;
  });
  return err;
}

// Writes the text to the file; the error message, or null.
const char *write_log(const char *name, const char *text, bool overwrite) {
  char path[KUVO3_PATH_SIZE];
  if (!log_path(name, path, sizeof path)) return "printh: bad log file name";
  // The line end counts: empty lines are bytes on the disk too.
  int64_t len = static_cast<int64_t>(convert_glyphs_to_escaped_length(text, 0)) + 1;
  if (logged_bytes + len >= LOG_LIMIT) return "printh: too much log data (10mb max)";
  logged_bytes += len;
  if (!known_file(path)) {
    if (log_file_count >= K3_PRINTH_FILES) return "too many printh files";
    std::snprintf(log_files[log_file_count++], KUVO3_PATH_SIZE, "%s", path);
  }
  // The checked path is not followed when it is a link, so a link cannot
  // carry the write out of the carts root; nothing but a regular file is
  // written. An overwrite is written beside the log and takes its place
  // only whole: one the disk refuses (file size limit, full disk) leaves
  // the old log as it was. Not flushed to the device: a log written over
  // every frame must not wait on the disk.
  if (overwrite) {
    int r =
        cart_replace_file_with(path, CART_REPLACE_NO_SYNC | CART_REPLACE_NO_LINK, fill_log, const_cast<char *>(text));
    return r == 1 ? "printh: could not open log file" : nullptr;
  }
  FILE *f = vusk_fopen_regular(path, "a", O_NOFOLLOW);
  if (!f) return "printh: could not open log file";
  struct stat st {};
  off_t before = fstat(fileno(f), &st) == 0 ? st.st_size : -1;
  errno = 0;
  write_utf8_line(f, text);
  bool ok = std::fflush(f) == 0 && !std::ferror(f);
  // A line the disk refused part-way (file size limit, full disk) is
  // taken back whole: the file keeps what it held.
  if (!ok) {
    int err = errno;
    __fpurge(f);  // nothing of the line is written at the close either
    if (before >= 0 && ftruncate(fileno(f), before) != 0) vusk_debugf("printh: could not restore %s\n", path);
    vusk_note_write_error(path, err);
  }
  std::fclose(f);
  return nullptr;
}

// Standard output and the clipboard cost a cycle a byte written, the line
// end included: a loop of long texts is paced by the budget like any other
// work. Returns the converted length.
int64_t charge_written(const char *text) {
  const int64_t len = static_cast<int64_t>(convert_glyphs_to_escaped_length(text, 0));
  spend_cpu_size(len + 1);
  return len;
}

}  // namespace

const char *k3_printh_clipboard_text() { return clip_text ? clip_text : ""; }

void k3_printh_reset() {
  vusk_free(clip_text);
  clip_text = nullptr;
  logged_bytes = 0;
  log_file_count = 0;
}

int k3_printh(lua_State *L) {
  int n = lua_gettop(L);
  const char *text = lua_tostring(L, 1);
  if (!text) text = "";
  if (n == 1) {
    charge_written(text);
    write_utf8_line(stdout, text);
    std::fflush(stdout);
    return 0;
  }
  if (lua_type(L, 2) != LUA_TSTRING) return 0;
  const char *file = lua_tostring(L, 2);
  if (!std::strcmp(file, "@clip")) {
    // Made at its converted length: the converter's own buffer is sized
    // for the widest glyph at every byte, seven times a long text.
    int64_t size = charge_written(text) + 1;
    char *utf8 = static_cast<char *>(vusk_malloc_(size));
    if (!utf8) return 0;
    convert_glyphs_to_escaped(text, utf8, static_cast<size_t>(size));
    vusk_set_clipboard_text(utf8);
    vusk_free(clip_text);
    clip_text = utf8;
    return 0;
  }
  spend_cpu(K3_FILE_READ_CPU);
  // Past the rate a line is dropped (the log says so once): a cart that
  // logs every frame must not stop for it.
  if (!k3_file_work_allowed(K3_FILE_WORK_APPEND)) return 0;
  const char *error = write_log(file, text, lua_toboolean(L, 3));
  // Raised last: it may not return.
  if (error) kuvo3_runtime_error(error);
  return 0;
}
