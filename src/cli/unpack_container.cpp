// SPDX-License-Identifier: MIT
#include "unpack_container.h"

#include <cstdlib>

#include "alloc_zeroed.h"
#include "quib/lzss.h"
#include "system_io.h"

namespace {

// Pieces of stream read and of output written at a time. Past 128 KiB the
// run time stops improving; with 256 KiB each, and the resumable
// decoder's state, the whole program takes about 3.6 MiB resident.
constexpr std::size_t stream_piece = 256 * 1024;
constexpr std::size_t output_piece = 256 * 1024;

}  // namespace

unpack_memory take_unpack_memory() {
    return {static_cast<std::uint8_t*>(alloc_zeroed(quib_decoder_size())),
            static_cast<std::uint8_t*>(alloc_zeroed(stream_piece)),
            static_cast<std::uint8_t*>(alloc_zeroed(output_piece))};
}

void release_unpack_memory(const unpack_memory& memory) {
    std::free(memory.decoder_memory);
    std::free(memory.stream);
    std::free(memory.output);
}

unpack_result unpack_container(std::FILE* input, std::FILE* output, std::uint64_t* decoded,
                               const unpack_memory* memory) {
    *decoded = 0;
    std::uint8_t header_bytes[QUIB_HEADER_SIZE];
    if (std::fread(header_bytes, QUIB_HEADER_SIZE, 1, input) != 1) return unpack_result::cannot_read;
    const quib_header header = quib_read_header(header_bytes);
    *decoded = header.uncompressed_size;

    // A stream longer than the rest of the file can't be read: say so
    // before reading any of it. (Pipes have no size; there the reading
    // itself decides.) A header claiming more output than the stream could
    // ever make is not decoded, but the stream is still read: a short one
    // is reported as short.
    const std::int64_t file_size = regular_file_size(input);
    const quib_header_check check =
        quib_check_header(header, file_size < 0 ? -1 : file_size - std::int64_t{QUIB_HEADER_SIZE});
    if (check == quib_header_stream_missing) return unpack_result::cannot_read;
    const bool invalid = check == quib_header_invalid;

    const unpack_memory p = memory != nullptr ? *memory : take_unpack_memory();
    // Gives back what this call took itself.
    const auto release = [memory](const unpack_memory& taken) {
        if (memory == nullptr) release_unpack_memory(taken);
    };
    quib_decoder* decoder = quib_decoder_init(p.decoder_memory, header.uncompressed_size);
    quib_out_buffer out{p.output, output_piece, 0};
    std::uint64_t produced = 0;
    bool write_failed = false;
    const auto write_out = [&] {
        if (output != nullptr && !write_failed && out.pos != 0) {
            write_failed = std::fwrite(out.dst, out.pos, 1, output) != 1;
        }
        produced += out.pos;
        out.pos = 0;
    };
    bool decoding = !invalid;
    for (std::uint32_t left = header.compressed_size; left != 0;) {
        const std::size_t want = left < stream_piece ? left : stream_piece;
        const std::size_t got = std::fread(p.stream, 1, want, input);
        if (got == 0) {
            release(p);
            return unpack_result::cannot_read;
        }
        left -= static_cast<std::uint32_t>(got);
        quib_in_buffer in{p.stream, got, 0};
        while (decoding) {
            const quib_status status = quib_decoder_run(decoder, &in, &out);
            if (status == quib_need_output || out.pos == out.size) write_out();
            if (status == quib_need_input) break;
            if (status == quib_done || status == quib_corrupt) decoding = false;
        }
    }
    write_out();
    release(p);
    if (invalid || produced != header.uncompressed_size) return unpack_result::invalid;
    return write_failed ? unpack_result::write_failed : unpack_result::ok;
}
