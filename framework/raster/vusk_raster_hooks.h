// Forward calls from the raster layer to the presentation. The screen layer
// (framebuffer back end) and the platform layer (SDL presentation) fill these
// at start-up; a null slot means "not there": nothing is presented and the
// platform's answers read as 0.
#pragma once

struct cbitmap;
struct cpalette;

struct vusk_raster_hooks_table {
    // Platform layer: present a rectangle of src on the window.
    void (*blit_to_video_plat)(cbitmap *src, cbitmap *screen, int sx, int sy, int dx, int dy, int w, int h,
                               int transparent);
    // Screen layer: show a whole bitmap on the Linux framebuffer.
    void (*blit_to_video_fb)(cbitmap *bitmap);
    // Platform layer: 1 when integer scaling is in use.
    int (*get_pixel_perfect_plat)();
    // Screen layer: vusk_palette was changed in place and should be shown.
    void (*palette_changed)();
};

extern vusk_raster_hooks_table vusk_raster_hooks;
