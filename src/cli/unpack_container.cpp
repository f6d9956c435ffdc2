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
    return {static_cast<std::uint8_t*>(alloc_zeroed(quib_unpacker_size())),
            static_cast<std::uint8_t*>(alloc_zeroed(stream_piece)),
            static_cast<std::uint8_t*>(alloc_zeroed(output_piece))};
}

void release_unpack_memory(const unpack_memory& memory) {
    std::free(memory.unpacker_memory);
    std::free(memory.stream);
    std::free(memory.output);
}

unpack_result unpack_container(std::FILE* input, std::FILE* output, std::uint64_t* decoded,
                               const unpack_memory* memory) {
    *decoded = 0;
    const unpack_memory p = memory != nullptr ? *memory : take_unpack_memory();
    // A file says its size, so that a stream longer than the rest of it is
    // told as cut before any of it is read; a pipe leaves it to the reading.
    quib_unpacker* unpacker = quib_unpacker_init(p.unpacker_memory, regular_file_size(input));
    quib_out_buffer out{p.output, output_piece, 0};
    quib_in_buffer in{p.stream, 0, 0};
    bool ended = false;
    bool write_failed = false;
    quib_status status = quib_need_input;
    quib_header header{};
    while (status == quib_need_input || status == quib_need_output) {
        if (status == quib_need_input) {
            // The header alone first, so that every piece of stream after
            // it starts at the buffer's start, aligned as the decoder's
            // loads like it (a stream 52 bytes in made quib a quarter
            // slower). fread gives less than asked only at the end of the
            // input, or at an error, which ends it as well.
            const std::size_t want = quib_unpacker_header(unpacker, &header) ? stream_piece : QUIB_HEADER_SIZE;
            const std::size_t got = std::fread(p.stream, 1, want, input);
            ended = got < want;
            in = {p.stream, got, 0};
        }
        status = quib_unpacker_run(unpacker, &in, &out, ended);
        // The output piece goes out once full (or at the end): a piece
        // taken up again where it stopped keeps the decoder's copies in
        // one buffer, and writes whole pieces.
        const bool last = status != quib_need_input && status != quib_need_output;
        if (out.pos == out.size || last) {
            if (output != nullptr && !write_failed && out.pos != 0) {
                write_failed = std::fwrite(out.dst, out.pos, 1, output) != 1;
            }
            out.pos = 0;
        }
    }
    if (quib_unpacker_header(unpacker, &header)) *decoded = header.uncompressed_size;
    if (memory == nullptr) release_unpack_memory(p);
    if (status == quib_truncated) return unpack_result::cannot_read;
    if (status == quib_corrupt) return unpack_result::invalid;
    return write_failed ? unpack_result::write_failed : unpack_result::ok;
}
