// SPDX-License-Identifier: MIT
#include "input_walk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alloc_zeroed.h"
#include "cli_common.h"
#include "messages.h"
#include "pack_run.h"
#include "system_io.h"

namespace {

void add_input(input_list& list, char* path) {
    if (list.count == list.room) {
        list.room = list.room == 0 ? 64 : list.room * 2;
        auto** larger = static_cast<char**>(alloc_zeroed(list.room * sizeof(char*)));
        if (list.count != 0) std::memcpy(larger, list.paths, list.count * sizeof(char*));
        std::free(list.paths);
        list.paths = larger;
    }
    list.paths[list.count++] = path;
}

// Whether name ends as a temporary output's does: the marker, a process
// number, "-" and a number. What a killed run left is no input.
bool is_leftover_temporary(const char* name) {
    const char* at = std::strstr(name, temporary_marker);
    if (at == nullptr) return false;
    while (const char* later = std::strstr(at + 1, temporary_marker)) at = later;
    const char* c = at + std::strlen(temporary_marker);
    auto digits = [&c] {
        const char* first = c;
        while (*c >= '0' && *c <= '9') ++c;
        return c != first;
    };
    if (!digits() || *c++ != '-') return false;
    return digits() && *c == '\0';
}

// The files under a directory, in name order. Symbolic links in it are
// not followed (a link may lead outside the tree, or round in a circle);
// devices and FIFOs are left alone. Packing skips containers; the other
// modes take only them. An entry that cannot be looked at (a path too
// long for the system, one gone since the directory was read) is named,
// never passed over in silence. False when anything could not be read.
bool walk(const pack_options& o, const char* directory, input_list& list) {
    char** names = nullptr;
    std::size_t count = 0;
    if (!list_directory(directory, &names, &count)) {
        fail(message::cannot_read, directory);
        return false;
    }
    bool ok = true;
    const bool trailing_separator = ends_with(directory, "/") || ends_with(directory, "\\");
    char* prefix = path_with_suffix(directory, trailing_separator ? "" : "/");
    for (std::size_t k = 0; k < count; ++k) {
        char* path = path_with_suffix(prefix, names[k]);
        const entry_kind kind = kind_of_path(path, false);
        if (kind == entry_kind::missing) {
            fail(message::cannot_open, path);
            ok = false;
            std::free(path);
        } else if (kind == entry_kind::directory) {
            ok = walk(o, path, list) && ok;
            std::free(path);
        } else if (kind != entry_kind::regular) {
            std::free(path);
        } else if (is_leftover_temporary(names[k])) {
            if (!o.quiet) fail(message::skipped_temporary, path);
            std::free(path);
        } else if ((o.mode == pack_mode::pack) == ends_with(path, container_suffix)) {
            if (o.mode == pack_mode::pack && !o.quiet) fail(message::skipped, path);
            std::free(path);
        } else {
            add_input(list, path);
        }
        std::free(names[k]);
    }
    std::free(names);
    std::free(prefix);
    return ok;
}

// One path the user named: an input, or with -r a directory to walk.
bool take_named(const pack_options& o, const char* path, input_list& list) {
    if (o.recursive && kind_of_path(path, true) == entry_kind::directory) return walk(o, path, list);
    add_input(list, path_with_suffix(path, ""));
    return true;
}

// The whole of a file list, in a buffer from alloc_zeroed, or null.
char* read_file_list(const char* list_path) {
    std::FILE* file = open_file(list_path, "rb");
    if (file == nullptr) return nullptr;
    std::size_t length = 0;
    std::size_t room = 4096;
    auto* text = static_cast<char*>(alloc_zeroed(room + 1));
    for (;;) {
        length += std::fread(text + length, 1, room - length, file);
        if (length < room) break;
        auto* larger = static_cast<char*>(alloc_zeroed(2 * room + 1));
        std::memcpy(larger, text, length);
        std::free(text);
        text = larger;
        room *= 2;
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        std::free(text);
        return nullptr;
    }
    text[length] = '\0';
    return text;
}

// The names of a file list, one a line (a CR before the LF is no part of
// a name; an empty line names nothing), each taken as a named path.
bool take_file_list(const pack_options& o, const char* list_path, input_list& list) {
    char* text = read_file_list(list_path);
    if (text == nullptr) return fail(message::cannot_read, list_path) == 0;
    bool ok = true;
    for (char* line = text; *line != '\0';) {
        char* end = std::strchr(line, '\n');
        char* next = end != nullptr ? end + 1 : line + std::strlen(line);
        if (end == nullptr) end = next;
        if (end != line && end[-1] == '\r') --end;
        *end = '\0';
        // A list names files: "-" there is a file of that name, not
        // standard input.
        if (std::strcmp(line, "-") == 0) {
            add_input(list, path_with_suffix("./-", ""));
        } else if (*line != '\0') {
            ok = take_named(o, line, list) && ok;
        }
        line = next;
    }
    std::free(text);
    return ok;
}

}  // namespace

bool collect_inputs(const pack_options& o, input_list& list) {
    bool ok = true;
    for (int k = 0; k < o.path_count; ++k) ok = take_named(o, o.paths[k], list) && ok;
    for (int k = 0; k < o.file_list_count; ++k) ok = take_file_list(o, o.file_lists[k], list) && ok;
    return ok;
}
