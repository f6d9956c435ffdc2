// SPDX-License-Identifier: MIT
// The thread policy: how many threads a count means, and how jobs are
// spread over them, whatever the system.
#include <cstddef>
#include <cstdint>

#include "match_finder.h"
#include "threads.h"

namespace quib_threads {

namespace {

// The memory of thread k of a run: slots of system_thread_size() bytes,
// each a multiple of the alignment malloc gives.
system_thread* slot(void* memory, unsigned k) {
    return reinterpret_cast<system_thread*>(static_cast<std::uint8_t*>(memory) + thread_slot_bytes() * k);
}

}  // namespace

// The slots, then a flag a thread for each: whether it was started.
std::size_t own_threads_size(unsigned count) { return (thread_slot_bytes() + sizeof(bool)) * count; }

void run_jobs(const quib_runner* runner, quib_job job, void* context, unsigned count, void* memory) {
    if (runner != nullptr) {
        runner->run(runner->context, job, context, count);
        return;
    }
    if (count == 0) return;
    bool* started = reinterpret_cast<bool*>(static_cast<std::uint8_t*>(memory) + thread_slot_bytes() * count);
    for (unsigned k = 0; k + 1 < count; ++k) started[k] = start_thread(slot(memory, k), job, context, k);
    job(context, count - 1);
    for (unsigned k = 0; k + 1 < count; ++k) {
        if (started[k]) {
            join_thread(slot(memory, k));
        } else {
            job(context, k);  // no thread to be had: done here
        }
    }
}

}  // namespace quib_threads

unsigned quib_usable_threads() { return quib_thread_count(0); }

unsigned quib_thread_count(unsigned requested) {
    const unsigned count = requested != 0 ? requested : quib_threads::usable_threads();
    return count < QUIB_MAX_THREADS ? count : QUIB_MAX_THREADS;
}

namespace {

// The input a thread is worth starting for at each level.
constexpr std::uint64_t input_per_thread(unsigned level) {
    if (level == quib_match::fastest_level) return std::uint64_t{1} << 20;
    return level < quib_match::best_level ? std::uint64_t{512} << 10 : std::uint64_t{64} << 10;
}

}  // namespace

unsigned quib_thread_count_for_input(unsigned requested, int level, std::uint64_t input_size) {
    const unsigned most = quib_thread_count(requested);
    const std::uint64_t useful = input_size / input_per_thread(quib_match::level_for(level));
    if (useful < 1) return 1;
    return useful < most ? static_cast<unsigned>(useful) : most;
}

std::size_t quib_jobs_memory_size(unsigned count) {
    return count >= 1 && count <= QUIB_MAX_THREADS ? quib_threads::own_threads_size(count) : 0;
}

void quib_run_jobs(const quib_runner* runner, quib_job job, void* job_context, unsigned count, void* memory) {
    if (count < 1 || count > QUIB_MAX_THREADS) return;
    quib_threads::run_jobs(runner, job, job_context, count, memory);
}
