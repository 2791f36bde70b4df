#include "cart/capture/k3_capture.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "cart/ccart.h"
#include "framework/archive/vusk_image.h"
#include "framework/core/vusk_file.h"
#include "framework/core/vusk_folders.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_path.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_blit.h"

#if defined(__SANITIZE_ADDRESS__)
// giflib 5.2's EGifPutImageDesc drops its copy of an image's local colour
// table when the next image has none; nothing outside the library can reach
// it to free it (one small table a saved GIF). The library has no frame
// pointers, so the report's stack ends at the maker of the table.
extern "C" const char *__lsan_default_suppressions() { return "leak:GifMakeMapObject\n"; }
#endif

cbitmap *video_clip[K3_VIDEO_SLOTS];
int video_clip_index;
int video_manual_start;

namespace {

// Slots 0 to made - 1 hold bitmaps; the ring only ever moves pointers among
// them, so the made slots stay a prefix.
int video_clip_made;

int setting(const int *word, int fallback) { return word ? *word : fallback; }

// Settings come from config.txt and the command line unchecked: a length of
// 0 or less turns recording off, longer ones stop at the ring's size.
int ring_capacity() {
  if (video_manual_start) return K3_VIDEO_SLOTS;
  int len = setting(ccart_hooks.capture.gif_len, 8);
  if (len <= 0) return 0;
  return std::min(len, K3_VIDEO_SLOTS / K3_VIDEO_FPS) * K3_VIDEO_FPS;
}

int gif_output_scale() { return std::clamp(setting(ccart_hooks.capture.gif_scale, 3), 1, 8); }

// Every slot up to n holds a bitmap; false when one could not be made.
bool make_slots(int n) {
  while (video_clip_made < n) {
    cbitmap *b = vusk_create_bitmap(128, 128, 8);
    if (!b) return false;
    video_clip[video_clip_made++] = b;
  }
  return true;
}

void copy_frame(cbitmap *src, cbitmap *dst) {
  for (int y = 0; y < 128; y++) {
    if (y < src->height) {
      int w = std::min(src->width, 128);
      memcpy(dst->rows[y], src->rows[y], (size_t)w);
      if (w < 128) memset(dst->rows[y] + w, 0, (size_t)(128 - w));
    } else {
      memset(dst->rows[y], 0, 128);
    }
  }
}

// An 8-bit bitmap with pixel rows to read.
bool usable_8bit(const cbitmap *b) { return b && b->bpp == 8 && b->rows && b->width > 0 && b->height > 0; }

}  // namespace

void record_video_frame(cbitmap *frame) {
  int n = ring_capacity();
  if (n <= 0 || !usable_8bit(frame)) return;
  // A ring that shrank under its frames keeps its oldest n - 1.
  if (video_clip_index > n - 1) video_clip_index = n - 1;
  // A slot is made when it is first filled: a long ring costs only what it holds.
  if (!make_slots(video_clip_index + 1)) return;
  cbitmap *slot = video_clip[video_clip_index];
  copy_frame(frame, slot);
  if (ccart_hooks.capture.draw_glitch) ccart_hooks.capture.draw_glitch(slot);
  if (video_clip_index < n - 1) {
    video_clip_index++;
  } else {
    cbitmap *oldest = video_clip[0];
    memmove(video_clip, video_clip + 1, sizeof(cbitmap *) * (size_t)(n - 1));
    video_clip[n - 1] = oldest;
  }
}

void reset_video(int mode) {
  if (mode == 0 || mode == 1) video_manual_start = mode;
  video_clip_index = 0;
}

int get_current_gif_len() { return video_clip_index / K3_VIDEO_FPS; }

const char *get_output_file_name_base() {
  static char base[256];
  base[0] = 0;
  if (ccart_hooks.capture.title) ccart_hooks.capture.title(base, sizeof base);
  base[sizeof base - 1] = 0;
  // The title names files: anything but letters, digits, '-', '_' and a
  // '.' after the first character becomes '_'.
  for (int n = 0; base[n]; n++) {
    const unsigned char c = (unsigned char)base[n];
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || (c == '.' && n > 0);
    if (!keep) base[n] = '_';
  }
  if (!base[0]) snprintf(base, sizeof base, "KUVO-3");
  return base;
}

namespace {

char last_capture_file[VUSK_PATH_MAX];

}  // namespace

bool k3_capture_next_file(const char *pattern, char *out) {
  const char *base = get_output_file_name_base();
  char name[VUSK_PATH_MAX];
  for (int i = 0; i < 1000000; i++) {
    snprintf(name, sizeof name, pattern, base, i);
    vusk_prefix_with_desktop_path(name, out);
    if (!vusk_file_exists(out)) {
      snprintf(last_capture_file, sizeof last_capture_file, "%s", out);
      return true;
    }
  }
  return false;
}

const char *k3_capture_last_file() { return last_capture_file; }

namespace {

// A block whose bytes giflib frees with free(): it must come from malloc.
bool add_extension(SavedImage *sp, int function, const unsigned char *bytes, int count) {
  auto *blocks = static_cast<ExtensionBlock *>(
      realloc(sp->ExtensionBlocks, sizeof(ExtensionBlock) * (size_t)(sp->ExtensionBlockCount + 1)));
  if (!blocks) return false;
  sp->ExtensionBlocks = blocks;
  auto *data = static_cast<GifByteType *>(malloc((size_t)count));
  if (!data) return false;
  memcpy(data, bytes, (size_t)count);
  ExtensionBlock &e = blocks[sp->ExtensionBlockCount++];
  e.Function = function;
  e.ByteCount = count;
  e.Bytes = data;
  return true;
}

// Fills the file's description and its images from the ring. Everything
// attached to gif is giflib's to free from here on.
bool build_gif(GifFileType *gif) {
  const int s = gif_output_scale();
  const int side = 128 * s;
  const int frames = video_clip_index;

  int colours = 18;
  for (int i = 0; i < frames && colours == 18; i++)
    for (int p = 0; p < 128 * 128; p++)
      if (video_clip[i]->pixels[p] >= 16) {
        colours = 256;
        break;
      }

  GifColorType table[256] = {};
  for (int i = 0; i < colours; i++) {
    const unsigned char *rgb = vusk_palette ? vusk_palette->rgb + 3 * i : nullptr;
    if (rgb) table[i] = {rgb[0], rgb[1], rgb[2]};
  }
  const int map_size = 1 << GifBitSize(colours);
  gif->SColorMap = GifMakeMapObject(map_size, table);
  if (!gif->SColorMap) return false;
  gif->SWidth = side;
  gif->SHeight = side;
  gif->SColorResolution = colours;
  gif->SBackGroundColor = 0;

  static const unsigned char netscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  static const unsigned char forever[] = {1, 0, 0};
  static const unsigned char control[] = {1, 3, 0, 17};

  for (int i = 0; i < frames; i++) {
    SavedImage *sp = GifMakeSavedImage(gif, nullptr);
    if (!sp) return false;
    sp->ImageDesc.Left = sp->ImageDesc.Top = 0;
    sp->ImageDesc.Width = sp->ImageDesc.Height = side;
    sp->ImageDesc.Interlace = false;
    if (i == 0) {
      sp->ImageDesc.ColorMap = GifMakeMapObject(map_size, table);
      if (!sp->ImageDesc.ColorMap) return false;
    }
    sp->RasterBits = static_cast<GifByteType *>(malloc((size_t)side * side));
    if (!sp->RasterBits) return false;
    const cbitmap *cur = video_clip[i];
    const cbitmap *prev = i > 0 ? video_clip[i - 1] : nullptr;
    // Unchanged pixels are compared at the source size and written as the
    // transparent index, so each frame stores only what moved.
    for (int y = 0; y < side; y++) {
      GifByteType *row = sp->RasterBits + (size_t)y * side;
      const unsigned char *src = cur->rows[y / s];
      const unsigned char *old = prev ? prev->rows[y / s] : nullptr;
      for (int x = 0; x < side; x++) {
        int c = src[x / s];
        row[x] = (GifByteType)((old && old[x / s] == c) ? 17 : c % colours);
      }
    }
    if (i == 0) {
      if (!add_extension(sp, APPLICATION_EXT_FUNC_CODE, netscape, sizeof netscape)) return false;
      if (!add_extension(sp, CONTINUE_EXT_FUNC_CODE, forever, sizeof forever)) return false;
    }
    if (!add_extension(sp, GRAPHICS_EXT_FUNC_CODE, control, sizeof control)) return false;
  }
  return true;
}

// What EGifSpew leaves behind: all of it made by malloc, by giflib or here.
struct gif_parts {
  SavedImage *images;
  int count;
  ColorMapObject *map;
};

void free_map(ColorMapObject *map) {
  if (!map) return;
  free(map->Colors);
  free(map);
}

void free_gif_parts(const gif_parts &p) {
  for (int i = 0; i < p.count; i++) {
    SavedImage &sp = p.images[i];
    free(sp.RasterBits);
    free_map(sp.ImageDesc.ColorMap);
    for (int j = 0; j < sp.ExtensionBlockCount; j++) free(sp.ExtensionBlocks[j].Bytes);
    free(sp.ExtensionBlocks);
  }
  free(p.images);
  free_map(p.map);
}

}  // namespace

int save_gif() {
  if (video_clip_index <= 0) return K3_GIF_NOTHING_RECORDED;
  char path[VUSK_PATH_MAX];
  if (!k3_capture_next_file("%s_%d.gif", path)) return K3_GIF_FAILED;
  int error = 0;
  // giflib would create the file readable by its owner only; recordings are
  // made like screenshots, with the permissions the user's umask allows.
  int fd = vusk_open_regular(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) {
    // The message bar has no room for it: the log names the file.
    vusk_debugf("** could not create video file: %s\n", path);
    return K3_GIF_FAILED;
  }
  GifFileType *gif = EGifOpenFileHandle(fd, &error);
  if (!gif) {
    close(fd);
    remove(path);
    return K3_GIF_FAILED;
  }
  vusk_debugf("saving video to: %s\n", path);
  if (!build_gif(gif)) {
    // Nothing written yet: closing frees what was attached.
    EGifCloseFile(gif, &error);
    remove(path);
    return K3_GIF_FAILED;
  }
  // EGifSpew closes the file and frees its own state, but leaves the images
  // and the colour map handed to it; they are freed here. When it fails the
  // handle may be gone already (a failed close frees it), so it is not
  // touched again; the half-written file is removed so that it is not taken
  // for a recording.
  gif_parts parts{gif->SavedImages, gif->ImageCount, gif->SColorMap};
  int spewed = EGifSpew(gif);
  free_gif_parts(parts);
  if (spewed == GIF_ERROR) {
    remove(path);
    return K3_GIF_FAILED;
  }
  return K3_GIF_SAVED;
}

int save_png_screenshot(cbitmap *screen) {
  if (!usable_8bit(screen)) return 1;
  char path[VUSK_PATH_MAX];
  if (!k3_capture_next_file("%s_%03d.png", path)) return 1;
  int s = std::clamp(setting(ccart_hooks.capture.screenshot_scale, 4), 1, 32);
  cbitmap *out = vusk_create_bitmap(screen->width * s, screen->height * s, 8);
  if (!out) return 1;
  vusk_stretch_blit(screen, out, 0, 0, out->width, out->height, 0);
  // Index 0 saves as transparent; black on screen must stay black.
  for (int64_t p = 0, n = (int64_t)out->width * out->height; p < n; p++)
    if (out->pixels[p] == 0) out->pixels[p] = 16;
  vusk_debugf("saving screenshot to: %s\n", path);
  int failed = vusk_save_png(path, out);
  vusk_destroy_bitmap(out);
  if (failed) {
    remove(path);
    return 1;
  }
  return vusk_file_exists(path) ? 0 : 1;
}

int set_cart_label(ccart *cart, cbitmap *screen) {
  if (!cart || !usable_8bit(screen)) return 0;
  cbitmap *label = vusk_create_bitmap(128, 128, 8);
  if (!label) return 0;
  copy_frame(screen, label);
  vusk_destroy_bitmap(cart->label);
  cart->label = label;
  return 0;
}

void k3_capture_exit() {
  for (int i = 0; i < video_clip_made; i++) {
    vusk_destroy_bitmap(video_clip[i]);
    video_clip[i] = nullptr;
  }
  video_clip_made = 0;
  video_clip_index = 0;
}

int load_splash_bmp(const char *) { return 0; }
void log_activity(const char *) {}
void flush_activity_log_buffer() {}
