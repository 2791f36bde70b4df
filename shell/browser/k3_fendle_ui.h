// The browser's controls: moving through the lists, opening items, the cart
// menu, the search entry with its letter wheel and the kiosk exit menu.
// Nothing in this player draws the browser or feeds it input: its update and
// draw hooks are empty, and the rest is driven by direct calls.
#pragma once

struct cbitmap;

// The browser's per-frame hooks; empty.
void fendle_update();
void fendle_draw();
// Restarts the browser's animation clock when a program stops.
void reset_fendle_animation();
