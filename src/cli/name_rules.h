// SPDX-License-Identifier: MIT
// The names the programs give their outputs, each rule once: quib-pack's
// output is its input's name with .kd appended, a decoded container's is
// the container's name with .bin appended, and a name that ends in .kd is
// taken for a container. The JavaScript page names its downloads by these
// same lines, through the WebAssembly module's glue.
#pragma once

#include <cstddef>
#include <cstring>

inline constexpr char container_suffix[] = ".kd";
inline constexpr char decoded_suffix[] = ".bin";
// More than either suffix is long.
inline constexpr std::size_t suffix_room = 8;
static_assert(sizeof container_suffix <= suffix_room && sizeof decoded_suffix <= suffix_room);

// Writes path with suffix after it, and a terminating zero, into out
// (strlen(path) + strlen(suffix) + 1 bytes).
inline void append_suffix(char* out, const char* path, const char* suffix) {
    const std::size_t path_length = std::strlen(path);
    const std::size_t suffix_length = std::strlen(suffix);
    std::memcpy(out, path, path_length);
    std::memcpy(out + path_length, suffix, suffix_length + 1);
}

inline bool ends_with(const char* text, const char* suffix) {
    const std::size_t n = std::strlen(text);
    const std::size_t m = std::strlen(suffix);
    return n >= m && std::strcmp(text + n - m, suffix) == 0;
}
