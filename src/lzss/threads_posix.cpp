// SPDX-License-Identifier: MIT
// The system on POSIX systems: its threads, locks and conditions
// (pthreads), its cores, and huge pages for an encoder's memory (madvise,
// where it exists).
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>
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

std::uint64_t clock_microseconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000u + static_cast<std::uint64_t>(t.tv_nsec) / 1000u;
}

struct system_signal {
    pthread_mutex_t lock;
    pthread_cond_t changed;
};

std::size_t system_signal_size() { return sizeof(system_signal); }

system_signal* init_signal(void* memory) {
    auto* s = new (memory) system_signal;
    pthread_mutex_init(&s->lock, nullptr);
    pthread_cond_init(&s->changed, nullptr);
    return s;
}

void end_signal(system_signal* signal) {
    pthread_cond_destroy(&signal->changed);
    pthread_mutex_destroy(&signal->lock);
}

void wait_while(system_signal* signal, const std::atomic<std::uint32_t>& word, std::uint32_t seen) {
    pthread_mutex_lock(&signal->lock);
    while (word.load(std::memory_order_acquire) == seen) pthread_cond_wait(&signal->changed, &signal->lock);
    pthread_mutex_unlock(&signal->lock);
}

void wake_all(system_signal* signal) {
    // Under the lock: a waiter has either seen the new word or is asleep.
    pthread_mutex_lock(&signal->lock);
    pthread_cond_broadcast(&signal->changed);
    pthread_mutex_unlock(&signal->lock);
}

}  // namespace quib_threads

void quib_advise_huge_pages(void* memory, std::size_t size) {
#if defined(MADV_HUGEPAGE)
    // The advice is per page of the mapping: only whole huge pages inside
    // the block can take it, and the caller's memory around them keeps its
    // own. Failure (memory not the process's own anonymous pages, or a
    // system without them) leaves the ordinary pages, which work as well.
    constexpr std::uintptr_t huge_page_bytes = QUIB_HUGE_PAGE_SIZE;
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
