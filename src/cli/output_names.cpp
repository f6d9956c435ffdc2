// SPDX-License-Identifier: MIT
#include "output_names.h"

#include <cstdlib>
#include <cstring>

#include "alloc_zeroed.h"
#include "cli_common.h"
#include "messages.h"
#include "system_io.h"

namespace {

bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// Where a path's parts start: past a drive's letter on Windows (C:).
const char* past_drive(const char* path) {
#ifdef _WIN32
    if (path[0] != '\0' && path[1] == ':') return path + 2;
#endif
    return path;
}

// The last part of a path, after its last separator.
const char* last_part(const char* path) {
    const char* last = past_drive(path);
    for (const char* c = last; *c != '\0'; ++c) {
        if (is_separator(*c)) last = c + 1;
    }
    return last;
}

// The path's parts joined by "/", without its root, its drive and its "."
// parts, into to (room for the path's length); false for a ".." part.
bool relative_parts(const char* path, char* to) {
    std::size_t at = 0;
    for (const char* c = past_drive(path); *c != '\0';) {
        while (is_separator(*c)) ++c;
        const char* end = c;
        while (*end != '\0' && !is_separator(*end)) ++end;
        const auto length = static_cast<std::size_t>(end - c);
        if (length == 2 && c[0] == '.' && c[1] == '.') return false;
        if (length != 0 && !(length == 1 && c[0] == '.')) {
            if (at != 0) to[at++] = '/';
            std::memcpy(to + at, c, length);
            at += length;
        }
        c = end;
    }
    to[at] = '\0';
    return true;
}

}  // namespace

char* output_path_for(const pack_options& o, const char* input_path, const char* suffix, const char** problem) {
    *problem = nullptr;
    if (o.output_dir == nullptr) return path_with_suffix(input_path, suffix);
    const std::size_t dir_length = std::strlen(o.output_dir);
    const bool has_separator = dir_length != 0 && is_separator(o.output_dir[dir_length - 1]);
    char* directory = path_with_suffix(o.output_dir, has_separator ? "" : "/");
    char* within = path_with_suffix(o.mirror ? "" : last_part(input_path), "");
    if (o.mirror) {
        std::free(within);
        within = static_cast<char*>(alloc_zeroed(std::strlen(input_path) + 1));
        if (!relative_parts(input_path, within)) {
            std::free(within);
            std::free(directory);
            *problem = message::cannot_mirror;
            return nullptr;
        }
    }
    char* named = path_with_suffix(directory, within);
    char* output = path_with_suffix(named, suffix);
    std::free(named);
    std::free(within);
    std::free(directory);
    return output;
}

void make_output_directories(const pack_options& o, const char* output_path) {
    if (o.output_dir == nullptr) return;
    // Each directory on the way, from the first: the output directory may
    // be new itself, and so may its parents.
    char* path = path_with_suffix(output_path, "");
    for (char* c = path + (past_drive(path) - path); *c != '\0'; ++c) {
        if (!is_separator(*c) || c == path || is_separator(c[-1])) continue;
        const char kept = *c;
        *c = '\0';
        make_directory(path);
        *c = kept;
    }
    std::free(path);
}
