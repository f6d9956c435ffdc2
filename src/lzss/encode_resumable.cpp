// SPDX-License-Identifier: MIT
// The resumable encoder, on one thread or several: the rounds of
// parallel_rounds.h over input the caller hands in, in pieces. It holds
// two input buffers. One holds the round being matched, with the round
// before it (walked meanwhile), the units before them that the first
// finders warm up on and the units after them that the last matches read;
// while the round is matched, job 0 writes the stream just walked out
// through the caller's write (when there is one), moves what the next
// round needs into the other buffer and takes the caller's input after
// it. A round is matched once its input and lookahead are all in, or the
// input has ended, so every match is the one quib_encode finds.
#include <cstring>
#include <new>

#include "out_piece.h"
#include "match_finder.h"
#include "parallel_rounds.h"
#include "quib/lzss.h"
#include "threads.h"

using namespace quib_format;
using namespace quib_parallel;

namespace {


// Input bytes a buffer holds: two rounds, the warm-up before them and the
// lookahead after them, and an odd last byte.
std::size_t buffer_bytes(std::uint32_t round_units) {
    return unit_bytes * (std::size_t{warm_up_units} + 2 * std::size_t{round_units} + lookahead_units) + 1;
}

}  // namespace

struct quib_encoder {
    rounds r;
    std::uint8_t* buffers[2];
    std::size_t capacity;  // bytes of each buffer
    unsigned current;      // the buffer the next round is matched in
    std::uint32_t first_unit;  // unit at the current buffer's start
    std::size_t filled;        // bytes in the current buffer
    std::uint64_t taken;       // input bytes taken in all
    std::uint8_t* stream;      // a round's stream, waiting to be handed out
    std::size_t stream_length;
    std::size_t stream_pos;
    bool last_matched;  // all of the input matched; the walk of its last round to go
    bool tail_done;
    bool read_ended;  // the reader said the input has ended
    bool write_failed;  // the caller's write said it failed
    // While a round is matched: where the input comes from, for job 0.
    struct source* from;
    std::size_t next_filled;
};

namespace {

void carve_encoder(carver& c, quib_encoder& e, unsigned threads, const quib_runner* runner) {
    const std::uint32_t round_units = part_units * threads;
    carve_rounds(c, e.r, threads, round_units, runner);
    e.capacity = buffer_bytes(round_units);
    e.buffers[0] = c.take<std::uint8_t>(e.capacity);
    e.buffers[1] = c.take<std::uint8_t>(e.capacity);
    e.stream = c.take<std::uint8_t>(round_stream_bytes(round_units));
}

}  // namespace

// Where input comes from: the caller's piece (quib_encoder_run), or the
// caller's reader (quib_encoder_run_reader, quib_encoder_run_io). Where the
// stream goes: the caller's room, or its write (quib_encoder_run_io).
struct source {
    quib_in_buffer* in;
    int finish;
    quib_read read;
    void* read_context;
    quib_write write;
    void* write_context;
};

namespace {

// Whether all of the input has been taken.
bool input_ended(const quib_encoder& e, const source& from) {
    return from.in != nullptr ? from.finish && from.in->pos == from.in->size : e.read_ended;
}

// Whether there is input past the 4 GiB - 1 bytes taken. A reader is
// asked for one more byte, which is then refused anyway.
bool input_past_limit(quib_encoder& e, const source& from) {
    if (e.taken != max_input_bytes || input_ended(e, from)) return false;
    if (from.in != nullptr) return from.in->pos < from.in->size;
    std::uint8_t probe;
    e.read_ended = from.read(from.read_context, &probe, 1) == 0;
    return !e.read_ended;
}

// Takes input into buffer[*filled, limit), never past 4 GiB - 1 bytes in
// all: copied from the caller's piece, or read straight into the buffer.
void take_input(quib_encoder& e, source& from, std::uint8_t* buffer, std::size_t* filled,
                std::size_t limit) {
    while (*filled < limit && e.taken < max_input_bytes && !input_ended(e, from)) {
        std::size_t count = limit - *filled;
        if (count > max_input_bytes - e.taken) count = static_cast<std::size_t>(max_input_bytes - e.taken);
        if (from.in != nullptr) {
            if (count > from.in->size - from.in->pos) count = from.in->size - from.in->pos;
            if (count == 0) return;
            std::memcpy(buffer + *filled, from.in->src + from.in->pos, count);
            from.in->pos += count;
        } else {
            count = from.read(from.read_context, buffer + *filled, count);
            e.read_ended = count == 0;
        }
        *filled += count;
        e.taken += count;
    }
}

// Stream bytes through the caller's write, unless it failed before.
void push(quib_encoder& e, const source& from, const std::uint8_t* bytes, std::size_t count) {
    if (count != 0 && !e.write_failed) e.write_failed = from.write(from.write_context, bytes, count) == 0;
}

// Job 0's work while the others match: unless this is the last round,
// the next buffer starts with what the current one must keep and takes
// what the caller has; then, once walked, the stream goes to the caller's
// write, if there is one.
struct next_buffer {
    quib_encoder* e;
    bool last;
    const std::uint8_t* keep;
    std::size_t keep_bytes;
    std::size_t fill_to;  // bytes of the next buffer to fill, at most its capacity
};

void fill_next_buffer(void* context) {
    auto& n = *static_cast<next_buffer*>(context);
    quib_encoder& e = *n.e;
    if (n.last) return;
    std::uint8_t* buffer = e.buffers[e.current ^ 1];
    std::memcpy(buffer, n.keep, n.keep_bytes);
    e.next_filled = n.keep_bytes;
    take_input(e, *e.from, buffer, &e.next_filled, n.fill_to);
}

void push_walked(void* context, std::size_t walked) {
    quib_encoder& e = *static_cast<next_buffer*>(context)->e;
    if (e.from->write != nullptr) push(e, *e.from, e.stream, walked);
}

// What is waiting of the stream: into the caller's room, as much as fits,
// or all of it through the caller's write.
void hand_out(quib_encoder& e, const source& from, quib_out_buffer* out) {
    if (from.write != nullptr) {
        push(e, from, e.stream + e.stream_pos, e.stream_length - e.stream_pos);
        e.stream_pos = e.stream_length;
    } else {
        e.stream_pos += quib_out_piece::copy_out(e.stream + e.stream_pos, e.stream_length - e.stream_pos, *out);
    }
}

}  // namespace

std::size_t quib_encoder_size(unsigned threads) {
    threads = quib_thread_count(threads);
    carver c{nullptr};
    quib_encoder e;
    c.take<quib_encoder>(1);
    carve_encoder(c, e, threads, nullptr);
    return c.used;
}

quib_status quib_encoder_init(void* memory, std::size_t memory_size, unsigned threads,
                                       const quib_runner* runner, quib_encoder** encoder) {
    return quib_encoder_init_level(memory, memory_size, QUIB_DEFAULT_LEVEL, threads, runner, encoder);
}

quib_status quib_encoder_init_level(void* memory, std::size_t memory_size, int level, unsigned threads,
                                    const quib_runner* runner, quib_encoder** encoder) {
    threads = quib_thread_count(threads);
    if (memory_size < quib_encoder_size(threads)) return quib_memory_too_small;
    quib_advise_huge_pages(memory, quib_encoder_size(threads));
    carver c{static_cast<std::uint8_t*>(memory)};
    auto* e = new (c.take<quib_encoder>(1)) quib_encoder;
    carve_encoder(c, *e, threads, runner);
    e->r.level = quib_match::level_for(level);
    e->current = 0;
    e->first_unit = 0;
    e->filled = 0;
    e->taken = 0;
    e->stream_length = 0;
    e->stream_pos = 0;
    e->last_matched = false;
    e->tail_done = false;
    e->read_ended = false;
    e->write_failed = false;
    e->from = nullptr;
    e->next_filled = 0;
    *encoder = e;
    return quib_ok;
}

namespace {

quib_status run_from(quib_encoder& e, source& from, quib_out_buffer* out) {
    rounds& r = e.r;
    for (;;) {
        hand_out(e, from, out);
        if (e.write_failed) return quib_write_failed;
        if (e.stream_pos != e.stream_length) return quib_need_output;
        if (e.tail_done) return quib_done;
        std::uint8_t* buffer = e.buffers[e.current];
        if (e.last_matched) {
            // Once the stream before it is out, as the buffer holds one round's.
            const std::uint32_t units = e.first_unit + static_cast<std::uint32_t>(e.filled / unit_bytes);
            const bool odd = e.taken % unit_bytes != 0;
            e.stream_length = finish_rounds(r, {buffer, e.first_unit, units}, odd, odd ? buffer[e.filled - 1] : 0,
                                            e.taken == 0, e.stream);
            e.stream_pos = 0;
            e.tail_done = true;
            continue;
        }
        // Only what the next round needs: the rest of the caller's piece
        // is taken while the round is matched.
        const std::size_t round_bytes =
            unit_bytes * (std::size_t{r.next - e.first_unit} + r.round_units + lookahead_units);
        take_input(e, from, buffer, &e.filled, round_bytes < e.capacity ? round_bytes : e.capacity);
        const std::uint32_t units = e.first_unit + static_cast<std::uint32_t>(e.filled / unit_bytes);
        if (input_past_limit(e, from)) return quib_input_too_long;
        const bool ended = input_ended(e, from);
        if (!ended && units - r.next < r.round_units + lookahead_units) return quib_need_input;

        std::uint32_t end;
        if (ended) {
            end = round_end_at_input_end(r, units);
        } else {
            end = units - lookahead_units;
            if (end - r.next > r.round_units) end = r.next + r.round_units;
        }
        const bool last = ended && end == units;
        const input_window window{buffer, e.first_unit, units};
        // The next buffer starts with the units its finders warm up on.
        // At the best level it keeps the round now matched too: the walk
        // of it, in the next round, takes its literals from the input.
        // Below it the walk copies tokens alone, and the next buffer is
        // filled only as far as the next round needs, so that what is
        // kept stays a warm-up's worth rather than a round's.
        const bool walk_reads_input = r.level == quib_match::best_level;
        const std::uint32_t keep_after = walk_reads_input ? r.next : end;
        const std::uint32_t keep_from =
            keep_after - e.first_unit > warm_up_units ? keep_after - warm_up_units : e.first_unit;
        const std::size_t drop = unit_bytes * std::size_t{keep_from - e.first_unit};
        const std::size_t next_needs =
            unit_bytes * (std::size_t{end - keep_from} + r.round_units + lookahead_units);
        next_buffer next{&e, last, buffer + drop, e.filled - drop,
                         walk_reads_input || next_needs > e.capacity ? e.capacity : next_needs};
        const meanwhile also{fill_next_buffer, push_walked, &next};
        e.from = &from;
        e.stream_length = run_round(r, window, end, e.stream, &also);
        // A write has taken the stream already.
        e.stream_pos = from.write != nullptr ? e.stream_length : 0;
        e.from = nullptr;
        if (last) {
            e.last_matched = true;
        } else {
            e.current ^= 1;
            e.first_unit = keep_from;
            e.filled = e.next_filled;
        }
    }
}

}  // namespace

quib_status quib_encoder_run(quib_encoder* encoder, quib_in_buffer* in, quib_out_buffer* out,
                                      int finish) {
    source from{in, finish, nullptr, nullptr, nullptr, nullptr};
    return run_from(*encoder, from, out);
}

quib_status quib_encoder_run_reader(quib_encoder* encoder, quib_read read, void* context,
                                             quib_out_buffer* out) {
    source from{nullptr, 1, read, context, nullptr, nullptr};
    return run_from(*encoder, from, out);
}

quib_status quib_encoder_run_io(quib_encoder* encoder, quib_read read, void* read_context, quib_write write,
                                void* write_context) {
    source from{nullptr, 1, read, read_context, write, write_context};
    return run_from(*encoder, from, nullptr);
}
