// SHA-1 digest as text (cart hashes, the console's stat query).
#pragma once

#include <stdint.h>

// Writes the digest of the bytes as 40 lower-case hex digits and a zero byte
// into a 41-byte output. Returns 1.
int vusk_sha1(const void *data, int64_t length, char *output);
