#include "console/storage/k3_file_quota.h"

#include <sys/stat.h>

#include <algorithm>

#include "console/k3_console_hooks.h"
#include "framework/core/vusk_main.h"

namespace {

const char *const kind_name[K3_FILE_WORK_KINDS] = {"file writes", "file reads", "printh lines to files"};

// A bucket per kind, in thousandths of a piece of work: it fills at the
// kind's rate and holds at most a second's worth.
struct work_bucket {
  int64_t milli = -1;  // -1: full, not yet used
  int64_t last_ms = 0;
};

// What was added, in units of K3_DISK_REFILL_MS (a byte or an entry is
// K3_DISK_REFILL_MS of them), so that the slow refill loses no fraction.
struct disk_spent {
  int64_t bytes = 0;
  int64_t entries = 0;
  int64_t last_ms = 0;
  bool started = false;
};

struct file_quota {
  work_bucket bucket[K3_FILE_WORK_KINDS];
  disk_spent spent;
  bool rate_logged[K3_FILE_WORK_KINDS] = {};
  bool bytes_logged = false;
  bool entries_logged = false;
};

file_quota quota;

// Time since the last look, from the console's clock. A clock that steps
// back adds nothing; one that jumps ahead gives at most limit.
int64_t elapsed_since(int64_t &last_ms, int64_t limit) {
  int64_t now = k3_now_ms();
  int64_t elapsed = std::clamp<int64_t>(now - last_ms, 0, limit);
  last_ms = now;
  return elapsed;
}

bool take(int kind) {
  work_bucket &b = quota.bucket[kind];
  const int64_t full = static_cast<int64_t>(K3_FILE_WORK_PER_SECOND[kind]) * 1000;
  if (b.milli < 0) {
    b.milli = full;
    b.last_ms = k3_now_ms();
  } else {
    b.milli = std::min(full, b.milli + elapsed_since(b.last_ms, 1000) * K3_FILE_WORK_PER_SECOND[kind]);
  }
  if (b.milli < 1000) return false;
  b.milli -= 1000;
  return true;
}

// The added bytes and entries come back at their whole amount an hour.
void refill() {
  disk_spent &s = quota.spent;
  if (!s.started) {
    s.started = true;
    s.last_ms = k3_now_ms();
    return;
  }
  int64_t ms = elapsed_since(s.last_ms, K3_DISK_REFILL_MS);
  s.bytes = std::max<int64_t>(0, s.bytes - ms * K3_DISK_ADDED_MAX);
  s.entries = std::max<int64_t>(0, s.entries - ms * K3_DISK_ENTRIES_MAX);
}

// Whole bytes and entries still counted (a part of one counts as one).
int64_t counted(int64_t units) { return (units + K3_DISK_REFILL_MS - 1) / K3_DISK_REFILL_MS; }

void add_spent(int64_t bytes, int64_t entries) {
  refill();
  disk_spent &s = quota.spent;
  // At most a bound's worth beyond the bound, so that no size a file system
  // reports overflows the count and the refill catches up within an hour.
  const int64_t most_bytes = 2 * K3_DISK_ADDED_MAX, most_entries = 2 * int64_t{K3_DISK_ENTRIES_MAX};
  s.bytes = std::min(s.bytes + std::clamp<int64_t>(bytes, 0, most_bytes) * K3_DISK_REFILL_MS,
                     most_bytes * K3_DISK_REFILL_MS);
  s.entries = std::min(s.entries + std::clamp<int64_t>(entries, 0, most_entries) * K3_DISK_REFILL_MS,
                       most_entries * K3_DISK_REFILL_MS);
}

}  // namespace

int k3_file_work_allowed(int kind, int new_entries) {
  if (kind < 0 || kind >= K3_FILE_WORK_KINDS) return 0;
  if (kind == K3_FILE_WORK_WRITE && new_entries > 0) {
    refill();
    const int64_t added = counted(quota.spent.bytes), entries = counted(quota.spent.entries);
    if (added >= K3_DISK_ADDED_MAX) {
      if (!quota.bytes_logged)
        vusk_debugf("file writes refused: this run added %lld bytes to the player's folders\n",
                    static_cast<long long>(added));
      quota.bytes_logged = true;
      return 0;
    }
    if (entries + new_entries > K3_DISK_ENTRIES_MAX) {
      if (!quota.entries_logged)
        vusk_debugf("file writes refused: this run made %lld files and folders\n", static_cast<long long>(entries));
      quota.entries_logged = true;
      return 0;
    }
  }
  if (take(kind)) return 1;
  if (!quota.rate_logged[kind])
    vusk_debugf("%s refused: more than %d a second\n", kind_name[kind], K3_FILE_WORK_PER_SECOND[kind]);
  quota.rate_logged[kind] = true;
  return 0;
}

int64_t k3_disk_size(const char *path) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

void k3_disk_wrote(const char *path, int64_t size_before) {
  int64_t size = k3_disk_size(path);
  if (size < 0) return;
  add_spent(size - std::max<int64_t>(0, size_before), size_before < 0 ? 1 : 0);
}

void k3_disk_added(int64_t bytes, int entries) { add_spent(bytes, entries); }

void k3_file_quota_reset() { quota = file_quota{}; }
