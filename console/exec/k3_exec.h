// Running a cart: the one language state, CPU charging and frame slices.
//
// The cart runs inside L0 as a coroutine that the shell resumes once a
// console frame (run_slice). Every 1024 instructions the count hook adds
// 1024 cycles to the frame's count and yields the cart once the frame's
// budget, 0x400000 / fps cycles, is used; the collector runs only between
// slices. Bindings charge their extra work through spend_cpu.
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_state;
typedef struct lua_state lua_State;
struct lua_Debug;

// The cart's language state; null when none exists.
extern lua_State *L0;

// Charges n virtual cycles against the frame's budget (n <= 0 counts as 1).
// A charge past what is left of the budget ends the frame; the budget is
// renewed when the frame ends and nothing is carried over.
void spend_cpu(int n);
// Charges as `times` calls of spend_cpu(n) do, counters and hook alike.
void spend_cpu_times(int n, int64_t times);
// A charge by the size of what a call works through, for work that would
// otherwise be free (a long text written or read as a number, long strings
// compared, a folder listed entry by entry): charged as spend_cpu, and what
// one call charges beyond a whole frame's budget is owed to the frames after
// it, which pass without the cart until it is paid. A loop of such calls
// then runs only as often as its charges allow, whatever their size.
void spend_cpu_size(int64_t n);
// Adds n cycles to the charge; a negative n gives cycles back.
void refund_cpu(int n);
// As refund_cpu without touching the refunded count; with flag set a
// negative n does nothing.
void spend_cpu_0(int n, int flag);

// Cycles a second, and a frame's budget at the current rate.
constexpr int32_t K3_CPU_PER_SECOND = 0x400000;
int32_t k3_frame_budget();

// The least a binding charges when it touches the file system, so that a
// cart calling it in a loop does a bounded amount of file work a frame: a
// read, an append or a folder listing; and a write that replaces a file
// (written, synced and renamed into place), about a frame's budget at 30
// frames a second.
constexpr int32_t K3_FILE_READ_CPU = 0x2000;
constexpr int32_t K3_FILE_WRITE_CPU = 0x20000;

// info(): its work past the code (the cart file read again and hashed
// beside the working cart), and per byte of the code compressed, counted
// in tokens and hashed.
constexpr int32_t K3_INFO_CPU = 0x8000;
constexpr int32_t K3_INFO_CPU_PER_BYTE = 4;

// A cart label taken from the screen: its 128 x 128 pixels, four a cycle.
constexpr int32_t K3_LABEL_CPU = 128 * 128 / 4;

// Text drawn with print: 8 cycles a character and 2 a call. A filled
// area: a cycle per 16 pixels (rectfill, and the lines console text clears).
constexpr int64_t K3_PRINT_CPU_PER_CHAR = 8;
constexpr int64_t K3_PRINT_CPU_PER_CALL = 2;
constexpr int K3_FILL_PIXELS_SHIFT = 4;
constexpr int64_t k3_print_cpu(int64_t chars) { return K3_PRINT_CPU_PER_CHAR * chars + K3_PRINT_CPU_PER_CALL; }
constexpr int64_t k3_fill_cpu(int64_t pixels) { return pixels >> K3_FILL_PIXELS_SHIFT; }

// A text argument that a binding reads no further than it needs (a label
// it cuts, a name it refuses, settings read a word at a time) is free up to
// free_bytes and pays for its bytes past that, a cycle per 1 << shift of
// them, whole units only.
struct k3_text_rate {
  size_t free_bytes;
  int shift;
};
// Charges the bytes of a text of len bytes past the rate's free length, as
// spend_cpu (so a charge of 0 costs 1); a text within it costs nothing.
void spend_cpu_past_free(size_t len, k3_text_rate rate);

// Language memory limits: past the soft limit (charged bytes minus the token
// overhead) the runner collects again within the frame; past the hard limit
// allocations fail; a program that keeps more than the slice limit (charged
// plus overhead) after collecting is stopped.
constexpr int32_t K3_MEMORY_SOFT_LIMIT = 0x200000;
constexpr int32_t K3_MEMORY_HARD_LIMIT = 0x8000000;
constexpr int32_t K3_MEMORY_SLICE_LIMIT = 0x204000;

// The language state's allocator. For a new block (block null) the third
// argument is the object's type tag, otherwise the block's old size. Each
// block carries a hidden header with what it was charged; the header is
// padded so that the block stays aligned for any object.
void *kuvo3_lua_alloc(void *user, void *block, size_t old_size_or_tag, size_t new_size);
constexpr size_t K3_ALLOC_HEADER = alignof(std::max_align_t);

// The count hook, installed before every resume with a count of 1024.
// Once a frame is given up (budget spent, an error or stop pending, an
// allocation refused, a second of wall time gone, a quit signal) every hook
// call yields again until the main thread has yielded: a protected call that
// catches the failed yield does not win a fresh budget.
void instruction_limiter(lua_State *L, lua_Debug *ar);
constexpr int K3_HOOK_COUNT = 1024;
// True when the last console frame was given up for running past the
// wall-clock backstop (work no charge covers).
bool k3_frame_overran();
// The main thread's frame ends (its flip, or the hook's yield): the budget is
// renewed, whatever the frame charged.
void k3_end_frame_budget();
// The cart's coresume: the language's resume, after which a resumer whose
// frame was given up inside the coroutine (budget spent, runtime error
// pending) yields at its next instruction too.
int k3_coresume(lua_State *L);

// Replaces L0 with a new state holding the console API.
void reset_lua_machine();
// The same without closing the old state.
void start_lua_machine();

// Starts the working cart.
void run_cart();
// One console frame of the cart: at most 1024 sections while the allocator
// asks for another collection.
void run_slice();
void run_slice_section();
// Stops the cart (status is the resume's, unused beyond the report).
void suspend_program(int status);
// Resumes a stopped cart where it was.
void continue_program();
// Clears the per-run console state before a run.
void reset_runtime_state();

// Camera saved when a cart stops, for continue_program.
extern int32_t cam_x0, cam_y0;

// The thread running cart code now (a cart's own coroutine included), null
// when no cart code runs.
lua_State *k3_cart_thread();

// Points the language core's console seam (CPU charges, tab lines, assert
// text) and the memory map's cart-thread hook at the runner, and the API
// registration at the console's bindings. Called once at start-up.
void k3_exec_attach();

// Collector calls on L0 run protected: a failure inside leaves the state
// as it was. Returns lua_gc's result, or -1 when it failed.
int k3_gc(int what, int data);
