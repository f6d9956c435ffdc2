// SPDX-License-Identifier: MIT
// A system without threads (WebAssembly, whose module runs on the one
// thread that calls it): no thread ever starts, so run_jobs and the pool
// run every job on the calling thread, as they do on a system short of
// threads, and nothing ever waits for another thread.
#include <cstdint>

#include "threads.h"

namespace quib_threads {

struct system_thread {
    unsigned unused;
};

struct system_signal {
    unsigned unused;
};

std::size_t system_thread_size() { return sizeof(system_thread); }

bool start_thread(system_thread*, quib_job, void*, unsigned) { return false; }

void join_thread(system_thread*) {}

unsigned usable_threads() { return 1; }

// Only a pool's spinning reads the clock, and with no thread started
// there is nothing to spin for: a count that moves on is enough.
std::uint64_t clock_microseconds() {
    static std::uint64_t ticks = 0;
    return ++ticks;
}

std::size_t system_signal_size() { return sizeof(system_signal); }

system_signal* init_signal(void* memory) { return static_cast<system_signal*>(memory); }

void end_signal(system_signal*) {}

// No other thread could change the word: whoever waits has seen it change.
void wait_while(system_signal*, const std::atomic<std::uint32_t>&, std::uint32_t) {}

void wake_all(system_signal*) {}

}  // namespace quib_threads

void quib_advise_huge_pages(void*, std::size_t) {}
