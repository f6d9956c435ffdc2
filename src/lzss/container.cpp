// SPDX-License-Identifier: MIT
// The 52-byte container header: the two sizes at offsets 2 and 6,
// big-endian; the other 44 bytes are carried, never interpreted. And the
// library's descriptions of its results.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quib/lzss.h"

namespace {

// Reads, checks and writes the two size fields of a container header, and turns check and status
// codes into text. Reading and writing share the offsets below and a pair of big-endian helpers,
// so both agree on the layout whatever the machine's byte order. Reading judges nothing: the sizes
// are only claims until quib_check_header has compared them with the stream at hand and the
// largest possible expansion.
constexpr std::size_t compressed_size_offset = 2;
constexpr std::size_t uncompressed_size_offset = 6;
constexpr std::size_t sizes_end = 10;

// Each byte is widened before its shift, since a promoted int could overflow at 24 bits. Bytes 00
// 01 02 03 give 0x00010203.
std::uint32_t read_be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

void write_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace

quib_header quib_read_header(const std::uint8_t* header) {
    return {read_be32(header + compressed_size_offset), read_be32(header + uncompressed_size_offset)};
}

// A negative stream_available means the length is unknown, and only the other tests apply. Missing
// is decided first, so a header failing both tests is reported as missing.
quib_header_check quib_check_header(quib_header header, std::int64_t stream_available) {
    if (header.compressed_size == 0 ||
        (stream_available >= 0 && std::int64_t{header.compressed_size} > stream_available)) {
        return quib_header_stream_missing;
    }
    // The product is taken in 64 bits, as a 32-bit one could wrap and reject a valid header.
    if (header.uncompressed_size > std::uint64_t{QUIB_MAX_EXPANSION} * header.compressed_size) {
        return quib_header_invalid;
    }
    return quib_header_ok;
}

// original may be null, which zeroes the other bytes, or header itself, which updates it in place.
// Otherwise the two must not overlap, as memcpy requires.
void quib_write_header(std::uint8_t* header, const std::uint8_t* original, quib_header sizes) {
    if (original == nullptr) {
        std::memset(header, 0, QUIB_HEADER_SIZE);
    } else if (original != header) {
        std::memcpy(header, original, QUIB_HEADER_SIZE);
    }
    // The sizes go in last, because the fill or copy above covers their bytes too.
    write_be32(header + compressed_size_offset, sizes.compressed_size);
    write_be32(header + uncompressed_size_offset, sizes.uncompressed_size);
    static_assert(uncompressed_size_offset + 4 == sizes_end);
}

const char* quib_header_check_text(quib_header_check check) {
    switch (check) {
        case quib_header_ok: return "Header valid";
        case quib_header_stream_missing: return "Stream missing: none declared, or more than follows the header";
        case quib_header_invalid: return "Header invalid: more output declared than the stream can make";
    }
    // Reached only by a value outside the enumeration, so the caller gets a string rather than
    // null.
    return "Unknown header check";
}

const char* quib_status_text(quib_status status) {
    switch (status) {
        case quib_ok: return "Success";
        case quib_need_input: return "More input needed";
        case quib_need_output: return "More output room needed";
        case quib_done: return "Done: all output handed out";
        case quib_corrupt: return "Corrupt stream: a reference reaches before the start of the output";
        case quib_truncated: return "Truncated stream: it ends before the output is complete";
        case quib_input_too_long: return "Input too long: more than 4 GiB - 1 bytes";
        case quib_memory_too_small: return "Memory too small for the call";
        case quib_write_failed: return "Write failed: the caller's write refused the stream";
    }
    return "Unknown status";
}
