// Images: PNG (through lodepng), and the framework's own TGA and BMP codecs,
// plus the zlib entry points lodepng provides.
//
// Loaded PNG, BMP and 32-bit TGA images are 32-bit bitmaps of 0xAARRGGBB
// words. Every loader treats its input as untrusted: header fields are
// checked before anything is decoded or allocated.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct cbitmap;
struct cfile;

// Sides above this are refused before decoding.
constexpr unsigned VUSK_PNG_MAX_SIDE = 16384;
// So are pictures of more pixels: 64 MiB of RGBA, far above any picture the
// player reads (carts, labels, interface art), and what a small machine can
// spare for one decode.
constexpr uint64_t VUSK_PNG_MAX_PIXELS = 4096 * 4096;
// Why a picture was refused before decoding (lodepng's own codes end below
// 100).
constexpr unsigned VUSK_PNG_ERROR_SIDE = 334;    // a side is 0 or above VUSK_PNG_MAX_SIDE
constexpr unsigned VUSK_PNG_ERROR_PIXELS = 335;  // more than VUSK_PNG_MAX_PIXELS
constexpr unsigned VUSK_PNG_ERROR_DATA = 336;    // more than its compressed data could inflate to
// Larger PNG files are not read.
constexpr int64_t VUSK_PNG_MAX_FILE = 0x10000000;

// ---- PNG

cbitmap *vusk_load_png_from_file(cfile *file);
cbitmap *vusk_load_png(const char *path);
cbitmap *vusk_load_png_from_memory(const unsigned char *data, size_t size);
// 0 written; 1 when the bitmap is unusable, encoding fails or the file cannot
// be written whole. 8-bit bitmaps go through the display palette with index
// 0 fully transparent.
int vusk_save_png(const char *path, cbitmap *bitmap);
// Encodes to a PNG held in memory; the caller releases *out with
// vusk_release_png_buffer. 0 on success.
int vusk_encode_png(cbitmap *bitmap, unsigned char **out, size_t *out_size);

// 1 when the file decodes whole as a PNG picture within the limits above.
// Touches no shared state: safe on any thread.
int vusk_png_file_decodes(const char *path);

// Reads only the header: 0 and the picture's size, or lodepng's error code.
unsigned vusk_inspect_png(const unsigned char *data, size_t size, unsigned *width, unsigned *height);

// Decodes the whole file to 8-bit RGBA. 0 on success, else an error code
// (100 null file, 333 a disk file too large or of unknown size, one of the
// VUSK_PNG_ERROR codes above, otherwise lodepng's). *image is released with
// vusk_release_png_buffer.
unsigned LodePNG_decode32_vusk_file(unsigned char **image, unsigned *width, unsigned *height, cfile *file);
unsigned LodePNG_decode_vusk_file(unsigned char **image, unsigned *width, unsigned *height, cfile *file,
                                  int colour_type, unsigned bit_depth);
// Buffers made by lodepng go back through the library's own allocator.
void vusk_release_png_buffer(void *buffer);

// ---- TGA and BMP (0 written, 1 refused or not opened)

int vusk_save_tga(const char *path, cbitmap *bitmap);
cbitmap *vusk_load_tga(const char *path);
int vusk_save_bmp(const char *path, cbitmap *bitmap);
cbitmap *vusk_load_bmp(const char *path);
// BMP first, then TGA.
cbitmap *vusk_load_image(const char *path);
// The colour map (256 red, green, blue triples) of the last TGA read that
// carried 24-bit map entries.
unsigned char *get_tga_palette();

// Decoders over bytes already in memory (the loaders above read the file and
// call these). Null for anything malformed.
cbitmap *vusk_decode_tga(const unsigned char *data, size_t size);
cbitmap *vusk_decode_bmp(const unsigned char *data, size_t size);

// ---- zlib (lodepng's); outputs are released with vusk_release_png_buffer

unsigned vusk_compress(const unsigned char *in, size_t in_size, unsigned char **out, size_t *out_size);
unsigned vusk_decompress(const unsigned char *in, size_t in_size, unsigned char **out, size_t *out_size);
void vusk_set_zlib_window_size(unsigned n);

// Shared by the image loaders: the bytes from the file's position to its end,
// at most cap of them. False when the file is null, of an unknown kind, of
// unknown size or larger than cap.
bool vusk_image_read_all(cfile *file, std::vector<unsigned char> &out, int64_t cap);

// Shared by the loaders of formats decoded from memory: opens path, reads it
// whole and decodes it, logging "<name> <path> " and then "ok", "failed" or
// "not found". Null unless all of that succeeds.
cbitmap *vusk_image_load_with(const char *name, const char *path,
                              cbitmap *(*decode)(const unsigned char *data, size_t size));
