// Replacing a cart file on disk without ever leaving it half written.
#pragma once

#include <cstddef>

// Writes the bytes beside the target under a temporary name, flushes them to
// the device and renames the result over the target only when complete. A
// link is followed, so the file it points to is replaced and the link kept;
// an old file's permissions are kept, and an old file this user could not
// open for writing (read-only to them) is not replaced. 0 on success; 1 when
// any step fails (full disk, missing or closed folder, a target that is not
// a regular file or may not be written),
// which leaves any old file as it was and no temporary behind. The flags
// below change how.
int cart_replace_file(const char *path, const void *data, size_t size, int flags = 0);

// How a file is replaced.
enum {
  // The bytes are not flushed to the device: for a file replaced often whose
  // loss in a power cut costs little (a log, a backup copy).
  CART_REPLACE_NO_SYNC = 1,
  // A link at the path is refused rather than followed.
  CART_REPLACE_NO_LINK = 2,
  // A link at the path is replaced by the new file, as a rename over it
  // does, and what it points to is left alone.
  CART_REPLACE_OVER_LINK = 4,
};

// Writes what fill puts into the temporary's descriptor (it answers 0, or
// the error that stopped it), as cart_replace_file does, with the flags.
// 0 replaced; 1 nothing written: no temporary could be made beside the
// target, or the target is not a regular file this user may write (or, with
// CART_REPLACE_NO_LINK, is a link); 2 the disk refused the bytes or the
// rename, and the old file is as it was.
int cart_replace_file_with(const char *path, int flags, int (*fill)(int fd, void *context), void *context);

// Writes every byte to the descriptor; 0, or the error that stopped it.
int cart_write_bytes(int fd, const void *data, size_t size);

// 0 when the file at the path could be opened for writing by this process,
// as writing it in place would open it (root may write a read-only file);
// else the error such an open would meet (ENOENT when there is none).
int cart_file_refuses_writes(const char *path);

// 1 when a name (without its folder) is one of the temporaries
// cart_replace_file writes beside its target: ".k3save.<pid>-<mark>_<n>",
// the mark drawn once a run (or ".k3save.<pid>_<n>", as written before the
// mark). Listings of cart files leave them out. The writer holds a lock
// (flock, shared) on its temporary until after the rename; the first write
// of a run into a folder removes the temporaries there that it can lock
// exclusively, as those of a writer that was killed (one without the mark
// only when, besides, no other process has its pid). One it cannot open or
// lock stays, as does every one on a file system without locks.
int cart_is_save_temporary(const char *name);

// The process id a temporary's name carries; 0 when the name is none.
long cart_save_temporary_owner(const char *name);
