// How much file work a cart may do. The per-frame charges pace file work in
// console time, but a cart chooses its frame rate: these bound it in real
// time (read through the console's clock, k3_console_hooks.frame_rate), and
// bound what one run of the player may add to the player's folders. Past a
// bound the binding refuses, as it does for a bad name; the first refusal of
// each kind in a run is logged.
#pragma once

#include <cstdint>

enum {
  K3_FILE_WORK_WRITE = 0,   // a file written or replaced, a folder made, a screenshot
  K3_FILE_WORK_READ = 1,    // a cart file read, a folder listed
  K3_FILE_WORK_APPEND = 2,  // a printh line to a file
  K3_FILE_WORK_KINDS = 3,
};

// The most of each kind in a second of real time; as many may come at once
// after a quiet second. Writes: one a frame at the usual 30 frames a second.
constexpr int K3_FILE_WORK_PER_SECOND[K3_FILE_WORK_KINDS] = {30, 120, 600};

// What one run of the player (the process, whatever carts it runs or
// restarts) may add to its folders, backups included: the bytes files grew
// by (new files whole) and the new files and folders. A write that starts
// with room left completes.
constexpr int64_t K3_DISK_ADDED_MAX = 8 << 20;
constexpr int K3_DISK_ENTRIES_MAX = 256;

// A folder listing a cart asks for looks at no more than this many entries,
// and each is charged: a folder planted with many thousands of files must
// not make one call read them all.
constexpr int K3_LIST_ENTRIES_MAX = 4096;
constexpr int K3_LIST_ENTRY_CPU = 64;

// 1 when one more piece of work of the kind may be done now (it is counted
// as done); 0 refused. A write also needs room left in the run's bytes, and
// for new_entries more new files or folders.
int k3_file_work_allowed(int kind, int new_entries = 0);

// The size of what is at the path (a link's target), -1 when nothing is.
// Taken before a write and given to k3_disk_wrote after it.
int64_t k3_disk_size(const char *path);
// Counts what a write did at the path: a new entry when nothing was there
// before, and the bytes it grew by.
void k3_disk_wrote(const char *path, int64_t size_before);

// Counts bytes and new entries made where the console cannot look.
void k3_disk_added(int64_t bytes, int entries);

// Forgets the run's work and refusals (a new run of the player; tests).
void k3_file_quota_reset();
