// SPDX-License-Identifier: MIT
// A line on a terminal's stderr, rewritten in place, once a job has run
// for a second: what has been read, the share done when the input's size
// is known, the speed and the time left. A run over many files has one
// line for the whole run, which also counts the files done. Cleared
// before anything else is printed and when the job ends.
#pragma once

#include <atomic>
#include <cstdint>

#include "system_io.h"  // clock_microseconds

// What a run over many files has done so far: every thread adds to it as
// it finishes a file.
struct run_tally {
    std::uint64_t files = 0;  // in the run
    std::int64_t bytes = 0;   // of all its inputs, or -1 when one is not known
    std::uint64_t start = clock_microseconds();
    std::atomic<std::uint64_t> files_done{0};
    std::atomic<std::uint64_t> bytes_done{0};  // of the files done
};

struct progress {
    bool enabled;
    std::int64_t total;  // bytes of input, or -1 when not known
    std::uint64_t start = clock_microseconds();  // microseconds, as clock_microseconds
    std::uint64_t shown_at = 0;
    bool shown = false;
    // Set for a run over many files: the line is about the whole run, and
    // total and start are the run's.
    const run_tally* run = nullptr;
    // The bytes of the file in progress read so far, as last shown: what a
    // file whose size was not known (a FIFO) counts for once it is done.
    std::uint64_t file_read = 0;
};

// The line for one file, or for the whole run when tally is not null.
progress progress_for(bool enabled, std::int64_t file_size, const run_tally* tally);

// Brings the line up to date with read bytes of input (of the file in
// progress, for a run), at most four times a second. One thread at a time
// shows a line.
void show_progress(progress& p, std::uint64_t read);

// Clears the line, if it is shown.
void clear_progress(progress& p);
