// SPDX-License-Identifier: MIT
#include "parallel_rounds.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "match_finder.h"
#include "threads.h"

namespace quib_parallel {

namespace {

// What a job takes of its stripe at a time: small enough that at a round's
// end no job waits long for another's last chunk (about 0.15 ms of
// matching), and large beside the one atomic step that takes it.
constexpr std::uint32_t chunk_units = 4 * 1024;
// Rounds, stripes and halves are cut at multiples of the parse's blocks,
// which the levels below the best parse afresh (match_finder.h): then
// every call for a range of positions starts at a block, as one thread's
// run of the whole input does.
constexpr std::uint32_t grain = quib_match::block_units;
static_assert(chunk_units % grain == 0);

std::uint32_t down_to_grain(std::uint32_t units) { return units / grain * grain; }
// A job whose stripe is done takes the back half of another's, but only
// when at least this much is left there: a finder that moves first warms
// up on warm_up_units positions, so taking half of less would finish no
// sooner than leaving it to the owner.
constexpr std::uint32_t min_steal_units = 2 * warm_up_units;

std::uint64_t range(std::uint32_t front, std::uint32_t back) { return std::uint64_t{front} << 32 | back; }
std::uint32_t front_of(std::uint64_t r) { return static_cast<std::uint32_t>(r >> 32); }
std::uint32_t back_of(std::uint64_t r) { return static_cast<std::uint32_t>(r); }

// The next chunk of a stripe, from its front, into [*begin, *end).
// Whether there was any.
bool take_chunk(stripe& s, std::uint32_t* begin, std::uint32_t* end) {
    std::uint64_t now = s.positions.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint32_t front = front_of(now);
        const std::uint32_t back = back_of(now);
        if (front >= back) return false;
        const std::uint32_t next = back - front > chunk_units ? front + chunk_units : back;
        if (s.positions.compare_exchange_weak(now, range(next, back), std::memory_order_relaxed)) {
            *begin = front;
            *end = next;
            return true;
        }
    }
}

// Moves the back half of what is left of from to to, an empty stripe.
// Returns whether it did.
bool take_half(stripe& from, stripe& to) {
    std::uint64_t now = from.positions.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint32_t front = front_of(now);
        const std::uint32_t back = back_of(now);
        if (front >= back || back - front < min_steal_units) return false;
        const std::uint32_t middle = down_to_grain(front + (back - front) / 2);
        if (middle <= front) return false;
        if (from.positions.compare_exchange_weak(now, range(front, middle), std::memory_order_relaxed)) {
            to.positions.store(range(middle, back), std::memory_order_relaxed);
            return true;
        }
    }
}

// The tokens of the round found last, for its walk.
round_tokens walked_tokens(const rounds& r) {
    const unsigned k = r.matched ^ 1;
    return {r.tokens[k], r.flags[k], r.counts[k], r.found_begin};
}

struct round_jobs {
    rounds* r;
    const input_window* in;
    std::uint32_t begin;
    std::uint32_t end;
    round_tokens store;
    // Job 0's walk of the round before, and what it does after.
    std::uint8_t* out;
    std::size_t written;
    const meanwhile* also;
    std::atomic<unsigned> walk;  // walk_free, walk_taken or walk_done
};

constexpr unsigned walk_free = 0;
constexpr unsigned walk_taken = 1;
constexpr unsigned walk_done = 2;

// The walk of the round found last, by whichever of jobs 0 and 1 takes it
// first: job 1 as it starts, job 0 once it has done what the form does
// first (the resumable encoder's reading), so that with two threads or
// more the walk runs beside job 0's reading rather than before it. Job 0,
// when the form has something to do with the stream walked, then waits
// for a walk job 1 took: a job runs to its end once started, so the walk
// is under way on another thread. Returns whether this job took it.
bool take_walk(round_jobs& jobs) {
    unsigned expected = walk_free;
    if (!jobs.walk.compare_exchange_strong(expected, walk_taken, std::memory_order_acquire)) return false;
    rounds& r = *jobs.r;
    if (r.found_end > r.found_begin) {
        jobs.written = walk(*jobs.in, walked_tokens(r), r.found_end, &r.walked, r.level, r.writer, jobs.out);
    }
    jobs.walk.store(walk_done, std::memory_order_release);
    return true;
}

void round_job(void* context, unsigned k) {
    auto& jobs = *static_cast<round_jobs*>(context);
    rounds& r = *jobs.r;
    if (k == 1) take_walk(jobs);
    if (k == 0) {
        if (jobs.also != nullptr && jobs.also->first != nullptr) jobs.also->first(jobs.also->context);
        const bool took = take_walk(jobs);
        if (jobs.also != nullptr) {
            while (!took && jobs.walk.load(std::memory_order_acquire) != walk_done) quib_threads::spin_pause();
            jobs.also->after_walk(jobs.also->context, jobs.written);
        }
    }
    for (;;) {
        // Stripes hold positions from the round's start.
        std::uint32_t from = 0;
        std::uint32_t to = 0;
        bool found = take_chunk(r.stripes[k], &from, &to);
        for (unsigned other = 1; !found && other < r.threads; ++other) {
            found = take_half(r.stripes[(k + other) % r.threads], r.stripes[k]) &&
                    take_chunk(r.stripes[k], &from, &to);
        }
        if (!found) return;
        const std::uint32_t begin = jobs.begin + from;
        const std::uint32_t end = jobs.begin + to;
        const bool continues = r.finder_end[k] == begin && begin != 0;
        find_matches(*jobs.in, begin, end, r.work + std::size_t{k} * quib_match::finder_work_bytes,
                     jobs.store, continues, r.level);
        r.finder_end[k] = end;
    }
}

}  // namespace

void carve_rounds(carver& c, rounds& r, unsigned threads, std::uint32_t round_units, const quib_runner* runner) {
    r.threads = threads;
    r.level = quib_match::best_level;
    r.has_runner = runner != nullptr;
    if (runner != nullptr) r.runner = *runner;
    // Whole blocks a round, but for the input's last.
    r.round_units = round_units < grain ? round_units : down_to_grain(round_units);
    r.stripes = c.take<stripe>(threads);
    r.work = c.take<std::uint8_t>(quib_match::finder_work_bytes * threads);
    r.finder_end = c.take<std::uint32_t>(threads);
    for (unsigned k = 0; k < 2; ++k) {
        r.tokens[k] = c.take<std::uint16_t>(round_units);
        r.flags[k] = c.take<std::uint16_t>(flag_words_for(round_units));
        r.counts[k] = c.take<std::uint32_t>(counts_for(round_units));
    }
    // Aligned for the thread records, whatever they hold.
    r.thread_memory = c.take<std::max_align_t>(
        (quib_threads::own_threads_size(threads) + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
    if (c.base == nullptr) return;
    for (unsigned k = 0; k < threads; ++k) {
        new (&r.stripes[k]) stripe{};
        r.finder_end[k] = 0;
    }
    r.matched = 0;
    r.writer = quib_group_writer::group_writer{};
    r.next = 0;
    r.walked = 0;
    r.found_begin = 0;
    r.found_end = 0;
}

std::uint32_t round_end_at_input_end(const rounds& r, std::uint32_t units) {
    const std::uint32_t left = units - r.next;
    // One thread walks and matches in turn, so nothing waits.
    if (r.threads == 1) return left > r.round_units ? r.next + r.round_units : units;
    if (left > 2 * std::uint64_t{r.round_units}) return r.next + r.round_units;
    // Not below a part's eighth, whose walk takes a fraction of a
    // millisecond: smaller rounds would add more than they save.
    const std::uint32_t last_most = std::max(r.round_units, part_units) / 8;
    const std::uint32_t half = down_to_grain(left / 2);
    return left <= last_most || half == 0 ? units : r.next + half;
}

std::size_t run_round(rounds& r, const input_window& in, std::uint32_t end, std::uint8_t* out,
                      const meanwhile* also) {
    if (r.threads == 1 && r.level < quib_match::best_level) {
        // One thread has nothing to overlap: a level below the best parses
        // straight into the stream (the same stream), then does what the
        // walk's job does after it.
        QUIB_ASSERT(r.found_end == r.found_begin && r.walked == r.next);
        const bool continues = r.finder_end[0] == r.next && r.next != 0;
        const std::size_t written = parse_into_stream(in, r.next, end, r.work, continues, r.level, r.writer, out);
        if (also != nullptr && also->first != nullptr) also->first(also->context);
        if (also != nullptr) also->after_walk(also->context, written);
        r.finder_end[0] = end;
        r.next = end;
        r.walked = end;
        r.found_begin = end;
        r.found_end = end;
        return written;
    }
    const round_tokens store{r.tokens[r.matched], r.flags[r.matched], r.counts[r.matched], r.next};
    round_jobs jobs{&r, &in, r.next, end, store, out, 0, also, {walk_free}};
    // One stripe of consecutive positions per job, so that a job's finder
    // goes on from one chunk to the next without warming up again.
    const std::uint32_t positions = end - r.next;
    QUIB_ASSERT(r.next % grain == 0);
    std::uint32_t per_stripe = positions / r.threads + (positions % r.threads != 0);
    per_stripe = (per_stripe + grain - 1) / grain * grain;
    for (unsigned k = 0; k < r.threads; ++k) {
        const std::uint64_t front = std::uint64_t{k} * per_stripe;
        const std::uint64_t back = front + per_stripe;
        r.stripes[k].positions.store(range(static_cast<std::uint32_t>(front < positions ? front : positions),
                                           static_cast<std::uint32_t>(back < positions ? back : positions)),
                                     std::memory_order_relaxed);
    }
    quib_threads::run_jobs(r.has_runner ? &r.runner : nullptr, round_job, &jobs, r.threads, r.thread_memory);
    r.found_begin = r.next;
    r.found_end = end;
    r.next = end;
    r.matched ^= 1;
    return jobs.written;
}

std::size_t finish_rounds(rounds& r, const input_window& in, bool odd, std::uint8_t last_byte, bool empty_input,
                          std::uint8_t* out) {
    std::size_t written = 0;
    if (r.found_end > r.found_begin) {
        written = walk(in, walked_tokens(r), r.found_end, &r.walked, r.level, r.writer, out);
        r.found_begin = r.found_end;
    }
    return written + quib_group_writer::finish_stream(r.writer, odd, last_byte, empty_input, out + written);
}

}  // namespace quib_parallel
