// SPDX-License-Identifier: MIT
// A line on a terminal's stderr, rewritten in place, once a job has run
// for a second: what has been read, the share done when the input's size
// is known, the speed and the time left. Cleared before anything else is
// printed and when the job ends.
#pragma once

#include <chrono>
#include <cstdint>

struct progress {
    bool enabled;
    std::int64_t total;  // bytes of input, or -1 when not known
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point shown_at{};
    bool shown = false;
};

// Brings the line up to date with read bytes of input, at most four times
// a second.
void show_progress(progress& p, std::uint64_t read);

// Clears the line, if it is shown.
void clear_progress(progress& p);
