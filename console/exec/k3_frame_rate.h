// Frame-rate control and the performance monitor. A cart asks for 30 or 60
// frames a second; when the host cannot keep up a 60 fps cart drops to 30
// (and a held frame halves the rate), and it goes back to the requested rate
// once frames are fast again. Each presented frame leaves a record in a ring
// of 64 that the monitor box draws.
#pragma once

#include <cstdint>

#include "console/k3_console_hooks.h"

struct cbitmap;

// One presented frame.
struct cresourcerecord {
  int32_t memory;          // KB in use as 16.16 (charged plus overhead, at most 2 MiB)
  int32_t frame_cpu;       // frame CPU as a 16.16 fraction of the budget
  int32_t api_cpu;         // API CPU as a 16.16 fraction of the budget
  int32_t colour;          // 14 below the target rate, 7 held frame, else 6
  int32_t skipped_frames;  // host frames without a console frame, added by the shell
  int32_t frame_debt;      // the shell's frame debt, 16.16 frames
  int32_t measured_fps;    // the platform's measured rate
  int32_t event;           // 8 dropped to 30, 10 dropped again within 2 s, 9 halved
                           // after a held frame, 11 back to the target, 2 below the
                           // target while the load is low
};

constexpr int K3_RESOURCE_RECORDS = 64;
// The ring; the record at the write index is the one being filled.
extern cresourcerecord k3_resource_ring[K3_RESOURCE_RECORDS];
extern int k3_resource_index;

// Where the control reads the clock, the measured rate and whether the
// application is in front: k3_console_hooks.frame_rate (console/k3_console_hooks.h).

// Once per cart frame, after flip.
void update_frame_rate();
// Once per presented frame, from flip.
void record_resource_data();
// The monitor box, while a cart runs.
void draw_resource_data(cbitmap *bitmap);
// cycles as a 16.16 fraction of the target rate's frame budget.
int32_t cycles_2_frame_capacity(int64_t cycles);
