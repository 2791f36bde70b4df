// How much file work a cart may do. The per-frame charges pace file work in
// console time, but a cart chooses its frame rate: these bound it in real
// time (read through the console's clock, k3_now_ms), and bound what the
// player may add to its folders. At the frame rates a cart's main loop runs
// (30 and 60) the charges alone pace every kind below its bound: only a
// raised frame rate meets one. Past a bound the binding refuses, as it does
// for a bad name; the first refusal of each kind in a run is logged.
#pragma once

#include <cstdint>

#include "console/exec/k3_exec.h"

enum {
  K3_FILE_WORK_WRITE = 0,   // a file written or replaced, a folder made, a screenshot
  K3_FILE_WORK_READ = 1,    // a cart file read, a folder listed
  K3_FILE_WORK_APPEND = 2,  // a printh line to a file
  K3_FILE_WORK_KINDS = 3,
};

// The most calls of a kind, each charged at least cost, that a cart can make
// in a second at fps frames a second: a frame holds as many as its budget
// pays for, and one more (the call that spends it).
constexpr int k3_file_work_paced(int32_t cost, int fps) {
  int32_t budget = K3_CPU_PER_SECOND / fps;
  return fps * ((budget + cost - 1) / cost);
}
constexpr int k3_file_work_paced_at_30_and_60(int32_t cost) {
  int a = k3_file_work_paced(cost, 30), b = k3_file_work_paced(cost, 60);
  return a > b ? a : b;
}

// The most of each kind in a second of real time; as many may come at once
// after a quiet second. Twice what the kind's charge lets a cart do at 30 or
// 60 frames a second: writes and screenshots (K3_FILE_WRITE_CPU) 120;
// reads, listings and printh lines (K3_FILE_READ_CPU) 1080. (mkdir is
// charged as a read: a loop making new folders can meet the write bound at
// 30 frames a second, but within two seconds it meets the bound on new
// entries anyway.)
constexpr int K3_FILE_WORK_PER_SECOND[K3_FILE_WORK_KINDS] = {
    2 * k3_file_work_paced_at_30_and_60(K3_FILE_WRITE_CPU), 2 * k3_file_work_paced_at_30_and_60(K3_FILE_READ_CPU),
    2 * k3_file_work_paced_at_30_and_60(K3_FILE_READ_CPU)};

// What the player may add to its folders, backups included: the bytes files
// grew by (new files whole) and the new files and folders. The amounts come
// back over real time, the whole of each in K3_DISK_REFILL_MS, so that a
// flood stays bounded and a player left running for days keeps working. A
// write that starts with room left completes; a write that makes no new file
// (a file replaced) is not held back by the bytes, since it does not add
// to the files there are.
constexpr int64_t K3_DISK_ADDED_MAX = 8 << 20;
constexpr int K3_DISK_ENTRIES_MAX = 256;
constexpr int64_t K3_DISK_REFILL_MS = 60 * 60 * 1000;

// A folder listing a cart asks for looks at no more than this many entries,
// and each is charged: a folder planted with many thousands of files must
// not make one call read them all.
constexpr int K3_LIST_ENTRIES_MAX = 4096;
constexpr int K3_LIST_ENTRY_CPU = 64;

// 1 when one more piece of work of the kind may be done now (it is counted
// as done); 0 refused. A write that makes new_entries new files or folders
// also needs room for them, and, when it makes any, room left in the bytes.
int k3_file_work_allowed(int kind, int new_entries = 0);

// The size of what is at the path (a link's target), -1 when nothing is.
// Taken before a write and given to k3_disk_wrote after it.
int64_t k3_disk_size(const char *path);
// Counts what a write did at the path: a new entry when nothing was there
// before, and the bytes it grew by.
void k3_disk_wrote(const char *path, int64_t size_before);

// Counts bytes and new entries made where the console cannot look.
void k3_disk_added(int64_t bytes, int entries);

// Forgets the work and refusals counted so far (a new run of the player; tests).
void k3_file_quota_reset();
