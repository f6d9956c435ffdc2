// SPDX-License-Identifier: MIT
// Running the jobs of a threaded call: on the caller's runner when one is
// given, else on threads the library starts itself. threads.cpp holds the
// policy, once; the system's thread interface is behind four primitives,
// one implementation per system (threads_posix.cpp, threads_windows.cpp),
// the only code of the library that knows it.
#pragma once

#include <cstddef>

#include "quib/lzss.h"

namespace quib_threads {

// A thread of the system, as the primitives keep it.
struct system_thread;

// Bytes one system_thread takes.
std::size_t system_thread_size();

// Starts job(context, k) on a new thread kept in *thread; false when the
// system has no thread to give.
bool start_thread(system_thread* thread, quib_job job, void* context, unsigned k);

// Waits for a started thread to end, and lets it go.
void join_thread(system_thread* thread);

// The cores this process may run on (its affinity), at least 1.
unsigned usable_threads();

// Asks the system to back the memory an encoder's threads fault in with
// huge pages where it can (the 2 MiB-aligned part of it), and does nothing
// where it cannot. Eight threads fault in about 31 MiB on their first
// rounds, about 7,600 faults of 4 KiB pages, most of them by the job that
// copies input in while the others wait for it.
void advise_huge_pages(void* memory, std::size_t size);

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
