// SPDX-License-Identifier: MIT
// The system on Windows: its threads (Win32's, since MinGW's C++ runtime
// has no std::thread), its cores, and no huge pages for memory handed in.
#include <windows.h>

#include <new>

#include "threads.h"

namespace quib_threads {

struct system_thread {
    quib_job job;
    void* context;
    unsigned k;
    HANDLE thread;
};

namespace {

DWORD WINAPI run_thread(void* start) {
    auto* t = static_cast<system_thread*>(start);
    t->job(t->context, t->k);
    return 0;
}

}  // namespace

std::size_t system_thread_size() { return sizeof(system_thread); }

bool start_thread(system_thread* memory, quib_job job, void* context, unsigned k) {
    auto* t = new (memory) system_thread{job, context, k, nullptr};
    t->thread = CreateThread(nullptr, 0, run_thread, t, 0, nullptr);
    return t->thread != nullptr;
}

void join_thread(system_thread* thread) {
    WaitForSingleObject(thread->thread, INFINITE);
    CloseHandle(thread->thread);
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

// Windows backs memory with large pages only when it is allocated so, by a
// process holding the right to lock pages: memory already handed in cannot
// take them.
void advise_huge_pages(void*, std::size_t) {}

}  // namespace quib_threads
