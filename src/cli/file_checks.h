// File facts the programs need beyond what C streams tell.
#pragma once

#include <cstdint>

// True when both paths name one existing file, through a symbolic link or
// a hard link included. False when either does not exist.
bool same_file(const char* a, const char* b);

// Size in bytes of the regular file at path, or -1 when it cannot be known
// (a pipe, a device, or an error). Never goes through a 32-bit long, so
// sizes past 2 GiB come out right on Windows too.
std::int64_t regular_file_size(const char* path);
