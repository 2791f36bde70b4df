// File objects, typed I/O, byte buffers, the line reader and the virtual disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core_test_util.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_hooks.h"
#include "framework/core/vusk_memory.h"
#include "framework/core/vusk_path.h"

namespace {

using k3test::TempDir;

// A memory file over a copy of the bytes, or a disk file holding them.
struct Source {
  // Chooses the kind: true writes the bytes to a file in dir and opens it from disk, false copies
  // them into a growable memory buffer.
  bool disk;
  // Holds the folder for as long as the Source lives, so the disk file stays in place while f is
  // open.
  TempDir dir;
  std::string bytes;
  cfile *f = nullptr;
  Source(bool on_disk, const std::string &b) : disk(on_disk), bytes(b) {
    if (disk) {
      k3test::write_file(dir.file("in.bin"), bytes);
      // Opened only after write_file has returned, so the reader sees every byte; f is null when
      // the open fails, which the Disk test asserts against.
      f = vusk_fopen(dir.file("in.bin").c_str(), "rb");
    } else {
      // Writing moves pos to the end, so pos is set back to 0 afterwards; without that the first
      // read would start past the data and return nothing.
      f = vusk_create_buffer(0);
      vusk_fwrite(bytes.data(), 1, static_cast<int>(bytes.size()), f);
      f->pos = 0;
    }
  }
  // Closes either kind through the same call, so the destructor does not need to know which one
  // was made.
  ~Source() { vusk_fclose(f); }
};

// Collects each line that vusk_fgets_sensitive returns until it returns null. The guard stops at
// 1000 lines, so a reader that never returns null ends the test instead of hanging it. The buffer
// has at least one byte, so data() points at real storage even when size is 0 or negative.
std::vector<std::string> read_lines(cfile *f, int size) {
  std::vector<std::string> lines;
  std::vector<char> buf(size > 0 ? size : 1);
  for (int guard = 0; guard < 1000; guard++) {
    char *r = vusk_fgets_sensitive(buf.data(), size, f);
    if (!r) break;
    lines.emplace_back(r);
  }
  return lines;
}

// One row of the line-reader table; disk and memory files are given separate expected lines
// because they disagree at the end of the data.
struct LineCase {
  const char *what;
  std::string bytes;
  // Buffer size handed to the reader, counting the terminating zero.
  int size;
  std::vector<std::string> disk_lines;
  std::vector<std::string> memory_lines;
};

class LineReader : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineReader, Disk) {
  Source s(true, GetParam().bytes);
  ASSERT_NE(s.f, nullptr);
  EXPECT_EQ(read_lines(s.f, GetParam().size), GetParam().disk_lines);
}

TEST_P(LineReader, Memory) {
  Source s(false, GetParam().bytes);
  EXPECT_EQ(read_lines(s.f, GetParam().size), GetParam().memory_lines);
}

// Both "\r\n" and a lone "\r" end a line. With size 255 a line holds at most 254 characters, so
// 300 'q' come back as 254 and then 300 - 254 = 46. With size 1 there is room only for the
// terminator, and the first call returns null. Bytes 0x80 to 0xff are kept as text.
const LineCase line_cases[] = {
    {"mixed_endings", "ab\r\ncd\rx", 255, {"ab", "cd", "x"}, {"ab", "cd", "x"}},
    // A disk file notices its end only after a failed read.
    {"final_lf", "ab\n", 255, {"ab", ""}, {"ab"}},
    {"final_cr", "ab\r", 255, {"ab"}, {"ab"}},
    {"empty_lines", "\n\nx", 255, {"", "", "x"}, {"", "", "x"}},
    {"long_line_split",
     std::string(300, 'q'),
     255,
     {std::string(254, 'q'), std::string(46, 'q')},
     {std::string(254, 'q'), std::string(46, 'q')}},
    {"byte_255_is_text",
     "\xff"
     "ab\n\xff",
     255,
     {"\xff"
      "ab",
      "\xff"},
     {"\xff"
      "ab",
      "\xff"}},
    {"glyph_bytes_kept", "\x80\x99 \xfe\n", 255, {"\x80\x99 \xfe", ""}, {"\x80\x99 \xfe"}},
    {"size_one_reads_nothing", "abc", 1, {}, {}},
    {"empty_file", "", 255, {""}, {}},
};

// Each case's what becomes the test name, so every name has to be a unique identifier.
INSTANTIATE_TEST_SUITE_P(Table, LineReader, ::testing::ValuesIn(line_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// With a size of 4 and a count of 10, a memory file reports the 6 bytes it copied, while a disk
// file reports whole items: 6 bytes hold one 4-byte item. A negative size reads nothing.
TEST(FileIO, FreadCountsBytesInMemoryAndItemsOnDisk) {
  std::string six = "abcdef";
  Source mem(false, six), disk(true, six);
  char buf[40];
  EXPECT_EQ(vusk_fread(buf, 4, 10, mem.f), 6);
  EXPECT_EQ(vusk_fread(buf, 4, 10, disk.f), 1);
  EXPECT_EQ(vusk_fread(buf, -4, 10, mem.f), 0);
}

// Only three bytes are present, so the int32 gets 0x030201 with a zero top byte. A memory file
// then reports its end; for a disk file the feof check is skipped. A uint16 read past the end
// gives 0.
TEST(FileIO, ShortTypedReadTakesLowBytes) {
  for (bool on_disk : {false, true}) {
    Source s(on_disk, std::string("\x01\x02\x03", 3));
    EXPECT_EQ(vusk_fread_int32(s.f), 0x030201) << on_disk;
    EXPECT_TRUE(on_disk || vusk_feof(s.f));
    EXPECT_EQ(vusk_fread_uint16(s.f), 0);
  }
}

// The same sequence goes to a disk file and to a memory buffer, and both must hold the same 30
// bytes: 1+1+2+2+4+4+4 for the single values, plus 2*4 and 2*2 for the arrays.
TEST(FileIO, TypedValuesAreLittleEndianOnDiskAndInMemory) {
  TempDir dir;
  std::string path = dir.file("typed.bin");
  cfile *disk = vusk_fopen(path.c_str(), "wb");
  cfile *mem = vusk_create_buffer(0);
  ASSERT_NE(disk, nullptr);
  const int32_t ints[2] = {-2, 0x11223344};
  const int16_t shorts[2] = {-3, 0x5566};
  for (cfile *f : {disk, mem}) {
    vusk_fwrite_int8(-1, f);
    vusk_fwrite_uint8(200, f);
    vusk_fwrite_int16(-2, f);
    vusk_fwrite_uint16(0xBEEF, f);
    vusk_fwrite_int32(0x01020304, f);
    vusk_fwrite_uint32(0xCAFEBABEu, f);
    // vusk_fwrite_float takes the file first and the value second, the reverse of the other typed
    // writers.
    vusk_fwrite_float(f, 1.5f);
    vusk_fwrite_int32s(ints, 2, f);
    vusk_fwrite_int16s(shorts, 2, f);
  }
  // The disk file is closed before read_file, so its bytes are on disk when they are compared.
  vusk_fclose(disk);
  const std::string expected(
      "\xff\xc8\xfe\xff\xef\xbe\x04\x03\x02\x01\xbe\xba\xfe\xca\x00\x00\xc0\x3f"
      "\xfe\xff\xff\xff\x44\x33\x22\x11\xfd\xff\x66\x55",
      30);
  EXPECT_EQ(k3test::read_file(path), expected);
  // ASSERT rather than EXPECT, because the next line reads 30 bytes straight from mem->data.
  ASSERT_EQ(mem->size, 30);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(mem->data), 30), expected);

  disk = vusk_fopen(path.c_str(), "rb");
  // The memory buffer is rewound by hand; the disk file starts at 0 because it is opened again.
  mem->pos = 0;
  for (cfile *f : {disk, mem}) {
    EXPECT_EQ(vusk_fread_int8(f), -1);
    EXPECT_EQ(vusk_fread_uint8(f), 200);
    EXPECT_EQ(vusk_fread_int16(f), -2);
    EXPECT_EQ(vusk_fread_uint16(f), 0xBEEF);
    EXPECT_EQ(vusk_fread_int32(f), 0x01020304);
    EXPECT_EQ(vusk_fread_uint32(f), 0xCAFEBABEu);
    EXPECT_EQ(vusk_fread_float(f), 1.5f);
    int32_t i2[2];
    int16_t s2[2];
    vusk_fread_int32s(i2, 2, f);
    vusk_fread_int16s(s2, 2, f);
    EXPECT_EQ(i2[0], -2);
    EXPECT_EQ(i2[1], 0x11223344);
    EXPECT_EQ(s2[0], -3);
    EXPECT_EQ(s2[1], 0x5566);
  }
  vusk_fclose(disk);
  vusk_fclose(mem);
}

// Each writer formats into the buffer at its position, so the pieces follow one another; %02x pads
// 1 and 2 to "01" and "02".
TEST(FileIO, FormattedWriters) {
  cfile *f = vusk_create_buffer(0);
  vusk_fprintf_1d(f, "n=%d;", 42);
  vusk_fprintf_4x(f, "%02x%02x%02x%02x", 1, 2, 0xab, 0xff);
  vusk_fprintf_1s(f, "[%s]", "text");
  std::string big(2000, 'z');
  vusk_fprintf_1d(f, (big + "%d").c_str(), 1);  // cut to 1023 characters
  EXPECT_EQ(std::string(reinterpret_cast<char *>(f->data), f->size), "n=42;0102abff[text]" + std::string(1023, 'z'));
  vusk_fclose(f);
}

// Only SEEK_CUR moves a memory file. SEEK_SET returns -1 and leaves pos alone, so after 'c' the
// next byte is 'd'. A move of -100 stops at 0.
TEST(FileIO, SeekOnlyFromCurrentPosition) {
  Source s(false, "abcdef");
  EXPECT_EQ(vusk_fseek(s.f, 2, SEEK_CUR), 0);
  EXPECT_EQ(vusk_fgetc(s.f), 'c');
  EXPECT_EQ(vusk_fseek(s.f, 2, SEEK_SET), -1);
  EXPECT_EQ(vusk_fgetc(s.f), 'd');
  vusk_fseek(s.f, -100, SEEK_CUR);  // never before the data
  EXPECT_EQ(s.f->pos, 0);
  vusk_fseek(s.f, 100, SEEK_CUR);
  EXPECT_EQ(vusk_fgetc(s.f), 0);  // memory files give 0 at the end
  Source d(true, "ab");
  // On disk, moving to the end of the 2 bytes makes the next vusk_fgetc give EOF, where a memory
  // file gives 0.
  vusk_fseek(d.f, 2, SEEK_CUR);
  EXPECT_EQ(vusk_fgetc(d.f), EOF);
}

// ------------------------------------------------------------ buffers

TEST(Buffer, GrowsToTwiceTheNeed) {
  // A request for 0 bytes still gets a capacity of 4.
  cfile *b = vusk_create_buffer(0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->capacity, 4);
  vusk_fwrite("12345", 1, 5, b);
  // Five bytes do not fit in 4, so the capacity becomes 2 * 5 = 10.
  EXPECT_EQ(b->capacity, 10);
  EXPECT_EQ(b->size, 5);
  // Clearing sets size back to 0 but keeps the storage, so capacity stays at 10.
  vusk_clear_buffer(b);
  EXPECT_EQ(b->size, 0);
  EXPECT_EQ(b->capacity, 10);
  vusk_destroy_buffer(b);
}

TEST(Buffer, AddUint8) {
  cfile *b = vusk_create_buffer(0);
  // The returned pointer is the place where the byte was stored, here the start of data.
  EXPECT_EQ(cbuffer_add_uint8(b, 'a'), b->data);
  for (int i = 0; i < 3; i++) cbuffer_add_uint8(b, 'b' + i);
  EXPECT_EQ(b->capacity, 4);
  // The fifth byte needs 5 bytes of room, which is more than 4, so the buffer grows to 10. The
  // returned pointer is compared with data after the growth.
  uint8_t *fifth = cbuffer_add_uint8(b, 'e');
  EXPECT_EQ(b->capacity, 10);
  EXPECT_EQ(fifth, b->data + 4);
  EXPECT_EQ(b->size, 5);
  b->pos = 0;
  EXPECT_EQ(cbuffer_get_uint8(b), 'a');
  b->pos = 5;
  // Reading at pos == size gives 0 and leaves pos where it was.
  EXPECT_EQ(cbuffer_get_uint8(b), 0);
  EXPECT_EQ(b->pos, 5);
  // Appended at the end (size 5) together with its terminator, so size becomes 5 + 3 = 8.
  uint8_t *s = cbuffer_add_string(b, "hi");
  EXPECT_STREQ(reinterpret_cast<char *>(s), "hi");
  EXPECT_EQ(b->size, 8);
  vusk_destroy_buffer(b);
}

// A write that ends inside the data overwrites bytes in place: "XY" at pos 1 changes "abcdef" to
// "aXYdef", and size stays 6.
TEST(Buffer, WriteInTheMiddleKeepsSize) {
  cfile *b = vusk_create_buffer(0);
  vusk_fwrite("abcdef", 1, 6, b);
  b->pos = 1;
  vusk_fwrite("XY", 1, 2, b);
  EXPECT_EQ(b->size, 6);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b->data), 6), "aXYdef");
  // pos is 3 after "XY", so bytes 3 to 5 become zero and size is still 6.
  vusk_fwrite(nullptr, 1, 3, b);  // a null source writes zeros
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b->data), 6), std::string("aXY\0\0\0", 6));
  vusk_destroy_buffer(b);
}

TEST(Buffer, HugeSizesAreRefused) {
  // Sizes from 0x40000001 up, and negative sizes, give no buffer at all.
  EXPECT_EQ(vusk_create_buffer(0x40000001), nullptr);
  EXPECT_EQ(vusk_create_buffer(-1), nullptr);
  cfile *b = vusk_create_buffer(0);
  EXPECT_EQ(vusk_allocate_buffer_size(b, INT64_C(0x40000001)), -1);
  char byte = 1;
  // The product overflows 32 bits; nothing is read from the source or written.
  EXPECT_EQ(vusk_fwrite(&byte, 0x10000, 0x10000, b), 0);
  // A byte count of 0x7FFFFFFF is refused as well; size and capacity keep the 0 and 4 they started
  // with.
  EXPECT_EQ(vusk_fwrite(&byte, 1, 0x7FFFFFFF, b), 0);
  EXPECT_EQ(b->size, 0);
  EXPECT_EQ(b->capacity, 4);
  vusk_destroy_buffer(b);
}

// A memory file over the caller's block has a fixed size. A write of 4 bytes at pos 2 into the
// 4-byte block stores only 2, and adding a byte returns null because the block cannot grow.
TEST(Buffer, FixedMemoryFileNeverGrows) {
  char block[4] = {'a', 'b', 'c', 'd'};
  cfile *f = vusk_fopen_memory(block, 4);
  f->pos = 2;
  EXPECT_EQ(vusk_fwrite("XYZW", 1, 4, f), 2);
  EXPECT_EQ(std::string(block, 4), "abXY");
  EXPECT_EQ(f->size, 4);
  EXPECT_EQ(cbuffer_add_uint8(f, 'q'), nullptr);
  vusk_fclose(f);  // the block stays the caller's
  EXPECT_EQ(block[0], 'a');
}

// ------------------------------------------------------------ virtual disk

TEST(VirtualDisk, ReadingFallsBackByKey) {
  // The virtual-disk key is the last part of the path, so "somewhere/" is dropped and the name is
  // "vd_fallback.txt".
  cfile *v = vusk_fopen_vdisk("somewhere/vd_fallback.txt", "w");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->on_vdisk, 1);
  EXPECT_STREQ(v->name, "vd_fallback.txt");
  vusk_fwrite("hello", 1, 5, v);
  vusk_fclose(v);
  // A plain open with another folder in front of the same name finds the virtual file; it returns
  // the same object with pos back at 0.
  cfile *r = vusk_fopen("a/b/vd_fallback.txt", "r");
  EXPECT_EQ(r, v);
  EXPECT_EQ(r->pos, 0);
  char buf[8] = {};
  EXPECT_EQ(vusk_fread(buf, 1, 8, r), 5);
  EXPECT_STREQ(buf, "hello");
  vusk_fclose(r);
  EXPECT_EQ(vusk_fopen("VD_FALLBACK.txt", "r"), nullptr);  // keys are case-sensitive
}

// A file the application only registered is made the first time it is read.
// Virtual-disk files last as long as the process, so each run of this test
// makes a key of its own.
TEST(VirtualDisk, AMissingFileIsAskedForOnceAndThenFound) {
  // The hook is a lambda with no captures, so everything it shares with the test is static. runs
  // gives each repetition its own key.
  static int runs = 0;
  static std::string made;
  made = "vd_made_on_read_" + std::to_string(runs++) + ".k3";
  static std::vector<std::string> asked;
  asked.clear();
  vusk_hooks.vdisk_missing = [](const char *name) {
    asked.push_back(name);
    // For any other name the hook returns 0, and the open that asked for it returns null.
    if (made != name) return 0;
    cfile *w = vusk_fopen_vdisk(name, "w");
    vusk_fwrite("made", 1, 4, w);
    vusk_fclose(w);
    return 1;
  };
  cfile *r = vusk_fopen(("some/folder/" + made).c_str(), "r");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->size, 4);
  EXPECT_EQ(vusk_fopen(made.c_str(), "r"), r);  // there now: not asked again
  EXPECT_EQ(vusk_fopen("vd_never_there.k3", "r"), nullptr);
  EXPECT_EQ(vusk_fopen_vdisk("vd_new_for_writing.k3", "w") != nullptr, true);  // writing asks nothing
  // Cleared before the last check, so a failing EXPECT cannot leave the hook set for later tests.
  vusk_hooks.vdisk_missing = nullptr;
  // The hook is asked only when a read finds nothing: once for the made file and once for the
  // missing one. The second open of made and the open for writing are not asked.
  EXPECT_EQ(asked, (std::vector<std::string>{made, "vd_never_there.k3"}));
}

TEST(VirtualDisk, WritingOnDiskNeverTouchesIt) {
  TempDir dir;
  // A virtual file and a disk file share the name vd_disk_first.txt.
  cfile *v = vusk_fopen_vdisk("vd_disk_first.txt", "w");
  vusk_fwrite("memory", 1, 6, v);
  std::string path = dir.file("vd_disk_first.txt");
  cfile *d = vusk_fopen(path.c_str(), "wb");
  ASSERT_NE(d, nullptr);
  // Opening a real path for writing makes a disk file, even though the name is a virtual-disk key;
  // v keeps its 6 bytes.
  EXPECT_EQ(d->kind, VUSK_FILE_DISK);
  vusk_fwrite("disk", 1, 4, d);
  vusk_fclose(d);
  EXPECT_EQ(v->size, 6);
  cfile *r = vusk_fopen(path.c_str(), "rb");  // the disk file wins
  EXPECT_EQ(r->kind, VUSK_FILE_DISK);
  vusk_fclose(r);
}

TEST(VirtualDisk, ReopenForWritingEmptiesTheSameObject) {
  cfile *a = vusk_fopen_vdisk("vd_twice.txt", "w");
  vusk_fwrite("abc", 1, 3, a);
  // Same key under another folder: the same object comes back with size and pos set to 0, not a
  // second file.
  cfile *b = vusk_fopen_vdisk("x/vd_twice.txt", "wb");
  EXPECT_EQ(a, b);
  EXPECT_EQ(b->size, 0);
  EXPECT_EQ(b->pos, 0);
  EXPECT_EQ(vdisk_file_owned(b), 1);
  vusk_fwrite("zz", 1, 2, b);
  vusk_fclose(b);
  // Reading the key again sees only "zz", the bytes written after the reopen.
  cfile *c = vusk_fopen_vdisk("vd_twice.txt", "r");
  EXPECT_EQ(c->size, 2);
  EXPECT_EQ(vusk_fgetc(c), 'z');
}

TEST(VirtualDisk, OtherModesAndBadKeysAreRefused) {
  // Append mode is refused both before and after the key exists; "r" on a key never written gives
  // null.
  EXPECT_EQ(vusk_fopen_vdisk("vd_append.txt", "a"), nullptr);
  vusk_fopen_vdisk("vd_append.txt", "w");
  EXPECT_EQ(vusk_fopen_vdisk("vd_append.txt", "a"), nullptr);
  EXPECT_EQ(vusk_fopen_vdisk("vd_missing.txt", "r"), nullptr);
  std::string key63(63, 'k'), key64(64, 'k');
  // The key limit counts only the last part of the path: 63 characters pass even with "dir/" in
  // front, and 64 are refused.
  EXPECT_NE(vusk_fopen_vdisk(("dir/" + key63).c_str(), "w"), nullptr);
  EXPECT_EQ(vusk_fopen_vdisk(key64.c_str(), "w"), nullptr);
  cfile *own = vusk_create_buffer(0);
  // A buffer made with vusk_create_buffer is not one of the virtual disk's files.
  EXPECT_EQ(vdisk_file_owned(own), 0);
  vusk_fclose(own);
}

TEST(VirtualDisk, DiskOnlyOpenSkipsIt) {
  vusk_fopen_vdisk("vd_disk_only.txt", "w");
  // vusk_fopen_disk looks only at the real disk and finds nothing there, while vusk_fopen also
  // searches the virtual disk.
  EXPECT_EQ(vusk_fopen_disk("vd_disk_only.txt", "r"), nullptr);
  EXPECT_NE(vusk_fopen("vd_disk_only.txt", "r"), nullptr);
}

TEST(FileIO, OtherKindsDoNothing) {
  cfile *f = vusk_create_buffer(0);
  // Kind 7 is neither memory nor disk, so writes, reads, typed reads and line reads all return 0
  // or null.
  f->kind = 7;
  char buf[4];
  EXPECT_EQ(vusk_fwrite("ab", 1, 2, f), 0);
  EXPECT_EQ(vusk_fread(buf, 1, 2, f), 0);
  EXPECT_EQ(vusk_fread_int32(f), 0);
  EXPECT_EQ(vusk_fgets_sensitive(buf, 4, f), nullptr);
  // Set back to memory so that vusk_fclose releases the buffer as the memory file it was made as.
  f->kind = VUSK_FILE_MEMORY;
  vusk_fclose(f);
}

}  // namespace

namespace {

// Nothing but a regular file is opened, and no open waits: a fifo with no
// other end would hold open() for reading or writing for ever, and a reader
// of a fifo or a device would never see its end.
TEST(DiskFiles, OnlyRegularFilesOpenAndNoOpenWaits) {
  TempDir dir;
  const std::string fifo = dir.file("ff.k3"), folder = dir.file("sub"), plain = dir.file("plain.k3");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  k3test::write_file(plain, "abc");
  // Each mode is tried on the fifo through both open paths, and on the folder through the
  // disk-only path.
  for (const char *mode : {"r", "rb", "w", "wb", "a", "r+"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(vusk_fopen_disk(fifo.c_str(), mode), nullptr);
    EXPECT_EQ(vusk_fopen(fifo.c_str(), mode), nullptr);
    EXPECT_EQ(vusk_fopen_disk(folder.c_str(), mode), nullptr);
  }
  // The low-level open refuses the fifo even with O_CREAT and O_APPEND, and refuses /dev/null, a
  // device, even for reading.
  EXPECT_EQ(vusk_open_regular(fifo.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0666), -1);
  EXPECT_EQ(vusk_open_regular("/dev/null", O_RDONLY, 0), -1);
  EXPECT_EQ(vusk_file_exists(fifo.c_str()), 0);

  // Append mode on a regular file adds after "abc", which leaves "abcd" and a size of 4.
  cfile *f = vusk_fopen_disk(plain.c_str(), "a");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(vusk_fwrite("d", 1, 1, f), 1);
  vusk_fclose(f);
  f = vusk_fopen(plain.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(vusk_fsize(f), 4);
  char b[8] = {};
  EXPECT_EQ(vusk_fread(b, 1, 8, f), 4);
  EXPECT_STREQ(b, "abcd");
  vusk_fclose(f);
}

// A file with a second name is not written through either: a hard link
// planted in the carts root to a file elsewhere once carried printh's lines
// (or its truncation) into that file. It may still be read.
TEST(DiskFiles, AFileWithASecondNameIsNotWritten) {
  TempDir dir;
  const std::string outside = dir.file("outside.txt"), link = dir.file("hl.k3l");
  k3test::write_file(outside, "keep");
  ASSERT_EQ(::link(outside.c_str(), link.c_str()), 0);
  // Appending, truncating and read-write opens are all refused while the file has two names.
  for (int flags : {O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, O_RDWR}) {
    SCOPED_TRACE(flags);
    EXPECT_EQ(vusk_open_regular(link.c_str(), flags, 0666), -1);
  }
  EXPECT_EQ(vusk_fopen_disk(link.c_str(), "wb"), nullptr);
  EXPECT_EQ(k3test::read_file(outside), "keep");
  // A read-only open of the same file succeeds.
  int fd = vusk_open_regular(link.c_str(), O_RDONLY, 0);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  // With one name again it is written, and truncated when asked.
  ASSERT_EQ(unlink(outside.c_str()), 0);
  // After the unlink the file has one name, so a write with O_TRUNC is allowed and empties it.
  fd = vusk_open_regular(link.c_str(), O_WRONLY | O_TRUNC, 0);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(k3test::read_file(link), "");
}

// The size is told from the open file, so a sparse 2 GiB file is refused
// without reading a byte of it.
TEST(DiskFiles, TooLargeIsToldWithoutReading) {
  TempDir dir;
  const std::string big = dir.file("big.k3");
  int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(fd, 0);
  // ftruncate makes a 2 GiB file without writing any data, so the size comes from the open file
  // and not from reading it.
  ASSERT_EQ(ftruncate(fd, int64_t{2} << 30), 0);
  close(fd);
  k3test::CapturedLog log;
  cfile *f = vusk_fopen(big.c_str(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(vusk_fsize(f), int64_t{2} << 30);
  // A limit equal to the size is not too large: the result is 0 and nothing is logged. A smaller
  // limit gives 1 and a log line that names the path.
  EXPECT_EQ(vusk_file_too_large(f, int64_t{2} << 30, big.c_str()), 0);
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(vusk_file_too_large(f, 0x80000, big.c_str()), 1);
  EXPECT_NE(log.text().find("file too large to read: " + big), std::string::npos) << log.text();
  vusk_fclose(f);
}

}  // namespace
