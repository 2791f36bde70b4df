// Linux framebuffer back end.
#include "framework/platform/vusk_fb.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/raster/vusk_bitmap.h"
#include "framework/platform/vusk_screen.h"

// Read only when vusk_video_init_fb opens the device, so a different path must be set before that
// call.
char vusk_fb_path[256] = "/dev/fb0";

namespace {

// Gives vusk_fb_ioctl a fixed three-argument target to start from, since ioctl itself is variadic.
int system_ioctl(int fd, unsigned long request, void *arg) { return ioctl(fd, request, arg); }

// -1 while nothing is open; init and exit both key off it, so every other piece of state is
// meaningful only while it is 0 or more.
int fbfd = -1;
unsigned char *fbp = nullptr;
// The length actually mapped: munmap needs it back, and the blit checks each row against it.
int64_t screensize = 0;
fb_var_screeninfo vinfo;
fb_fix_screeninfo finfo;
// 32-bit copy of an 8-bit bitmap, kept between frames while the size stays the same and freed at
// exit.
cbitmap *bmp32 = nullptr;

// Prints and flushes the message, then closes the descriptor; callers return 1 afterwards, so the
// module state stays unopened.
void fail_open(int fd, const char *message) {
  printf("%s\n", message);
  fflush(stdout);
  close(fd);
}

}  // namespace

vusk_fb_ioctl_fn vusk_fb_ioctl = system_ioctl;

int vusk_video_init_fb() {
  // A second init while the device is open changes nothing and reports success.
  if (fbfd >= 0) return 0;
  printf("Opening framebuffer..\n");
  // O_CLOEXEC keeps the device descriptor out of programs started by the player.
  int fd = open(vusk_fb_path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    printf("error: could not open %s. Perhaps try as root?\n", vusk_fb_path);
    fflush(stdout);
    return 1;
  }
  // Zeroed first, so fields a control call does not fill read as 0, not as leftovers from an
  // earlier open.
  memset(&finfo, 0, sizeof finfo);
  memset(&vinfo, 0, sizeof vinfo);
  if (vusk_fb_ioctl(fd, FBIOGET_FSCREENINFO, &finfo) != 0) {
    fail_open(fd, "error: could not read FBIOGET_FSCREENINFO");
    return 1;
  }
  if (vusk_fb_ioctl(fd, FBIOGET_VSCREENINFO, &vinfo) != 0) {
    fail_open(fd, "error: could not read FBIOGET_VSCREENINFO");
    return 1;
  }
  // Every pixel is written as one 32-bit word; other depths would need a
  // conversion this back end does not have.
  if (vinfo.bits_per_pixel != 32) {
    printf("error: framebuffer depth %u is not supported (32 bits per pixel needed)\n", vinfo.bits_per_pixel);
    fflush(stdout);
    close(fd);
    return 1;
  }
  // Map what the device says its memory is, which covers row padding and
  // panning; row strides come from line_length.
  int64_t size = finfo.smem_len;
  // Fallback when the device reports no memory length: rows times stride, for example 7680 bytes
  // per row times 2160 virtual rows gives 16588800 bytes.
  if (size <= 0) size = (int64_t)finfo.line_length * (vinfo.yres_virtual ? vinfo.yres_virtual : vinfo.yres);
  struct stat st;
  // When the path names a regular file, the mapping is cut to the file's length so no mapped page
  // lies past its end.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < size) size = st.st_size;
  // A size of 0 or less skips mmap and takes the failure path.
  void *p = size > 0 ? mmap(nullptr, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (p == MAP_FAILED) {
    fail_open(fd, "error: could not map framebuffer");
    return 1;
  }
  // State is stored only after every step has succeeded.
  fbfd = fd;
  fbp = static_cast<unsigned char *>(p);
  screensize = size;
  printf("Opened framebuffer: %dx%d %d bpp\n", (int)vinfo.xres, (int)vinfo.yres, (int)vinfo.bits_per_pixel);
  fflush(stdout);
  // The visible resolution, not the virtual one, becomes the desktop size.
  vusk_set_desktop_size((int)vinfo.xres, (int)vinfo.yres);
  return 0;
}

int vusk_video_exit_fb() {
  if (fbfd >= 0) {
    munmap(fbp, (size_t)screensize);
    close(fbfd);
  }
  fbfd = -1;
  fbp = nullptr;
  screensize = 0;
  vusk_destroy_bitmap(bmp32);
  bmp32 = nullptr;
  return 0;
}

void blit_from_8_to_32(cbitmap *src, void *dst, int sx, int sy, int w, int h, int pitch) {
  // Anything but an 8-bit bitmap with row pointers and a palette is silently skipped.
  if (!src || !dst || !src->rows || src->bpp != 8 || !vusk_palette) return;
  // A negative origin shrinks the rectangle instead of reading before the bitmap: sx = -3 with w =
  // 10 becomes sx = 0 with w = 7.
  if (sx < 0) {
    w += sx;
    sx = 0;
  }
  if (sy < 0) {
    h += sy;
    sy = 0;
  }
  if (w > src->width - sx) w = src->width - sx;
  if (h > src->height - sy) h = src->height - sy;
  if (w <= 0 || h <= 0) return;
  // Each palette entry is looked up once; after that, every pixel is one table index.
  uint32_t table[256];
  for (int i = 0; i < 256; i++) table[i] = vusk_palette_colour(vusk_palette, i);
  unsigned char *out = static_cast<unsigned char *>(dst);
  for (int j = 0; j < h; j++) {
    const unsigned char *s = src->rows[sy + j] + sx;
    // pitch is in bytes, so destination rows may be wider than w words.
    uint32_t *d = reinterpret_cast<uint32_t *>(out + (int64_t)pitch * j);
    for (int i = 0; i < w; i++) d[i] = table[s[i]];
  }
}

void vusk_blit_to_video_fb(cbitmap *bitmap) {
  if (fbfd < 0 || !bitmap || !bitmap->rows || bitmap->width <= 0 || bitmap->height <= 0) return;
  const int xres = (int)vinfo.xres, yres = (int)vinfo.yres;
  const int w = bitmap->width, h = bitmap->height;
  // No downscaling: a bitmap bigger than the screen in either direction is not drawn.
  if (w > xres || h > yres) return;
  // The largest whole factor that fits both ways: a 320x180 bitmap on 1920x1080 gives min(6, 6) =
  // 6.
  int f = xres / w < yres / h ? xres / w : yres / h;
  if (f < 1) f = 1;
  cbitmap *pic = bitmap;
  if (bitmap->bpp == 8) {
    if (bmp32 && (bmp32->width != w || bmp32->height != h)) {
      vusk_destroy_bitmap(bmp32);
      bmp32 = nullptr;
    }
    if (!bmp32) bmp32 = vusk_create_bitmap(w, h, 32);
    if (!bmp32) return;
    blit_from_8_to_32(bitmap, bmp32->pixels, 0, 0, w, h, w * 4);
    pic = bmp32;
  } else if (bitmap->bpp != 32) {
    return;
  }
  // Centres the enlarged picture inside the panned view: xres 1920, w 320 and f 6 give 960 +
  // xoffset - 960, which is just xoffset.
  const int64_t x0 = (int64_t)xres / 2 + vinfo.xoffset - (int64_t)w * f / 2;
  const int64_t y0 = (int64_t)yres / 2 + vinfo.yoffset - (int64_t)h * f / 2;
  const int64_t row_bytes = (int64_t)w * f * 4;
  if (x0 < 0) return;
  for (int i = 0; i < h * f; i++) {
    // A row whose bytes would fall before the mapping or past screensize is skipped, and the rows
    // that do fit are still drawn.
    const int64_t off = x0 * 4 + (int64_t)finfo.line_length * (y0 + i);
    if (off < 0 || off + row_bytes > screensize) continue;
    // i / f repeats each source row f times.
    const uint32_t *s = reinterpret_cast<const uint32_t *>(pic->rows[i / f]);
    uint32_t *d = reinterpret_cast<uint32_t *>(fbp + off);
    // Columns repeat like rows, so every source pixel gets exactly f.
    for (int c = 0; c < w; c++)
      for (int k = 0; k < f; k++) *d++ = s[c];
  }
}

void vusk_flip_screen_fb() { printf("vusk_flip_screen_fb: deleteme\n"); }
