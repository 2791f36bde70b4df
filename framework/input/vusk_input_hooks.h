// Forward calls from the key, mouse and GUI state to the layers that own the
// devices. The platform layer fills the pointer and window slots when it
// opens the window; the sound engine fills the audio lock. A null slot means
// "not there": no pointer (position 0, 0, no buttons), no window, no lock.
#pragma once

struct vusk_input_hooks_table {
    // Platform layer: pointer position in window pixels; returns the button
    // mask with bit 0 left, bit 1 middle, bit 2 right.
    int (*get_pointer)(int *x, int *y);
    // Platform layer: window size in pixels (0, 0 without a window).
    void (*get_window_size)(int *w, int *h);
    // Platform layer: the rectangle of the window the back page is shown in.
    void (*get_dest_rect)(int *x, int *y, int *w, int *h);
    // Sound engine: the counted audio lock.
    void (*lock_audio)();
    void (*unlock_audio)();
};

extern vusk_input_hooks_table vusk_input_hooks;
