// SPDX-License-Identifier: MIT
// quib-pack: compresses one file into the container quib reads, with the
// smallest token stream the format allows. Silent on success; every
// failure is one line on stderr and status 1.
//
// The library's resumable encoder reads the input once, on as many
// threads as asked; the stream goes out as it is made, and is the same
// for every number of threads.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alloc_zeroed.h"
#include "cli_common.h"
#include "output_file.h"
#include "quib/lzss.h"
#include "system_io.h"

namespace {

const char usage[] = "Usage: quib-pack [-f] [-c] [-q] [-T N] [--header-from ORIGINAL.kd] [--] INPUT [OUTPUT]\n";
const char help[] =
    "Compresses INPUT into a container that quib reads: OUTPUT, or INPUT with .kd\n"
    "appended. The stream is the smallest the format allows. INPUT - is standard\n"
    "input; OUTPUT - is standard output.\n"
    "\n"
    "  -f, --force                replace an existing output file\n"
    "  -c, --stdout               write the container to standard output\n"
    "  -q, --quiet                no progress line, even on a terminal\n"
    "  -T N, --threads N          find matches on N threads (default: every core\n"
    "                             this process may use); the output is the same\n"
    "                             for every N\n"
    "  --header-from ORIGINAL.kd  copy the header bytes that hold no size from an\n"
    "                             existing container\n"
    "  -h, --help                 show this and exit\n"
    "  -V, --version              show the version and exit\n"
    "  --                         what follows is INPUT [OUTPUT], even if it starts\n"
    "                             with -\n";

constexpr std::uint64_t max_size = QUIB_MAX_SIZE;
// Stream taken from the encoder at a time.
constexpr std::size_t out_piece_bytes = 256 * 1024;
constexpr std::size_t first_held = 64 * 1024;
const char standard_stream[] = "-";

// Where the stream goes. A file that can seek takes it as it comes, after
// a header whose sizes are filled in at the end. Anything that cannot seek
// back to the header (a pipe, a device, a file opened for appending) gets
// it all at the end, so the stream is held in memory until then.
struct stream_sink {
    output_file* output;
    bool failed = false;
    std::uint64_t length = 0;  // stream bytes so far
    std::uint8_t* held = nullptr;
    std::uint64_t held_capacity = 0;
};

void put(stream_sink& sink, const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) return;
    if (sink.output->seekable) {
        if (!sink.failed) sink.failed = std::fwrite(bytes, count, 1, sink.output->file) != 1;
    } else {
        if (sink.length + count > sink.held_capacity) {
            std::uint64_t larger = sink.held_capacity == 0 ? first_held : sink.held_capacity;
            while (larger < sink.length + count) larger *= 2;
            // A 32-bit build cannot hold more than its size_t counts: it asks
            // for all of its address space, which fails as an allocation
            // (with its message), never as a block cut short.
            if (larger > SIZE_MAX) larger = SIZE_MAX;
            auto* grown = static_cast<std::uint8_t*>(alloc_zeroed(static_cast<std::size_t>(larger)));
            if (sink.length != 0) std::memcpy(grown, sink.held, sink.length);
            std::free(sink.held);
            sink.held = grown;
            sink.held_capacity = larger;
        }
        std::memcpy(sink.held + sink.length, bytes, count);
    }
    sink.length += count;
}

// The header, with the sizes now known, in its place before the stream
// (where this run began writing), then the held stream if any. Whether
// all of it reached the file; after a failure the output is abandoned.
bool write_rest(stream_sink& sink, std::uint8_t* header, std::uint64_t input_size) {
    quib_write_header(header, header, {static_cast<std::uint32_t>(sink.length),
                                       static_cast<std::uint32_t>(input_size)});
    std::FILE* file = sink.output->file;
    bool ok = !sink.failed;
    if (sink.output->seekable) {
        ok = ok && seek_stream(file, sink.output->start) && std::fwrite(header, QUIB_HEADER_SIZE, 1, file) == 1;
    } else {
        ok = std::fwrite(header, QUIB_HEADER_SIZE, 1, file) == 1 &&
             (sink.length == 0 || std::fwrite(sink.held, static_cast<std::size_t>(sink.length), 1, file) == 1);
    }
    if (!ok) abandon_output(sink.output);
    return ok;
}

// The command line, taken apart.
struct options {
    const char* header_from = nullptr;
    const char* paths[2] = {nullptr, nullptr};
    int path_count = 0;
    unsigned threads = 0;  // 0: every usable core
    bool force = false;
    bool to_stdout = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    const char* unknown = nullptr;  // the first option not known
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

// The value of an option: after its "=", or the next argument.
const char* option_value(const char* inline_value, int argc, char** argv, int* k) {
    if (inline_value != nullptr) return inline_value;
    return *k + 1 < argc ? argv[++*k] : nullptr;
}

bool set_threads(options* o, const char* value) {
    if (value == nullptr || o->threads != 0) return false;
    o->threads = parse_threads(value);
    return o->threads != 0;
}

bool set_header_from(options* o, const char* value) {
    if (value == nullptr || o->header_from != nullptr) return false;
    o->header_from = value;
    return true;
}

// Long options, with their value after "=" or as the next argument.
bool parse_long(const char* a, int argc, char** argv, int* k, options* o) {
    const char* equals = std::strchr(a, '=');
    const std::size_t name_length = equals != nullptr ? std::size_t(equals - a) : std::strlen(a);
    const char* inline_value = equals != nullptr ? equals + 1 : nullptr;
    const auto is = [&](const char* name) {
        return std::strlen(name) == name_length && std::strncmp(a, name, name_length) == 0;
    };
    if (is("--threads")) return set_threads(o, option_value(inline_value, argc, argv, k));
    if (is("--header-from")) return set_header_from(o, option_value(inline_value, argc, argv, k));
    bool* flag = is("--force") ? &o->force : is("--stdout") ? &o->to_stdout : is("--quiet") ? &o->quiet
                 : is("--help") ? &o->help : is("--version") ? &o->version : nullptr;
    if (flag == nullptr) {
        if (o->unknown == nullptr) o->unknown = a;
        return true;
    }
    *flag = true;
    return inline_value == nullptr;  // a flag takes no value
}

// Short options, which may share one argument (-fq); -T takes the rest
// of it (-T4) or the next argument.
bool parse_short(const char* a, int argc, char** argv, int* k, options* o) {
    for (const char* c = a + 1; *c != '\0'; ++c) {
        if (*c == 'T') return set_threads(o, option_value(c[1] != '\0' ? c + 1 : nullptr, argc, argv, k));
        bool* flag = *c == 'f' ? &o->force : *c == 'c' ? &o->to_stdout : *c == 'q' ? &o->quiet
                     : *c == 'h' ? &o->help : *c == 'V' ? &o->version : nullptr;
        if (flag == nullptr) {
            if (o->unknown == nullptr) o->unknown = a;
            return true;
        }
        *flag = true;
    }
    return true;
}

// False for a command line the usage line answers.
bool parse_arguments(int argc, char** argv, options* o) {
    bool ok = true;
    bool options_ended = false;
    for (int k = 1; k < argc; ++k) {
        const char* a = argv[k];
        if (!options_ended && std::strcmp(a, "--") == 0) {
            options_ended = true;
        } else if (!options_ended && a[0] == '-' && a[1] == '-') {
            ok = parse_long(a, argc, argv, &k, o) && ok;
        } else if (!options_ended && a[0] == '-' && a[1] != '\0') {
            ok = parse_short(a, argc, argv, &k, o) && ok;
        } else if (o->path_count < 2) {
            o->paths[o->path_count++] = a;
        } else {
            ok = false;
        }
    }
    if (o->help || o->version || o->unknown != nullptr) return true;
    // The derived output name needs a real input name; -c and an OUTPUT
    // both name where the container goes.
    const bool from_stdin = o->path_count > 0 && std::strcmp(o->paths[0], standard_stream) == 0;
    if (o->path_count == 0 || (o->to_stdout && o->path_count == 2)) return false;
    if (from_stdin && o->path_count == 1 && !o->to_stdout) return false;
    return ok;
}

// A line on a terminal's stderr, rewritten in place, once a job has run
// for a second: what has been read, the share done when the input's size
// is known, the speed and the time left. Cleared before anything else is
// printed and when the job ends.
using clock = std::chrono::steady_clock;
constexpr auto progress_after = std::chrono::seconds(1);
constexpr auto progress_every = std::chrono::milliseconds(250);
constexpr int progress_width = 64;

struct progress {
    bool enabled;
    std::int64_t total;  // bytes of input, or -1 when not known
    clock::time_point start = clock::now();
    clock::time_point shown_at{};
    bool shown = false;
};

void show_progress(progress& p, std::uint64_t read) {
    if (!p.enabled) return;
    const clock::time_point now = clock::now();
    if (now - p.start < progress_after || (p.shown && now - p.shown_at < progress_every)) return;
    const double seconds = std::chrono::duration<double>(now - p.start).count();
    const double mib = 1024.0 * 1024.0;
    const double speed = static_cast<double>(read) / seconds;
    char line[128];
    int length = std::snprintf(line, sizeof line, "%.1f MiB read", static_cast<double>(read) / mib);
    if (p.total > 0) {
        length += std::snprintf(line + length, sizeof line - std::size_t(length), ", %d%%",
                                static_cast<int>(static_cast<double>(read) * 100.0 / static_cast<double>(p.total)));
    }
    length += std::snprintf(line + length, sizeof line - std::size_t(length), ", %.1f MiB/s", speed / mib);
    if (p.total > 0 && speed > 0 && static_cast<std::uint64_t>(p.total) >= read) {
        const auto left = static_cast<long>(static_cast<double>(static_cast<std::uint64_t>(p.total) - read) / speed);
        std::snprintf(line + length, sizeof line - std::size_t(length), ", %ld:%02ld left", left / 60, left % 60);
    }
    std::fprintf(stderr, "\r%-*s", progress_width, line);
    std::fflush(stderr);
    p.shown = true;
    p.shown_at = now;
}

void clear_progress(progress& p) {
    if (!p.shown) return;
    std::fprintf(stderr, "\r%*s\r", progress_width, "");
    std::fflush(stderr);
    p.shown = false;
}

// The input as the encoder pulls it: fread, with a count of what came and
// whether the end was an error. Each read also brings the progress line up
// to date: the encoder reads on one of its threads while the others work.
// The first piece is read before the output exists (an input that cannot
// be read leaves nothing behind), and handed over first.
struct input_reader {
    std::FILE* file;
    progress* line = nullptr;
    std::uint8_t* first = nullptr;
    std::size_t first_size = 0;
    std::size_t first_taken = 0;
    std::uint64_t size = 0;
    bool failed = false;
};

constexpr std::size_t first_piece = 64 * 1024;

// Reads the first piece; false when the input cannot be read at all (a
// directory, a device that refuses).
bool read_first_piece(input_reader& reader) {
    reader.first = static_cast<std::uint8_t*>(alloc_zeroed(first_piece));
    reader.first_size = std::fread(reader.first, 1, first_piece, reader.file);
    return !(reader.first_size < first_piece && std::ferror(reader.file));
}

std::size_t read_input(void* context, std::uint8_t* dst, std::size_t size) {
    auto& reader = *static_cast<input_reader*>(context);
    std::size_t got = 0;
    if (reader.first_taken < reader.first_size) {
        got = std::min(size, reader.first_size - reader.first_taken);
        std::memcpy(dst, reader.first + reader.first_taken, got);
        reader.first_taken += got;
    } else if (!reader.failed) {
        got = std::fread(dst, 1, size, reader.file);
        if (got == 0 && std::ferror(reader.file)) reader.failed = true;
    }
    reader.size += got;
    show_progress(*reader.line, reader.size);
    return got;
}

// A failure once the output exists: the progress line cleared, the
// output abandoned, the library's words for it with the path.
int abandon(progress& p, output_file& output, const char* words, const char* path) {
    clear_progress(p);
    abandon_output(&output);
    return fail_with(words, path);
}

// The words for a refused output.
int refuse(output_check check, const char* path) {
    switch (check) {
        case output_check::same_as_input:
            return fail("Output file is the input file: %s\n", path);
        case output_check::exists:
            return fail("File exists: %s\n", path);
        case output_check::cannot_open:
        case output_check::ok:
            break;
    }
    return fail("Can't open file: %s\n", path);
}

}  // namespace

int main(int argc, char** argv) {
    take_arguments(&argc, &argv);
    options o;
    const bool understood = parse_arguments(argc, argv, &o);
    if (o.unknown != nullptr) {
        fail("Unknown option: %s\n", o.unknown);
        std::fputs(usage, stderr);
        return 1;
    }
    if (!understood) {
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
    const bool from_stdin = std::strcmp(input_path, standard_stream) == 0;
    std::FILE* input = from_stdin ? binary_stdin() : open_file(input_path, "rb");
    if (input == nullptr) return fail("Can't open file: %s\n", input_path);

    // The header starts as zeros, or as a copy of an existing container's,
    // so that a repacked file keeps what its other bytes mean elsewhere.
    auto* header = static_cast<std::uint8_t*>(alloc_zeroed(QUIB_HEADER_SIZE));
    file_identity original{};
    if (header_from != nullptr) {
        std::FILE* file = open_file(header_from, "rb");
        if (file == nullptr) return fail("Can't open file: %s\n", header_from);
        if (std::fread(header, QUIB_HEADER_SIZE, 1, file) != 1) {
            return fail_with(quib_header_check_text(quib_header_stream_missing), header_from);
        }
        original = identity_of_stream(file);
        std::fclose(file);
    }

    // The output is never an input, by whatever name or descriptor: the
    // files themselves are compared, not their names.
    const file_identity input_identity = identity_of_stream(input);
    const bool to_stdout = o.to_stdout || (o.path_count == 2 && std::strcmp(o.paths[1], standard_stream) == 0);
    output_file output;
    const char* output_path = to_stdout ? standard_stream
                              : o.path_count == 2 ? o.paths[1]
                                                  : path_with_suffix(input_path, ".kd");
    const output_check check = to_stdout ? check_stdout(&output, input_identity)
                                         : check_output(&output, output_path, o.force, input_identity, original);
    if (check != output_check::ok) return refuse(check, output_path);

    // A regular file says its size up front: too large is refused before
    // gigabytes are read. Other inputs find out while reading. Either way
    // an input that cannot be read is found out before the output exists.
    const std::int64_t input_size_known = regular_file_size(input);
    if (input_size_known > std::int64_t{max_size}) {
        return fail_with(quib_status_text(quib_input_too_long), input_path);
    }
    progress line{!o.quiet && stream_is_terminal(stderr), input_size_known};
    input_reader reader{input, &line};
    if (!read_first_piece(reader)) return fail_with(quib_header_check_text(quib_header_stream_missing), input_path);
    if (!open_output(&output)) return fail("Can't open file: %s\n", output_path);

    stream_sink sink{&output};
    // Sizes zero until the end: a run killed halfway leaves a file that
    // quib refuses rather than one that looks whole.
    quib_write_header(header, header, {0, 0});
    if (output.seekable) sink.failed = std::fwrite(header, QUIB_HEADER_SIZE, 1, output.file) != 1;

    const unsigned threads = o.threads != 0 ? o.threads : lzss_usable_threads();
    const std::size_t encoder_size = lzss_parallel_encoder_size(threads);
    lzss_parallel_encoder* encoder = nullptr;
    lzss_parallel_encoder_init(alloc_zeroed(encoder_size), encoder_size, threads, nullptr, &encoder);
    auto* out_piece = static_cast<std::uint8_t*>(alloc_zeroed(out_piece_bytes));
    // The encoder reads the input itself, on one of its threads while the
    // others find matches.
    for (;;) {
        lzss_out_buffer out{out_piece, out_piece_bytes, 0};
        const lzss_status status = lzss_parallel_encoder_run_reader(encoder, read_input, &reader, &out);
        put(sink, out_piece, out.pos);
        if (status == lzss_done) break;
        if (status == lzss_input_too_long) {
            return abandon(line, output, quib_status_text(quib_input_too_long), input_path);
        }
        show_progress(line, reader.size);
    }
    clear_progress(line);
    if (reader.failed) return abandon(line, output, quib_header_check_text(quib_header_stream_missing), input_path);
    if (sink.length > max_size) {
        return abandon(line, output, quib_status_text(quib_input_too_long), input_path);
    }
    if (!write_rest(sink, header, reader.size)) return fail("Can't write file: %s\n", output_path);
    const output_check finished = finish_output_file(&output);
    if (finished == output_check::exists) return fail("File exists: %s\n", output_path);
    if (finished != output_check::ok) return fail("Can't write file: %s\n", output_path);
    return 0;
}
