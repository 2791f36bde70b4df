// File objects over a stdio stream or a block of memory, typed little-endian
// I/O, growable byte buffers and the virtual disk (a process-wide table of
// named memory files that reads fall back to).
#pragma once

#include <stdint.h>
#include <stdio.h>

enum { VUSK_FILE_DISK = 0, VUSK_FILE_MEMORY = 1 };
enum { VUSK_VDISK_FILES = 512, VUSK_FILE_NAME = 64 };

struct cfile {
  int kind;                   // VUSK_FILE_DISK, VUSK_FILE_MEMORY; anything else does nothing
  int on_vdisk;               // made by the virtual disk
  FILE *fp;                   // disk files
  uint8_t *data;              // memory files
  int size;                   // memory files: one past the furthest byte written or given
  int pos;                    // memory files: read/write position
  char name[VUSK_FILE_NAME];  // virtual-disk key, or the name stored in an archive item
  int capacity;               // bytes of an owned growable block; 0 = the caller's fixed block
};

// Opening and closing.
// Every file on disk is opened here: open(2) with the flags given plus
// O_NONBLOCK and O_CLOEXEC, kept only when it is a regular file, then made
// blocking again. A fifo, a device or a folder is refused (-1), so no open
// waits on another program and no read runs forever.
int vusk_open_regular(const char *path, int flags, int mode);
// The same as a stdio stream, opened as fopen's mode says ("r", "wb", "a+",
// ...) with extra_flags added (O_NOFOLLOW); null when refused.
FILE *vusk_fopen_regular(const char *path, const char *mode, int extra_flags = 0);
// Disk first; a mode beginning with 'r' then falls back to the virtual disk.
cfile *vusk_fopen(const char *path, const char *mode);
// Disk only: for worker threads, which must not touch the virtual disk.
cfile *vusk_fopen_disk(const char *path, const char *mode);
// Virtual disk only; the key is the text after the path's last '/'. Keys of
// more than 63 characters, and files past the 512th, are refused (null).
cfile *vusk_fopen_vdisk(const char *path, const char *mode);
// A memory file over the caller's block (not owned, never grows).
cfile *vusk_fopen_memory(void *data, int length);
// Bytes in the file (memory files: their size); -1 when it cannot be told.
int64_t vusk_fsize(cfile *file);
// 1, with a log line naming the path, when the file holds more than max
// bytes: its reader refuses it rather than read what no cart can hold.
int vusk_file_too_large(cfile *file, int64_t max, const char *path);
// A write to the disk that failed with the error err: one past the file size
// limit (EFBIG) or on a full disk (ENOSPC, EDQUOT) is logged, with its path,
// the first time each of the two happens in a run. The writer has refused
// the write and kept the old file.
void vusk_note_write_error(const char *path, int err);
// Leaves virtual-disk files open; closes or frees everything else.
void vusk_fclose(cfile *file);
int vdisk_file_owned(cfile *file);

// Byte transfer. On memory files fread and fwrite count bytes; on disk files
// they count whole items, as stdio does.
int vusk_fread(void *buffer, int item_size, int count, cfile *file);
int vusk_fwrite(const void *source, int item_size, int count, cfile *file);
int vusk_feof(cfile *file);
// Memory files give 0 at the end, disk files EOF.
int vusk_fgetc(cfile *file);
char *vusk_fgets(char *buffer, int size, cfile *file);
// Only whence 1 (from the current position) acts.
int vusk_fseek(cfile *file, int offset, int whence);
int vusk_fprintf_1d(cfile *file, const char *format, int v);
int vusk_fprintf_4x(cfile *file, const char *format, int a, int b, int c, int d);
int vusk_fprintf_1s(cfile *file, const char *format, const char *s);

// Reads one text line ending in LF, CR or CR LF (the end is not stored).
// Null at the end of the data, or when size is below 2.
char *vusk_fgets_sensitive(char *buffer, int size, cfile *file);

// Typed little-endian values; missing bytes read as 0.
int vusk_fread_int8(cfile *file);
int vusk_fread_uint8(cfile *file);
int vusk_fread_int16(cfile *file);
int vusk_fread_uint16(cfile *file);
int vusk_fread_int32(cfile *file);
uint32_t vusk_fread_uint32(cfile *file);
float vusk_fread_float(cfile *file);
int vusk_fread_int32s(int32_t *dst, int n, cfile *file);
int vusk_fread_int16s(int16_t *dst, int n, cfile *file);
int vusk_fwrite_int8(int v, cfile *file);
int vusk_fwrite_uint8(int v, cfile *file);
int vusk_fwrite_int16(int v, cfile *file);
int vusk_fwrite_uint16(int v, cfile *file);
int vusk_fwrite_int32(int v, cfile *file);
int vusk_fwrite_uint32(uint32_t v, cfile *file);
int vusk_fwrite_float(cfile *file, float v);
int vusk_fwrite_int32s(const int32_t *src, int n, cfile *file);
int vusk_fwrite_int16s(const int16_t *src, int n, cfile *file);

// Between file order (little-endian) and host order.
int vusk_fix_int16(int v);
int vusk_fix_uint16(int v);
int vusk_fix_int32(int v);
uint32_t vusk_fix_uint32(uint32_t v);

// Growable memory files (byte buffers).
cfile *vusk_create_buffer(int n);
// Makes room for n bytes (capacity 2n when it grows). 0 ok, -1 when refused.
int vusk_allocate_buffer_size(cfile *file, int64_t n);
void vusk_destroy_buffer(cfile *file);
void vusk_clear_buffer(cfile *file);
// Each returns the address of what was stored (valid until the block grows
// again), or null when nothing could be stored.
uint8_t *cbuffer_add_data(cfile *file, const void *data, int n);
uint8_t *cbuffer_add_string(cfile *file, const char *text);
uint8_t *cbuffer_add_uint8(cfile *file, int byte);
int cbuffer_get_uint8(cfile *file);

// Installs the pod destroyer of files (vusk_framework_attach calls it).
void vusk_file_attach();
