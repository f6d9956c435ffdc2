// quib-pack: compresses one file into the container quib reads, with the
// smallest token stream the format allows. Silent on success; every
// failure is one line on stderr and status 1.
//
// It reads the input once, a round at a time: threads find the longest
// matches of their parts of a round side by side (parallel_parse.h), one
// walk takes them in order, and the stream goes out as it is made. The
// stream is the same for every number of threads: the one lzss_encode
// makes of the whole input.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "alloc_zeroed.h"
#include "cli_common.h"
#include "parallel_parse.h"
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
// Units each thread finds matches for in a round: 512 KiB of input. Its
// memory is two input buffers of two rounds each (one holds the round
// walked and the round matched, the other is filled meanwhile), two
// rounds of 2-byte tokens, the finder's 288 KiB and its share of a
// round's stream: 3.8 MiB a thread allocated, 3.5 MiB measured resident.
constexpr std::uint32_t part_units = 256 * 1024;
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
    int threads = 0;  // 0: every usable core
    bool help = false;
    bool version = false;
};

// A positive thread count, or 0 for anything else.
int parse_threads(const char* text) {
    long value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || value > 4096) return 0;
        value = value * 10 + (*c - '0');
    }
    return value >= 1 && value <= 4096 ? static_cast<int>(value) : 0;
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

// Reads into buffer[*filled, capacity) until it is full or the input ends.
// Returns false on a read error; sets *ended at the end of the input.
bool fill(std::FILE* input, std::uint8_t* buffer, std::size_t capacity, std::size_t* filled, bool* ended) {
    while (*filled < capacity && !*ended) {
        const std::size_t got = std::fread(buffer + *filled, 1, capacity - *filled, input);
        *filled += got;
        if (got == 0) {
            if (std::ferror(input)) return false;
            *ended = true;
        }
    }
    return true;
}

// A round is cut into one stripe of consecutive parts per thread. A thread
// takes the parts of its own stripe front to back, going on each time with
// the finder where the last part left it. Once its stripe is done it takes
// the back half of what is left of another's and makes that its stripe, so
// that a slow stripe holds up no one and a finder is warmed up once per
// such move rather than once per part. Thread 0 first walks the round
// before and writes its stream, then reads the next round's input.
constexpr std::uint32_t parts_per_stripe = 8;

// The parts of a stripe not yet taken, [front, back), in one word so that
// its owner and a thief never both take the same one.
struct stripe {
    std::atomic<std::uint64_t> parts;
};

constexpr std::uint32_t no_part = 0xFFFFFFFFu;

std::uint64_t part_range(std::uint32_t front, std::uint32_t back) { return std::uint64_t{front} << 32 | back; }

// The next part of a stripe, from its front.
std::uint32_t take_part(stripe& s) {
    std::uint64_t now = s.parts.load(std::memory_order_relaxed);
    for (;;) {
        const auto front = static_cast<std::uint32_t>(now >> 32);
        const auto back = static_cast<std::uint32_t>(now);
        if (front >= back) return no_part;
        if (s.parts.compare_exchange_weak(now, part_range(front + 1, back), std::memory_order_relaxed)) {
            return front;
        }
    }
}

// Moves the back half of what is left of from (at least one part) to to,
// an empty stripe. Returns whether there was anything to move.
bool take_half(stripe& from, stripe& to) {
    std::uint64_t now = from.parts.load(std::memory_order_relaxed);
    for (;;) {
        const auto front = static_cast<std::uint32_t>(now >> 32);
        const auto back = static_cast<std::uint32_t>(now);
        if (front >= back) return false;
        const std::uint32_t middle = front + (back - front) / 2;
        if (from.parts.compare_exchange_weak(now, part_range(front, middle), std::memory_order_relaxed)) {
            to.parts.store(part_range(middle, back), std::memory_order_relaxed);
            return true;
        }
    }
}

struct round_jobs {
    lzss_parallel::input_window window;
    std::uint32_t begin;
    std::uint32_t end;
    std::uint32_t part;
    std::uint16_t* tokens;
    int threads;
    stripe* stripes;            // one a thread
    std::uint8_t* work;         // find_work_size() bytes per thread
    std::uint32_t* finder_end;  // where each thread's finder stopped
    // The walk of the round before, done first by thread 0.
    const std::uint16_t* walk_tokens = nullptr;
    std::uint32_t walk_begin = 0;
    std::uint32_t walk_end = 0;
    std::uint32_t* walked = nullptr;
    lzss_match::group_writer* writer = nullptr;
    std::uint8_t* stream = nullptr;
    stream_sink* sink = nullptr;
    // The next round's input, made by thread 0 after the walk while the
    // others find matches: what this buffer keeps, then as much of the
    // file as fits.
    const std::uint8_t* keep = nullptr;
    std::size_t keep_bytes = 0;
    std::uint8_t* next_buffer = nullptr;
    std::size_t capacity = 0;
    std::FILE* input = nullptr;
    std::size_t next_filled = 0;
    bool ended = false;
    bool read_failed = false;
};

void run_round(void* context, int k) {
    auto& jobs = *static_cast<round_jobs*>(context);
    if (jobs.walk_tokens != nullptr && k == 0) {
        put(*jobs.sink, jobs.stream,
            lzss_parallel::walk(jobs.window, jobs.walk_tokens, jobs.walk_begin, jobs.walk_end, jobs.walked,
                                *jobs.writer, jobs.stream));
    }
    if (jobs.next_buffer != nullptr && k == 0) {
        std::memcpy(jobs.next_buffer, jobs.keep, jobs.keep_bytes);
        jobs.next_filled = jobs.keep_bytes;
        jobs.read_failed = !fill(jobs.input, jobs.next_buffer, jobs.capacity, &jobs.next_filled, &jobs.ended);
    }
    for (;;) {
        std::uint32_t part = take_part(jobs.stripes[k]);
        for (int other = 1; part == no_part && other < jobs.threads; ++other) {
            if (take_half(jobs.stripes[(k + other) % jobs.threads], jobs.stripes[k])) {
                part = take_part(jobs.stripes[k]);
            }
        }
        if (part == no_part) return;
        const std::uint64_t begin = jobs.begin + std::uint64_t(part) * jobs.part;
        const auto end = static_cast<std::uint32_t>(begin + jobs.part < jobs.end ? begin + jobs.part : jobs.end);
        const bool continues = jobs.finder_end[k] == begin && begin != 0;
        lzss_parallel::find_matches(jobs.window, static_cast<std::uint32_t>(begin), end,
                                    jobs.work + std::size_t(k) * lzss_parallel::find_work_size(),
                                    jobs.tokens + (begin - jobs.begin), continues);
        jobs.finder_end[k] = end;
    }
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

    using lzss_parallel::lookahead_units;
    using lzss_parallel::warm_up_units;
    const int threads = o.threads != 0 ? o.threads : usable_cores();
    const std::uint32_t round_units = part_units * std::uint32_t(threads);
    // Two rounds of input, the one being walked and the one being matched,
    // with the units before them that the first matches reach back to and
    // the units after them that the last ones read.
    const std::size_t capacity = 2 * (std::size_t(warm_up_units) + 2 * std::size_t(round_units) + lookahead_units) + 2;
    // Two of them: the round's, and the next one's, filled meanwhile.
    std::uint8_t* buffers[2] = {static_cast<std::uint8_t*>(alloc_zeroed(capacity)),
                                static_cast<std::uint8_t*>(alloc_zeroed(capacity))};
    std::uint16_t* tokens[2] = {
        static_cast<std::uint16_t*>(alloc_zeroed(sizeof(std::uint16_t) * round_units)),
        static_cast<std::uint16_t*>(alloc_zeroed(sizeof(std::uint16_t) * round_units))};
    auto* work = static_cast<std::uint8_t*>(alloc_zeroed(lzss_parallel::find_work_size() * std::size_t(threads)));
    auto* finder_end = static_cast<std::uint32_t*>(alloc_zeroed(sizeof(std::uint32_t) * std::size_t(threads)));
    auto* stripes = static_cast<stripe*>(alloc_zeroed(sizeof(stripe) * std::size_t(threads)));
    for (int k = 0; k < threads; ++k) new (&stripes[k]) stripe{};
    // A round's stream: at most 2 bytes per unit walked (a walk may run 15
    // units past the round), a flag word per 16 tokens, and the end.
    auto* stream = static_cast<std::uint8_t*>(alloc_zeroed(std::size_t(round_units + 64) * 17 / 8 + 128));

    std::uint32_t first_unit = 0;  // unit held at buffer[0]
    std::size_t filled = 0;        // bytes held
    bool ended = false;
    std::uint64_t input_size = 0;
    std::uint32_t next = 0;        // the first position whose matches are not yet found
    std::uint32_t walked = 0;      // where the walk stands
    lzss_match::group_writer writer;
    // The round found last time, walked while the next one is found.
    std::uint32_t found_begin = 0;
    std::uint32_t found_end = 0;
    std::uint8_t* buffer = buffers[0];
    bool read_failed = !fill(input, buffer, capacity, &filled, &ended);
    std::size_t read = filled;
    for (int round = 0;; ++round) {
        if (read_failed) {
            std::fclose(output);
            empty_file(output_path);
            return fail("Can't read file: %s\n", input_path);
        }
        input_size += read;
        if (input_size > max_size) {
            std::fclose(output);
            empty_file(output_path);
            return fail("File too large for the container: %s\n", input_path);
        }
        const std::uint32_t units = first_unit + static_cast<std::uint32_t>(filled / 2);
        std::uint32_t end = ended ? units : units - lookahead_units;
        if (end - next > round_units) end = next + round_units;
        const bool last = ended && end == units;

        round_jobs jobs;
        jobs.window = {buffer, first_unit, units};
        jobs.begin = next;
        jobs.end = end;
        // Parts small enough that threads finish together; only a part
        // taken from another's stripe warms a finder up.
        const std::uint32_t part_count = parts_per_stripe * std::uint32_t(threads);
        jobs.part = (end - next + part_count - 1) / part_count;
        if (jobs.part < part_units / parts_per_stripe) jobs.part = part_units / parts_per_stripe;
        const std::uint32_t parts = (end - next + jobs.part - 1) / jobs.part;
        const std::uint32_t per_stripe = (parts + std::uint32_t(threads) - 1) / std::uint32_t(threads);
        for (int k = 0; k < threads; ++k) {
            const std::uint32_t front = std::min(parts, std::uint32_t(k) * per_stripe);
            const std::uint32_t back = std::min(parts, front + per_stripe);
            stripes[k].parts.store(part_range(front, back), std::memory_order_relaxed);
        }
        jobs.threads = threads;
        jobs.stripes = stripes;
        jobs.tokens = tokens[round % 2];
        jobs.work = work;
        jobs.finder_end = finder_end;
        if (round > 0) {
            jobs.walk_tokens = tokens[(round + 1) % 2];
            jobs.walk_begin = found_begin;
            jobs.walk_end = found_end;
            jobs.walked = &walked;
            jobs.writer = &writer;
            jobs.stream = stream;
            jobs.sink = &sink;
        }
        // The next buffer keeps this round, for its walk, with the units
        // before it that the next round's finders may warm up on, and
        // what was read past it.
        const std::uint32_t keep_from = next - first_unit > warm_up_units ? next - warm_up_units : first_unit;
        const std::size_t drop = 2 * std::size_t(keep_from - first_unit);
        if (!last) {
            jobs.keep = buffer + drop;
            jobs.keep_bytes = filled - drop;
            jobs.next_buffer = buffers[(round + 1) % 2];
            jobs.capacity = capacity;
            jobs.input = input;
            jobs.ended = ended;
        }
        run_in_parallel(threads, run_round, &jobs);
        found_begin = next;
        found_end = end;
        next = end;
        if (last) {
            put(sink, stream, lzss_parallel::walk(jobs.window, tokens[round % 2], found_begin, found_end,
                                                  &walked, writer, stream));
            put(sink, stream, lzss_parallel::finish(writer, input_size % 2 != 0, buffer[filled - (filled != 0)],
                                                    input_size == 0, stream));
            break;
        }
        buffer = jobs.next_buffer;
        first_unit = keep_from;
        read = jobs.next_filled - jobs.keep_bytes;
        filled = jobs.next_filled;
        ended = jobs.ended;
        read_failed = jobs.read_failed;
    }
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
