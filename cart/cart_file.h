// Replacing a cart file on disk without ever leaving it half written.
#pragma once

#include <cstddef>

// Writes the bytes beside the target under a temporary name, flushes them to
// the device and renames the result over the target only when complete. A
// link is followed, so the file it points to is replaced and the link kept;
// an old file's permissions are kept. 0 on success; 1 when any step fails
// (full disk, missing or closed folder, a target that is not a regular file),
// which leaves any old file as it was and no temporary behind.
int cart_replace_file(const char *path, const void *data, size_t size);

// 1 when a name (without its folder) is one of the temporaries
// cart_replace_file writes beside its target: ".k3save.<pid>_<n>". Listings
// of cart files leave them out.
int cart_is_save_temporary(const char *name);

// The process id a temporary's name carries; 0 when the name is none.
long cart_save_temporary_owner(const char *name);
