// SPDX-License-Identifier: MIT
#include "pack_options.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "alloc_zeroed.h"
#include "messages.h"
#include "quib/lzss.h"

namespace {

const char standard_stream[] = "-";

// A thread count (0: every usable core), false for anything but digits. A
// count past the library's most stops growing there (quib_thread_count
// takes it as the most), so no number of digits overflows.
bool parse_threads(const char* text, unsigned* value) {
    *value = 0;
    if (*text == '\0') return false;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
        *value = *value * 10 + unsigned(*c - '0');
        if (*value > QUIB_MAX_THREADS) *value = QUIB_MAX_THREADS + 1;
    }
    return true;
}

// The value of an option: after its "=", or the next argument.
const char* option_value(const char* inline_value, int argc, char** argv, int* k) {
    if (inline_value != nullptr) return inline_value;
    return *k + 1 < argc ? argv[++*k] : nullptr;
}

bool set_threads(pack_options* o, const char* value) {
    if (value == nullptr || o->threads_given) return false;
    o->threads_given = true;
    const bool counted = parse_threads(value, &o->threads);
    if (!counted && o->problem == nullptr) {
        o->problem = message::bad_thread_count;
        o->problem_text = value;
    }
    return counted;
}

bool set_header_from(pack_options* o, const char* value) {
    if (value == nullptr || o->header_from != nullptr) return false;
    o->header_from = value;
    return true;
}

// One output directory a run, flat or mirrored.
bool set_output_dir(pack_options* o, const char* value, bool mirror) {
    if (value == nullptr || *value == '\0' || o->output_dir != nullptr) return false;
    o->output_dir = value;
    o->mirror = mirror;
    return true;
}

bool add_file_list(pack_options* o, const char* value) {
    if (value == nullptr) return false;
    o->file_lists[o->file_list_count++] = value;
    return true;
}

// A mode given twice is fine; two different ones are not.
bool set_mode(pack_options* o, pack_mode mode) {
    if (o->mode != pack_mode::pack && o->mode != mode) return false;
    o->mode = mode;
    return true;
}

// The flag a letter or a long name stands for, or null. Modes are not flags.
bool* flag_for(pack_options* o, char letter, const char* name) {
    struct flag {
        char letter;
        const char* name;
        bool* value;
    };
    static bool keep;  // -k: inputs are always kept, so it changes nothing
    const flag flags[] = {{'f', "--force", &o->force},       {'c', "--stdout", &o->to_stdout},
                          {'q', "--quiet", &o->quiet},       {'m', "--multiple", &o->multiple},
                          {'r', "--recursive", &o->recursive}, {'k', "--keep", &keep},
                          {'\0', "--rm", &o->remove_inputs}, {'\0', "--sync", &o->sync},
                          {'h', "--help", &o->help},         {'V', "--version", &o->version}};
    for (const flag& f : flags) {
        if ((letter != '\0' && f.letter == letter) || (name != nullptr && std::strcmp(f.name, name) == 0)) {
            return f.value;
        }
    }
    return nullptr;
}

pack_mode mode_for(char letter, const char* name, bool* found) {
    *found = true;
    if (letter == 'd' || (name != nullptr && std::strcmp(name, "--decompress") == 0)) return pack_mode::decompress;
    if (letter == 't' || (name != nullptr && std::strcmp(name, "--test") == 0)) return pack_mode::test;
    if (letter == 'l' || (name != nullptr && std::strcmp(name, "--list") == 0)) return pack_mode::list;
    *found = false;
    return pack_mode::pack;
}

// Long options, with their value after "=" or as the next argument.
bool parse_long(const char* a, int argc, char** argv, int* k, pack_options* o, char* name_buffer) {
    const char* equals = std::strchr(a, '=');
    const std::size_t name_length = equals != nullptr ? std::size_t(equals - a) : std::strlen(a);
    const char* inline_value = equals != nullptr ? equals + 1 : nullptr;
    std::memcpy(name_buffer, a, name_length);
    name_buffer[name_length] = '\0';
    if (std::strcmp(name_buffer, "--threads") == 0) return set_threads(o, option_value(inline_value, argc, argv, k));
    if (std::strcmp(name_buffer, "--header-from") == 0) {
        return set_header_from(o, option_value(inline_value, argc, argv, k));
    }
    if (std::strcmp(name_buffer, "--output-dir-flat") == 0) {
        return set_output_dir(o, option_value(inline_value, argc, argv, k), false);
    }
    if (std::strcmp(name_buffer, "--output-dir-mirror") == 0) {
        return set_output_dir(o, option_value(inline_value, argc, argv, k), true);
    }
    if (std::strcmp(name_buffer, "--filelist") == 0) return add_file_list(o, option_value(inline_value, argc, argv, k));
    // As other compressors name their ends of the scale.
    if (std::strcmp(name_buffer, "--fast") == 0 || std::strcmp(name_buffer, "--best") == 0) {
        o->level = name_buffer[2] == 'f' ? QUIB_MIN_LEVEL : QUIB_MAX_LEVEL;
        return inline_value == nullptr;
    }
    bool is_mode = false;
    const pack_mode mode = mode_for('\0', name_buffer, &is_mode);
    if (is_mode) return set_mode(o, mode) && inline_value == nullptr;
    bool* flag = flag_for(o, '\0', name_buffer);
    if (flag == nullptr) {
        if (o->unknown == nullptr) o->unknown = a;
        return true;
    }
    *flag = true;
    return inline_value == nullptr;  // a flag takes no value
}

// Short options, which may share one argument (-fq); -T takes the rest
// of it (-T4) or the next argument.
bool parse_short(const char* a, int argc, char** argv, int* k, pack_options* o) {
    bool ok = true;
    for (const char* c = a + 1; *c != '\0'; ++c) {
        if (*c == 'T') return set_threads(o, option_value(c[1] != '\0' ? c + 1 : nullptr, argc, argv, k)) && ok;
        // -1 (fastest) to -9 (smallest, the default); the last one given counts.
        if (*c >= '1' && *c <= '9') {
            o->level = *c - '0';
            continue;
        }
        bool is_mode = false;
        const pack_mode mode = mode_for(*c, nullptr, &is_mode);
        if (is_mode) {
            ok = set_mode(o, mode) && ok;
            continue;
        }
        bool* flag = flag_for(o, *c, nullptr);
        if (flag == nullptr) {
            if (o->unknown == nullptr) o->unknown = a;
            return true;
        }
        *flag = true;
    }
    return ok;
}

}  // namespace

bool parse_pack_arguments(int argc, char** argv, pack_options* o) {
    o->paths = static_cast<const char**>(alloc_zeroed(sizeof(char*) * (static_cast<std::size_t>(argc) + 1)));
    o->file_lists = static_cast<const char**>(alloc_zeroed(sizeof(char*) * (static_cast<std::size_t>(argc) + 1)));
    auto* name_buffer = static_cast<char*>(alloc_zeroed(1));
    std::size_t name_room = 1;
    bool ok = true;
    bool options_ended = false;
    for (int k = 1; k < argc; ++k) {
        const char* a = argv[k];
        if (!options_ended && std::strcmp(a, "--") == 0) {
            options_ended = true;
        } else if (!options_ended && a[0] == '-' && a[1] == '-') {
            if (std::strlen(a) + 1 > name_room) {
                name_room = std::strlen(a) + 1;
                std::free(name_buffer);
                name_buffer = static_cast<char*>(alloc_zeroed(name_room));
            }
            ok = parse_long(a, argc, argv, &k, o, name_buffer) && ok;
        } else if (!options_ended && a[0] == '-' && a[1] != '\0') {
            ok = parse_short(a, argc, argv, &k, o) && ok;
        } else {
            o->paths[o->path_count++] = a;
        }
    }
    std::free(name_buffer);
    if (o->help || o->version || o->unknown != nullptr) return true;
    if (o->problem != nullptr || !ok) return false;
    // -t and -l, like -r, take every path as an input; so do a file list
    // and an output directory.
    const bool listing_only = o->mode == pack_mode::test || o->mode == pack_mode::list;
    if (o->recursive || listing_only || o->file_list_count != 0 || o->output_dir != nullptr) o->multiple = true;
    if (o->path_count == 0 && o->file_list_count == 0) return false;
    if (listing_only && (o->to_stdout || o->header_from != nullptr || o->remove_inputs || o->force || o->sync ||
                         o->output_dir != nullptr)) {
        return false;
    }
    if (o->mode == pack_mode::decompress && o->header_from != nullptr) return false;
    if (o->multiple) {
        // Each input goes beside itself: no standard streams, no one
        // OUTPUT. -t and -l write nothing beside it, so standard input may
        // be one of their inputs, once (curl ... | quib-pack -t -).
        if (o->to_stdout) return false;
        int from_stdin = 0;
        for (int k = 0; k < o->path_count; ++k) {
            if (std::strcmp(o->paths[k], standard_stream) == 0) ++from_stdin;
        }
        return from_stdin == 0 || (listing_only && from_stdin == 1 && !o->recursive);
    }
    // INPUT [OUTPUT]: the derived output name needs a real input name; -c
    // and an OUTPUT both name where the output goes.
    if (o->path_count > 2 || (o->to_stdout && o->path_count == 2)) return false;
    const bool from_stdin = std::strcmp(o->paths[0], standard_stream) == 0;
    if (from_stdin && o->path_count == 1 && !o->to_stdout) {
        o->problem = message::stdin_needs_output;
        return false;
    }
    // --rm takes away an input once its output is whole: not standard
    // input, and not for an output that is standard output.
    const bool to_stdout = o->to_stdout || (o->path_count == 2 && std::strcmp(o->paths[1], standard_stream) == 0);
    if (o->remove_inputs && (from_stdin || to_stdout)) return false;
    return true;
}

void release_pack_options(pack_options* o) {
    std::free(o->paths);
    std::free(o->file_lists);
    o->paths = nullptr;
    o->file_lists = nullptr;
}
