// Linux framebuffer back end: the device's screen information, a shared
// mapping of its memory, and whole bitmaps shown centred and enlarged by a
// whole factor. Only 32-bit framebuffers are driven; other depths are refused
// at opening.
#pragma once

struct cbitmap;

// The device opened by vusk_video_init_fb ("/dev/fb0"); tests point it at a
// regular file of the device's size.
extern char vusk_fb_path[256];

// The control call used for the two screen-information requests; tests
// replace it to describe a fake device. Same contract as ioctl(2).
typedef int (*vusk_fb_ioctl_fn)(int fd, unsigned long request, void *arg);
extern vusk_fb_ioctl_fn vusk_fb_ioctl;

// 0 opened and mapped, 1 failed (the reason is printed).
int vusk_video_init_fb();
int vusk_video_exit_fb();
// Shows the whole bitmap (8-bit through vusk_palette, or 32-bit).
void vusk_blit_to_video_fb(cbitmap *bitmap);
void vusk_flip_screen_fb();

// Writes the w x h rectangle of an 8-bit bitmap from (sx, sy) as opaque
// 32-bit words of vusk_palette into dst, rows pitch bytes apart. The
// rectangle is clipped to the bitmap.
void blit_from_8_to_32(cbitmap *src, void *dst, int sx, int sy, int w, int h, int pitch);
