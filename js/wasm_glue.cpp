// SPDX-License-Identifier: MIT
// What the JavaScript package takes from the module beside the library's
// own calls: quib's words, so that its errors say what the programs say,
// and the container header's sizes as plain numbers (the library passes
// them as a struct, which a JavaScript caller cannot).
#include <cstdint>

#include "messages.h"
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
