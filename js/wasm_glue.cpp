// SPDX-License-Identifier: MIT
// What the JavaScript package takes from the module beside the library's
// own calls: quib's words and the names the programs give outputs, so that
// its errors and the page's downloads say what the programs say; and the
// container header's sizes as plain numbers (the library passes them as a
// struct, which a JavaScript caller cannot).
#include <cstdint>
#include <cstring>

#include "messages.h"
#include "name_rules.h"
#include "quib/lzss.h"

#define QUIB_JS_EXPORT(name) extern "C" __attribute__((export_name(#name), used))

// The words of each failure the package reports, by number.
QUIB_JS_EXPORT(quib_js_words) const char* quib_js_words(int which) {
    switch (which) {
        case 0: return message::cannot_read;
        case 1: return message::invalid;
    }
    return "";
}

// The sizes a header declares, in sizes[0] (the stream's) and sizes[1]
// (the output's), and the checks quib makes on them with stream_available
// bytes after the header (quib_check_header).
QUIB_JS_EXPORT(quib_js_read_header) int quib_js_read_header(const std::uint8_t* header, std::int64_t stream_available,
                                                            std::uint32_t* sizes) {
    const quib_header h = quib_read_header(header);
    sizes[0] = h.compressed_size;
    sizes[1] = h.uncompressed_size;
    return quib_check_header(h, stream_available);
}

// A header for the two sizes, the rest of its bytes from original (or zero
// when it is null), as quib_write_header writes it.
QUIB_JS_EXPORT(quib_js_write_header) void quib_js_write_header(std::uint8_t* header, const std::uint8_t* original,
                                                               std::uint32_t compressed_size,
                                                               std::uint32_t uncompressed_size) {
    quib_write_header(header, original, quib_header{compressed_size, uncompressed_size});
}

// The name of name's output: its container's (decoded 0), as quib-pack
// names it, or its decoded bytes' (1), as quib does. out has room for
// strlen(name) + quib_js_name_room() bytes.
QUIB_JS_EXPORT(quib_js_name_room) std::uint32_t quib_js_name_room() { return suffix_room; }
QUIB_JS_EXPORT(quib_js_output_name) void quib_js_output_name(const char* name, int decoded, char* out) {
    append_suffix(out, name, decoded != 0 ? decoded_suffix : container_suffix);
}

// Whether name is taken for a container's.
QUIB_JS_EXPORT(quib_js_is_container_name) int quib_js_is_container_name(const char* name) {
    return ends_with(name, container_suffix) ? 1 : 0;
}

// The words (by number, as quib_js_words) and the file they name, as the
// programs say them; out has room for strlen(name) + 64 bytes.
QUIB_JS_EXPORT(quib_js_named_words) void quib_js_named_words(int which, const char* name, char* out) {
    const char* words = quib_js_words(which);
    static_assert(sizeof message::cannot_read + sizeof message::invalid + sizeof message::path_separator < 64);
    append_suffix(out, words, message::path_separator);
    std::strcat(out, name);
}
