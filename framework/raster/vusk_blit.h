// Copies between bitmaps: the rectangle clip, opaque blits, scaled blits,
// and the road from the back page to the screen.
#pragma once

struct cbitmap;

// Clips a source rectangle (sx, sy, w, h) of a src_w x src_h source drawn at
// (dx, dy) against the source and dst's clip rectangle, in place. A rejected
// rectangle gets h = 0; callers draw only when w and h are both positive.
void vusk_clip(int src_w, int src_h, cbitmap *dst, int *sx, int *sy, int *dx, int *dy, int *w, int *h);

// Opaque copy between equal depths, or 8-bit into 32-bit through vusk_palette
// (index 0 is opaque here). A blit to vusk_screen is presented.
void vusk_blit(cbitmap *src, cbitmap *dst, int sx, int sy, int dx, int dy, int w, int h);

enum { VUSK_STRETCH_TRANSPARENT = 1 };
// The whole of src scaled into dw x dh at (dx, dy); flag bit 0 skips
// transparent pixels (index 0, or blends by alpha).
void vusk_stretch_blit(cbitmap *src, cbitmap *dst, int dx, int dy, int dw, int dh, int flags);

// Frees the pre-scaled copy of the back page kept for screen blits; the
// screen layer calls it when the video goes down.
void vusk_blit_exit();

// 1 when the software_blit option is set, else the platform's answer.
int vusk_get_pixel_perfect();
// Factor by which a blit to the screen is pre-scaled before presentation.
int vusk_get_preblit_scale();
