// SPDX-License-Identifier: MIT
#include "parallel_rounds.h"

#include <new>

#include "match_finder.h"
#include "threads.h"

namespace quib_parallel {

namespace {

constexpr std::uint32_t parts_per_stripe = 8;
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
    rounds* r;
    const input_window* in;
    std::uint32_t begin;
    std::uint32_t end;
    std::uint32_t part;
    std::uint16_t* tokens;
    // Job 0's walk of the round before, and what it does after.
    std::uint8_t* out;
    std::size_t written;
    const meanwhile* also;
};

void round_job(void* context, unsigned k) {
    auto& jobs = *static_cast<round_jobs*>(context);
    rounds& r = *jobs.r;
    if (k == 0) {
        if (r.found_end > r.found_begin) {
            jobs.written = walk(*jobs.in, r.tokens[r.matched ^ 1], r.found_begin, r.found_end, &r.walked,
                                r.writer, jobs.out);
        }
        if (jobs.also != nullptr) jobs.also->run(jobs.also->context);
    }
    for (;;) {
        std::uint32_t part = take_part(r.stripes[k]);
        for (unsigned other = 1; part == no_part && other < r.threads; ++other) {
            if (take_half(r.stripes[(k + other) % r.threads], r.stripes[k])) part = take_part(r.stripes[k]);
        }
        if (part == no_part) return;
        const std::uint64_t begin = jobs.begin + std::uint64_t{part} * jobs.part;
        const auto end = static_cast<std::uint32_t>(begin + jobs.part < jobs.end ? begin + jobs.part : jobs.end);
        const bool continues = r.finder_end[k] == begin && begin != 0;
        find_matches(*jobs.in, static_cast<std::uint32_t>(begin), end, r.work + std::size_t{k} * quib_match::finder_work_bytes,
                     jobs.tokens + (begin - jobs.begin), continues);
        r.finder_end[k] = end;
    }
}

}  // namespace

void carve_rounds(carver& c, rounds& r, unsigned threads, std::uint32_t round_units, const quib_runner* runner) {
    r.threads = threads;
    r.has_runner = runner != nullptr;
    if (runner != nullptr) r.runner = *runner;
    r.round_units = round_units;
    r.stripes = c.take<stripe>(threads);
    r.work = c.take<std::uint8_t>(quib_match::finder_work_bytes * threads);
    r.finder_end = c.take<std::uint32_t>(threads);
    r.tokens[0] = c.take<std::uint16_t>(round_units);
    r.tokens[1] = c.take<std::uint16_t>(round_units);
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

std::size_t run_round(rounds& r, const input_window& in, std::uint32_t end, std::uint8_t* out,
                      const meanwhile* also) {
    round_jobs jobs{&r, &in, r.next, end, 0, r.tokens[r.matched], out, 0, also};
    // Parts small enough that jobs finish together, but not so small that
    // finders taken to another stripe spend their time warming up.
    const std::uint32_t part_count = parts_per_stripe * r.threads;
    const std::uint32_t positions = end - r.next;
    jobs.part = positions / part_count + (positions % part_count != 0);
    if (jobs.part < part_units / parts_per_stripe) jobs.part = part_units / parts_per_stripe;
    const std::uint32_t parts = positions / jobs.part + (positions % jobs.part != 0);
    const std::uint32_t per_stripe = parts / r.threads + (parts % r.threads != 0);
    for (unsigned k = 0; k < r.threads; ++k) {
        const std::uint32_t front = k * per_stripe < parts ? k * per_stripe : parts;
        const std::uint32_t back = front + per_stripe < parts ? front + per_stripe : parts;
        r.stripes[k].parts.store(part_range(front, back), std::memory_order_relaxed);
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
        written = walk(in, r.tokens[r.matched ^ 1], r.found_begin, r.found_end, &r.walked, r.writer, out);
        r.found_begin = r.found_end;
    }
    return written + quib_group_writer::finish_stream(r.writer, odd, last_byte, empty_input, out + written);
}

}  // namespace quib_parallel
