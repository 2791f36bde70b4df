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
  int last_ms = 0;
};

struct file_quota {
  work_bucket bucket[K3_FILE_WORK_KINDS];
  int64_t added = 0;
  int entries = 0;
  bool rate_logged[K3_FILE_WORK_KINDS] = {};
  bool bytes_logged = false;
  bool entries_logged = false;
};

file_quota quota;

int now_ms() { return k3_console_hooks.frame_rate.time_ms ? k3_console_hooks.frame_rate.time_ms() : 0; }

bool take(int kind) {
  work_bucket &b = quota.bucket[kind];
  const int64_t full = static_cast<int64_t>(K3_FILE_WORK_PER_SECOND[kind]) * 1000;
  int now = now_ms();
  if (b.milli < 0) {
    b.milli = full;
  } else {
    // A clock that steps back adds nothing; one that jumps ahead fills.
    int64_t elapsed = std::clamp<int64_t>(static_cast<int64_t>(now) - b.last_ms, 0, 1000);
    b.milli = std::min(full, b.milli + elapsed * K3_FILE_WORK_PER_SECOND[kind]);
  }
  b.last_ms = now;
  if (b.milli < 1000) return false;
  b.milli -= 1000;
  return true;
}

}  // namespace

int k3_file_work_allowed(int kind, int new_entries) {
  if (kind < 0 || kind >= K3_FILE_WORK_KINDS) return 0;
  if (kind == K3_FILE_WORK_WRITE && quota.added >= K3_DISK_ADDED_MAX) {
    if (!quota.bytes_logged)
      vusk_debugf("file writes refused: this run added %lld bytes to the player's folders\n",
                  static_cast<long long>(quota.added));
    quota.bytes_logged = true;
    return 0;
  }
  if (kind == K3_FILE_WORK_WRITE && quota.entries + new_entries > K3_DISK_ENTRIES_MAX) {
    if (!quota.entries_logged) vusk_debugf("file writes refused: this run made %d files and folders\n", quota.entries);
    quota.entries_logged = true;
    return 0;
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
  if (size_before < 0) quota.entries++;
  quota.added += std::max<int64_t>(0, size - std::max<int64_t>(0, size_before));
}

void k3_disk_added(int64_t bytes, int entries) {
  quota.added += std::max<int64_t>(0, bytes);
  quota.entries += std::max(0, entries);
}

void k3_file_quota_reset() { quota = file_quota{}; }
