// SPDX-License-Identifier: MIT
// Packing one file: the container writer. The library's resumable
// encoder, on as many threads as asked, reads the input and writes the
// stream itself, on one of its threads while the others find matches; the
// stream is the same for every number of threads. The header's sizes are
// patched in at the end, or the stream is held and written after the
// header where the output cannot seek.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alloc_zeroed.h"
#include "cli_common.h"
#include "messages.h"
#include "pack_run.h"
#include "quib/lzss.h"

namespace {

constexpr std::uint64_t max_size = QUIB_MAX_SIZE;
// A stream held for an output that cannot seek is kept in pieces, each
// twice the one before up to the largest: nothing held is ever copied
// again, and no more memory is touched than the stream takes (with one
// block that doubled, a 20 MB stream took 32 MiB, and 16 MiB of copying).
constexpr std::size_t first_held = 64 * 1024;
constexpr std::size_t largest_held = 64 * 1024 * 1024;

// A piece of a huge page or more has its bytes start on a huge page, and
// its block has a huge page more for that: the whole piece then takes
// huge pages, where one that starts wherever the heap puts it left up to
// 2 MiB at each end to ordinary pages, each faulted in on its own (a
// 14 MB stream took some 1,000 faults more). The room skipped before the
// bytes is never touched, so it costs address space only.
constexpr std::size_t huge_page = QUIB_HUGE_PAGE_SIZE;

struct held_piece {
    held_piece* next;
    std::uint8_t* bytes;
    std::size_t capacity;
    std::size_t used;
};

held_piece* new_piece(std::size_t capacity) {
    const bool huge = capacity >= huge_page;
    auto* block = static_cast<std::uint8_t*>(alloc_zeroed(sizeof(held_piece) + capacity + (huge ? huge_page : 0)));
    std::uint8_t* bytes = block + sizeof(held_piece);
    if (huge) {
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(bytes);
        bytes += (huge_page - at % huge_page) % huge_page;
        // Filled whole before the next: fewer faults on its first use.
        quib_advise_huge_pages(bytes, capacity);
    }
    auto* piece = reinterpret_cast<held_piece*>(block);
    *piece = {nullptr, bytes, capacity, 0};
    return piece;
}

// Where the stream goes. A file that can seek takes it as it comes, after
// a header whose sizes are filled in at the end. Anything that cannot seek
// back to the header (a pipe, a device, a file opened for appending) gets
// it all at the end, so the stream is held in memory until then.
struct stream_sink {
    output_file* output;
    bool failed = false;
    std::uint64_t length = 0;  // stream bytes so far
    held_piece* first = nullptr;
    held_piece* last = nullptr;
};

void put(stream_sink& sink, const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) return;
    sink.length += count;
    if (sink.output->seekable) {
        if (!sink.failed) sink.failed = std::fwrite(bytes, count, 1, sink.output->file) != 1;
        return;
    }
    while (count != 0) {
        if (sink.last == nullptr || sink.last->used == sink.last->capacity) {
            const std::size_t capacity =
                sink.last == nullptr ? first_held : std::min(2 * sink.last->capacity, largest_held);
            held_piece* piece = new_piece(capacity);
            (sink.last == nullptr ? sink.first : sink.last->next) = piece;
            sink.last = piece;
        }
        const std::size_t room = sink.last->capacity - sink.last->used;
        const std::size_t taken = count < room ? count : room;
        std::memcpy(sink.last->bytes + sink.last->used, bytes, taken);
        sink.last->used += taken;
        bytes += taken;
        count -= taken;
    }
}

// Writes the held pieces to file, in order. Whether all of them went.
bool write_held(const stream_sink& sink, std::FILE* file) {
    for (held_piece* piece = sink.first; piece != nullptr; piece = piece->next) {
        if (std::fwrite(piece->bytes, piece->used, 1, file) != 1) return false;
    }
    return true;
}

void free_held(stream_sink& sink) {
    while (sink.first != nullptr) {
        held_piece* next = sink.first->next;
        std::free(sink.first);
        sink.first = next;
    }
    sink.last = nullptr;
}

// The encoder's write: the stream as it comes, into the sink. Whether the
// sink took it; after a failure the encoder stops.
int write_stream(void* context, const std::uint8_t* bytes, std::size_t count) {
    auto& sink = *static_cast<stream_sink*>(context);
    put(sink, bytes, count);
    return !sink.failed;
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
        // Back to the header, then to the container's end: the descriptor
        // may be shared (a shell's standard output), and what is written
        // after this run must follow the stream, not overwrite it.
        const std::int64_t end = sink.output->start + std::int64_t{QUIB_HEADER_SIZE} +
                                 static_cast<std::int64_t>(sink.length);
        ok = ok && seek_stream(file, sink.output->start) && std::fwrite(header, QUIB_HEADER_SIZE, 1, file) == 1 &&
             seek_stream(file, end);
    } else {
        ok = std::fwrite(header, QUIB_HEADER_SIZE, 1, file) == 1 && write_held(sink, file);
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
// output abandoned, the words for it with the path.
int abandon(progress& p, output_file& output, const char* words, const char* path) {
    clear_progress(p);
    abandon_output(&output);
    return fail(words, path);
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

    quib_encoder* encoder = nullptr;
    quib_encoder_init_level(run.encoder_memory, run.encoder_size, run.o->level, run.threads, run.runner, &encoder);
    // A failed write (quib_write_failed) is told below, from the sink.
    if (quib_encoder_run_io(encoder, read_input, &reader, write_stream, &sink) == quib_input_too_long) {
        free_held(sink);
        return abandon(line, output, message::too_large, input_path);
    }
    if (line.run == nullptr) clear_progress(line);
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
    free_held(sink);
    return failed;
}

// Packs one input into its container at output_path. 0, or 1 once the
// failure is told.

int pack_named(const run_context& run, const char* input_path, const char* output_path, bool to_stdout) {
    const pack_options& o = *run.o;
    // A container is no text: on a terminal it would be garbage (and its
    // bytes may be taken for the terminal's own commands).
    if (to_stdout && !o.force && stream_is_terminal(stdout)) return fail(message::stdout_is_terminal, nullptr);
    std::FILE* input = open_input(input_path);
    if (input == nullptr) return fail(message::cannot_open, input_path);
    // The output is never an input, by whatever name or descriptor: the
    // files themselves are compared, not their names.
    const file_identity input_identity = identity_of_stream(input);
    output_file output;
    output.input = facts_of_stream(input);
    output.durable = o.sync || o.remove_inputs;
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
    // One file's own line, or the line of the run it is part of.
    progress own = progress_for(!o.quiet && stream_is_terminal(stderr), input_size_known, nullptr);
    progress& line = run.run_line != nullptr ? *run.run_line : own;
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

}  // namespace

int pack_one(const run_context& run, const char* input_path, const char* given_output, bool to_stdout) {
    char* output_path = output_name(input_path, given_output, to_stdout, container_suffix);
    const int status = pack_named(run, input_path, output_path, to_stdout);
    std::free(output_path);
    return status;
}
