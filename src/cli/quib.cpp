// quib: turns one compressed container file (a 52-byte header, then an
// LZSS token stream) into the file of its decoded bytes. Silent on
// success; every failure is one line on stderr and status 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alloc_zeroed.h"
#include "file_checks.h"
#include "lzss.h"

namespace {

// The container header: the two sizes, big-endian, and 42 bytes that
// other programs may use and quib ignores.
constexpr std::size_t header_size = 52;
constexpr std::size_t compressed_size_offset = 2;
constexpr std::size_t uncompressed_size_offset = 6;

// No stream can decode to more than 16 bytes per stream byte: the densest
// token, a back-reference, turns 2 bytes into 32. A header that claims
// more is lying, and saying so early avoids taking its memory.
constexpr std::uint64_t max_expansion = 16;

int fail(const char* format, const char* path) {
    std::fprintf(stderr, format, path);
    return 1;
}

std::uint32_t read_be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

// The input path with ".bin" appended; the allocation's last byte is
// already the terminating zero.
char* default_output_path(const char* input_path) {
    const std::size_t length = std::strlen(input_path);
    char* path = static_cast<char*>(alloc_zeroed(length + 5));
    std::memcpy(path, input_path, length);
    std::memcpy(path + length, ".bin", 4);
    return path;
}

// Writes the whole buffer and closes the file, reporting whether every
// byte reached it: a full disk often shows only at the flush or close.
bool write_and_close(std::FILE* file, const std::uint8_t* data, std::uint32_t size) {
    bool ok = size == 0 || std::fwrite(data, size, 1, file) == 1;
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fputs("Usage: quib compressed.kd [uncompressed.bin]\n", stderr);
        return 1;
    }
    const char* input_path = argv[1];
    std::FILE* input = std::fopen(input_path, "rb");
    if (input == nullptr) return fail("Can't open file: %s\n", input_path);

    const char* output_path = argc == 3 ? argv[2] : default_output_path(input_path);
    // Opening the output truncates it, which must never destroy the input.
    if (same_file(input_path, output_path)) {
        return fail("Output file is the input file: %s\n", output_path);
    }
    // The output exists, empty, from here on, whatever happens later.
    std::FILE* output = std::fopen(output_path, "wb");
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
    const std::int64_t file_size = regular_file_size(input_path);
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
        // Leave the output empty, as every other failure does, rather
        // than holding a prefix that looks like a result.
        std::FILE* emptied = std::fopen(output_path, "wb");
        if (emptied != nullptr) std::fclose(emptied);
        return fail("Can't write file: %s\n", output_path);
    }
    return 0;
}
