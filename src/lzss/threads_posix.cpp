// SPDX-License-Identifier: MIT
// The library's own threads on POSIX systems: pthreads.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "threads.h"

namespace lzss_threads {

namespace {

struct thread_start {
    quib_job job;
    void* context;
    unsigned k;
    pthread_t thread;
    bool started;
};

void* start_thread(void* start) {
    auto* s = static_cast<thread_start*>(start);
    s->job(s->context, s->k);
    return nullptr;
}

}  // namespace

std::size_t own_threads_size(unsigned count) { return sizeof(thread_start) * count; }

void run_jobs(const quib_runner* runner, quib_job job, void* context, unsigned count, void* memory) {
    if (runner != nullptr) {
        runner->run(runner->context, job, context, count);
        return;
    }
    if (count == 0) return;
    auto* starts = static_cast<thread_start*>(memory);
    for (unsigned k = 0; k + 1 < count; ++k) {
        starts[k] = {job, context, k, {}, false};
        starts[k].started = pthread_create(&starts[k].thread, nullptr, start_thread, &starts[k]) == 0;
    }
    job(context, count - 1);
    for (unsigned k = 0; k + 1 < count; ++k) {
        if (starts[k].started) {
            pthread_join(starts[k].thread, nullptr);
        } else {
            job(context, k);  // no thread to be had: done here
        }
    }
}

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

}  // namespace lzss_threads
