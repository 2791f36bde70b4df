/*
 * Cleans, splits and resolves '/' paths into fixed-size buffers, lists folder entries, reads or
 * copies whole disk files, reads the clock and maps the 6-bit code. Text output goes through
 * out_text, which silently drops what no longer fits, so every result stays zero-terminated; two
 * functions return a file-scope buffer instead. Listing is a three-call sequence: vusk_find_first
 * fills a cfind and opens the folder, vusk_find_next advances past entries that fail the suffix or
 * mode test, and vusk_find_close releases the folder handle.
 */
#include "framework/core/vusk_path.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>

#include "framework/core/vusk_file.h"
#include "framework/core/vusk_main.h"

namespace {

// Shared result of vusk_fix_path_string when it is given no output buffer.
char cfp_buffer[VUSK_PATH_MAX];
// vusk_trim's result; text past 4095 bytes is cut.
char trim_buffer[4096];

// A bounded string builder over a caller's buffer.
struct out_text {
  char *buf;
  size_t cap;  // bytes, terminator included
  size_t len = 0;
  out_text(char *b, size_t c) : buf(b), cap(c) { buf[0] = 0; }
  void put(char c) {
    // Keeps one byte for the terminator; once full, further characters are dropped rather than
    // written, so the buffer never overflows and never loses its zero.
    if (len + 1 < cap) {
      buf[len++] = c;
      buf[len] = 0;
    }
  }
  void put(const char *s, size_t n) {
    for (size_t i = 0; i < n; i++) put(s[i]);
  }
  void put(const char *s) { put(s, strlen(s)); }
  // Only used to shorten, so n is never above len.
  void cut(size_t n) {
    len = n;
    buf[len] = 0;
  }
  char last() const { return len ? buf[len - 1] : 0; }
};

bool is_sep(char c) { return c == '/' || c == '\\'; }

}  // namespace

// ------------------------------------------------------------ path strings

char *vusk_fix_path_string(const char *path, char *output) {
  char *outbuf = output ? output : cfp_buffer;
  out_text out(outbuf, VUSK_PATH_MAX);
  // The constructor already wrote an empty string, so a null path gives "" with no final '/'.
  if (!path) return outbuf;
  while (*path == ' ') path++;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(path); *p; p++) {
    unsigned char c = *p;
    if (c < 32) continue;
    if (c == '\\') c = '/';
    // Collapses runs: in "a\\\\b" both backslashes become '/', and the second one is skipped,
    // giving "a/b".
    if (c == '/' && out.last() == '/') continue;
    // Leave room for the final '/'.
    if (out.len + 2 >= VUSK_PATH_MAX) break;
    out.put(static_cast<char>(c));
  }
  while (out.len && out.last() == ' ') out.cut(out.len - 1);
  // Example: "  a\\b " becomes "a/b " in the loop, loses its trailing blank above and gets the '/'
  // here, ending as "a/b/"; an empty result stays empty.
  if (out.len && out.last() != '/') out.put('/');
  return outbuf;
}

void vusk_fix_backslashes(char *text) {
  if (!text) return;
  for (; *text; text++)
    if (*text == '\\') *text = '/';
}

int vusk_split_filename_ex(const char *path, char *folder, char *name, char *extension, int keep_double) {
  if (folder) folder[0] = 0;
  if (name) name[0] = 0;
  if (extension) extension[0] = 0;
  if (!path) return 0;
  size_t len = strnlen(path, VUSK_PATH_MAX);
  if (len >= VUSK_PATH_MAX) {
    vusk_debug("vusk_split_filename_ex: file_name too long\n");
    return 0;
  }
  size_t cut = len;
  size_t i = len;
  while (i > 0 && path[i - 1] != '.' && path[i - 1] != '/') i--;
  if (i > 0 && path[i - 1] == '.') {
    cut = i - 1;
    // Example "dir/a.tar.gz": the first scan sets cut at ".gz" (index 9); with keep_double a
    // second scan moves it to ".tar.gz" (index 5). The extension keeps its dot, name becomes "a"
    // and folder "dir/", ending with its '/'.
    if (keep_double) {
      size_t j = cut;
      while (j > 0 && path[j - 1] != '.' && path[j - 1] != '/') j--;
      if (j > 0 && path[j - 1] == '.') cut = j - 1;
    }
    if (extension) memcpy(extension, path + cut, len - cut + 1);
  }
  size_t start = cut;
  while (start > 0 && path[start - 1] != '/') start--;
  if (name) {
    memcpy(name, path + start, cut - start);
    name[cut - start] = 0;
  }
  // A path without '/' leaves folder empty.
  if (folder && start > 0) {
    memcpy(folder, path, start);
    folder[start] = 0;
  }
  return 0;
}

int vusk_split_filename(const char *path, char *folder, char *name, char *extension) {
  return vusk_split_filename_ex(path, folder, name, extension, 0);
}

void vusk_get_filename_extension(const char *path, char *output) {
  if (!output) return;
  out_text out(output, VUSK_PATH_MAX);
  if (!path) return;
  // Takes whatever follows the last '.' anywhere in the path, without the dot.
  const char *dot = strrchr(path, '.');
  if (dot) out.put(dot + 1);
}

void vusk_resolve_filename(const char *path, char *output) {
  if (!output) return;
  out_text out(output, VUSK_PATH_MAX);
  if (!path) return;
  bool first = true;
  const char *p = path;
  // Walks the path one segment at a time, split at '/' or '\\'; each kept segment is followed by
  // '/' unless it is the last.
  for (;;) {
    const char *end = p;
    while (*end && !is_sep(*end)) end++;
    size_t n = static_cast<size_t>(end - p);
    bool last = *end == 0;
    if (n == 0) {
      // Keeps an absolute path absolute; doubled separators collapse.
      if (out.len == 0 && !last) out.put('/');
    } else if (n == 1 && p[0] == '.') {
      // dropped
    } else if (n == 2 && p[0] == '.' && p[1] == '.' && !first) {
      // A leading ".." (first still true) never reaches this branch and is copied as text; at "/"
      // or on an empty output nothing is removed. Example "/a/b/../c": after "b" the output is
      // "/a/b/", here k drops the final '/' (5), scans back to 3 and cuts to "/a/", and "c" then
      // gives "/a/c".
      if (out.len > 0 && !(out.len == 1 && out.buf[0] == '/')) {
        size_t k = out.len;
        if (out.buf[k - 1] == '/') k--;
        while (k > 0 && out.buf[k - 1] != '/') k--;
        out.cut(k);
      }
    } else if (n == 1 && p[0] == '~') {
      // "~" throws away everything built so far and restarts from HOME, so "x/~/y" gives HOME
      // followed by "/y"; without HOME the segment is dropped.
      const char *home = getenv("HOME");
      if (home) {
        out.cut(0);
        out.put(home);
        out.put('/');
      }
    } else {
      out.put(p, n);
      if (!last) out.put('/');
    }
    first = false;
    if (last) break;
    p = end + 1;
  }
}

int vusk_unroll_filename(const char *path, char *output) {
  if (!output) return 0;
  vusk_resolve_filename(path, output);
  size_t n = strlen(output);
  // Adds a final '/' only when it fits; the returned length counts the resolved text without it.
  if (n + 1 < VUSK_PATH_MAX) {
    output[n] = '/';
    output[n + 1] = 0;
  }
  return static_cast<int>(n);
}

char *vusk_trim(const char *text) {
  trim_buffer[0] = 0;
  if (!text) return trim_buffer;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  while (*s >= 1 && *s <= 32) s++;
  // Bounded to 4095 bytes so the copy below always fits trim_buffer with its terminator.
  size_t n = strnlen(reinterpret_cast<const char *>(s), sizeof trim_buffer - 1);
  while (n > 0 && s[n - 1] < 33) n--;
  memcpy(trim_buffer, s, n);
  trim_buffer[n] = 0;
  return trim_buffer;
}

// ------------------------------------------------------------ listing

int vusk_find_first(const char *folder, const char *pattern, cfind *find, int mode_mask) {
  if (!find) return 1;
  memset(find, 0, sizeof *find);
  if (!folder) return 1;
  // Only a pattern starting with '*' filters: "*.png" gives suffix ".png"; any other pattern, or
  // null, lists everything the mode mask lets through.
  const char *suffix = pattern && pattern[0] == '*' ? pattern + 1 : "";
  // Refused before opendir, so find->dir is still null from the memset and vusk_find_close does
  // nothing.
  if (strlen(folder) >= sizeof find->folder || strlen(suffix) >= sizeof find->suffix) return 1;
  strcpy(find->folder, folder);
  strcpy(find->suffix, suffix);
  find->suffix_len = static_cast<int>(strlen(suffix));
  find->mode_mask = mode_mask;
  find->dir = opendir(folder);
  // A failed opendir leaves dir null, and vusk_find_next then reports 1.
  return vusk_find_next(find);
}

int vusk_find_next(cfind *find) {
  if (!find || !find->dir) return 1;
  DIR *dir = static_cast<DIR *>(find->dir);
  while (dirent *e = readdir(dir)) {
    // entry_name holds the latest entry read, whether or not it matches.
    snprintf(find->entry_name, sizeof find->entry_name, "%s", e->d_name);
    char full[VUSK_PATH_MAX * 2];
    snprintf(full, sizeof full, "%s/%s", find->folder, e->d_name);
    struct stat st;
    if (stat(full, &st) == 0) {
      find->mode = static_cast<int>(st.st_mode);
      find->entry_size = static_cast<int>(st.st_size);
      find->mtime = static_cast<int>(st.st_mtime);
    } else {
      // A failed stat leaves mode 0, which no mask accepts, so such entries are skipped.
      find->mode = find->entry_size = find->mtime = 0;
    }
    size_t n = strlen(find->entry_name);
    size_t k = static_cast<size_t>(find->suffix_len);
    if (n < k) continue;
    // Case-insensitive suffix test: "A.PNG" matches ".png".
    if (k && strcasecmp(find->entry_name + n - k, find->suffix) != 0) continue;
    if (!(find->mode & find->mode_mask)) continue;
    // The listing stays open for the next call; the caller must close it.
    return 0;
  }
  return 1;
}

void vusk_find_close(cfind *find) {
  if (!find || !find->dir) return;
  closedir(static_cast<DIR *>(find->dir));
  find->dir = nullptr;
}

// ------------------------------------------------------------ whole files

int vusk_file_exists(const char *path) {
  cfile *f = vusk_fopen(path, "r");
  if (!f) return 0;
  vusk_fclose(f);
  return 1;
}

int vusk_directory_exists(const char *path) {
  cfind find;
  // Succeeds when the folder opens and its listing yields any entry whose mode has the folder bit
  // 0x4000.
  int r = vusk_find_first(path, "", &find, 0x4000);
  vusk_find_close(&find);
  return r == 0;
}

cfile *vusk_load_file(const char *path) {
  cfile *in = vusk_fopen_disk(path, "rb");
  if (!in) return nullptr;
  cfile *buf = vusk_create_buffer(1024);
  if (!buf) {
    vusk_fclose(in);
    return nullptr;
  }
  // thread_local: each thread gets its own 64 KiB chunk instead of a large stack array.
  static thread_local char piece[65536];
  for (;;) {
    int n = vusk_fread(piece, 1, sizeof piece, in);
    if (n <= 0) break;
    // A file larger than the allocator accepts is refused, not cut.
    if (vusk_fwrite(piece, 1, n, buf) != n) {
      vusk_fclose(buf);
      buf = nullptr;
      break;
    }
  }
  vusk_fclose(in);
  // Rewinds so the caller reads the loaded bytes from the start.
  if (buf) buf->pos = 0;
  return buf;
}

int vusk_copy_file(const char *source, const char *destination) {
  cfile *in = vusk_fopen_disk(source, "rb");
  if (!in) return 1;
  cfile *out = vusk_fopen_disk(destination, "wb");
  if (!out) {
    vusk_fclose(in);
    return 2;
  }
  static thread_local char block[65536];
  int result = 0;
  for (;;) {
    int n = vusk_fread(block, 1, sizeof block, in);
    if (n <= 0) break;
    if (vusk_fwrite(block, 1, n, out) != n) {
      result = 3;
      break;
    }
  }
  vusk_fclose(in);
  vusk_fclose(out);
  return result;
}

// ------------------------------------------------------------ dates

int vusk_get_datetime(cdatetime *dt, int local) {
  if (!dt) return 0;
  *dt = cdatetime{};
  time_t now = time(nullptr);
  struct tm tm;
  if (!(local ? localtime_r(&now, &tm) : gmtime_r(&now, &tm))) return 6;
  dt->year = tm.tm_year + 1900;
  dt->month = tm.tm_mon + 1;
  dt->day = tm.tm_mday;
  dt->hour = tm.tm_hour;
  dt->minute = tm.tm_min;
  dt->second = tm.tm_sec;
  return 6;
}

int vusk_get_date(int *year, int *month, int *day) {
  time_t now = time(nullptr);
  struct tm tm;
  if (!localtime_r(&now, &tm)) {
    vusk_debug("warning: vusk_get_date failed\n");
    return 0;
  }
  int y = tm.tm_year + 1900, m = tm.tm_mon + 1, d = tm.tm_mday;
  if (year) *year = y;
  if (month) *month = m;
  if (day) *day = d;
  // Packs the date into one decimal number: month 3, day 7 of year y give y * 10000 + 307.
  return y * 10000 + m * 100 + d;
}

void vusk_print_date(int64_t t, char *buffer) {
  if (!buffer) return;
  buffer[0] = 0;
  time_t tt = static_cast<time_t>(t);
  struct tm tm;
  // On failure the buffer keeps the empty string set above; the formatted text is 19 characters,
  // well within the 32 bytes.
  if (localtime_r(&tt, &tm)) strftime(buffer, 32, "%Y-%m-%d %H:%M:%S", &tm);
}

// ------------------------------------------------------------ 6-bit code

int vusk_int6_to_ascii(int v) {
  // Code values: 0 '.', 1..26 'A'..'Z', 27..31 '0'..'4', 32 '_', 33..58 'a'..'z', 59..63 '5'..'9';
  // anything else gives 0.
  if (v == 0) return '.';
  if (v >= 1 && v <= 26) return 'A' + v - 1;
  if (v >= 27 && v <= 31) return '0' + v - 27;
  if (v == 32) return '_';
  if (v >= 33 && v <= 58) return 'a' + v - 33;
  if (v >= 59 && v <= 63) return '5' + v - 59;
  return 0;
}

int vusk_ascii_to_int6(int c) {
  if (c < 0 || c > 127) return 0;
  // Linear search over the 64 codes; a character outside the code also returns 0, the same as '.'.
  for (int v = 0; v < 64; v++)
    if (vusk_int6_to_ascii(v) == c) return v;
  return 0;
}
