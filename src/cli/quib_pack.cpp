// SPDX-License-Identifier: MIT
// quib-pack: compresses files into the container quib reads, with the
// smallest token stream the format allows; with -d it decodes them as quib
// does, with -t it checks them, with -l it lists them. One file, or many
// (-m, -r: each beside itself, the run going on past a file that fails).
// Silent on success; every failure is one line on stderr, and the status
// is 1 when any file failed.
//
// The library's resumable encoder reads each input once, on as many
// threads as asked; the stream goes out as it is made, and is the same
// for every number of threads.
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alloc_zeroed.h"
#include "cli_common.h"
#include "messages.h"
#include "output_file.h"
#include "pack_options.h"
#include "progress.h"
#include "quib/lzss.h"
#include "system_io.h"
#include "unpack_container.h"

namespace {

constexpr std::uint64_t max_size = QUIB_MAX_SIZE;
// Stream taken from the encoder at a time.
constexpr std::size_t out_piece_bytes = 256 * 1024;
constexpr std::size_t first_held = 64 * 1024;
const char standard_stream[] = "-";
const char container_suffix[] = ".kd";
const char decoded_suffix[] = ".bin";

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
    return fail(words, path);
}

// The words for a refused output.
int refuse(output_check check, const char* path) {
    switch (check) {
        case output_check::same_as_input:
            return fail(message::same_file, path);
        case output_check::exists:
            return fail(message::exists, path);
        case output_check::cannot_open:
        case output_check::ok:
            break;
    }
    return fail(message::cannot_open, path);
}

// Finishes an output, with the words for what went wrong.
int finish(output_file& output, const char* output_path) {
    const output_check finished = finish_output_file(&output);
    if (finished == output_check::exists) return fail(message::exists, output_path);
    if (finished != output_check::ok) return fail(message::cannot_write, output_path);
    return 0;
}

// What every file of a run shares: the options, the header to start
// from, and the encoder's memory, taken once.
struct run_context {
    const pack_options* o;
    const std::uint8_t* original_header;  // null: zeros
    file_identity original;
    unsigned threads;
    void* encoder_memory;
    std::size_t encoder_size;
    std::uint8_t* out_piece;
};

// The input, or standard input for "-".
std::FILE* open_input(const char* input_path) {
    return std::strcmp(input_path, standard_stream) == 0 ? binary_stdin() : open_file(input_path, "rb");
}

void close_input(std::FILE* input) {
    if (input != stdin) std::fclose(input);
}

// Where a file's output goes: standard output, the path given, or the
// input's own name with suffix appended.
const char* output_name(const char* input_path, const char* given, bool to_stdout, const char* suffix) {
    if (to_stdout) return standard_stream;
    return given != nullptr ? given : path_with_suffix(input_path, suffix);
}

// The container of what reader gives, into output, which is then put in
// place. 0, or 1 once the failure is told and the output abandoned.
int encode_into(const run_context& run, input_reader& reader, progress& line, output_file& output,
                const char* input_path, const char* output_path) {
    std::uint8_t header[QUIB_HEADER_SIZE];
    // The header starts as zeros, or as a copy of an existing container's,
    // so that a repacked file keeps what its other bytes mean elsewhere.
    // Sizes zero until the end: a run killed halfway leaves a file that
    // quib refuses rather than one that looks whole.
    quib_write_header(header, run.original_header, {0, 0});
    stream_sink sink{&output};
    if (output.seekable) sink.failed = std::fwrite(header, QUIB_HEADER_SIZE, 1, output.file) != 1;

    quib_parallel_encoder* encoder = nullptr;
    quib_parallel_encoder_init(run.encoder_memory, run.encoder_size, run.threads, nullptr, &encoder);
    // The encoder reads the input itself, on one of its threads while the
    // others find matches.
    for (;;) {
        quib_out_buffer out{run.out_piece, out_piece_bytes, 0};
        const quib_status status = quib_parallel_encoder_run_reader(encoder, read_input, &reader, &out);
        put(sink, run.out_piece, out.pos);
        if (status == quib_done) break;
        if (status == quib_input_too_long) {
            std::free(sink.held);
            return abandon(line, output, message::too_large, input_path);
        }
        show_progress(line, reader.size);
    }
    clear_progress(line);
    int failed = 0;
    if (reader.failed) {
        failed = abandon(line, output, message::cannot_read, input_path);
    } else if (sink.length > max_size) {
        failed = abandon(line, output, message::too_large, input_path);
    } else if (!write_rest(sink, header, reader.size)) {
        failed = fail(message::cannot_write, output_path);
    } else {
        failed = finish(output, output_path);
    }
    std::free(sink.held);
    return failed;
}

// Packs one input into its container. 0, or 1 once the failure is told.
int pack_one(const run_context& run, const char* input_path, const char* given_output, bool to_stdout) {
    const pack_options& o = *run.o;
    std::FILE* input = open_input(input_path);
    if (input == nullptr) return fail(message::cannot_open, input_path);
    // The output is never an input, by whatever name or descriptor: the
    // files themselves are compared, not their names.
    const file_identity input_identity = identity_of_stream(input);
    output_file output;
    const char* output_path = output_name(input_path, given_output, to_stdout, container_suffix);
    const output_check check = to_stdout ? check_stdout(&output, input_identity)
                                         : check_output(&output, output_path, o.force, input_identity, run.original);
    if (check != output_check::ok) {
        close_input(input);
        return refuse(check, output_path);
    }

    // A regular file says its size up front: too large is refused before
    // gigabytes are read. Other inputs find out while reading. Either way
    // an input that cannot be read is found out before the output exists.
    const std::int64_t input_size_known = regular_file_size(input);
    if (input_size_known > std::int64_t{max_size}) {
        close_input(input);
        return fail(message::too_large, input_path);
    }
    progress line{!o.quiet && stream_is_terminal(stderr), input_size_known};
    input_reader reader{input, &line};
    const bool readable = read_first_piece(reader);
    int status = 0;
    if (!readable) {
        status = fail(message::cannot_read, input_path);
    } else if (!open_output(&output)) {
        status = fail(message::cannot_open, output_path);
    } else {
        status = encode_into(run, reader, line, output, input_path, output_path);
    }
    std::free(reader.first);
    close_input(input);
    if (status == 0 && o.remove_inputs && !remove_path(input_path)) return fail(message::cannot_remove, input_path);
    return status;
}
// Decodes one container, as quib does, into its output (quib's name for
// it, or the one given), or with test only checks that it decodes. Every
// message names its file.
int unpack_one(const run_context& run, const char* input_path, const char* given_output, bool to_stdout, bool test) {
    const pack_options& o = *run.o;
    std::FILE* input = open_input(input_path);
    if (input == nullptr) return fail(message::cannot_open, input_path);
    output_file output;
    const char* output_path = test ? nullptr : output_name(input_path, given_output, to_stdout, decoded_suffix);
    if (!test) {
        const file_identity input_identity = identity_of_stream(input);
        const output_check check = to_stdout ? check_stdout(&output, input_identity)
                                             : check_output(&output, output_path, o.force, input_identity, {});
        if (check != output_check::ok) {
            close_input(input);
            return refuse(check, output_path);
        }
        if (!open_output(&output)) {
            close_input(input);
            return fail(message::cannot_open, output_path);
        }
    }
    std::uint64_t decoded = 0;
    const unpack_result result = unpack_container(input, test ? nullptr : output.file, &decoded);
    close_input(input);
    if (result != unpack_result::ok && !test) abandon_output(&output);
    switch (result) {
        case unpack_result::ok:
            break;
        case unpack_result::cannot_read:
            return fail(message::cannot_read, input_path);
        case unpack_result::invalid:
            return fail(message::invalid, input_path);
        case unpack_result::write_failed:
            return fail(message::cannot_write, output_path);
    }
    if (!test) {
        const int status = finish(output, output_path);
        if (status != 0) return status;
        if (o.remove_inputs && !remove_path(input_path)) return fail(message::cannot_remove, input_path);
    }
    return 0;
}

// The running totals of a listing.
struct listing {
    std::uint64_t files = 0;
    std::uint64_t stored = 0;
    std::uint64_t decoded = 0;
};

void print_listing_line(std::uint64_t stored, std::uint64_t decoded, const char* name) {
    char ratio[16] = "-";
    if (decoded != 0) {
        std::snprintf(ratio, sizeof ratio, "%.1f%%", 100.0 * static_cast<double>(stored) / static_cast<double>(decoded));
    }
    std::printf("%12" PRIu64 " %14" PRIu64 " %7s  %s\n", stored, decoded, ratio, name);
}

// One line for a container: its size, the size its header declares for the
// decoded bytes, the first as a share of the second, and its name.
int list_one(const char* input_path, listing& total) {
    std::FILE* input = open_input(input_path);
    if (input == nullptr) return fail(message::cannot_open, input_path);
    std::uint8_t header_bytes[QUIB_HEADER_SIZE];
    const bool read = std::fread(header_bytes, QUIB_HEADER_SIZE, 1, input) == 1;
    const std::int64_t size = regular_file_size(input);
    close_input(input);
    if (!read) return fail(message::cannot_read, input_path);
    const quib_header header = quib_read_header(header_bytes);
    const std::uint64_t stored = size >= 0 ? static_cast<std::uint64_t>(size)
                                           : std::uint64_t{QUIB_HEADER_SIZE} + header.compressed_size;
    if (total.files == 0) std::printf("%12s %14s %7s  %s\n", "compressed", "uncompressed", "ratio", "name");
    print_listing_line(stored, header.uncompressed_size, input_path);
    ++total.files;
    total.stored += stored;
    total.decoded += header.uncompressed_size;
    return 0;
}

// ---- Many files ------------------------------------------------------------

// The inputs of a run, in order.
struct input_list {
    char** paths = nullptr;
    std::size_t count = 0;
    std::size_t room = 0;
};

void add_input(input_list& list, char* path) {
    if (list.count == list.room) {
        list.room = list.room == 0 ? 64 : list.room * 2;
        auto** larger = static_cast<char**>(alloc_zeroed(list.room * sizeof(char*)));
        if (list.count != 0) std::memcpy(larger, list.paths, list.count * sizeof(char*));
        std::free(list.paths);
        list.paths = larger;
    }
    list.paths[list.count++] = path;
}

bool ends_with(const char* text, const char* suffix) {
    const std::size_t n = std::strlen(text);
    const std::size_t m = std::strlen(suffix);
    return n >= m && std::strcmp(text + n - m, suffix) == 0;
}

// The files under a directory, in name order. Symbolic links in it are
// not followed (a link may lead outside the tree, or round in a circle);
// devices and FIFOs are left alone. Packing skips containers; the other
// modes take only them. False when a directory could not be read.
bool walk(const pack_options& o, const char* directory, input_list& list) {
    char** names = nullptr;
    std::size_t count = 0;
    if (!list_directory(directory, &names, &count)) {
        fail(message::cannot_read, directory);
        return false;
    }
    bool ok = true;
    const bool trailing_separator = ends_with(directory, "/") || ends_with(directory, "\\");
    char* prefix = path_with_suffix(directory, trailing_separator ? "" : "/");
    for (std::size_t k = 0; k < count; ++k) {
        char* path = path_with_suffix(prefix, names[k]);
        std::free(names[k]);
        const entry_kind kind = kind_of_path(path, false);
        if (kind == entry_kind::directory) {
            ok = walk(o, path, list) && ok;
            std::free(path);
        } else if (kind != entry_kind::regular) {
            std::free(path);
        } else if ((o.mode == pack_mode::pack) == ends_with(path, container_suffix)) {
            if (o.mode == pack_mode::pack && !o.quiet) fail(message::skipped, path);
            std::free(path);
        } else {
            add_input(list, path);
        }
    }
    std::free(names);
    std::free(prefix);
    return ok;
}

// The inputs: each argument, or with -r what a directory holds. A
// directory named without -r is an input like any other, and fails as one.
bool collect_inputs(const pack_options& o, input_list& list) {
    bool ok = true;
    for (int k = 0; k < o.path_count; ++k) {
        const char* path = o.paths[k];
        if (o.recursive && kind_of_path(path, true) == entry_kind::directory) {
            ok = walk(o, path, list) && ok;
        } else {
            add_input(list, path_with_suffix(path, ""));
        }
    }
    return ok;
}

// ---- Many files packed at once -------------------------------------------
// Small files are packed side by side, each on a thread of its own with an
// encoder of its own (a file under a few rounds gains little from more);
// large ones then one at a time on every thread. The stream of each is
// the same either way. Messages are kept and told in the files' order.

// Files from this size up are packed on every thread, one at a time.
constexpr std::int64_t large_file_bytes = 8 * 1024 * 1024;

struct file_pool {
    const run_context* shared;
    const input_list* inputs;
    const bool* large;
    int* status;
    message_capture* messages;
    std::atomic<std::size_t> next{0};
};

void pack_small_files(void* context, unsigned) {
    auto& pool = *static_cast<file_pool*>(context);
    // Each thread its own encoder, and no progress line: many files move
    // at once.
    pack_options quiet = *pool.shared->o;
    quiet.quiet = true;
    run_context mine = *pool.shared;
    mine.o = &quiet;
    mine.threads = 1;
    mine.encoder_size = quib_parallel_encoder_size(1);
    mine.encoder_memory = alloc_zeroed(mine.encoder_size);
    mine.out_piece = static_cast<std::uint8_t*>(alloc_zeroed(out_piece_bytes));
    for (;;) {
        const std::size_t k = pool.next.fetch_add(1);
        if (k >= pool.inputs->count) break;
        if (pool.large[k]) continue;
        capture_messages(&pool.messages[k]);
        pool.status[k] = pack_one(mine, pool.inputs->paths[k], nullptr, false);
        capture_messages(nullptr);
    }
    std::free(mine.encoder_memory);
    std::free(mine.out_piece);
}

// Packs every input beside itself; the status of the whole run.
int pack_many(const run_context& run, const input_list& inputs) {
    const std::size_t count = inputs.count;
    auto* large = static_cast<bool*>(alloc_zeroed(count));
    auto* status = static_cast<int*>(alloc_zeroed(count * sizeof(int)));
    auto* messages = static_cast<message_capture*>(alloc_zeroed(count * sizeof(message_capture)));
    std::size_t small = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::int64_t size = regular_path_size(inputs.paths[k]);
        large[k] = size < 0 || size >= large_file_bytes;  // a FIFO's size is not known
        if (!large[k]) ++small;
    }
    if (small != 0) {
        file_pool pool{&run, &inputs, large, status, messages};
        const auto workers = static_cast<unsigned>(small < run.threads ? small : run.threads);
        void* memory = alloc_zeroed(quib_jobs_memory_size(workers));
        quib_run_jobs(nullptr, pack_small_files, &pool, workers, memory);
        std::free(memory);
    }
    int failed = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (large[k]) {
            capture_messages(&messages[k]);
            status[k] = pack_one(run, inputs.paths[k], nullptr, false);
            capture_messages(nullptr);
        }
        if (messages[k].text != nullptr) print_error(messages[k].text);
        std::free(messages[k].text);
        failed |= status[k];
    }
    std::free(large);
    std::free(status);
    std::free(messages);
    return failed;
}

// The arguments that are an option's value, not a file: never patterns.
bool takes_a_value(const char* option) {
    return std::strcmp(option, "-T") == 0 || std::strcmp(option, "--threads") == 0 ||
           std::strcmp(option, "--header-from") == 0;
}

}  // namespace

int main(int argc, char** argv) {
    take_arguments(&argc, &argv);
    expand_wildcards(&argc, &argv, 1, takes_a_value);
    pack_options o;
    const bool understood = parse_pack_arguments(argc, argv, &o);
    if (o.unknown != nullptr) {
        fail(message::unknown_option, o.unknown);
        std::fputs(message::pack_usage, stderr);
        return 1;
    }
    if (!understood) {
        if (o.problem != nullptr) return fail(o.problem, o.problem_text);
        std::fputs(message::pack_usage, stderr);
        return 1;
    }
    if (o.help) {
        std::fputs(message::pack_usage, stdout);
        std::fputs(message::pack_help, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (o.version) {
        std::printf("quib-pack %s\n", quib_version_string());
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    run_context run{&o, nullptr, {}, 0, nullptr, 0, nullptr};
    if (o.header_from != nullptr) {
        std::FILE* file = open_file(o.header_from, "rb");
        if (file == nullptr) return fail(message::cannot_open, o.header_from);
        auto* header = static_cast<std::uint8_t*>(alloc_zeroed(QUIB_HEADER_SIZE));
        if (std::fread(header, QUIB_HEADER_SIZE, 1, file) != 1) {
            return fail(message::cannot_read, o.header_from);
        }
        run.original = identity_of_stream(file);
        run.original_header = header;
        std::fclose(file);
    }
    if (o.mode == pack_mode::pack) {
        run.threads = o.threads != 0 ? o.threads : quib_usable_threads();
        run.encoder_size = quib_parallel_encoder_size(run.threads);
        run.encoder_memory = alloc_zeroed(run.encoder_size);
        run.out_piece = static_cast<std::uint8_t*>(alloc_zeroed(out_piece_bytes));
    }

    if (!o.multiple) {
        // INPUT [OUTPUT], as quib-pack has always taken them.
        const char* given = o.path_count == 2 ? o.paths[1] : nullptr;
        const bool to_stdout = o.to_stdout || (given != nullptr && std::strcmp(given, standard_stream) == 0);
        if (o.mode == pack_mode::decompress) return unpack_one(run, o.paths[0], given, to_stdout, false);
        return pack_one(run, o.paths[0], given, to_stdout);
    }

    input_list inputs;
    int status = collect_inputs(o, inputs) ? 0 : 1;
    if (o.mode == pack_mode::pack && run.threads > 1 && inputs.count > 1) return pack_many(run, inputs) | status;
    listing total;
    for (std::size_t k = 0; k < inputs.count; ++k) {
        const char* path = inputs.paths[k];
        int one = 0;
        switch (o.mode) {
            case pack_mode::pack:
                one = pack_one(run, path, nullptr, false);
                break;
            case pack_mode::decompress:
            case pack_mode::test:
                one = unpack_one(run, path, nullptr, false, o.mode == pack_mode::test);
                break;
            case pack_mode::list:
                one = list_one(path, total);
                break;
        }
        status |= one;
        std::free(inputs.paths[k]);
    }
    if (o.mode == pack_mode::list && total.files > 1) print_listing_line(total.stored, total.decoded, "(total)");
    if (std::fflush(stdout) != 0) status = 1;
    return status;
}
