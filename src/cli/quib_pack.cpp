// quib-pack: compresses one file into the container quib reads, with the
// smallest token stream the format allows. Silent on success; every
// failure is one line on stderr and status 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alloc_zeroed.h"
#include "cli_common.h"
#include "container.h"
#include "system_io.h"
#include "lzss_encode.h"

namespace {

const char usage[] = "Usage: quib-pack [--header-from ORIGINAL.kd] INPUT [OUTPUT]\n";

// Both sizes in the header are 32-bit.
constexpr std::uint64_t max_size = 0xFFFFFFFFu;
constexpr std::size_t first_read = 1u << 16;

struct input_data {
    std::uint8_t* bytes;
    std::uint64_t size;
};

// Reads file to its end into a buffer from alloc_zeroed. Stops early and
// reports a size over max_size when the file is larger than that; returns
// false on a read error. size_hint (or -1) only sets the first buffer.
bool read_whole(std::FILE* file, std::int64_t size_hint, input_data* data) {
    std::uint64_t capacity = size_hint >= 0 ? std::uint64_t(size_hint) + 1 : first_read;
    if (capacity > max_size + 1) capacity = max_size + 1;
    data->bytes = static_cast<std::uint8_t*>(alloc_zeroed(capacity));
    data->size = 0;
    for (;;) {
        data->size += std::fread(data->bytes + data->size, 1, capacity - data->size, file);
        if (data->size < capacity) return std::ferror(file) == 0;
        if (capacity > max_size) return true;  // the caller sees the size
        std::uint64_t larger = capacity * 2 > max_size + 1 ? max_size + 1 : capacity * 2;
        auto* grown = static_cast<std::uint8_t*>(alloc_zeroed(larger));
        std::memcpy(grown, data->bytes, data->size);
        std::free(data->bytes);
        data->bytes = grown;
        capacity = larger;
    }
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
    auto* header = static_cast<std::uint8_t*>(alloc_zeroed(header_size));
    if (header_from != nullptr) {
        std::FILE* original = open_file(header_from, "rb");
        if (original == nullptr) return fail("Can't open file: %s\n", header_from);
        if (std::fread(header, header_size, 1, original) != 1) {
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
    const std::int64_t file_size = regular_file_size(input);
    if (file_size > std::int64_t{max_size}) {
        return fail("File too large for the container: %s\n", input_path);
    }
    input_data data;
    if (!read_whole(input, file_size, &data)) {
        return fail("Can't read file: %s\n", input_path);
    }
    if (data.size > max_size) return fail("File too large for the container: %s\n", input_path);
    const auto src_len = static_cast<std::uint32_t>(data.size);

    void* work = alloc_zeroed(lzss_encode_work_size(src_len));
    auto* stream = static_cast<std::uint8_t*>(alloc_zeroed(lzss_encode_bound(src_len)));
    const std::uint64_t stream_len = lzss_encode(data.bytes, stream, src_len, work);
    std::free(work);
    if (stream_len > max_size) return fail("File too large for the container: %s\n", input_path);

    write_be32(header + compressed_size_offset, static_cast<std::uint32_t>(stream_len));
    write_be32(header + uncompressed_size_offset, src_len);
    bool written = std::fwrite(header, header_size, 1, output) == 1;
    written = write_and_close(output, stream, stream_len) && written;
    if (!written) {
        empty_file(output_path);
        return fail("Can't write file: %s\n", output_path);
    }
    return 0;
}
