// SPDX-License-Identifier: MIT
// Running the jobs of a threaded call: on the caller's runner when one is
// given, else on threads the library starts itself. threads.cpp holds the
// policy, once; the system's thread interface is behind a few primitives,
// one implementation per system (threads_posix.cpp, threads_windows.cpp),
// the only code of the library that knows it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "quib/lzss.h"
#include "sse2.h"

namespace quib_threads {

// A thread of the system, as the primitives keep it.
struct system_thread;

// Bytes one system_thread takes.
std::size_t system_thread_size();

// n rounded up to the alignment malloc gives, which every block of the
// library's threads starts on.
inline std::size_t aligned(std::size_t n) {
    constexpr std::size_t alignment = alignof(std::max_align_t);
    return (n + alignment - 1) / alignment * alignment;
}

// Bytes between the records of consecutive threads in a block of them.
inline std::size_t thread_slot_bytes() { return aligned(system_thread_size()); }

// Starts job(context, k) on a new thread kept in *thread; false when the
// system has no thread to give.
bool start_thread(system_thread* thread, quib_job job, void* context, unsigned k);

// Waits for a started thread to end, and lets it go.
void join_thread(system_thread* thread);

// The cores this process may run on (its affinity), at least 1.
unsigned usable_threads();

// A clock that only goes forward, in microseconds from any start.
std::uint64_t clock_microseconds();

// Tells the core that this thread is waiting in a loop (so that it spends
// less on it, and lets a sibling core have its share).
inline void spin_pause() {
#if QUIB_HAVE_SSE2
    _mm_pause();
#elif defined(__aarch64__) && defined(__GNUC__)
    __asm__ __volatile__("yield");
#endif
}

// A lock and a condition of the system, for threads that sleep until a
// word changes.
struct system_signal;

// Bytes one system_signal takes.
std::size_t system_signal_size();

// Sets one up in memory, and lets it go.
system_signal* init_signal(void* memory);
void end_signal(system_signal* signal);

// Returns once word no longer holds seen, sleeping meanwhile; whoever
// changes it calls wake_all after, so no change is missed.
void wait_while(system_signal* signal, const std::atomic<std::uint32_t>& word, std::uint32_t seen);
void wake_all(system_signal* signal);

// Bytes run_jobs needs for count jobs on the library's own threads.
std::size_t own_threads_size(unsigned count);

// Calls job(context, k) for every k below count and returns when all have
// returned. Without a runner, count - 1 threads are started and the last
// job runs on the calling thread; a job whose thread cannot be started
// runs on the calling thread too, after the others were started, so a
// system short of threads gives fewer of them, never a failure. memory
// holds own_threads_size(count) bytes (unused with a runner).
void run_jobs(const quib_runner* runner, quib_job job, void* context, unsigned count, void* memory);

}  // namespace quib_threads
