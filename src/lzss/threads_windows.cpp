// SPDX-License-Identifier: MIT
// The library's own threads on Windows: the system's threads, since
// MinGW's C++ runtime has no std::thread.
#include <windows.h>

#include "threads.h"

namespace lzss_threads {

namespace {

struct thread_start {
    quib_job job;
    void* context;
    unsigned k;
    HANDLE thread;
};

DWORD WINAPI start_thread(void* start) {
    auto* s = static_cast<thread_start*>(start);
    s->job(s->context, s->k);
    return 0;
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
        starts[k] = {job, context, k, nullptr};
        starts[k].thread = CreateThread(nullptr, 0, start_thread, &starts[k], 0, nullptr);
    }
    job(context, count - 1);
    for (unsigned k = 0; k + 1 < count; ++k) {
        if (starts[k].thread != nullptr) {
            WaitForSingleObject(starts[k].thread, INFINITE);
            CloseHandle(starts[k].thread);
        } else {
            job(context, k);  // no thread to be had: done here
        }
    }
}

unsigned usable_threads() {
    DWORD_PTR process_mask;
    DWORD_PTR system_mask;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) != 0 && process_mask != 0) {
        unsigned count = 0;
        for (; process_mask != 0; process_mask &= process_mask - 1) ++count;
        return count;
    }
    return 1;
}

}  // namespace lzss_threads
