// quib: turns one compressed container file (a 52-byte header, then an
// LZSS token stream) into the file of its decoded bytes. Silent on
// success; every failure is one line on stderr and status 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "alloc_zeroed.h"
#include "cli_common.h"
#include "container.h"
#include "system_io.h"
#include "lzss.h"

namespace {

// No stream can decode to more than 16 bytes per stream byte: the densest
// token, a back-reference, turns 2 bytes into 32. A header that claims
// more is lying, and saying so early avoids taking its memory.
constexpr std::uint64_t max_expansion = 16;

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
    // Opening the output truncates it, which must never destroy the input.
    if (same_file(input_path, output_path)) {
        return fail("Output file is the input file: %s\n", output_path);
    }
    // The output exists, empty, from here on, whatever happens later.
    std::FILE* output = open_file(output_path, "wb");
    if (output == nullptr) return fail("Can't open file: %s\n", output_path);

    auto* header = static_cast<std::uint8_t*>(alloc_zeroed(header_size));
    if (std::fread(header, header_size, 1, input) != 1) {
        return fail("Can't read file: %s\n", input_path);
    }
    const std::uint32_t compressed_size = read_be32(header + compressed_size_offset);
    const std::uint32_t uncompressed_size = read_be32(header + uncompressed_size_offset);
    std::free(header);

    // A stream longer than the rest of the file can't be read: say so
    // before taking memory for it. (Pipes have no size; there the read
    // itself decides.)
    const std::int64_t file_size = regular_file_size(input);
    if (compressed_size == 0 ||
        (file_size >= 0 && std::int64_t{compressed_size} > file_size - std::int64_t{header_size})) {
        return fail("Can't read file: %s\n", input_path);
    }
    auto* stream = static_cast<std::uint8_t*>(alloc_zeroed(compressed_size));
    if (std::fread(stream, compressed_size, 1, input) != 1) {
        return fail("Can't read file: %s\n", input_path);
    }

    if (uncompressed_size > max_expansion * compressed_size) {
        std::fputs("Invalid compressed data!\n", stderr);
        return 1;
    }
    auto* decoded = static_cast<std::uint8_t*>(alloc_zeroed(uncompressed_size));
    if (lzss_decode(stream, decoded, compressed_size, uncompressed_size) != uncompressed_size) {
        std::fputs("Invalid compressed data!\n", stderr);
        return 1;
    }

    if (!write_and_close(output, decoded, uncompressed_size)) {
        empty_file(output_path);
        return fail("Can't write file: %s\n", output_path);
    }
    return 0;
}
