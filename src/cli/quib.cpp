// SPDX-License-Identifier: MIT
// quib: turns one compressed container file (a 52-byte header, then an
// LZSS token stream) into the file of its decoded bytes. Silent on
// success; every failure is one line on stderr and status 1.
//
// It streams: the token stream is read in pieces, decoded by the
// resumable decoder and written as it comes, so memory stays the same
// whatever the file's size. The failures keep the order they would have
// if the whole stream were read first, decoded next and written last: a
// stream that cannot be read whole is reported as such even when its
// decoding fails too, and an invalid stream even when writing failed
// before it was found out. Every failure leaves the output empty.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "alloc_zeroed.h"
#include "cli_common.h"
#include "quib/lzss.h"
#include "system_io.h"

namespace {

// Pieces of stream read and of output written at a time. Past 128 KiB the
// run time stops improving; with 256 KiB each, and the resumable
// decoder's state, the whole program takes about 3.6 MiB resident.
constexpr std::size_t stream_piece = 256 * 1024;
constexpr std::size_t output_piece = 256 * 1024;

// Where a run stands, for the message it ends with.
struct run_state {
    std::FILE* output;
    bool write_failed = false;
};

void write_piece(run_state& run, const lzss_out_buffer& out) {
    if (run.write_failed || out.pos == 0) return;
    run.write_failed = std::fwrite(out.dst, out.pos, 1, run.output) != 1;
}

}  // namespace

int main(int argc, char** argv) {
    take_arguments(&argc, &argv);
    if (argc < 2 || argc > 3) {
        std::fputs("Usage: quib compressed.kd [uncompressed.bin]\n", stderr);
        return 1;
    }
    const char* input_path = argv[1];
    std::FILE* input = open_file(input_path, "rb");
    if (input == nullptr) return fail("Can't open file: %s\n", input_path);

    const char* output_path = argc == 3 ? argv[2] : path_with_suffix(input_path, ".bin");
    // Opening the output truncates it, which must never destroy the input,
    // whatever name the output has for it.
    if (same_identity(identity_of_stream(input), identity_of_path(output_path))) {
        return fail("Output file is the input file: %s\n", output_path);
    }
    // The output exists, empty, from here on, whatever happens later.
    run_state run{open_file(output_path, "wb")};
    if (run.output == nullptr) return fail("Can't open file: %s\n", output_path);

    std::uint8_t header_bytes[QUIB_HEADER_SIZE];
    if (std::fread(header_bytes, QUIB_HEADER_SIZE, 1, input) != 1) {
        return fail_with(quib_header_check_text(quib_header_stream_missing), input_path);
    }
    const quib_header header = quib_read_header(header_bytes);
    const std::uint32_t compressed_size = header.compressed_size;
    const std::uint32_t uncompressed_size = header.uncompressed_size;

    // A stream longer than the rest of the file can't be read: say so
    // before reading any of it. (Pipes have no size; there the reading
    // itself decides.) A header claiming more output than the stream could
    // ever make is not decoded, but the stream is still read: a short one
    // is reported as short.
    const std::int64_t file_size = regular_file_size(input);
    const quib_header_check check =
        quib_check_header(header, file_size < 0 ? -1 : file_size - std::int64_t{QUIB_HEADER_SIZE});
    if (check == quib_header_stream_missing) return fail_with(quib_header_check_text(check), input_path);
    const bool invalid = check == quib_header_invalid;

    lzss_decoder* decoder = lzss_decoder_init(alloc_zeroed(lzss_decoder_size()), uncompressed_size);
    auto* stream = static_cast<std::uint8_t*>(alloc_zeroed(stream_piece));
    lzss_out_buffer out{static_cast<std::uint8_t*>(alloc_zeroed(output_piece)), output_piece, 0};
    std::uint64_t produced = 0;
    bool decoding = !invalid;
    for (std::uint32_t left = compressed_size; left != 0;) {
        const std::size_t want = left < stream_piece ? left : stream_piece;
        const std::size_t got = std::fread(stream, 1, want, input);
        if (got == 0) {
            discard_output(run.output);
            return fail_with(quib_header_check_text(quib_header_stream_missing), input_path);
        }
        left -= static_cast<std::uint32_t>(got);
        lzss_in_buffer in{stream, got, 0};
        while (decoding) {
            const lzss_status status = lzss_decoder_run(decoder, &in, &out);
            if (status == lzss_need_output || out.pos == out.size) {
                write_piece(run, out);
                produced += out.pos;
                out.pos = 0;
            }
            if (status == lzss_need_input) break;
            if (status == lzss_done || status == lzss_corrupt) decoding = false;
        }
    }
    write_piece(run, out);
    produced += out.pos;

    if (invalid || produced != uncompressed_size) {
        discard_output(run.output);
        return fail_with(quib_status_text(quib_corrupt), nullptr);
    }
    if (run.write_failed) {
        discard_output(run.output);
        return fail("Can't write file: %s\n", output_path);
    }
    if (!write_and_close(run.output, nullptr, 0)) return fail("Can't write file: %s\n", output_path);
    return 0;
}
