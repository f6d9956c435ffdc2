// SPDX-License-Identifier: MIT
// Running the jobs of a threaded encode: on the caller's runner when one
// is given, else on threads the library starts itself. The only code of
// the library that knows the system's thread interface; one
// implementation per system (threads_posix.cpp, threads_windows.cpp).
#pragma once

#include <cstddef>

#include "quib/lzss.h"

namespace lzss_threads {

// Bytes run_jobs needs for count jobs on the library's own threads.
std::size_t own_threads_size(unsigned count);

// Calls job(context, k) for every k below count and returns when all have
// returned. Without a runner, count - 1 threads are started and the last
// job runs on the calling thread; a job whose thread cannot be started
// runs on the calling thread too, after the others were started, so a
// system short of threads gives fewer of them, never a failure. memory
// holds own_threads_size(count) bytes (unused with a runner).
void run_jobs(const quib_runner* runner, quib_job job, void* context, unsigned count, void* memory);

// The cores this process may run on (its affinity), at least 1.
unsigned usable_threads();

}  // namespace lzss_threads
