// SPDX-License-Identifier: MIT
// A pool of threads the caller keeps between runs. Each run bumps a
// generation number; the threads, spinning or asleep, see it, take the
// run's jobs one index at a time beside the calling thread, and check in
// when none is left. The run returns once every thread has checked in, so
// no job of it runs after.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "quib/lzss.h"
#include "threads.h"

using namespace quib_threads;

namespace {

// How long a thread spins for the next run before it sleeps, when the
// pool has no more threads than the process has cores. An encode's
// rounds come a fraction of a millisecond apart, and an idle core of a
// virtual machine waits for its host to run it again: on such a machine
// 8 threads that stayed awake between rounds packed in 0.80-0.83 of the
// time that threads started for each round took.
constexpr std::uint64_t spin_microseconds = 1000;
// Spins between looks at the clock.
constexpr unsigned spins_per_look = 64;

}  // namespace

struct quib_pool {
    unsigned slots_count;  // threads asked for, besides the one that runs the pool
    unsigned started;      // of those, the threads the system gave
    std::uint64_t spin;    // microseconds to spin before sleeping
    bool* running;         // for each slot, whether its thread started
    std::uint8_t* slots;
    system_signal* start;  // generation changed: a run, or the end
    system_signal* done;   // checked_in reached started
    std::atomic<std::uint32_t> generation;
    std::atomic<std::uint32_t> checked_in;
    std::atomic<std::uint32_t> next_job;
    std::atomic<bool> ending;
    // The run under way, set before its generation is published.
    quib_job job;
    void* job_context;
    unsigned count;
};

namespace {

system_thread* slot(quib_pool& p, unsigned k) {
    return reinterpret_cast<system_thread*>(p.slots + thread_slot_bytes() * k);
}

// Runs jobs of the current run until none is left.
void take_jobs(quib_pool& p) {
    for (;;) {
        const std::uint32_t k = p.next_job.fetch_add(1, std::memory_order_relaxed);
        if (k >= p.count) return;
        p.job(p.job_context, k);
    }
}

// Returns once word no longer holds seen: spinning for a while, then
// asleep. The value it then holds.
std::uint32_t await_change(system_signal* signal, const std::atomic<std::uint32_t>& word, std::uint32_t seen,
                           std::uint64_t spin) {
    const std::uint64_t until = clock_microseconds() + spin;
    for (unsigned spins = 1;; ++spins) {
        const std::uint32_t now = word.load(std::memory_order_acquire);
        if (now != seen) return now;
        spin_pause();
        if (spins % spins_per_look == 0 && clock_microseconds() >= until) break;
    }
    wait_while(signal, word, seen);
    return word.load(std::memory_order_acquire);
}

void pool_thread(void* context, unsigned) {
    quib_pool& p = *static_cast<quib_pool*>(context);
    std::uint32_t seen = 0;
    for (;;) {
        seen = await_change(p.start, p.generation, seen, p.spin);
        if (p.ending.load(std::memory_order_acquire)) return;
        take_jobs(p);
        if (p.checked_in.fetch_add(1, std::memory_order_acq_rel) + 1 == p.started) wake_all(p.done);
    }
}

void run_on_pool(void* context, quib_job job, void* job_context, unsigned count) {
    quib_pool& p = *static_cast<quib_pool*>(context);
    p.job = job;
    p.job_context = job_context;
    p.count = count;
    p.next_job.store(0, std::memory_order_relaxed);
    p.checked_in.store(0, std::memory_order_relaxed);
    p.generation.fetch_add(1, std::memory_order_release);
    wake_all(p.start);
    take_jobs(p);
    std::uint32_t in = p.checked_in.load(std::memory_order_acquire);
    while (in != p.started) in = await_change(p.done, p.checked_in, in, p.spin);
}

}  // namespace

std::size_t quib_pool_size(unsigned threads) {
    const unsigned others = quib_thread_count(threads) - 1;
    return aligned(sizeof(quib_pool)) + 2 * aligned(system_signal_size()) + thread_slot_bytes() * others +
           aligned(sizeof(bool) * others);
}

quib_status quib_pool_init(void* memory, std::size_t memory_size, unsigned threads, quib_pool** pool) {
    if (memory_size < quib_pool_size(threads)) return quib_memory_too_small;
    const unsigned others = quib_thread_count(threads) - 1;
    auto* at = static_cast<std::uint8_t*>(memory);
    auto* p = new (at) quib_pool;
    at += aligned(sizeof(quib_pool));
    p->start = init_signal(at);
    at += aligned(system_signal_size());
    p->done = init_signal(at);
    at += aligned(system_signal_size());
    p->slots = at;
    at += thread_slot_bytes() * others;
    p->running = reinterpret_cast<bool*>(at);
    p->slots_count = others;
    // More threads than cores: a spinning thread would take the core of
    // one with work left.
    p->spin = others < usable_threads() ? spin_microseconds : 0;
    p->started = 0;
    p->generation.store(0, std::memory_order_relaxed);
    p->checked_in.store(0, std::memory_order_relaxed);
    p->next_job.store(0, std::memory_order_relaxed);
    p->ending.store(false, std::memory_order_relaxed);
    p->job = nullptr;
    p->job_context = nullptr;
    p->count = 0;
    for (unsigned k = 0; k < others; ++k) {
        p->running[k] = start_thread(slot(*p, k), pool_thread, p, k);
        if (p->running[k]) ++p->started;
    }
    *pool = p;
    return quib_ok;
}

quib_runner quib_pool_runner(quib_pool* pool) { return quib_runner{run_on_pool, pool}; }

void quib_pool_end(quib_pool* pool) {
    quib_pool& p = *pool;
    p.ending.store(true, std::memory_order_release);
    p.generation.fetch_add(1, std::memory_order_release);
    wake_all(p.start);
    for (unsigned k = 0; k < p.slots_count; ++k) {
        if (p.running[k]) join_thread(slot(p, k));
    }
    end_signal(p.start);
    end_signal(p.done);
    p.~quib_pool();
}
