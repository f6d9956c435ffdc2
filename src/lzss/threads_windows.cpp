// SPDX-License-Identifier: MIT
// The system on Windows: its threads, locks and conditions (Win32's, since
// MinGW's C++ runtime has no std::thread), its cores, and no huge pages for
// memory handed in.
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

std::uint64_t clock_microseconds() {
    LARGE_INTEGER count;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    const auto ticks = static_cast<std::uint64_t>(count.QuadPart);
    const auto per_second = static_cast<std::uint64_t>(frequency.QuadPart);
    return ticks / per_second * 1000000u + ticks % per_second * 1000000u / per_second;
}

struct system_signal {
    SRWLOCK lock;
    CONDITION_VARIABLE changed;
};

std::size_t system_signal_size() { return sizeof(system_signal); }

system_signal* init_signal(void* memory) {
    auto* s = new (memory) system_signal;
    InitializeSRWLock(&s->lock);
    InitializeConditionVariable(&s->changed);
    return s;
}

// Neither holds anything of the system's to give back.
void end_signal(system_signal*) {}

void wait_while(system_signal* signal, const std::atomic<std::uint32_t>& word, std::uint32_t seen) {
    AcquireSRWLockExclusive(&signal->lock);
    while (word.load(std::memory_order_acquire) == seen) {
        SleepConditionVariableSRW(&signal->changed, &signal->lock, INFINITE, 0);
    }
    ReleaseSRWLockExclusive(&signal->lock);
}

void wake_all(system_signal* signal) {
    // Under the lock: a waiter has either seen the new word or is asleep.
    AcquireSRWLockExclusive(&signal->lock);
    WakeAllConditionVariable(&signal->changed);
    ReleaseSRWLockExclusive(&signal->lock);
}

}  // namespace quib_threads

// Windows backs memory with large pages only when it is allocated so, by a
// process holding the right to lock pages: memory already handed in cannot
// take them.
void quib_advise_huge_pages(void*, std::size_t) {}
