/*
 * Keeps the console's frame rate between the cart's target and a fallback, and keeps a ring of
 * per-frame resource records for the monitor box. update_frame_rate reads the CPU and time marks
 * that the cart's main loop leaves in pstate.frame_rate and averages the measured rate over the
 * history. From these it decides whether to halve the rate, drop to 30 or return to the target,
 * and tags the record being filled with an event. record_resource_data fills that record from the
 * counters, then advances the ring and clears the next slot. draw_resource_data reads the ring
 * oldest first into a small graph and a line of text.
 */
#include "console/exec/k3_frame_rate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/cstate.h"
#include "console/draw/k3_draw.h"
#include "console/exec/k3_exec.h"
#include "console/k3_console_hooks.h"
#include "framework/core/vusk_config.h"
#include "framework/core/vusk_util.h"
#include "framework/input/vusk_keys.h"
#include "framework/platform/vusk_platform.h"
#include "framework/platform/vusk_screen.h"
#include "framework/raster/vusk_bitmap.h"
#include "framework/raster/vusk_draw.h"
#include "framework/raster/vusk_font.h"

// k3_resource_index names the slot being filled, so the newest finished record sits one slot
// before it.
cresourcerecord k3_resource_ring[K3_RESOURCE_RECORDS];
int k3_resource_index = 0;

namespace {

// Loads are 16.16 fractions of the target budget: 0xfc00 is 63/64 of it and 0xf800 is 31/32.
// LOAD_NO_MARKS is used when the marks give no span, so the raise test below always fails.
constexpr int LOAD_NO_MARKS = 0x100000;  // 16 frames' worth: never fast enough
constexpr int LOAD_RAISE_LIMIT = 0xfc00;
constexpr int LOAD_LOW = 0xf800;

// The budget of the rate the cart asked for.
int64_t target_budget() {
  // A target below 1 counts as 1 so the division never divides by zero; at 60 fps the budget is
  // 0x400000 / 60 = 69905 cycles.
  int fps = pstate.frame_rate.fps_target;
  return K3_CPU_PER_SECOND / (fps < 1 ? 1 : fps);
}

// Saturated counters at a high rate would overflow the 16.16 result.
int32_t fraction_of_budget(int64_t cycles) {
  // For example, 34952 cycles at 60 fps give 34952 * 65536 / 69905 = 32767, about 0.5 of a frame.
  int64_t f = cycles * 65536 / target_budget();
  return vusk_saturate_int(f);
}

cresourcerecord &current_record() { return k3_resource_ring[k3_resource_index]; }

}  // namespace

int32_t cycles_2_frame_capacity(int64_t cycles) { return fraction_of_budget(cycles); }

void update_frame_rate() {
  cstate_frame_rate &fr = pstate.frame_rate;
  // The history shifts one place toward the front and drops its oldest entry; the newest rate goes
  // in the last slot.
  std::memmove(fr.fps_history, fr.fps_history + 1, sizeof(fr.fps_history[0]) * (KUVO3_FPS_HISTORY - 1));
  fr.fps_history[KUVO3_FPS_HISTORY - 1] = k3_console_hooks.frame_rate.measured_fps();
  // Zero entries (slots not yet filled) are left out so they do not pull the average down.
  int sum = 0, n = 0;
  for (int v : fr.fps_history) {
    if (v != 0) {
      sum += v;
      n++;
    }
  }
  int avg = n ? sum / n : 0;

  int32_t load;
  // The span from mark 0 to mark 2 is the frame's CPU. The load is the larger of this frame and
  // the one before it, so one light frame alone cannot lift the rate.
  if (fr.cpu_marks[0] < fr.cpu_marks[2]) {
    int32_t frame_load = fraction_of_budget(static_cast<int64_t>(fr.cpu_marks[2]) - fr.cpu_marks[0]);
    int32_t previous = fr.capacity[1];
    fr.capacity[0] = previous;
    fr.capacity[1] = frame_load;
    load = previous ? std::max(previous, frame_load) : frame_load;
  } else {
    load = LOAD_NO_MARKS;
  }

  // Without a forward time span nothing is decided, though the capacity pair has already shifted.
  if (!(fr.time_marks[0] < fr.time_marks[2])) return;

  bool active = k3_console_hooks.frame_rate.app_active();
  // t adds the sleep for the app's state, the drop penalty (at most 5) and the clamped span
  // between time marks; a positive draw duration is added below.
  int t = (active ? cconfig.foreground_sleep_ms : cconfig.background_sleep_ms) + fr.drop_count +
          static_cast<int>(std::min<int64_t>(fr.time_marks[2] - fr.time_marks[0], INT32_MAX / 2));
  if (k3_exec_shell.draw_duration >= 0) t += k3_exec_shell.draw_duration;
  // With the host not controlling the rate, avg and t are set so that every rate test passes and
  // only the load decides.
  if (k3_exec_shell.host_framerate_control == 0) {
    avg = 10000;
    t = 0;
  }

  if (k3_exec_shell.held_frame && fr.fps_current == fr.fps_target) {
    // Never to 0: console time would stop and the cart never run again.
    if (fr.fps_current > 1) fr.fps_current /= 2;
    current_record().event = 9;
    k3_exec_shell.held_frame = 0;
    return;
  }
  k3_exec_shell.held_frame = 0;

  // A 60 fps cart averaging below 60 drops to 30. A second drop within 2000 ms while the app is
  // active raises drop_count (at most 5), which lengthens t and makes the way back harder.
  if (fr.fps_current == 60 && fr.fps_target == 60 && avg < 60) {
    current_record().event = 8;
    fr.fps_current = 30;
    int64_t now = k3_now_ms();
    if (active && now - fr.last_drop_time < 2000) {
      fr.drop_count = std::min(fr.drop_count, 4) + 1;
      current_record().event = 10;
    }
    fr.last_drop_time = now;
    return;
  }

  if (fr.fps_current < fr.fps_target) {
    // Going back needs the average at the target and, for 60 fps, t of 16 or less, plus a load
    // below 0xfc00.
    if (avg >= fr.fps_target && (fr.fps_target == 30 || t <= 16)) {
      if (load >= LOAD_RAISE_LIMIT) return;
      fr.fps_current = fr.fps_target;
      current_record().event = 11;
    } else if (load < LOAD_LOW) {
      current_record().event = 2;
    }
  }
}

void record_resource_data() {
  cresourcerecord &r = current_record();
  const cstate_lang_memory &m = pstate.lang_memory;
  int64_t bytes =
      std::clamp<int64_t>(static_cast<int64_t>(m.memory_charged) + m.memory_overhead, 0, K3_MEMORY_SOFT_LIMIT);
  // Bytes are capped at 2 MiB; shifting left by 6 gives KB as 16.16, since bytes / 1024 * 65536 =
  // bytes * 64. The cap gives 0x8000000, which fits an int32.
  r.memory = static_cast<int32_t>(bytes << 6);
  const cstate_counters &c = pstate.counters;
  // Refunded cycles are counted back into the frame's CPU shown.
  r.frame_cpu = fraction_of_budget(static_cast<int64_t>(c.cpu_frame) + c.cpu_refunded);
  r.api_cpu = fraction_of_budget(c.cpu_api);
  r.colour = pstate.frame_rate.fps_current < pstate.frame_rate.fps_target ? 14 : 6;
  if (k3_exec_shell.held_frame) r.colour = 7;
  r.frame_debt = k3_exec_shell.frame_debt;
  r.measured_fps = k3_console_hooks.frame_rate.measured_fps();
  // The ring advances and the new slot is cleared, so skipped_frames and event start at zero for
  // the next frame.
  k3_resource_index = (k3_resource_index + 1) % K3_RESOURCE_RECORDS;
  current_record() = cresourcerecord{};
}

void draw_resource_data(cbitmap *bitmap) {
  if (!bitmap || pstate.run.run_mode != K3_RUN_RUNNING || !pstate.run.cart_running) return;
  draw_tinted_rect_adaptive(bitmap, 60, 4, 123, 26, 0);
  vusk_set_clip(bitmap, 60, 4, 124, 27);
  int64_t cpu_sum = 0;
  for (int i = 0; i < K3_RESOURCE_RECORDS; i++) {
    // Column 0 is the slot one past the write index, the oldest record; the last column (i = 63)
    // is the slot being filled.
    const cresourcerecord &r = k3_resource_ring[(k3_resource_index + 1 + i) % K3_RESOURCE_RECORDS];
    int x = 60 + i;
    // Debt is plotted from y = 2, one pixel per 0x8000 (half a frame), and turns colour 8 from two
    // frames of debt up.
    if (i > 0) vusk_putpixel(bitmap, x, r.frame_debt / 0x8000 + 2, r.frame_debt < 0x20000 ? 2 : 8);
    vusk_putpixel(bitmap, x, 19 - r.skipped_frames, 2);
    // CPU is clamped below 1.5 budgets (98304) and scaled to 16 pixels, so a full budget (65536)
    // plots at 19 - 10 = y 9.
    int32_t cpu = std::clamp(r.frame_cpu, 0, 98303);
    vusk_putpixel(bitmap, x, 19 - (cpu * 16) / 98304, r.colour ? r.colour : 1);
    cpu_sum += r.frame_cpu;
  }
  const cstate_frame_rate &fr = pstate.frame_rate;
  const cresourcerecord &newest = k3_resource_ring[(k3_resource_index + K3_RESOURCE_RECORDS - 1) % K3_RESOURCE_RECORDS];
  char text[64];
  // With left shift held the text shows the measured rate; otherwise it shows the newest frame's
  // CPU and the mean over all 64 records.
  if (vuskkey[VUSK_SC_LSHIFT]) {
    std::snprintf(text, sizeof text, "%d/%d %3.1f fps", fr.fps_current, fr.fps_target,
                  static_cast<double>(newest.measured_fps));
  } else {
    std::snprintf(text, sizeof text, "%d/%d %1.2f %1.2f", fr.fps_current, fr.fps_target, newest.frame_cpu / 65536.0,
                  static_cast<double>(cpu_sum) / K3_RESOURCE_RECORDS / 65536.0);
  }
  int colour = fr.fps_current < fr.fps_target ? 8 : 13;
  if (pstate.resources.font)
    vusk_draw_text_ex(bitmap, text, pstate.resources.font, 63, 20, VUSK_TEXT_ONE_COLOUR, colour);
  vusk_reset_clip(bitmap);
  vusk_rect(bitmap, 59, 3, 124, 27, 0);
}
