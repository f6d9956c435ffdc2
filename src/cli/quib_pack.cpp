// quib-pack: compresses one file into the container quib reads, with the
// smallest token stream the format allows. Silent on success; every
// failure is one line on stderr and status 1.
//
// The library's resumable encoder reads the input once, on as many
// threads as asked; the stream goes out as it is made, and is the same
// for every number of threads.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alloc_zeroed.h"
#include "cli_common.h"
#include "quib/lzss.h"
#include "system_io.h"

namespace {

const char usage[] = "Usage: quib-pack [--header-from ORIGINAL.kd] [--threads N] INPUT [OUTPUT]\n";
const char help[] =
    "Compresses INPUT into a container that quib reads: OUTPUT, or INPUT with .kd\n"
    "appended. The stream is the smallest the format allows.\n"
    "\n"
    "  --header-from ORIGINAL.kd  copy the header bytes that hold no size from an\n"
    "                             existing container\n"
    "  --threads N                find matches on N threads (default: every core\n"
    "                             this process may use); the output is the same\n"
    "                             for every N\n"
    "  --help                     show this and exit\n"
    "  --version                  show the version and exit\n";

// Both sizes in the header are 32-bit.
constexpr std::uint64_t max_size = 0xFFFFFFFFu;
// Stream taken from the encoder at a time.
constexpr std::size_t out_piece_bytes = 256 * 1024;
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

// The command line, taken apart.
struct options {
    const char* header_from = nullptr;
    const char* paths[2] = {nullptr, nullptr};
    int path_count = 0;
    unsigned threads = 0;  // 0: every usable core
    bool help = false;
    bool version = false;
};

// A positive thread count (counts past the library's most taken as that),
// or 0 for anything else.
unsigned parse_threads(const char* text) {
    unsigned value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
        value = value * 10 + unsigned(*c - '0');
        if (value > LZSS_MAX_THREADS) value = LZSS_MAX_THREADS;
    }
    return value;
}

bool parse_arguments(int argc, char** argv, options* o) {
    bool ok = true;
    for (int k = 1; k < argc; ++k) {
        const char* a = argv[k];
        if (std::strcmp(a, "--help") == 0) {
            o->help = true;
        } else if (std::strcmp(a, "--version") == 0) {
            o->version = true;
        } else if (std::strcmp(a, "--header-from") == 0 || std::strcmp(a, "--threads") == 0) {
            if (k + 1 >= argc) return false;
            const char* value = argv[++k];
            if (a[2] == 'h') {
                ok = ok && o->header_from == nullptr;
                o->header_from = value;
            } else {
                ok = ok && o->threads == 0 && (o->threads = parse_threads(value)) != 0;
            }
        } else if (o->path_count < 2) {
            o->paths[o->path_count++] = a;
        } else {
            ok = false;
        }
    }
    return ok && (o->help || o->version || o->path_count > 0);
}

// The input as the encoder pulls it: fread, with a count of what came and
// whether the end was an error.
struct input_reader {
    std::FILE* file;
    std::uint64_t size = 0;
    bool failed = false;
};

std::size_t read_input(void* context, std::uint8_t* dst, std::size_t size) {
    auto& reader = *static_cast<input_reader*>(context);
    const std::size_t got = std::fread(dst, 1, size, reader.file);
    reader.size += got;
    if (got == 0 && std::ferror(reader.file)) reader.failed = true;
    return got;
}

}  // namespace

int main(int argc, char** argv) {
    take_arguments(&argc, &argv);
    options o;
    if (!parse_arguments(argc, argv, &o)) {
        std::fputs(usage, stderr);
        return 1;
    }
    if (o.help) {
        std::fputs(usage, stdout);
        std::fputs(help, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (o.version) {
        std::printf("quib-pack %s\n", quib_version_string());
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    const char* header_from = o.header_from;
    const char* input_path = o.paths[0];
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

    const char* output_path = o.path_count == 2 ? o.paths[1] : path_with_suffix(input_path, ".kd");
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

    const unsigned threads = o.threads != 0 ? o.threads : lzss_usable_threads();
    const std::size_t encoder_size = lzss_parallel_encoder_size(threads);
    lzss_parallel_encoder* encoder = nullptr;
    lzss_parallel_encoder_init(alloc_zeroed(encoder_size), encoder_size, threads, nullptr, &encoder);
    auto* out_piece = static_cast<std::uint8_t*>(alloc_zeroed(out_piece_bytes));
    // The encoder reads the input itself, on one of its threads while the
    // others find matches.
    input_reader reader{input};
    for (;;) {
        lzss_out_buffer out{out_piece, out_piece_bytes, 0};
        const lzss_status status = lzss_parallel_encoder_run_reader(encoder, read_input, &reader, &out);
        put(sink, out_piece, out.pos);
        if (status == lzss_done) break;
        if (status == lzss_input_too_long) {
            std::fclose(output);
            empty_file(output_path);
            return fail("File too large for the container: %s\n", input_path);
        }
    }
    if (reader.failed) {
        std::fclose(output);
        empty_file(output_path);
        return fail("Can't read file: %s\n", input_path);
    }
    const std::uint64_t input_size = reader.size;
    if (sink.length > max_size) {
        std::fclose(output);
        empty_file(output_path);
        return fail("File too large for the container: %s\n", input_path);
    }
    if (!finish_output(sink, header, input_size)) {
        empty_file(output_path);
        return fail("Can't write file: %s\n", output_path);
    }
    return 0;
}
