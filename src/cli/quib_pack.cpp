// quib-pack: compresses one file into the container quib reads, with the
// smallest token stream the format allows. Silent on success; every
// failure is one line on stderr and status 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alloc_zeroed.h"
#include "cli_common.h"
#include "quib/lzss.h"
#include "system_io.h"

namespace {

const char usage[] = "Usage: quib-pack [--header-from ORIGINAL.kd] INPUT [OUTPUT]\n";

// Both sizes in the header are 32-bit.
constexpr std::uint64_t max_size = 0xFFFFFFFFu;
// Pieces of input read and of stream written at a time.
constexpr std::size_t input_piece = 256 * 1024;
constexpr std::size_t stream_piece = 256 * 1024;
constexpr std::size_t first_held = 64 * 1024;

// Where the stream goes. A regular file takes it as it comes, after a
// header whose sizes are filled in at the end. Anything that cannot seek
// back to the header (a pipe, a device) gets it all at the end, so the
// stream is held in memory until then.
struct stream_sink {
    std::FILE* file;
    bool seekable;
    bool failed = false;
    std::uint64_t length = 0;  // stream bytes so far
    std::uint8_t* held = nullptr;
    std::uint64_t held_capacity = 0;
};

void put(stream_sink& sink, const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) return;
    if (sink.seekable) {
        if (!sink.failed) sink.failed = std::fwrite(bytes, count, 1, sink.file) != 1;
    } else {
        if (sink.length + count > sink.held_capacity) {
            std::uint64_t larger = sink.held_capacity == 0 ? first_held : sink.held_capacity;
            while (larger < sink.length + count) larger *= 2;
            auto* grown = static_cast<std::uint8_t*>(alloc_zeroed(larger));
            if (sink.length != 0) std::memcpy(grown, sink.held, sink.length);
            std::free(sink.held);
            sink.held = grown;
            sink.held_capacity = larger;
        }
        std::memcpy(sink.held + sink.length, bytes, count);
    }
    sink.length += count;
}

// The header, with the sizes now known, in its place before the stream;
// then everything flushed and closed. Whether all of it reached the file.
bool finish_output(stream_sink& sink, std::uint8_t* header, std::uint64_t input_size) {
    quib_write_header(header, header, {static_cast<std::uint32_t>(sink.length),
                                       static_cast<std::uint32_t>(input_size)});
    bool ok = !sink.failed;
    if (sink.seekable) {
        ok = ok && std::fseek(sink.file, 0, SEEK_SET) == 0 &&
             std::fwrite(header, QUIB_HEADER_SIZE, 1, sink.file) == 1;
        return write_and_close(sink.file, nullptr, 0) && ok;
    }
    ok = std::fwrite(header, QUIB_HEADER_SIZE, 1, sink.file) == 1;
    return write_and_close(sink.file, sink.held, sink.length) && ok;
}

}  // namespace

int main(int argc, char** argv) {
    take_arguments(&argc, &argv);
    const char* header_from = nullptr;
    const char* paths[2] = {nullptr, nullptr};
    int path_count = 0;
    bool arguments_ok = true;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--header-from") == 0) {
            arguments_ok = arguments_ok && header_from == nullptr && k + 1 < argc;
            if (k + 1 < argc) header_from = argv[++k];
        } else if (path_count < 2) {
            paths[path_count++] = argv[k];
        } else {
            arguments_ok = false;
        }
    }
    if (!arguments_ok || path_count == 0) {
        std::fputs(usage, stderr);
        return 1;
    }
    const char* input_path = paths[0];
    std::FILE* input = open_file(input_path, "rb");
    if (input == nullptr) return fail("Can't open file: %s\n", input_path);

    // The header starts as zeros, or as a copy of an existing container's,
    // so that a repacked file keeps what its other bytes mean elsewhere.
    auto* header = static_cast<std::uint8_t*>(alloc_zeroed(QUIB_HEADER_SIZE));
    if (header_from != nullptr) {
        std::FILE* original = open_file(header_from, "rb");
        if (original == nullptr) return fail("Can't open file: %s\n", header_from);
        if (std::fread(header, QUIB_HEADER_SIZE, 1, original) != 1) {
            return fail("Can't read file: %s\n", header_from);
        }
        std::fclose(original);
    }

    const char* output_path = path_count == 2 ? paths[1] : path_with_suffix(input_path, ".kd");
    // Opening the output truncates it, which must never destroy an input.
    if (same_file(input_path, output_path) ||
        (header_from != nullptr && same_file(header_from, output_path))) {
        return fail("Output file is the input file: %s\n", output_path);
    }
    std::FILE* output = open_file(output_path, "wb");
    if (output == nullptr) return fail("Can't open file: %s\n", output_path);

    // A regular file says its size up front: too large is refused before
    // gigabytes are read. Other inputs find out while reading.
    if (regular_file_size(input) > std::int64_t{max_size}) {
        return fail("File too large for the container: %s\n", input_path);
    }
    stream_sink sink{output, regular_file_size(output) >= 0};
    // Sizes zero until the end: a run killed halfway leaves a file that
    // quib refuses rather than one that looks whole.
    quib_write_header(header, header, {0, 0});
    if (sink.seekable) sink.failed = std::fwrite(header, QUIB_HEADER_SIZE, 1, output) != 1;

    lzss_encoder* encoder = lzss_encoder_init(alloc_zeroed(lzss_encoder_size()));
    auto* piece = static_cast<std::uint8_t*>(alloc_zeroed(input_piece));
    lzss_out_buffer out{static_cast<std::uint8_t*>(alloc_zeroed(stream_piece)), stream_piece, 0};
    std::uint64_t input_size = 0;
    for (bool finish = false; !finish;) {
        const std::size_t got = std::fread(piece, 1, input_piece, input);
        if (std::ferror(input)) {
            std::fclose(output);
            empty_file(output_path);
            return fail("Can't read file: %s\n", input_path);
        }
        input_size += got;
        finish = got < input_piece;
        lzss_in_buffer in{piece, got, 0};
        lzss_status status;
        do {
            status = lzss_encoder_run(encoder, &in, &out, finish ? 1 : 0);
            if (status == lzss_need_output || status == lzss_done) {
                put(sink, out.dst, out.pos);
                out.pos = 0;
            }
        } while (status == lzss_need_output);
        if (status == lzss_input_too_long || sink.length > max_size) {
            std::fclose(output);
            empty_file(output_path);
            return fail("File too large for the container: %s\n", input_path);
        }
    }
    if (!finish_output(sink, header, input_size)) {
        empty_file(output_path);
        return fail("Can't write file: %s\n", output_path);
    }
    return 0;
}
