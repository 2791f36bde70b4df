#include "console/exec/k3_exec.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>

#include "console/bindings/k3_bindings.h"
#include "console/draw/k3_draw.h"
#include "console/input/k3_buttons.h"
#include "console/serial/k3_serial.h"
#include "console/cstate.h"
#include "console/exec/k3_cdata.h"
#include "console/exec/k3_console_text.h"
#include "console/exec/k3_program.h"
#include "console/k3_console_hooks.h"
#include "console/k3_random.h"
#include "console/k3_memory.h"
#include "cart/ccart.h"
#include "framework/core/vusk_main.h"
#include "framework/core/vusk_memory.h"
#include "framework/core/vusk_signals.h"
#include "framework/input/vusk_keys.h"
#include "framework/platform/vusk_platform.h"
#include "framework/raster/vusk_bitmap.h"
#include "hw/k3_gpio.h"
#include "lang/lconsole.h"
#include "lang/ldo.h"
#include "lang/lgc.h"
#include "lang/lstate.h"
#include "lang/lua.h"
#include "lang/lualib.h"
#include "sound/vusk_sound_control.h"

lua_State *L0 = nullptr;
int32_t cam_x0 = 0, cam_y0 = 0;

constinit k3_exec_shell_t k3_exec_shell{0, 0, -1, 0, 1};

namespace {

// Where CPU charges go: the thread running now, so that a cart's own
// coroutine meets its hook as early as the main thread would.
lua_State *charge_thread() {
  lua_State *t = lua_running_thread(L0);
  return t ? t : L0;
}

// The counters saturate: one binding may charge up to INT32_MAX cycles and a
// cart's coroutines charge without the frame's counters being reset, so a
// plain sum would overflow.
int32_t saturated(int64_t v) { return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v); }

void add_cycles(int32_t &counter, int64_t n) { counter = saturated(counter + n); }

void pass_remainder(int64_t n) {
  cstate_counters &c = pstate.counters;
  int64_t r = c.cpu_remainder + n;
  if (r > 1023) {
    lua_spend_cpu(charge_thread(), static_cast<int>(std::min<int64_t>(r >> 10, INT_MAX)));
    r &= 1023;
  }
  c.cpu_remainder = saturated(r);
}

// Adds n cycles (a negative n gives them back) to the frame's counters and
// hands whole units to the language core; only charges count as API time.
void charge_cpu(int64_t n) {
  cstate_counters &c = pstate.counters;
  if (n > 0) add_cycles(c.cpu_api, n);
  add_cycles(c.cpu_frame, n);
  add_cycles(c.cpu_since_yield, n);
  pass_remainder(n);
  // A charge that spends the frame's budget ends the frame at the next
  // instruction, not up to a hook's worth of instructions later: a loop of
  // costly calls (file work) gets only as many as the budget pays for.
  if (c.cpu_since_yield >= k3_frame_budget()) lua_spend_cpu(charge_thread(), INT_MAX);
}

struct charge_header {
  int32_t charge;
};
static_assert(sizeof(charge_header) <= K3_ALLOC_HEADER);

int32_t &header_charge(void *raw) { return static_cast<charge_header *>(raw)->charge; }

int64_t charged_beyond_overhead() {
  const cstate_lang_memory &m = pstate.lang_memory;
  return static_cast<int64_t>(m.memory_charged) - m.memory_overhead;
}

int64_t charged_with_overhead() {
  const cstate_lang_memory &m = pstate.lang_memory;
  return static_cast<int64_t>(m.memory_charged) + m.memory_overhead;
}

void add_charge(int64_t n) {
  pstate.lang_memory.memory_charged = static_cast<int32_t>(pstate.lang_memory.memory_charged + n);
}

}  // namespace

int32_t k3_frame_budget() {
  int fps = pstate.frame_rate.fps_current;
  return K3_CPU_PER_SECOND / (fps < 1 ? 1 : fps);
}

void spend_cpu(int n) {
  if (!L0) return;
  charge_cpu(n < 1 ? 1 : n);
}

// One charge of the sum is the same as the calls one by one: each counter
// only grows, so saturating the sum saturates where the calls would; the
// units passed to the hook counter add up to the remainder's whole units of
// the sum, with the same low bits left; and the hook counter, held at 1 or
// above, ends at its value less all the units, or at 1 when the frame's
// budget is spent (after any call, so after the last). Each counter, the
// remainder among them, adds its int32 to the charge, so a sum past
// INT64_MAX - INT32_MAX is cut to one below that with the same low 10 bits:
// by then every counter has saturated and the units passed on hold the hook
// counter at 1, as the calls would leave them, and the remainder keeps the
// sum's low bits.
void spend_cpu_times(int n, int64_t times) {
  if (!L0 || times <= 0) return;
  const int64_t each = n < 1 ? 1 : n;
  constexpr int64_t most = (INT64_MAX - INT32_MAX) / 1024 * 1024 - 1024;
  const int64_t low_bits = (each & 1023) * (times & 1023) & 1023;
  charge_cpu(times <= most / each ? each * times : most + low_bits);
}

void refund_cpu(int n) {
  add_cycles(pstate.counters.cpu_refunded, -static_cast<int64_t>(n));
  if (!L0) return;
  charge_cpu(n);
}

void spend_cpu_0(int n, int flag) {
  if (!L0 || (flag && n < 0)) return;
  charge_cpu(n);
}

void spend_cpu_past_free(size_t len, k3_text_rate rate) {
  if (len <= rate.free_bytes) return;
  spend_cpu(static_cast<int>(std::min<size_t>((len - rate.free_bytes) >> rate.shift, INT32_MAX)));
}

void spend_cpu_size(int64_t n) {
  if (!L0) return;
  if (n < 1) n = 1;
  charge_cpu(static_cast<int>(std::min<int64_t>(n, INT32_MAX)));
  int64_t beyond = n - k3_frame_budget();
  if (beyond > 0) add_cycles(pstate.counters.cpu_owed, beyond);
}

namespace {

// What a new block of this type is charged, for its units.
int32_t charge_for_tag(size_t tag, size_t size) {
  if (tag == 0 && pstate.lang_memory.compiling == 1) return 0;
  if (tag == 0 || tag == 1 || tag == 3 || tag == 4 || tag == 5 || tag == 6) return static_cast<int32_t>(size);
  if (tag >= 7 && tag <= 19) return 32;
  return 0;
}

}  // namespace

void *kuvo3_lua_alloc(void *, void *block, size_t old_size_or_tag, size_t new_size) {
  cstate_lang_memory &m = pstate.lang_memory;
  if (new_size == 0) {
    if (!block) return nullptr;
    char *raw = static_cast<char *>(block) - K3_ALLOC_HEADER;
    add_charge(-static_cast<int64_t>(header_charge(raw)));
    vusk_free(raw);
    return nullptr;
  }
  if (charged_beyond_overhead() > K3_MEMORY_SOFT_LIMIT) {
    m.slice_again = 1;
    // The allocator also runs while a state is made or closed, when no
    // cart is there to yield.
    if (L0) lua_kuvo3_soft_yield(charge_thread());
  }
  // A block is charged in the units the core gives it (its size in a 32-bit
  // build), never in this machine's bytes, so that a cart's memory reads the
  // same everywhere. The hard limit counts the block asked for, so that no
  // single request (one concatenation of many long strings) carries the
  // total past it; a block that would not be charged still may not be
  // larger than the limit. A shrinking block is never refused: the collector
  // frees through it.
  const size_t units = lua_kuvo3_block_units(new_size);
  char *old_raw = block ? static_cast<char *>(block) - K3_ALLOC_HEADER : nullptr;
  int32_t old_charge = old_raw ? header_charge(old_raw) : 0;
  int32_t charge = 0;
  if (units <= static_cast<size_t>(K3_MEMORY_HARD_LIMIT))
    charge = block ? (old_charge != 0 ? static_cast<int32_t>(units) : 0) : charge_for_tag(old_size_or_tag, units);
  bool shrinking = block && new_size <= old_size_or_tag;
  if (!shrinking && (units > static_cast<size_t>(K3_MEMORY_HARD_LIMIT) ||
                     charged_beyond_overhead() + std::max<int64_t>(0, static_cast<int64_t>(charge) - old_charge) >
                         K3_MEMORY_HARD_LIMIT)) {
    m.alloc_failed = 1;
    return nullptr;
  }
  if (new_size > static_cast<size_t>(INT32_MAX) - K3_ALLOC_HEADER) return nullptr;
  int64_t total = static_cast<int64_t>(new_size + K3_ALLOC_HEADER);
  if (block) {
    char *grown = static_cast<char *>(vusk_realloc(old_raw, total));
    if (!grown) return nullptr;
    add_charge(static_cast<int64_t>(charge) - old_charge);
    header_charge(grown) = charge;
    return grown + K3_ALLOC_HEADER;
  }
  char *raw = static_cast<char *>(vusk_malloc_(total));
  if (!raw) return nullptr;
  add_charge(charge);
  header_charge(raw) = charge;
  return raw + K3_ALLOC_HEADER;
}

namespace {
// Set when the hook yielded the cart so that the runner can collect garbage
// and go on with the rest of the frame's budget. Once a frame: a cart whose
// live data stays past the soft limit would otherwise stop at every hook.
bool yielded_for_memory = false;
bool memory_yield_allowed = false;
}  // namespace

namespace {
// Set when the frame was given up and the next hook call only passes that
// on (to a coroutine's resumer, or past a protected call that caught the
// failed yield): it counts no instructions.
bool resumer_follows = false;

// The wall-clock backstop, for work that no charge covers: a console frame
// that has run this long is given up whatever its count. The clock is read
// every few hook calls only; the budget itself counts instructions.
constexpr int FRAME_BACKSTOP_MS = 1000;
constexpr int HOOKS_PER_CLOCK_READ = 4;
int64_t frame_start_ms = 0;
int hooks_to_clock_read = 0;
bool frame_overran = false;

void watch_the_clock() {
  if (frame_overran || --hooks_to_clock_read > 0) return;
  hooks_to_clock_read = HOOKS_PER_CLOCK_READ;
  if (k3_now_ms() - frame_start_ms >= FRAME_BACKSTOP_MS) frame_overran = true;
}

// The frame is over for every thread of the cart: its budget is spent, a
// binding's runtime error or a stop() waits for the shell to stop the cart,
// an allocation was refused (the runner stops the cart as out of memory,
// even when a coroutine caught the memory error), the frame ran far too
// long, or a quit signal came. Each of these holds until the frame really
// ends, so no protected call inside it can win the cart a fresh budget.
bool frame_given_up() {
  int action = pstate.run.pending_action;
  return pstate.counters.cpu_since_yield >= k3_frame_budget() || action == K3_ACTION_ERROR_REPORT ||
         action == K3_ACTION_STOP || pstate.lang_memory.alloc_failed || frame_overran || vusk_quit_signal != 0;
}
}  // namespace

bool k3_frame_overran() { return frame_overran; }

void k3_end_frame_budget() { pstate.counters.cpu_since_yield = 0; }

void instruction_limiter(lua_State *L, lua_Debug *) {
  cstate_counters &c = pstate.counters;
  if (resumer_follows) {
    resumer_follows = false;
  } else {
    add_cycles(c.cpu_frame, K3_HOOK_COUNT);
    add_cycles(c.cpu_since_yield, K3_HOOK_COUNT);
    c.cpu_refunded = 0;
  }
  watch_the_clock();
  if (!frame_given_up()) {
    // Past the soft memory limit the main thread stops for a collection and
    // then carries on within the same frame and the same budget. A cart's
    // coroutine is left alone: its resumer sees no early yield.
    if (pstate.lang_memory.slice_again && memory_yield_allowed && L == L0 && L->nny == 0) {
      yielded_for_memory = true;
      memory_yield_allowed = false;
      lua_yieldk(L, 0, 0, nullptr);
    }
    return;
  }
  // A cart's own coroutine goes back to its resumer with the frame still
  // given up; k3_coresume then makes the resumer yield at its next
  // instruction, and so on up to the main thread, which ends the frame.
  if (L->nny > 0) {
    // Inside a native call (trace(), a metamethod called from a binding)
    // the yield fails with an error that a protected call may catch: the
    // thread meets the hook again at its next instruction, and so on until
    // it can yield.
    resumer_follows = true;
    lua_spend_cpu(L, INT_MAX);
  } else if (L == L0) {
    // The frame really ends: only now is the budget renewed.
    k3_end_frame_budget();
  }
  lua_yieldk(L, 0, 0, nullptr);
}

int k3_coresume(lua_State *L) {
  int results = luaB_coresume(L);
  // A coroutine nested however deep hands a spent frame (or a pending
  // error) straight back to the main thread: without this each level would
  // run on until its own next hook, 1024 of its instructions later.
  if (L0 && frame_given_up()) {
    resumer_follows = true;
    lua_spend_cpu(L, INT_MAX);
  }
  return results;
}

lua_State *k3_cart_thread() { return L0 ? lua_running_thread(L0) : nullptr; }

namespace {

void register_api(lua_State *L) {
  if (k3_console_hooks.exec.add_c_functions) k3_console_hooks.exec.add_c_functions(L);
}

struct gc_call {
  int what;
  int data;
  int result;
};

void run_gc(lua_State *L, void *ud) {
  gc_call *call = static_cast<gc_call *>(ud);
  if (call->what == -1) {
    luaC_fullgc(L, 1);
    call->result = 0;
  } else {
    call->result = lua_gc(L, call->what, call->data);
  }
}

// L0 is usually a suspended coroutine here, so the call cannot go through
// lua_pcall; the raw protected run catches the unwinding and the stack top
// and call record are put back by hand.
int gc_protected(int what, int data) {
  if (!L0) return -1;
  lua_State *L = L0;
  gc_call call{what, data, -1};
  ptrdiff_t top = savestack(L, L->top);
  CallInfo *ci = L->ci;
  lu_byte allowhook = L->allowhook;
  unsigned short nny = L->nny;
  int status = luaD_rawrunprotected(L, run_gc, &call);
  if (status != LUA_OK) {
    L->ci = ci;
    L->top = restorestack(L, top);
    L->allowhook = allowhook;
    L->nny = nny;
    return -1;
  }
  return call.result;
}

void new_state() {
  L0 = lua_newstate(kuvo3_lua_alloc, nullptr);
  // A soft yield saved for the old state has no meaning for the new one.
  kuvo3_soft_yield_count = 0;
  if (L0) register_api(L0);
}

}  // namespace

int k3_gc(int what, int data) { return gc_protected(what, data); }

void reset_lua_machine() {
  if (L0) {
    lua_close(L0);
    L0 = nullptr;
  }
  new_state();
}

void start_lua_machine() { new_state(); }

void k3_exec_attach() {
  kuvo3_lang_hooks.spend_cpu = spend_cpu;
  kuvo3_lang_hooks.spend_cpu_size = spend_cpu_size;
  kuvo3_lang_hooks.find_tab_line = find_tab_line;
  kuvo3_lang_hooks.assert_message = kuvo3_assert_message;
  k3_console_hooks.app.cart_thread = k3_cart_thread;
  k3_console_hooks.exec.add_c_functions = add_c_functions;
  k3_console_hooks.exec.add_c_functions_system = add_c_functions_system;
  k3_console_hooks.exec.stop_all_sounds = vusk_stop_all_sounds;
  k3_console_hooks.exec.stop_music = [] { cmusic_stop(nullptr, 0); };
  k3_console_hooks.exec.set_draw_display = set_draw_display;
  k3_console_hooks.exec.block_buttons = block_buttons;
  k3_console_hooks.exec.serial_init_runtime = serial_init_runtime;
}

void run_slice() {
  serial_start_frame();
  memory_yield_allowed = true;
  frame_start_ms = k3_now_ms();
  hooks_to_clock_read = HOOKS_PER_CLOCK_READ;
  frame_overran = false;
  for (int i = 0; i < 1024; i++) {
    pstate.lang_memory.slice_again = 0;
    yielded_for_memory = false;
    pstate.counters.slice_sections++;
    run_slice_section();
    // Another section only continues a frame that stopped for a collection;
    // a cart that used its budget or flipped has had its frame.
    if (!pstate.lang_memory.slice_again || !yielded_for_memory || pstate.run.pending_action == K3_ACTION_NEW_LANG_STATE)
      break;
  }
}

namespace {

// Stops the cart with the out-of-memory report and gives it a fresh state.
void stop_out_of_memory() {
  reset_lua_machine();
  suspend_program(0);
  kuvo_print_col("out of memory", 6);
  pstate.lang_memory.alloc_failed = 0;
}

// Collects, and replaces a state that still holds more than the slice limit.
// Returns true when the program was stopped for running out of memory.
bool collect_or_stop() {
  gc_protected(LUA_GCRESTART, 0);
  bool running = gc_protected(LUA_GCISRUNNING, 0) == 1;
  if (running) gc_protected(LUA_GCCOLLECT, 0);
  if (running && charged_with_overhead() > K3_MEMORY_SLICE_LIMIT) {
    gc_protected(LUA_GCCOLLECT, 0);
    if (charged_with_overhead() > K3_MEMORY_SLICE_LIMIT) {
      int64_t before = charged_with_overhead();
      if (gc_protected(LUA_GCISRUNNING, 0) == 1) {
        gc_protected(-1, 0);
      } else {
        vusk_debug("gc not running; could not perform emergency collection\n");
      }
      vusk_debugf("gc hard collect: %d -> %d (overhead:%d)\n", static_cast<int>(before),
                  static_cast<int>(charged_with_overhead()), pstate.lang_memory.memory_overhead);
    }
    if (charged_with_overhead() > K3_MEMORY_SLICE_LIMIT) {
      stop_out_of_memory();
      return true;
    }
  }
  return false;
}

}  // namespace

void run_slice_section() {
  if (!L0) return;
  if (collect_or_stop()) return;
  gc_protected(LUA_GCSTOP, 0);

  if (pstate.run.run_mode != K3_RUN_RUNNING || pstate.run.view != 0) return;
  // A cart that stopped or erred waits for the shell's next update to stop
  // it. A late host runs two console frames in one update; resuming in the
  // second would run the code after the stop or the failed call.
  int action = pstate.run.pending_action;
  if (action == K3_ACTION_STOP || action == K3_ACTION_ERROR_REPORT) return;

  // A frame that an earlier size charge still covers passes without the
  // cart; a smaller debt is taken from this frame's budget.
  cstate_counters &counters = pstate.counters;
  if (counters.cpu_owed > 0) {
    int32_t budget = k3_frame_budget();
    if (counters.cpu_owed >= budget) {
      counters.cpu_owed -= budget;
      return;
    }
    counters.cpu_since_yield = counters.cpu_owed;
    counters.cpu_owed = 0;
  }
  counters.cpu_remainder = 0;
  counters.cpu_refunded = 0;
  resumer_follows = false;
  // Installing the hook again would restart its count: after a yield from
  // the hook the count is left at 1, so that the resume's first instruction
  // clears the yield mark. A restarted count left the mark standing, and it
  // swallowed the next hook call (a frame ending at a binding's charge ran
  // on for another hook's worth).
  if (lua_gethook(L0) != instruction_limiter || lua_gethookmask(L0) != LUA_MASKCOUNT ||
      lua_gethookcount(L0) != K3_HOOK_COUNT)
    lua_sethook(L0, instruction_limiter, LUA_MASKCOUNT, K3_HOOK_COUNT);
  pstate.lang_memory.alloc_failed = 0;
  int status = lua_resume(L0, nullptr, 0);
  // A refused allocation always ends the cart as out of memory, at once and
  // with a fresh state: even when the refused block was so large that what
  // the program holds is small, and even when a coroutine caught the error.
  bool refused = pstate.lang_memory.alloc_failed != 0;
  if (status == LUA_OK || status == LUA_YIELD) {
    if (refused && pstate.run.reset_glitch <= 0) stop_out_of_memory();
    else if (status == LUA_OK) suspend_program(status);
  } else if (pstate.run.reset_glitch <= 0) {
    suspend_program(status);
    k3_report_runtime_error();
    if (status == LUA_ERRMEM || refused) stop_out_of_memory();
    if (L0) gc_protected(LUA_GCSTOP, 0);
  }

  cstate_cart_data &cd = pstate.cart_data;
  if (cd.cdata_changed) {
    int64_t now = k3_now_ms();
    if (now - cd.cdata_last_save > 1000) {
      save_cdata();
      cd.cdata_last_save = now;
    }
  }
}

void run_cart() {
  // A restart (run(), the reset glitch) drops the old run's cart data with
  // its id: words changed since the last timed save are written first.
  if (pstate.cart_data.cdata_changed) save_cdata();
  merge_code_from_tabs();

  cstate_paths &paths = pstate.paths;
  cstate_cart_data &cd = pstate.cart_data;
  std::memcpy(cd.param_current, cd.param_next, sizeof cd.param_current);
  cd.param_next[0] = 0;
  paths.lid[0] = 0;
  paths.cart_path[0] = 0;
  char filename[KUVO3_PATH_SIZE];
  std::memcpy(filename, paths.cart_filename, sizeof filename);
  filename[sizeof filename - 1] = 0;

  pstate.draw.devkit_notice_shown = 0;
  k3_exec_shell.program_ended = 0;
  if (k3_console_hooks.exec.reset_extpal_glitch) k3_console_hooks.exec.reset_extpal_glitch();
  paths.last_partial_name[0] = 0;

  if (paths.carts_root[0]) {
    const char *at = std::strstr(filename, paths.carts_root);
    if (at) {
      const char *rest = at + std::strlen(paths.carts_root);
      std::strncpy(paths.cart_path, rest, sizeof paths.cart_path - 1);
      paths.cart_path[sizeof paths.cart_path - 1] = 0;
    }
  }
  const char *lid = get_lid_from_filename(filename);
  std::strncpy(paths.lid, lid, sizeof paths.lid - 1);
  paths.lid[sizeof paths.lid - 1] = 0;

  reset_lua_machine();

  ccart *working = k3_console_hooks.app.working_cart ? k3_console_hooks.app.working_cart() : nullptr;
  kuvo3_reload(&pstate, pstate.memory_cart, 0, 0, KUVO3_ADDR_RAM);

  for (int i = 0; i < KUVO3_MENU_ITEMS; i++) {
    cd.menu_labels[i][0] = 0;
    cd.menu_selected[i] = 0;
  }
  cd.cdata_id[0] = 0;

  // Summed in 32 unsigned bits: the two counts together pass an int.
  const uint32_t seed = static_cast<uint32_t>(std::time(nullptr)) + static_cast<uint32_t>(vusk_get_time());
  kuvo3_srand(static_cast<int32_t>(seed));

  // A program that does not compile is reported as a stopped cart's error
  // is: on display 0, unclipped, from the left edge, whatever the cart that
  // asked for this run had set. One that compiles resets all of this before
  // its first frame anyway.
  if (k3_console_hooks.exec.set_draw_display) k3_console_hooks.exec.set_draw_display(0);
  if (pstate.resources.draw_target) vusk_reset_clip(pstate.resources.draw_target);
  pstate.draw.ds.cursor_x = 0;

  run_program(working && working->code ? working->code : "", 0);

  if (k3_console_hooks.exec.stop_all_sounds) k3_console_hooks.exec.stop_all_sounds();
  if (k3_console_hooks.exec.stop_music) k3_console_hooks.exec.stop_music();
  pstate.frame_rate.fps_current = 30;
  pstate.frame_rate.fps_target = 30;
  cstate_reset_audio_effects(&pstate);
  if (k3_console_hooks.exec.block_buttons) k3_console_hooks.exec.block_buttons();
  if (k3_console_hooks.exec.hash_cart) k3_console_hooks.exec.hash_cart();
  pstate.run.disk_counter_2 = 0;
  if (k3_console_hooks.exec.set_draw_display) k3_console_hooks.exec.set_draw_display(0);
}

void suspend_program(int) {
  cstate_run &run = pstate.run;
  if (run.reset_glitch > 0) return;
  cdrawstate &ds = pstate.draw.ds;
  if (run.cart_running) {
    vusk_state.audio_hold = 1;
    save_cdata();
    int keep = kuvo3_peek(&pstate, pstate.memory_cart, 0x5f2e);
    if (!(keep & 1)) {
      for (int i = 0; i < 16; i++) ds.screen_pal[i] = i;
    }
    if (!(keep & 2)) kuvo3_poke(&pstate, pstate.memory_cart, 0x5f5f, 0);
    if (!(keep & 4)) cstate_reset_audio_effects(&pstate);
    if (k3_console_hooks.exec.reset_fendle_animation) k3_console_hooks.exec.reset_fendle_animation();
    if (k3_exec_shell.program_ended == 0) k3_exec_shell.program_ended = 1;
  }
  cam_x0 = ds.camera_x;
  cam_y0 = ds.camera_y;
  run.run_mode = K3_RUN_STOPPED;
  run.holdframe = 0;
  ds.camera_x = 0;
  ds.camera_y = 0;
  if (pstate.resources.draw_target) vusk_reset_clip(pstate.resources.draw_target);
  if (k3_console_hooks.exec.set_draw_display) k3_console_hooks.exec.set_draw_display(0);
  ds.cursor_x = 0;
  if (ds.cursor_y < 0) ds.cursor_y = 0;
  if (ds.cursor_y > 120) ds.cursor_y = 120;
  ds.write_mask = 15;
  ds.write_mask_byte = 15;
  if (run.cart_running) {
    while (vusk_keypressed()) vusk_readkey();
  }
  if (pstate.resources.exec_mode) vusk_quit = 1;
  if (k3_console_hooks.exec.reset_download) k3_console_hooks.exec.reset_download(0);
}

void continue_program() {
  cdrawstate &ds = pstate.draw.ds;
  ds.camera_x = cam_x0;
  ds.camera_y = cam_y0;
  pstate.run.run_mode = K3_RUN_RUNNING;
  if (pstate.resources.draw_target)
    vusk_set_clip(pstate.resources.draw_target, ds.clip_x0, ds.clip_y0, ds.clip_x1, ds.clip_y1);
}

void reset_runtime_state() {
  cdrawstate &ds = pstate.draw.ds;
  int32_t cursor_x = ds.cursor_x, cursor_y = ds.cursor_y;
  uint32_t rand_high = get_rand_seed(0), rand_low = get_rand_seed(1);
  for (int a = KUVO3_ADDR_REGS; a < KUVO3_ADDR_GPIO; a++) kuvo3_poke(&pstate, pstate.memory_cart, a, 0);
  ds.cursor_x = cursor_x;
  ds.cursor_y = cursor_y;
  set_rand_seed(0, rand_high);
  set_rand_seed(1, rand_low);

  ds.cursor_x = 0;
  ds.line_x = ds.line_y = 0;
  ds.camera_x = ds.camera_y = 0;
  ds.pen = 6;
  ds.write_mask_byte = ds.write_mask = 15;
  for (int i = 0; i < 16; i++) {
    ds.draw_pal[i] = i;
    ds.screen_pal[i] = i;
  }
  ds.draw_pal[0] = 16;
  ds.screen_mode = 0;
  if (pstate.resources.draw_target) vusk_reset_clip(pstate.resources.draw_target);
  ds.clip_x0 = ds.clip_y0 = 0;
  ds.clip_x1 = ds.clip_y1 = 128;
  ds.fill_pattern = 0;

  gpio_open();

  pstate.frame_rate.holdframe_used = 0;
  // A frame the previous program held says nothing about this one's rate.
  k3_exec_shell.held_frame = 0;
  pstate.frame_rate.drop_count = 0;
  pstate.frame_rate.last_drop_time = 0;
  pstate.counters.slice_sections = 0;
  pstate.counters.ticks = 0;
  if (k3_console_hooks.exec.reset_frame_counter) k3_console_hooks.exec.reset_frame_counter();

  pstate.text.assert_message[0] = 0;
  pstate.buttons.key_queue_len = 0;
  if (k3_console_hooks.exec.serial_init_runtime) k3_console_hooks.exec.serial_init_runtime();

  bool overlay = k3_console_hooks.exec.overlay_open && k3_console_hooks.exec.overlay_open();
  if (!overlay) {
    if (k3_console_hooks.exec.reset_download) k3_console_hooks.exec.reset_download(1);
    bool by_hand = k3_console_hooks.exec.gif_recording_by_hand && k3_console_hooks.exec.gif_recording_by_hand();
    if (!by_hand && k3_console_hooks.exec.reset_video) k3_console_hooks.exec.reset_video(2);
  }
}
