// Path strings, directory listing, whole-file helpers, dates and the 6-bit
// character code. Paths use '/'; output buffers hold VUSK_PATH_MAX (1024)
// bytes unless a function says otherwise, and results are cut to fit.
#pragma once

#include <stdint.h>

#include "framework/core/vusk_folders.h"

struct cfile;

struct cfind {
  char folder[256];
  char entry_name[256];
  int mode;        // st_mode of the current entry
  int entry_size;  // bytes
  int mtime;       // seconds since the epoch
  char suffix[256];
  int suffix_len;
  int mode_mask;  // 0x4000 folders, 0x8000 regular files
  void *dir;      // the open listing (DIR *), null when none
};

struct cdatetime {
  int year, month, day, hour, minute, second;
};

// Cleans a folder path (blanks, control characters, '\', doubled '/'; adds a
// final '/'). With a null output the result lives in a shared buffer that the
// next such call replaces.
char *vusk_fix_path_string(const char *path, char *output);
void vusk_fix_backslashes(char *text);
int vusk_split_filename_ex(const char *path, char *folder, char *name, char *extension, int keep_double);
int vusk_split_filename(const char *path, char *folder, char *name, char *extension);
void vusk_get_filename_extension(const char *path, char *output);
// Resolves ".", ".." and "~" (HOME). No confinement: callers that build paths
// from outside input must check where the result points.
void vusk_resolve_filename(const char *path, char *output);
int vusk_unroll_filename(const char *path, char *output);
// The text without leading bytes 1..32 and trailing bytes below 33, in a
// shared buffer that the next call replaces (main thread only).
char *vusk_trim(const char *text);

// 0 when a matching entry was found, 1 otherwise. Folders or patterns that do
// not fit the 255-character fields find nothing.
int vusk_find_first(const char *folder, const char *pattern, cfind *find, int mode_mask);
int vusk_find_next(cfind *find);
void vusk_find_close(cfind *find);

int vusk_file_exists(const char *path);
int vusk_directory_exists(const char *path);
// The whole disk file in a new byte buffer; null when it cannot be opened or
// does not fit the allocator.
cfile *vusk_load_file(const char *path);
// 0 done, 1 source not opened, 2 destination not opened, 3 a write fell short.
int vusk_copy_file(const char *source, const char *destination);

int vusk_get_datetime(cdatetime *dt, int local);
int vusk_get_date(int *year, int *month, int *day);
// Local time as "%Y-%m-%d %H:%M:%S" into a 32-byte buffer.
void vusk_print_date(int64_t time, char *buffer);

int vusk_int6_to_ascii(int v);
int vusk_ascii_to_int6(int c);
