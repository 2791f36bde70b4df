/*
 * Gives one file object two backings, a stdio stream or a memory block, and sends every read and
 * write through raw_read and raw_write, which pick the path by kind. A memory file either wraps a
 * caller's fixed block (capacity 0) or owns a block that vusk_allocate_buffer_size grows, and
 * memory_write is where a write grows the block or is clipped to it. The virtual disk is a
 * mutex-guarded table of owned memory files keyed by the path's last component. vusk_fopen falls
 * back to it for reads only, and vusk_fclose leaves its files alive so later opens find the same
 * data. Disk opens here all pass through vusk_open_regular, which accepts only regular files.
 */
#include "framework/core/vusk_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <mutex>

#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_memory.h"

// Sizes, positions, inode numbers and times are 64 bits on every target (the
// build asks the C library for them): with 32-bit ones a file of 2 GiB cannot
// be measured, and readdir() fails once the kernel gives a 64-bit directory
// position.
static_assert(sizeof(off_t) == 8 && sizeof(ino_t) == 8 && sizeof(time_t) == 8,
              "build with _FILE_OFFSET_BITS=64 and _TIME_BITS=64");

namespace {

// Filled in order from index 0 and never emptied in this file, so vdisk_files only grows, up to
// VUSK_VDISK_FILES, and each key appears once.
cfile *vdisk_file[VUSK_VDISK_FILES];
int vdisk_files = 0;
// The files' contents and positions are not locked, so every user of one virtual-disk file shares
// its pos.
std::mutex vdisk_mutex;  // guards the table only

// A disk file with a null stream counts as neither kind, so every helper does nothing on it.
bool is_disk(const cfile *f) { return f && f->kind == VUSK_FILE_DISK && f->fp; }
bool is_memory(const cfile *f) { return f && f->kind == VUSK_FILE_MEMORY; }

// Example: "carts/games/zap.p8" gives "zap.p8"; a path with no slash is its own key.
const char *vdisk_key(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Writes n bytes (zeros for a null source) at pos of a memory file. Returns
// the bytes written; a growable file that cannot grow writes nothing.
int64_t memory_write(cfile *f, const void *src, int64_t n) {
  if (n <= 0) return 0;
  int64_t at = f->pos;
  if (f->capacity != 0) {
    // Example: pos 10 and n 6 ask for 16 bytes, so a block of capacity 8 grows to 32; if growth is
    // refused nothing is written and 0 is returned.
    if (vusk_allocate_buffer_size(f, at + n) != 0) return 0;
  } else {
    // A caller's fixed block never grows: the rest is dropped.
    int64_t room = static_cast<int64_t>(f->size) - at;
    // Example: size 100, pos 96 and n 10 give room 4, so 4 bytes are copied and 4 returned.
    if (room <= 0) return 0;
    if (n > room) n = room;
  }
  if (src) memcpy(f->data + at, src, static_cast<size_t>(n));
  else memset(f->data + at, 0, static_cast<size_t>(n));
  // Only a write past the end extends size; an overwrite in the middle leaves it. A pos beyond
  // size, reachable through vusk_fseek, leaves a gap that reads as zeros because grown blocks are
  // zeroed.
  if (at + n > f->size) f->size = static_cast<int>(at + n);
  f->pos = static_cast<int>(at + n);
  return n;
}

// Reads up to n bytes into dst; returns the bytes read.
int64_t raw_read(cfile *f, void *dst, int64_t n) {
  if (n <= 0) return 0;
  if (is_memory(f)) {
    // Reads stop at size, not capacity, so bytes reserved by growth but never written are not
    // returned.
    int64_t left = static_cast<int64_t>(f->size) - f->pos;
    if (left <= 0) return 0;
    if (n > left) n = left;
    memcpy(dst, f->data + f->pos, static_cast<size_t>(n));
    f->pos += static_cast<int>(n);
    return n;
  }
  // A short fread count means end of data or an error; at_end later sees the end through feof.
  if (is_disk(f)) return static_cast<int64_t>(fread(dst, 1, static_cast<size_t>(n), f->fp));
  return 0;
}

int64_t raw_write(cfile *f, const void *src, int64_t n) {
  if (n <= 0) return 0;
  if (is_memory(f)) return memory_write(f, src, n);
  if (is_disk(f)) {
    if (src) return static_cast<int64_t>(fwrite(src, 1, static_cast<size_t>(n), f->fp));
    // stdio has no zero fill, so a null source writes zeros one fputc at a time and reports how
    // many went out before the first failure.
    int64_t done = 0;
    for (; done < n && fputc(0, f->fp) != EOF; done++) {
    }
    return done;
  }
  return 0;
}

uint64_t read_le(cfile *f, int width) {
  // Bytes a short read leaves unfilled stay 0, so a truncated value keeps only its present low
  // bytes. Example: bytes 34 12 with width 2 give 0x1234.
  uint8_t b[8] = {};
  raw_read(f, b, width);
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; i--) v = (v << 8) | b[i];
  return v;
}

// Lowest byte first. The result counts bytes, so a fixed block with 2 bytes left returns 2 for
// width 4.
int write_le(cfile *f, uint64_t v, int width) {
  uint8_t b[8];
  for (int i = 0; i < width; i++) b[i] = static_cast<uint8_t>(v >> (8 * i));
  return static_cast<int>(raw_write(f, b, width));
}

// Memory files end once pos reaches size; disk files only after a read has hit the end. A file of
// any other kind reports the end, so the line reader stops at once.
bool at_end(cfile *f) {
  if (is_memory(f)) return f->pos >= f->size;
  if (is_disk(f)) return feof(f->fp) != 0;
  return true;
}

// One byte, or -1 when there is none.
int next_byte(cfile *f) {
  // The byte comes back as 0..255, so it never collides with the -1 that marks the end.
  if (is_memory(f)) return f->pos < f->size ? f->data[f->pos++] : -1;
  if (is_disk(f)) {
    int c = getc(f->fp);
    return c == EOF ? -1 : c;
  }
  return -1;
}

// Called only after next_byte returned c, so a memory pos is at least 1 and stepping back restores
// that byte.
void unread_byte(cfile *f, int c) {
  if (is_memory(f)) f->pos--;
  else if (is_disk(f)) ungetc(c, f->fp);
}

// Takes ownership of fp: if allocation fails the stream is closed, so the caller has nothing to
// clean up.
cfile *new_disk_file(FILE *fp) {
  cfile *f = static_cast<cfile *>(vusk_malloc(sizeof(cfile)));
  if (!f) {
    fclose(fp);
    return nullptr;
  }
  f->kind = VUSK_FILE_DISK;
  f->fp = fp;
  return f;
}

// The table lookup behind vusk_fopen_vdisk.
cfile *open_vdisk(const char *path, const char *mode);

}  // namespace

// ------------------------------------------------------------ open and close

int vusk_open_regular(const char *path, int flags, int mode) {
  if (!path) return -1;
  // A file written is truncated only once it is known to be one to write.
  const bool writes = (flags & O_ACCMODE) != O_RDONLY;
  const bool truncate = writes && (flags & O_TRUNC);
  int fd;
  // O_TRUNC is held back so that a file refused below is never emptied, and O_NONBLOCK stops the
  // open from waiting on a fifo with no writer. The loop retries an open interrupted by a signal.
  do fd = open(path, (flags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  // A file with another name (a hard link) may lie outside the folder the
  // caller checked the path against: it is not written through this one.
  struct stat st;
  // Every refusal here reports EINVAL, whatever the underlying cause.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (writes && st.st_nlink > 1) ||
      (truncate && ftruncate(fd, 0) != 0)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  // Clears the O_NONBLOCK used for the open so later reads and writes wait as usual; if F_GETFL
  // fails the descriptor is returned as it is.
  int fl = fcntl(fd, F_GETFL);
  if (fl != -1) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

FILE *vusk_fopen_regular(const char *path, const char *mode, int extra_flags) {
  if (!path || !mode) return nullptr;
  int flags;
  switch (mode[0]) {
    case 'r': flags = 0; break;
    case 'w': flags = O_CREAT | O_TRUNC; break;
    case 'a': flags = O_CREAT | O_APPEND; break;
    default: return nullptr;
  }
  // Example: "rb" gives O_RDONLY, "w+" gives O_CREAT|O_TRUNC|O_RDWR and "ab" gives
  // O_CREAT|O_APPEND|O_WRONLY. Characters other than the first and '+' reach only fdopen.
  flags |= strchr(mode, '+') ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY;
  int fd = vusk_open_regular(path, flags | extra_flags, 0666);
  if (fd < 0) return nullptr;
  FILE *fp = fdopen(fd, mode);
  // No stream owns the descriptor when fdopen fails, so it is closed here.
  if (!fp) close(fd);
  return fp;
}

cfile *vusk_fopen_disk(const char *path, const char *mode) {
  FILE *fp = vusk_fopen_regular(path, mode);
  return fp ? new_disk_file(fp) : nullptr;
}

int64_t vusk_fsize(cfile *file) {
  if (is_memory(file)) return file->size;
  struct stat st;
  // fstat reports the size on disk, so bytes still waiting in the stdio buffer are not counted.
  if (!is_disk(file) || fstat(fileno(file->fp), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int vusk_file_too_large(cfile *file, int64_t max, const char *path) {
  int64_t size = vusk_fsize(file);
  // An unmeasurable file gives -1, which is at most any max not below -1, so it passes this check.
  if (size <= max) return 0;
  vusk_debugf("file too large to read: %s (%lld bytes, %lld at most)\n", path ? path : "", static_cast<long long>(size),
              static_cast<long long>(max));
  return 1;
}

void vusk_note_write_error(const char *path, int err) {
  static std::atomic<bool> too_large_logged = false, full_logged = false;
  bool too_large = err == EFBIG, full = err == ENOSPC || err == EDQUOT;
  if (!too_large && !full) return;
  // exchange returns the old flag, so only the first caller of each kind logs, from any thread.
  if ((too_large ? too_large_logged : full_logged).exchange(true)) return;
  vusk_debugf("file writes refused: %s: %s\n", too_large ? "past the file size limit" : "no space left on the disk",
              path ? path : "");
}

cfile *vusk_fopen(const char *path, const char *mode) {
  if (!path || !mode) return nullptr;
  cfile *f = vusk_fopen_disk(path, mode);
  // A write mode never reaches the virtual disk here: a failed disk open for writing returns null.
  if (!f && mode[0] == 'r') f = vusk_fopen_vdisk(path, mode);
  return f;
}

cfile *vusk_fopen_vdisk(const char *path, const char *mode) {
  if (!path || !mode) return nullptr;
  cfile *f = open_vdisk(path, mode);
  // The application may make a file it only registered (an embedded cart)
  // the first time it is read.
  if (!f && mode[0] == 'r' && vusk_hooks.vdisk_missing && vusk_hooks.vdisk_missing(vdisk_key(path)))
    f = open_vdisk(path, mode);
  return f;
}

namespace {

cfile *open_vdisk(const char *path, const char *mode) {
  const char *key = vdisk_key(path);
  // A key of 64 or more characters would not fit name with its terminator, so it is refused before
  // the lock is taken.
  if (strlen(key) >= VUSK_FILE_NAME) return nullptr;
  std::lock_guard<std::mutex> lock(vdisk_mutex);
  for (int i = 0; i < vdisk_files; i++) {
    cfile *f = vdisk_file[i];
    if (strcmp(f->name, key) != 0) continue;
    // Reopening for reading rewinds; 'w' empties the file through size 0 but keeps its block. Any
    // other mode on an existing key fails.
    if (mode[0] == 'r') {
      f->pos = 0;
      return f;
    }
    if (mode[0] == 'w') {
      f->size = 0;
      f->pos = 0;
      return f;
    }
    return nullptr;
  }
  // A new key is created only by a 'w' mode while the table has room.
  if (mode[0] != 'w' || vdisk_files >= VUSK_VDISK_FILES) return nullptr;
  cfile *f = vusk_create_buffer(0);
  if (!f) return nullptr;
  // From here the table owns the file, and vusk_fclose skips it.
  f->on_vdisk = 1;
  strcpy(f->name, key);
  vdisk_file[vdisk_files++] = f;
  return f;
}

}  // namespace

cfile *vusk_fopen_memory(void *data, int length) {
  cfile *f = static_cast<cfile *>(vusk_malloc(sizeof(cfile)));
  if (!f) return nullptr;
  f->kind = VUSK_FILE_MEMORY;
  f->data = static_cast<uint8_t *>(data);
  // A null block or a length of 0 or less gives an empty file.
  f->size = data && length > 0 ? length : 0;
  return f;
}

int vdisk_file_owned(cfile *file) {
  if (!file) return 0;
  std::lock_guard<std::mutex> lock(vdisk_mutex);
  // A linear scan under the table lock, at most VUSK_VDISK_FILES comparisons.
  for (int i = 0; i < vdisk_files; i++)
    if (vdisk_file[i] == file) return 1;
  return 0;
}

void vusk_fclose(cfile *file) {
  if (!file || vdisk_file_owned(file)) return;
  if (file->kind == VUSK_FILE_DISK && file->fp) fclose(file->fp);
  // Only an owned block (capacity non-zero) is freed; a block passed to vusk_fopen_memory stays
  // with its caller.
  if (file->kind == VUSK_FILE_MEMORY && file->capacity != 0) vusk_free(file->data);
  vusk_free(file);
}

// ------------------------------------------------------------ byte transfer

int vusk_fread(void *buffer, int item_size, int count, cfile *file) {
  if (!buffer || item_size <= 0 || count <= 0) return 0;
  // Disk reads go straight to fread and count whole items; other files go through raw_read and
  // count bytes. Example: item_size 4 and count 3 on a memory file with 10 bytes left return 10.
  if (is_disk(file))
    return static_cast<int>(fread(buffer, static_cast<size_t>(item_size), static_cast<size_t>(count), file->fp));
  return static_cast<int>(raw_read(file, buffer, static_cast<int64_t>(item_size) * count));
}

int vusk_fwrite(const void *source, int item_size, int count, cfile *file) {
  if (item_size <= 0 || count <= 0) return 0;
  int64_t n = static_cast<int64_t>(item_size) * count;
  if (is_disk(file)) {
    // The zero fill counts bytes, so dividing by item_size gives whole items written.
    if (!source) return static_cast<int>(raw_write(file, nullptr, n) / item_size);
    return static_cast<int>(fwrite(source, static_cast<size_t>(item_size), static_cast<size_t>(count), file->fp));
  }
  return static_cast<int>(raw_write(file, source, n));
}

int vusk_feof(cfile *file) {
  if (is_memory(file)) return file->pos >= file->size;
  if (is_disk(file)) return feof(file->fp) != 0;
  return 0;
}

int vusk_fgetc(cfile *file) {
  // A memory file gives 0 both for a stored 0 byte and at the end; vusk_feof tells the two apart.
  if (is_memory(file)) return file->pos < file->size ? file->data[file->pos++] : 0;
  if (is_disk(file)) return getc(file->fp);
  return 0;
}

char *vusk_fgets(char *buffer, int size, cfile *file) {
  if (is_disk(file)) {
    if (!buffer || size < 2) return nullptr;
    // Disk lines keep the newline that fgets stores; memory files use the line reader, which drops
    // the ending.
    return fgets(buffer, size, file->fp);
  }
  return vusk_fgets_sensitive(buffer, size, file);
}

int vusk_fseek(cfile *file, int offset, int whence) {
  if (whence != SEEK_CUR) return -1;
  if (is_disk(file)) return fseek(file->fp, offset, SEEK_CUR);
  if (is_memory(file)) {
    // A position before the data would read and write outside the block.
    int64_t p = static_cast<int64_t>(file->pos) + offset;
    if (p < 0) p = 0;
    // The cap keeps pos within int; a position past size is allowed, and a later write zero-fills
    // the gap.
    if (p > VUSK_MEM_CAP) p = VUSK_MEM_CAP;
    file->pos = static_cast<int>(p);
    return 0;
  }
  return 0;
}

int vusk_fprintf_1d(cfile *file, const char *format, int v) {
  char buf[1024];
  int n = snprintf(buf, sizeof buf, format, v);
  // snprintf returns the full length even when the text was cut, so the write is clamped to the
  // 1023 bytes the buffer holds. The result is 0 in every case.
  if (n > 0) raw_write(file, buf, n < 1023 ? n : 1023);
  return 0;
}

int vusk_fprintf_4x(cfile *file, const char *format, int a, int b, int c, int d) {
  char buf[1024];
  int n = snprintf(buf, sizeof buf, format, a, b, c, d);
  if (n > 0) raw_write(file, buf, n < 1023 ? n : 1023);
  return 0;
}

int vusk_fprintf_1s(cfile *file, const char *format, const char *s) {
  if (!format || !s) return 0;
  // Room for the format, the string and 16 more bytes; the clamp below covers a longer result.
  int64_t size = static_cast<int64_t>(strlen(format)) + strlen(s) + 16;
  char *buf = static_cast<char *>(vusk_malloc(size));
  if (!buf) return 0;
  int n = snprintf(buf, static_cast<size_t>(size), format, s);
  if (n > 0) raw_write(file, buf, n < size - 1 ? n : size - 1);
  vusk_free(buf);
  return 0;
}

char *vusk_fgets_sensitive(char *buffer, int size, cfile *file) {
  if (!buffer || size <= 0) return nullptr;
  buffer[0] = 0;
  // With size 1 the buffer is left as an empty string and null is returned.
  if (size < 2 || !file || at_end(file)) return nullptr;
  int c = next_byte(file);
  if (c < 0) return buffer;  // the disk data ended with this read
  int stored = 0;
  // A line that starts with CR or LF stores nothing and returns an empty string, and c keeps that
  // ending for the CR LF check.
  if (c != '\n' && c != '\r') {
    buffer[stored++] = static_cast<char>(c);
    // c is reset so that a line cut by size or by the end of the data has no ending to consume,
    // and the next call returns the rest.
    c = -1;
    while (stored < size - 1 && !at_end(file)) {
      int b = next_byte(file);
      if (b < 0) break;
      if (b == '\n' || b == '\r') {
        c = b;
        break;
      }
      buffer[stored++] = static_cast<char>(b);
    }
  }
  buffer[stored] = 0;
  // A CR followed by LF is one ending; any other byte is pushed back. Example: "ab\r\ncd" gives
  // "ab" and then "cd".
  if (c == '\r') {
    int b = next_byte(file);
    if (b >= 0 && b != '\n') unread_byte(file, b);
  }
  return buffer;
}

// ------------------------------------------------------------ typed values

int vusk_fread_int8(cfile *file) { return static_cast<int8_t>(read_le(file, 1)); }
int vusk_fread_uint8(cfile *file) { return static_cast<int>(read_le(file, 1)); }
// The sign comes from the cast to the narrow type: bytes FF FF read as int16 give -1, and as
// uint16 give 65535.
int vusk_fread_int16(cfile *file) { return static_cast<int16_t>(read_le(file, 2)); }
int vusk_fread_uint16(cfile *file) { return static_cast<int>(read_le(file, 2)); }
int vusk_fread_int32(cfile *file) { return static_cast<int32_t>(read_le(file, 4)); }
uint32_t vusk_fread_uint32(cfile *file) { return static_cast<uint32_t>(read_le(file, 4)); }
// The four bytes are taken as the float's bit pattern, so a value written by vusk_fwrite_float
// reads back the same on any host.
float vusk_fread_float(cfile *file) { return std::bit_cast<float>(static_cast<uint32_t>(read_le(file, 4))); }

// Reads n values and returns 0 whatever happened.
int vusk_fread_int32s(int32_t *dst, int n, cfile *file) {
  if (!dst) return 0;
  for (int i = 0; i < n; i++) dst[i] = static_cast<int32_t>(read_le(file, 4));
  return 0;
}

int vusk_fread_int16s(int16_t *dst, int n, cfile *file) {
  if (!dst) return 0;
  for (int i = 0; i < n; i++) dst[i] = static_cast<int16_t>(read_le(file, 2));
  return 0;
}

int vusk_fwrite_int8(int v, cfile *file) { return write_le(file, static_cast<uint8_t>(v), 1); }
int vusk_fwrite_uint8(int v, cfile *file) { return write_le(file, static_cast<uint8_t>(v), 1); }
// Each value is cut to its width before writing, so 0x12345 written as int16 stores the bytes 45
// 23.
int vusk_fwrite_int16(int v, cfile *file) { return write_le(file, static_cast<uint16_t>(v), 2); }
int vusk_fwrite_uint16(int v, cfile *file) { return write_le(file, static_cast<uint16_t>(v), 2); }
int vusk_fwrite_int32(int v, cfile *file) { return write_le(file, static_cast<uint32_t>(v), 4); }
int vusk_fwrite_uint32(uint32_t v, cfile *file) { return write_le(file, v, 4); }
int vusk_fwrite_float(cfile *file, float v) { return write_le(file, std::bit_cast<uint32_t>(v), 4); }

int vusk_fwrite_int32s(const int32_t *src, int n, cfile *file) {
  if (!src) return 0;
  for (int i = 0; i < n; i++) write_le(file, static_cast<uint32_t>(src[i]), 4);
  return 0;
}

int vusk_fwrite_int16s(const int16_t *src, int n, cfile *file) {
  if (!src) return 0;
  for (int i = 0; i < n; i++) write_le(file, static_cast<uint16_t>(src[i]), 2);
  return 0;
}

namespace {
// Fixed at compile time: on little-endian hosts the fix functions return their argument unchanged.
constexpr bool host_little = std::endian::native == std::endian::little;
}

int vusk_fix_int16(int v) {
  if (host_little) return v;
  uint16_t u = static_cast<uint16_t>(v);
  // Swaps the two bytes and restores the sign, so 0x0180 becomes 0x8001, which reads as -32767.
  return static_cast<int16_t>(static_cast<uint16_t>((u >> 8) | (u << 8)));
}

int vusk_fix_uint16(int v) {
  if (host_little) return v;
  uint16_t u = static_cast<uint16_t>(v);
  return static_cast<uint16_t>((u >> 8) | (u << 8));
}

uint32_t vusk_fix_uint32(uint32_t v) {
  if (host_little) return v;
  // Reverses all four bytes, so 0x11223344 becomes 0x44332211.
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

int vusk_fix_int32(int v) { return static_cast<int>(vusk_fix_uint32(static_cast<uint32_t>(v))); }

// ------------------------------------------------------------ buffers

cfile *vusk_create_buffer(int n) {
  if (n < 0 || n > VUSK_MEM_CAP) return nullptr;
  // The capacity is at least 4, so even a request for 0 owns a block, and the non-zero capacity
  // marks the file as growable.
  int cap = n < 4 ? 4 : n;
  cfile *f = static_cast<cfile *>(vusk_malloc(sizeof(cfile)));
  if (!f) return nullptr;
  f->data = static_cast<uint8_t *>(vusk_calloc(cap));
  if (!f->data) {
    vusk_free(f);
    return nullptr;
  }
  f->kind = VUSK_FILE_MEMORY;
  f->capacity = cap;
  return f;
}

int vusk_allocate_buffer_size(cfile *file, int64_t n) {
  if (!is_memory(file)) return -1;
  if (n < 0 || n > VUSK_MEM_CAP) return -1;
  if (file->capacity >= n) return 0;
  if (file->capacity == 0 && file->data) return -1;  // a caller's block never grows
  // Doubling: a request for 100 bytes gives a capacity of 200, clamped to VUSK_MEM_CAP.
  int64_t cap = n * 2;
  if (cap > VUSK_MEM_CAP) cap = VUSK_MEM_CAP;
  // A file with no block yet (capacity 0 and no data) gets a fresh one here and owns it from then
  // on.
  void *grown = file->data ? vusk_realloc(file->data, cap) : vusk_calloc(cap);
  if (!grown) return -1;
  file->data = static_cast<uint8_t *>(grown);
  // The new tail is zeroed, so a gap left by seeking past the end reads as zeros.
  memset(file->data + file->capacity, 0, static_cast<size_t>(cap - file->capacity));
  file->capacity = static_cast<int>(cap);
  return 0;
}

void vusk_destroy_buffer(cfile *file) { vusk_fclose(file); }

void vusk_clear_buffer(cfile *file) {
  if (!file) return;
  // Keeps the block and its capacity; only size and pos are reset.
  file->size = 0;
  file->pos = 0;
}

uint8_t *cbuffer_add_data(cfile *file, const void *data, int n) {
  if (!is_memory(file) || n < 0) return nullptr;
  int at = file->pos;
  // Stores at the current position, not at the end. The address is taken after the write because
  // growth may move the block; a write clipped by a fixed block returns null even though the part
  // that fit was stored.
  if (n > 0 && memory_write(file, data, n) != n) return nullptr;
  return file->data + at;
}

uint8_t *cbuffer_add_string(cfile *file, const char *text) {
  if (!text) return nullptr;
  // The terminating NUL is stored as well, so successive strings sit back to back, each ending in
  // 0.
  size_t n = strlen(text) + 1;
  if (n > static_cast<size_t>(VUSK_MEM_CAP)) return nullptr;
  return cbuffer_add_data(file, text, static_cast<int>(n));
}

uint8_t *cbuffer_add_uint8(cfile *file, int byte) {
  if (!is_memory(file)) return nullptr;
  uint8_t b = static_cast<uint8_t>(byte);
  return cbuffer_add_data(file, &b, 1);
}

int cbuffer_get_uint8(cfile *file) {
  // Returns 0 both for a stored 0 and past the end.
  if (!is_memory(file) || file->pos >= file->size) return 0;
  return file->data[file->pos++];
}

void vusk_file_attach() {
  // Makes destroying a VUSK_TYPE_FILE item run vusk_fclose, so virtual-disk files are still
  // spared.
  vusk_register_item_destroyer(VUSK_TYPE_FILE, [](void *item) { vusk_fclose(static_cast<cfile *>(item)); });
}
