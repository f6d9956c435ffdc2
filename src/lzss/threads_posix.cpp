// SPDX-License-Identifier: MIT
// The system on POSIX systems: its threads (pthreads), its cores, and
// huge pages for an encoder's memory (madvise, where it exists).
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "threads.h"

namespace quib_threads {

struct system_thread {
    quib_job job;
    void* context;
    unsigned k;
    pthread_t thread;
};

namespace {

void* run_thread(void* start) {
    auto* t = static_cast<system_thread*>(start);
    t->job(t->context, t->k);
    return nullptr;
}

}  // namespace

std::size_t system_thread_size() { return sizeof(system_thread); }

bool start_thread(system_thread* memory, quib_job job, void* context, unsigned k) {
    auto* t = new (memory) system_thread{job, context, k, {}};
    return pthread_create(&t->thread, nullptr, run_thread, t) == 0;
}

void join_thread(system_thread* thread) { pthread_join(thread->thread, nullptr); }

unsigned usable_threads() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
#endif
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

void advise_huge_pages(void* memory, std::size_t size) {
#if defined(MADV_HUGEPAGE)
    // The advice is per page of the mapping: only whole huge pages inside
    // the block can take it, and the caller's memory around them keeps its
    // own. Failure (memory not the process's own anonymous pages, or a
    // system without them) leaves the ordinary pages, which work as well.
    constexpr std::uintptr_t huge_page_bytes = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t first = (start + huge_page_bytes - 1) & ~(huge_page_bytes - 1);
    const std::uintptr_t end = (start + size) & ~(huge_page_bytes - 1);
    if (size >= huge_page_bytes && first < end) {
        (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
#else
    (void)memory;
    (void)size;
#endif
}

}  // namespace quib_threads
